// Dictation's state and the microphone capture: start, stop, cancel, the downmix and the level meter.
#include "desk/dictation/dictation.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "account/account.hpp"
#include "catalog/catalog.hpp"
#include "desk/system/system.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"

namespace desk::dictation {

// ---- capture -----------------------------------------------------------------------------------

namespace {

// Here i counts single samples across the interleaved channels, not frames. Signed input maps
// -32768 to -1; unsigned input has its silence at 32768, so 0 becomes -1 and 32768 becomes 0.
float sample_at(const platform::InputBuffer& b, std::size_t i) {
    switch (b.format) {
        case platform::SampleFormat::F32: return static_cast<const float*>(b.data)[i];
        case platform::SampleFormat::I16: return static_cast<const std::int16_t*>(b.data)[i] / 32768.0f;
        case platform::SampleFormat::U16:
            return (static_cast<float>(static_cast<const std::uint16_t*>(b.data)[i]) - 32768.0f) / 32768.0f;
        default: return 0;  // refused before a stream opens
    }
}

bool supported(platform::SampleFormat f) {
    return f == platform::SampleFormat::F32 || f == platform::SampleFormat::I16 || f == platform::SampleFormat::U16;
}

}  // namespace

// A channel count of 0 is taken as 1, or the loop would never advance. A short last chunk is still
// divided by the full count: 5 samples in 2 channels give 3 results, the last at half its value.
std::vector<float> downmix(const platform::InputBuffer& buffer, std::uint16_t channels) {
    const std::size_t ch = channels == 0 ? 1 : channels;
    std::vector<float> mono;
    mono.reserve((buffer.count + ch - 1) / ch);
    for (std::size_t at = 0; at < buffer.count; at += ch) {
        float sum = 0;
        for (std::size_t k = at; k < std::min(at + ch, buffer.count); ++k) sum += sample_at(buffer, k);
        mono.push_back(sum / static_cast<float>(ch));
    }
    return mono;
}

float level(const std::vector<float>& mono) {
    float squares = 0;
    for (float x : mono) squares += x * x;
    // At least 1, so that an empty buffer gives 0 and not 0 / 0. The factor 6 makes ordinary
    // speech visible: an RMS of 0.1 shows as 0.6, and anything from about 0.167 shows as 1.
    const float n = static_cast<float>(std::max<std::size_t>(mono.size(), 1));
    return std::min(6.0f * std::sqrt(squares / n), 1.0f);
}

void capture(const platform::InputBuffer& buffer, std::uint16_t channels, Slot<std::vector<float>>& levels,
             Slot<std::vector<float>>& samples) {
    // Mixing and metering are done before either slot is touched, so the user interface reading
    // the levels waits only for the short appends.
    std::vector<float> mono = downmix(buffer, channels);
    const float l = level(mono);
    levels.update([&](std::vector<float>& kept) {
        kept.push_back(l);
        if (kept.size() > LEVELS_KEPT)
            kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(LEVELS_KEPT));
    });
    samples.update([&](std::vector<float>& all) { all.insert(all.end(), mono.begin(), mono.end()); });
}

// ---- the dictation -----------------------------------------------------------------------------

void Dictation::apply_settings(const kit::json& settings) {
    // Any value other than 0 selects row 1, so a stored 7 cannot index past the table.
    if (auto m = kit::get_u64(settings, "voice_model")) model = *m == 0 ? 0 : 1;
    if (auto d = kit::get_bool(settings, "voice_on_device")) on_device = *d;
}

bool Dictation::busy() const {
    return phase->get().busy();
}

kit::Status Dictation::start(bool code, double now) {
    // Busy covers downloading and transcribing, the stream covers recording. A repeated start in
    // any of them succeeds without changing anything.
    if (busy() || stream) return {};
    if (on_device && !downloaded(model)) {
        // Set before the thread exists, so busy() is true at once and a second press cannot start
        // another download. The thread gets copies and the shared phase, never `this`, because it
        // is detached and may outlive the Dictation.
        phase->set(Phase::downloading(0));
        std::thread([m = model, ph = phase, stall = download_stall] { download(m, ph, stall); }).detach();
        return kit::err(kit::fill(GETTING_MODEL, {VOICE_MODELS[model == 0 ? 0 : 1].size}));
    }
    // Asked before the microphone opens, so the user does not speak a recording that cannot be
    // sent.
    if (!on_device && !account::token() && !catalog::api_key(system::home(), OPENROUTER_KIND))
        return kit::err(std::string(CLOUD_NEEDS_CREDENTIAL));

    if (!audio) audio = platform::portaudio_input();
    auto device = audio->default_device();
    if (!device) return kit::err(std::string(NO_MICROPHONE));
    auto config = audio->default_config(*device);
    if (!config) return kit::err(kit::fill(MIC_UNAVAILABLE, {config.error()}));

    // Emptied before the stream starts, since from then on the callback appends to both.
    levels->set({});
    samples->set({});
    if (!supported(config->format)) return kit::err(kit::fill(UNSUPPORTED_FORMAT, {short_name(config->format)}));

    const std::uint16_t channels = config->channels;
    // The callback holds its own references to the slots and a copy of the channel count, so it
    // does not depend on this object's address or lifetime.
    auto on_input = [channels, lv = levels, sm = samples](const platform::InputBuffer& b) {
        capture(b, channels, *lv, *sm);
    };
    auto on_error = [](const std::string& what) {
        const std::string line = kit::fill(STREAM_ERROR, {what});
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    auto opened = audio->open(*device, *config, on_input, on_error);
    if (!opened) return kit::err(kit::fill(OPEN_FAILED, {opened.error()}));
    std::unique_ptr<platform::InputStream> s = std::move(*opened);
    // The stream stays local until it has started. A failure here destroys it on return and leaves
    // `stream` empty and the phase as it was, which keeps `stream` a true sign of recording.
    if (auto st = s->start(); !st) return kit::err(kit::fill(START_FAILED, {st.error()}));

    stream = std::move(s);
    rate = config->rate;
    for_code = code;
    started = now;
    phase->set(Phase::recording());
    return {};
}

void Dictation::stop() {
    if (!stream) return;
    // The stream ends before the samples are taken; the other way round, sound arriving in between
    // would be missing from the job.
    stream.reset();
    Job job;
    // The swap hands over the whole recording without copying it and leaves the shared vector
    // empty.
    samples->update([&](std::vector<float>& all) { job.samples.swap(all); });
    job.rate = rate;
    job.on_device = on_device;
    job.model = model;
    // Must come before the thread starts: a quick thread could otherwise store its final phase
    // first, and Transcribing would then overwrite it and keep busy() true for good.
    phase->set(Phase::transcribing());
    std::thread([job = std::move(job), tx = text, rec = recognizer, ph = phase]() mutable {
        Outcome out;
        // An exception escaping a thread ends the process, so every failure becomes a Message
        // outcome, which apply() turns into the Error phase.
        try {
            out = transcribe(std::move(job), *rec);
        } catch (const std::exception& e) {
            out = {Outcome::Kind::Message, e.what()};
        } catch (...) {
            out = {Outcome::Kind::Message, "transcription failed"};
        }
        apply(out, *tx, *ph);
    }).detach();
}

void Dictation::cancel() {
    // Once stop() has run there is no stream, so a transcription under way is not cancelled and
    // its phase is left alone.
    if (!stream) return;
    stream.reset();
    samples->set({});
    phase->set(Phase::idle());
}

std::optional<std::string> Dictation::take_text() {
    // Reading and clearing happen in one update, so a text is handed out once and one stored by
    // the thread meanwhile is not lost.
    return text->update([](std::optional<std::string>& t) { return std::exchange(t, std::nullopt); });
}

std::optional<std::string> Dictation::take_error() {
    // The test and the reset share one update, so a phase set by a worker thread cannot slip in
    // between and be replaced by Idle. The message is moved out before p is overwritten.
    return phase->update([](Phase& p) -> std::optional<std::string> {
        if (p.kind != Phase::Kind::Error) return std::nullopt;
        std::string message = std::move(p.message);
        p = Phase::idle();
        return message;
    });
}

void append_text(std::string& composer, std::string_view dictated) {
    // An unchanged size after trimming means there is no white space at the end: "Hello" gains a
    // space before the new text, "Hello" with a line break does not.
    if (!composer.empty() && kit::utf8::trim_end(composer).size() == composer.size()) composer += ' ';
    composer += dictated;
}

void Dictation::download(unsigned model, const SharedPhase& phase, long stall) {
    // Starts as a failure so that an exception of unknown type, swallowed below, still ends in the
    // Error phase. Leaving Downloading on every path matters, as start() does nothing while busy()
    // is true.
    kit::Status st = kit::err("download failed");
    try {
        st = fetch_model(model, phase, stall);
    } catch (const std::exception& e) {
        st = kit::err(e.what());
    } catch (...) {
    }
    phase->set(st ? Phase::idle() : Phase::error(st.error()));
}

}  // namespace desk::dictation
