// Dictation's fixed texts, limits and outside addresses, used by the code and its tests alike.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/fill.hpp"

namespace desk::dictation {

// ---- starting a recording ----------------------------------------------------------------------

inline constexpr std::string_view GETTING_MODEL = "Getting the voice model ({}). Dictation is ready when it finishes.";
inline constexpr std::string_view CLOUD_NEEDS_CREDENTIAL =
    "Cloud dictation needs your Pellary sign-in or an OpenRouter key. Or switch it to on-device in Settings > "
    "General.";
inline constexpr std::string_view NO_MICROPHONE = "No microphone found";
inline constexpr std::string_view MIC_UNAVAILABLE = "Microphone unavailable: {}";
inline constexpr std::string_view UNSUPPORTED_FORMAT = "Unsupported microphone format {}";
inline constexpr std::string_view OPEN_FAILED = "Couldn't open the microphone: {}";
inline constexpr std::string_view START_FAILED = "Couldn't start the microphone: {}";
inline constexpr std::string_view STREAM_ERROR = "[dictation] {}\n";

// The meter keeps this many recent levels.
inline constexpr std::size_t LEVELS_KEPT = 64;

// ---- voice models ------------------------------------------------------------------------------

struct VoiceModel {
    std::string_view label;
    std::string_view repo;  // on the model hub: owner "/" name
    std::string_view size;
};

inline constexpr std::array<VoiceModel, 2> VOICE_MODELS = {{
    {"Fast · English", "csukuangfj/sherpa-onnx-moonshine-tiny-en-int8", "117 MB"},
    {"Accurate · English", "csukuangfj/sherpa-onnx-moonshine-base-en-int8", "272 MB"},
}};

// Checked and fetched in this order.
inline constexpr std::array<std::string_view, 5> VOICE_FILES = {
    "preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx", "cached_decode.int8.onnx", "tokens.txt"};

// The model hub, unless PELLARY_VOICE_HUB names another address.
inline constexpr std::string_view DEFAULT_HUB = "https://huggingface.co";
inline constexpr std::string_view PART_SUFFIX = ".part";
inline constexpr std::uint64_t DOWNLOAD_LIMIT = 1'000'000'000;
inline constexpr std::size_t DOWNLOAD_PIECE = 65'536;
// Seconds without a byte after which a download counts as stalled and ends.
inline constexpr long DOWNLOAD_STALL = 30;

inline constexpr std::string_view DOWNLOAD_FAILED = "Couldn't download the voice model: {}";
inline constexpr std::string_view DOWNLOAD_INTERRUPTED = "Download interrupted: {}";
inline constexpr std::string_view DOWNLOAD_INCOMPLETE = "The voice model download was incomplete. Try again.";
inline constexpr std::string_view DOWNLOAD_STALLED = "nothing arrived for {}";  // the count of SECONDS
inline constexpr kit::Noun SECONDS{"second", "seconds"};

// ---- transcription -----------------------------------------------------------------------------

inline constexpr std::uint32_t SPEECH_RATE = 16'000;
inline constexpr std::string_view NO_SPEECH = "Didn't catch any speech";
inline constexpr std::string_view MODEL_LOAD_FAILED =
    "Couldn't load the voice model. Switch Transcribe to Cloud in Settings > General.";
inline constexpr std::string_view MODEL_REMOVED =
    "The voice model was damaged and has been removed. Start dictation again to download it.";

// The sherpa-onnx C library, unless PELLARY_SHERPA_LIB names the file.
inline constexpr std::string_view SHERPA_LIB = "libsherpa-onnx-c-api.so";

// ---- cloud transcription -----------------------------------------------------------------------

inline constexpr std::size_t CLOUD_MAX_SAMPLES = 1'920'000;  // two minutes at 16 kHz
inline constexpr std::string_view CLOUD_TOO_LONG = "Cloud dictation takes up to 2 minutes at a time";
inline constexpr std::string_view CLOUD_NO_CREDENTIAL = "Cloud dictation needs your Pellary sign-in or an OpenRouter key";
inline constexpr std::string_view CLOUD_UNREACHABLE = "Couldn't reach the transcription service: {}";
inline constexpr std::string_view CLOUD_SIGN_IN_AGAIN = "Sign in to Pellary again to dictate";
inline constexpr std::string_view CLOUD_ALLOWANCE = "Your usage allowance is used up for now";
inline constexpr std::string_view CLOUD_FAILED = "Transcription failed (HTTP {})";

inline constexpr std::string_view ACCOUNT_TRANSCRIBE_PATH = "/api/desktop/v1/transcribe";
// OpenRouter's API host, unless PELLARY_OPENROUTER_URL names another address.
inline constexpr std::string_view DEFAULT_OPENROUTER = "https://openrouter.ai";
inline constexpr std::string_view OPENROUTER_TRANSCRIBE_PATH = "/api/v1/audio/transcriptions";
inline constexpr std::string_view OPENROUTER_MODEL = "nvidia/parakeet-tdt-0.6b-v3";
inline constexpr std::uint64_t OPENROUTER_KIND = 7;

}  // namespace desk::dictation
