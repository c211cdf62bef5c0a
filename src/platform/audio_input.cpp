// The PortAudio microphone layer. PortAudio converts every device format to the one a stream asks
// for, so streams always deliver 32-bit float.
#include "platform/audio_input.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace platform {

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

// Holds one Pa_Initialize for as long as the layer or one of its streams lives.
struct Session {
    PaError init = Pa_Initialize();
    ~Session() {
        if (init == paNoError) Pa_Terminate();
    }
};

std::string pa_text(PaError e) {
    const char* t = Pa_GetErrorText(e);
    return t ? t : "PortAudio error " + std::to_string(e);
}

class PaStreamHandle : public InputStream {
public:
    PaStreamHandle(std::shared_ptr<Session> session, OnInput on_input, OnInputError on_error,
                   std::uint16_t channels)
        : session_(std::move(session)),
          on_input_(std::move(on_input)),
          on_error_(std::move(on_error)),
          channels_(channels) {}

    ~PaStreamHandle() override {
        if (!stream_) return;
        closing_ = true;
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }

    kit::Status open(int device, double rate) {
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = channels_;
        in.sampleFormat = paFloat32;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        in.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;
        PaError e = Pa_OpenStream(&stream_, &in, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                  &PaStreamHandle::callback, this);
        if (e != paNoError) {
            stream_ = nullptr;
            return kit::err(pa_text(e));
        }
        Pa_SetStreamFinishedCallback(stream_, &PaStreamHandle::finished);
        return {};
    }

    kit::Status start() override {
        PaError e = Pa_StartStream(stream_);
        if (e != paNoError) return kit::err(pa_text(e));
        return {};
    }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaStreamHandle*>(user);
        if (input && self->on_input_) {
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
    std::uint16_t channels_;
    PaStream* stream_ = nullptr;
    std::atomic<bool> closing_{false};
};

class PortAudioInput : public AudioInput {
public:
    PortAudioInput() : session_(std::make_shared<Session>()) {}

    std::optional<InputDevice> default_device() override {
        if (session_->init != paNoError) return std::nullopt;
        PaDeviceIndex i = Pa_GetDefaultInputDevice();
        if (i == paNoDevice) return std::nullopt;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxInputChannels < 1) return std::nullopt;
        return InputDevice{i, info->name ? info->name : ""};
    }

    kit::Result<InputConfig> default_config(const InputDevice& device) override {
        if (session_->init != paNoError) return kit::err(pa_text(session_->init));
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
        if (!info) return kit::err("the device is gone");
        if (info->maxInputChannels < 1) return kit::err("the device has no input channels");
        if (!(info->defaultSampleRate >= 1)) return kit::err("the device reports no sample rate");
        InputConfig c;
        c.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
        c.rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
        c.format = SampleFormat::F32;
        return c;
    }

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

std::shared_ptr<AudioInput> portaudio_input() {
    return std::make_shared<PortAudioInput>();
}

}  // namespace platform
