// The PortAudio microphone layer. PortAudio converts every device format to the one a stream asks
// for, so streams always deliver 32-bit float.
#include "platform/audio_input.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "kit/library.hpp"

namespace platform {

// Captures microphone audio through PortAudio, which is loaded at run time. A layer holds one
// shared Session, and each stream it opens holds it too, so the library stays initialised until
// the last of them is gone. Callers go through default_device, default_config, open and start in
// that order; the first two check that the session is ready. Samples then flow from PortAudio's C
// callback to the caller's OnInput on PortAudio's thread, and dropping the stream ends that flow.
std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return "F32";
        case SampleFormat::I16: return "I16";
        case SampleFormat::U16: return "U16";
        case SampleFormat::I8: return "I8";
        case SampleFormat::U8: return "U8";
        case SampleFormat::I32: return "I32";
        case SampleFormat::U32: return "U32";
        case SampleFormat::I24: return "I24";
        case SampleFormat::F64: return "F64";
    }
    return "unknown";
}

namespace {

// PortAudio (and ALSA and JACK with it) is opened when the microphone is first wanted, not before `main`.
struct PortAudio {
    decltype(&::Pa_Initialize) initialize;
    decltype(&::Pa_Terminate) terminate;
    decltype(&::Pa_GetErrorText) error_text;
    decltype(&::Pa_GetDefaultInputDevice) default_input_device;
    decltype(&::Pa_GetDeviceInfo) device_info;
    decltype(&::Pa_OpenStream) open_stream;
    decltype(&::Pa_SetStreamFinishedCallback) set_finished_callback;
    decltype(&::Pa_StartStream) start_stream;
    decltype(&::Pa_AbortStream) abort_stream;
    decltype(&::Pa_CloseStream) close_stream;
};

// Opened once per library file; the error is the loader's.
const kit::Result<PortAudio>& portaudio(const std::string& file) {
    // Held while loading as well, so two threads asking for the same file cannot both open it.
    static std::mutex mu;
    // Never destroyed: a layer may outlive `main`.
    static auto* const opened = new std::map<std::string, kit::Result<PortAudio>>;
    std::lock_guard lock(mu);
    // Failures are kept like successes: a file that did not load is not tried again in this
    // process.
    if (auto it = opened->find(file); it != opened->end()) return it->second;
    auto load = [&]() -> kit::Result<PortAudio> {
        auto h = kit::library::open(file);
        if (!h) return kit::err(h.error());
        PortAudio a{};
        using kit::library::bind;
        // Stops at the first name that does not bind. A table is handed out only when every
        // pointer is set, so later code calls them without testing each one.
        const bool all = bind(*h, "Pa_Initialize", a.initialize) && bind(*h, "Pa_Terminate", a.terminate) &&
                         bind(*h, "Pa_GetErrorText", a.error_text) &&
                         bind(*h, "Pa_GetDefaultInputDevice", a.default_input_device) &&
                         bind(*h, "Pa_GetDeviceInfo", a.device_info) && bind(*h, "Pa_OpenStream", a.open_stream) &&
                         bind(*h, "Pa_SetStreamFinishedCallback", a.set_finished_callback) &&
                         bind(*h, "Pa_StartStream", a.start_stream) && bind(*h, "Pa_AbortStream", a.abort_stream) &&
                         bind(*h, "Pa_CloseStream", a.close_stream);
        if (!all) return kit::err(file + ": not the PortAudio library");
        return a;
    };
    // Nodes of a std::map do not move when others are added, so this reference, and the pointer a
    // Session takes from it, stay valid.
    return opened->emplace(file, load()).first->second;
}

// Holds one Pa_Initialize for as long as the layer or one of its streams lives. Without the library
// nothing is initialised and no device is found.
struct Session {
    const PortAudio* pa = nullptr;
    // Starts as an error so that, without the library, ready() is false and text(init) still has a
    // code to report.
    PaError init = paNotInitialized;
    explicit Session(const std::string& library) {
        const auto& lib = portaudio(library);
        if (!lib) {
            const std::string line = "[dictation] the audio library could not be loaded: " + lib.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            return;
        }
        pa = &*lib;
        init = pa->initialize();
    }
    ~Session() {
        // PortAudio wants one Pa_Terminate for each Pa_Initialize that succeeded, and none for one
        // that failed.
        if (pa && init == paNoError) pa->terminate();
    }
    bool ready() const { return pa && init == paNoError; }
    // Also works without the library: text(paNotInitialized) then gives "PortAudio error -10000".
    std::string text(PaError e) const {
        const char* t = pa ? pa->error_text(e) : nullptr;
        return t ? t : "PortAudio error " + std::to_string(e);
    }
};

// PortAudio keeps the address of this object as its user pointer, so the object must stay in place
// while the stream is open; it is made on the heap and handed out by pointer.
class PaStreamHandle : public InputStream {
public:
    PaStreamHandle(std::shared_ptr<Session> session, OnInput on_input, OnInputError on_error,
                   std::uint16_t channels)
        : session_(std::move(session)),
          on_input_(std::move(on_input)),
          on_error_(std::move(on_error)),
          channels_(channels) {}

    // The order matters. closing_ goes first because aborting also triggers the finished callback,
    // which would otherwise report a lost device. Closing comes before the members are destroyed,
    // so the callbacks and the session outlive the stream. After a failed open there is nothing to
    // close.
    ~PaStreamHandle() override {
        if (!stream_) return;
        closing_ = true;
        session_->pa->abort_stream(stream_);
        session_->pa->close_stream(stream_);
    }

    kit::Status open(int device, double rate) {
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = channels_;
        in.sampleFormat = paFloat32;
        const PaDeviceInfo* info = session_->pa->device_info(device);
        // Latency is in seconds: 50 ms when the device gives no information.
        in.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        // The null parameters mean no output side. With the frame count unspecified, buffers may
        // differ in size from one callback to the next.
        PaError e = session_->pa->open_stream(&stream_, &in, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                  &PaStreamHandle::callback, this);
        if (e != paNoError) {
            // Keeps the destructor from aborting and closing a stream that never opened.
            stream_ = nullptr;
            return kit::err(session_->text(e));
        }
        // PortAudio accepts this callback only while the stream is stopped, so it is set here and
        // not in start().
        session_->pa->set_finished_callback(stream_, &PaStreamHandle::finished);
        return {};
    }

    kit::Status start() override {
        PaError e = session_->pa->start_stream(stream_);
        if (e != paNoError) return kit::err(session_->text(e));
        return {};
    }

private:
    // Runs on PortAudio's thread, and the input memory is valid only during the call, so a
    // receiver must copy what it keeps. PortAudio counts frames while InputBuffer counts samples:
    // 480 frames of 2 channels give a count of 960.
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaStreamHandle*>(user);
        if (input && self->on_input_) {
            // An exception must not unwind through PortAudio's C code. One from the receiver is
            // dropped, and the stream goes on with the next buffer.
            try {
                self->on_input_(InputBuffer{SampleFormat::F32, input, frames * self->channels_});
            } catch (...) {
            }
        }
        return paContinue;
    }

    // PortAudio ends a stream on its own only when the device fails or goes away.
    static void finished(void* user) {
        auto* self = static_cast<PaStreamHandle*>(user);
        if (self->closing_ || !self->on_error_) return;
        try {
            self->on_error_("the input device stopped delivering audio");
        } catch (...) {
        }
    }

    std::shared_ptr<Session> session_;
    OnInput on_input_;
    OnInputError on_error_;
    // Used both to ask PortAudio for channels and to turn frames into samples, so the two always
    // agree.
    std::uint16_t channels_;
    PaStream* stream_ = nullptr;
    // Written by the thread that drops the stream and read on PortAudio's.
    std::atomic<bool> closing_{false};
};

class PortAudioInput : public AudioInput {
public:
    explicit PortAudioInput(const std::string& library) : session_(std::make_shared<Session>(library)) {}

    std::optional<InputDevice> default_device() override {
        if (!session_->ready()) return std::nullopt;
        PaDeviceIndex i = session_->pa->default_input_device();
        if (i == paNoDevice) return std::nullopt;
        const PaDeviceInfo* info = session_->pa->device_info(i);
        // A default device without input channels counts as no device.
        if (!info || info->maxInputChannels < 1) return std::nullopt;
        return InputDevice{i, info->name ? info->name : ""};
    }

    kit::Result<InputConfig> default_config(const InputDevice& device) override {
        if (!session_->ready()) return kit::err(session_->text(session_->init));
        const PaDeviceInfo* info = session_->pa->device_info(device.index);
        if (!info) return kit::err("the device is gone");
        if (info->maxInputChannels < 1) return kit::err("the device has no input channels");
        // Written as a negation so that NaN is refused too; `< 1` would let it through.
        if (!(info->defaultSampleRate >= 1)) return kit::err("the device reports no sample rate");
        InputConfig c;
        // A device with 8 channels is opened with 2, a mono one with 1.
        c.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
        // Rounds where a plain cast would cut: 47999.9 becomes 48000.
        c.rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
        c.format = SampleFormat::F32;
        return c;
    }

    // The returned stream is open but silent until start(). If opening fails, the handle is
    // destroyed here together with both callbacks.
    kit::Result<std::unique_ptr<InputStream>> open(const InputDevice& device, const InputConfig& config,
                                                   OnInput on_input, OnInputError on_error) override {
        auto s = std::make_unique<PaStreamHandle>(session_, std::move(on_input), std::move(on_error),
                                                  config.channels);
        if (auto st = s->open(device.index, config.rate); !st) return kit::err(st.error());
        return std::unique_ptr<InputStream>(std::move(s));
    }

private:
    std::shared_ptr<Session> session_;
};

}  // namespace

// Always gives a layer. A library that fails to load shows up later, as default_device() finding
// nothing.
std::shared_ptr<AudioInput> portaudio_input(const std::string& library) {
    return std::make_shared<PortAudioInput>(library);
}

}  // namespace platform
