// The transcription thread's work: 16 kHz resampling, the speech-only energy gate, the route to the
// on-device or cloud recogniser, and the clean-up of the recognised text.
#include <algorithm>
#include <cmath>
#include <thread>

#include "desk/dictation/dictation.hpp"
#include "kit/utf8.hpp"

namespace desk::dictation {

// ---- resampling and the speech-only cut --------------------------------------------------------

std::vector<float> resample_16k(const std::vector<float>& s, std::uint32_t rate) {
    const std::size_t n = s.size();
    if (n == 0 || rate == 0) return {};
    // The product is formed in 128 bits so a long recording cannot overflow before the division.
    // The count rounds down: 44,100 samples at 44.1 kHz give 16,000, and a clip too short for one
    // output sample gives an empty vector.
    const std::size_t count = static_cast<std::size_t>(static_cast<unsigned __int128>(n) * SPEECH_RATE / rate);
    std::vector<float> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Linear interpolation between the two source samples around p. At 44.1 kHz, k = 1 gives p
        // = 2.75625, so the output lies about 76% of the way from s[2] to s[3].
        const double p = static_cast<double>(k) * rate / SPEECH_RATE;
        const double fl = std::floor(p);
        // Both indexes are clamped because upsampling can run past the end. With two samples at 8
        // kHz, k = 3 gives p = 1.5, so a and b are both 1 and the last sample repeats.
        const std::size_t a = std::min(static_cast<std::size_t>(fl), n - 1);
        const std::size_t b = std::min(static_cast<std::size_t>(fl) + 1, n - 1);
        const float t = static_cast<float>(p - fl);
        out[k] = s[a] + t * (s[b] - s[a]);
    }
    return out;
}

namespace {
constexpr std::size_t FRAME = 320;         // 20 ms at 16 kHz
constexpr std::size_t MIN_VOICED = 12;     // frames
constexpr std::size_t MARGIN = 10;         // frames of sound kept around speech
constexpr std::size_t GAP_KEPT = 10;       // frames of silence kept in a pause
constexpr float MIN_THRESHOLD = 0.006f;
}  // namespace

std::optional<std::vector<float>> speech_only(const std::vector<float>& samples) {
    // Rounds up so a short last frame still counts: 700 samples make three frames, the last with
    // 60 samples. No frame is ever empty, which keeps the division by to - from below valid.
    const std::size_t frames = (samples.size() + FRAME - 1) / FRAME;
    if (frames == 0) return std::nullopt;
    std::vector<float> levels(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t from = f * FRAME, to = std::min(from + FRAME, samples.size());
        float squares = 0;
        for (std::size_t i = from; i < to; ++i) squares += samples[i] * samples[i];
        levels[f] = std::sqrt(squares / static_cast<float>(to - from));
    }
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // The level one sixth of the way up the sorted list stands for the background, so the gate
    // adapts to the room. A background of 0.004 gives 0.012; one of 0.001 would give 0.003 and is
    // raised to MIN_THRESHOLD.
    const float threshold = std::max(3.0f * sorted[frames / 6], MIN_THRESHOLD);

    std::vector<bool> voiced(frames);
    std::size_t voiced_count = 0;
    for (std::size_t f = 0; f < frames; ++f) voiced_count += (voiced[f] = levels[f] > threshold);
    // The voiced frames need not be adjacent; 12 of them, 240 ms in total, are enough.
    if (voiced_count < MIN_VOICED) return std::nullopt;

    // A frame is kept when a voiced frame lies within MARGIN frames of it.
    std::vector<bool> kept(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        if (!voiced[f]) continue;
        // The indexes are unsigned, so f is compared before subtracting; frame 4 marks frames 0 to
        // 14 instead of wrapping.
        const std::size_t lo = f >= MARGIN ? f - MARGIN : 0, hi = std::min(f + MARGIN, frames - 1);
        for (std::size_t k = lo; k <= hi; ++k) kept[k] = true;
    }

    std::vector<float> out;
    std::size_t gap = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t from = f * FRAME, to = std::min(from + FRAME, samples.size());
        if (kept[f]) {
            out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                       samples.begin() + static_cast<std::ptrdiff_t>(to));
            gap = 0;
        } else if (gap < GAP_KEPT && !out.empty()) {
            // Digital silence replaces the recorded noise, and only after some speech has been
            // written, so a leading pause vanishes. Of 50 unvoiced frames between two words, 20
            // stay as margins, 10 become zeros and 20 are dropped.
            out.insert(out.end(), to - from, 0.0f);
            ++gap;
        }
    }
    return out;
}

// ---- text clean-up -----------------------------------------------------------------------------

namespace {

bool is_alpha(char32_t c) {
    return kit::utf8::is_alphabetic(c);
}
bool is_alnum(char32_t c) {
    return kit::utf8::is_alphabetic(c) || kit::utf8::is_numeric(c);
}

// The word without the characters at either end that are neither letters nor digits.
std::u32string core_of(std::string_view word) {
    // Works on code points, so a multi-byte letter is never split. Inner punctuation stays:
    // "(don't," gives "don't", and a word of pure punctuation gives an empty core.
    std::u32string w = kit::utf8::to_u32(word);
    std::size_t a = 0, b = w.size();
    while (a < b && !is_alnum(w[a])) ++a;
    while (b > a && !is_alnum(w[b - 1])) --b;
    return w.substr(a, b - a);
}

// Expects a lower-case key. Runs of one letter collapse and non-letters drop out, so "ummm"
// becomes "um" and matches, while "uh-uh" becomes "uhuh" and does not.
bool is_filler(const std::u32string& key) {
    std::u32string skeleton;
    for (char32_t c : key)
        if (is_alpha(c) && (skeleton.empty() || skeleton.back() != c)) skeleton.push_back(c);
    // Entries must have no doubled letter, since a skeleton never has one: "hmm" here would match
    // nothing.
    static constexpr std::u32string_view FILLERS[] = {U"m", U"u", U"um", U"uh", U"er", U"hm", U"uhm", U"erm"};
    return std::find(std::begin(FILLERS), std::end(FILLERS), skeleton) != std::end(FILLERS);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view word : kit::utf8::words(text)) {
        const std::u32string core = core_of(word);
        const std::string key = kit::utf8::to_lower(kit::utf8::from_u32(core));
        const std::u32string key32 = kit::utf8::to_u32(key);
        const bool has_alpha = std::any_of(key32.begin(), key32.end(), is_alpha);
        if (has_alpha && is_filler(key32)) {
            // Removing a filler set between commas must not leave its pause behind: "so, um, yes"
            // becomes "so yes".
            if (word.ends_with(',') && !out.empty() && out.back().ends_with(',')) out.back().pop_back();
            continue;
        }
        if (!key.empty() && !out.empty() &&
            ascii_equal_ignoring_case(kit::utf8::from_u32(core_of(out.back())), key))
            continue;
        out.emplace_back(word);
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) joined += ' ';
        joined += out[i];
    }
    std::string s;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == ' ' && i + 1 < joined.size() && joined[i + 1] == ',') continue;
        s += joined[i];
    }
    const std::size_t first = s.find_first_not_of(", ");
    if (first == std::string::npos) return "";
    s.erase(0, first);
    std::size_t len = 0;
    // The first character may take several bytes, so its length is decoded and the whole character
    // is upper-cased.
    kit::utf8::decode(s, 0, &len);
    s = kit::utf8::to_upper(std::string_view(s).substr(0, len)) + s.substr(len);
    if (!s.ends_with('.') && !s.ends_with('!') && !s.ends_with('?')) s += '.';
    return s;
}

// Uses half the processors, held between 1 and 4: 1 gives 1, 6 gives 3, 16 gives 4. An unknown or
// zero count gives 2.
unsigned thread_count(std::optional<unsigned> processors) {
    if (!processors || *processors == 0) return 2;
    return std::clamp(*processors / 2, 1u, 4u);
}

// ---- the thread's routine ----------------------------------------------------------------------

Outcome transcribe(Job job, Slot<std::optional<LoadedRecognizer>>& recognizer) {
    if (job.samples.empty()) return {Outcome::Kind::NoSpeech, {}};
    std::vector<float> at16 = job.rate == SPEECH_RATE ? std::move(job.samples) : resample_16k(job.samples, job.rate);
    auto speech = speech_only(at16);
    if (!speech) return {Outcome::Kind::NoSpeech, {}};
    auto said = job.on_device ? recognize(*speech, job.model, recognizer) : cloud_transcribe(*speech);
    if (!said) return {Outcome::Kind::Message, said.error()};
    // Speech made only of fillers, such as "Um, uh.", cleans to nothing and is reported like
    // silence.
    std::string cleaned = clean_text(kit::utf8::trim(*said));
    if (cleaned.empty()) return {Outcome::Kind::NoSpeech, {}};
    return {Outcome::Kind::Text, std::move(cleaned)};
}

// The text is set before the phase turns idle, so it is already in place when idle shows. The
// failure cases leave the text slot untouched.
void apply(const Outcome& outcome, Slot<std::optional<std::string>>& text, Slot<Phase>& phase) {
    switch (outcome.kind) {
        case Outcome::Kind::Text:
            text.set(outcome.text);
            phase.set(Phase::idle());
            break;
        case Outcome::Kind::NoSpeech: phase.set(Phase::error(std::string(NO_SPEECH))); break;
        case Outcome::Kind::Message: phase.set(Phase::error(outcome.text)); break;
    }
}

}  // namespace desk::dictation
