// Microphone capture: the system's default input device, its default configuration and an input
// stream that hands each interleaved buffer to a callback on the audio layer's own thread. The real
// layer is PortAudio; tests give the dictation a fake of this interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace platform {

enum class SampleFormat { F32, I16, U16, I8, U8, I32, U32, I24, F64 };

// "F32", "I16", "U8", …: the names shown when a format is not supported.
std::string_view short_name(SampleFormat format);

struct InputConfig {
    std::uint16_t channels = 1;  // at most 2
    std::uint32_t rate = 0;      // samples per second
    SampleFormat format = SampleFormat::F32;
};

struct InputDevice {
    int index = -1;
    std::string name;
};

// One buffer as the device delivered it: `count` samples (all channels, interleaved) of `format`.
struct InputBuffer {
    SampleFormat format = SampleFormat::F32;
    const void* data = nullptr;
    std::size_t count = 0;
};

using OnInput = std::function<void(const InputBuffer&)>;
using OnInputError = std::function<void(const std::string&)>;

// An open stream; dropping it stops the capture and closes the device.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual kit::Status start() = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Nothing when the system has no input device.
    virtual std::optional<InputDevice> default_device() = 0;
    virtual kit::Result<InputConfig> default_config(const InputDevice& device) = 0;
    // Callbacks run on the audio layer's thread until the stream is dropped.
    virtual kit::Result<std::unique_ptr<InputStream>> open(const InputDevice& device, const InputConfig& config,
                                                           OnInput on_input, OnInputError on_error) = 0;
};

// PortAudio's soname; the library is opened when the first layer is made.
inline constexpr const char* PORTAUDIO_LIBRARY = "libportaudio.so.2";

// The PortAudio layer. The library is started when this is made and stopped when the last stream and
// the layer itself are gone. Without the library it finds no device.
std::shared_ptr<AudioInput> portaudio_input(const std::string& library = PORTAUDIO_LIBRARY);

}  // namespace platform
