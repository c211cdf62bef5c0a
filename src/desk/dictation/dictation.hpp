// Voice dictation: the state the microphone button, the workspace frame and the settings card share
// (`Dictation` and its `Phase`), the microphone capture, the voice model download, the transcription
// pipeline (resampling, the speech-only cut, on-device or cloud recognition, clean-up) and the cloud route.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/dictation/texts.hpp"
#include "desk/system/slot.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"
#include "platform/audio_input.hpp"

namespace desk::dictation {

namespace fs = std::filesystem;

// ---- shared state ------------------------------------------------------------------------------

struct Phase {
    enum class Kind { Idle, Downloading, Recording, Transcribing, Error };
    Kind kind = Kind::Idle;
    float fraction = 0;   // Downloading: 0 to 1
    std::string message;  // Error: for the user

    static Phase idle() { return {}; }
    static Phase downloading(float f) { return {Kind::Downloading, f, {}}; }
    static Phase recording() { return {Kind::Recording, 0, {}}; }
    static Phase transcribing() { return {Kind::Transcribing, 0, {}}; }
    static Phase error(std::string m) { return {Kind::Error, 0, std::move(m)}; }
    bool busy() const { return kind == Kind::Downloading || kind == Kind::Transcribing; }
    bool operator==(const Phase&) const = default;
};

// Values shared by the dictation and the threads that need it.
using system::Shared;
using system::Slot;
using SharedPhase = Shared<Phase>;

// The on-device recogniser kept between recordings, with the model row it was made for.
class Recognizer;
struct LoadedRecognizer {
    unsigned model = 0;
    std::shared_ptr<Recognizer> handle;
};

// ---- the dictation -----------------------------------------------------------------------------

// One per workspace, used by the user-interface thread. The download and transcription threads it
// starts report only through `phase`, `text` and `recognizer`.
class Dictation {
public:
    unsigned model = 0;                                 // VOICE_MODELS row: 0 or 1
    std::unique_ptr<platform::InputStream> stream;      // present exactly while recording
    double started = 0;                                 // user-interface clock at the start, seconds
    SharedPhase phase = std::make_shared<Slot<Phase>>();
    Shared<std::vector<float>> samples = std::make_shared<Slot<std::vector<float>>>();  // mono, at `rate`
    Shared<std::vector<float>> levels = std::make_shared<Slot<std::vector<float>>>();   // oldest first, ≤ 64
    Shared<std::optional<std::string>> text = std::make_shared<Slot<std::optional<std::string>>>();
    Shared<std::optional<LoadedRecognizer>> recognizer = std::make_shared<Slot<std::optional<LoadedRecognizer>>>();
    std::uint32_t rate = 0;
    bool on_device = false;  // false: transcribe in the cloud
    bool for_code = false;   // the composer that receives the text
    long download_stall = DOWNLOAD_STALL;  // seconds without a byte that end the model download

    // The microphone layer; PortAudio is started at the first recording when none is given.
    std::shared_ptr<platform::AudioInput> audio;

    // Applies the settings keys "voice_model" and "voice_on_device"; other types leave the defaults.
    void apply_settings(const kit::json& settings);

    // Starts a recording for a composer, or the model download when the on-device model is missing.
    // The error is a message for the user (also the notice that the download started).
    kit::Status start(bool for_code, double now);
    // Ends the recording and hands it to a transcription thread; nothing without a stream.
    void stop();
    // Escape: drops the recording; nothing is transcribed.
    void cancel();
    // Downloading or transcribing.
    bool busy() const;

    // Snapshots for the microphone button and the settings card.
    Phase phase_now() const { return phase->get(); }
    std::vector<float> level_history() const { return levels->get(); }
    // The finished transcription, leaving none.
    std::optional<std::string> take_text();
    // An Error phase's message, turning the phase back to Idle (the frame shows it as a toast).
    std::optional<std::string> take_error();

    // The model download thread's body: fetches the missing files of a VOICE_MODELS row, reporting
    // progress, then Idle or Error, through the phase. A download stalled for `stall` seconds ends.
    static void download(unsigned model, const SharedPhase& phase, long stall = DOWNLOAD_STALL);
};

// Appends dictated text to a composer's text, with one space between when that text is not empty and
// does not end in white space.
void append_text(std::string& composer, std::string_view dictated);

// ---- capture -----------------------------------------------------------------------------------

// One interleaved buffer as mono samples: each chunk of `channels` samples (the last may be shorter)
// summed after conversion to float and divided by the channel count.
std::vector<float> downmix(const platform::InputBuffer& buffer, std::uint16_t channels);
// min(6 × RMS, 1); 0 for no samples.
float level(const std::vector<float>& mono);
// The capture callback's work: the level into `levels` (keeping the last 64) and the samples into
// `samples`, under both locks, `levels` first.
void capture(const platform::InputBuffer& buffer, std::uint16_t channels, Slot<std::vector<float>>& levels,
             Slot<std::vector<float>>& samples);

// ---- voice models ------------------------------------------------------------------------------

// The address in an environment variable, else the fallback; without a trailing "/".
std::string address_setting(const char* variable, std::string_view fallback);
// The model hub's address without a trailing "/".
std::string hub();
// voice/<repository name> in the home folder; any index other than 0 is row 1.
fs::path model_dir(unsigned model);
// Every one of the five files present and larger than 0 bytes.
bool downloaded(unsigned model);
// The download's work: writes Downloading(fraction) into the phase as pieces arrive; the error is the
// message for the user. Nothing arriving for `stall` seconds ends it, with no ".part" file left.
kit::Status fetch_model(unsigned model, const SharedPhase& phase, long stall = DOWNLOAD_STALL);

// ---- transcription pipeline --------------------------------------------------------------------

struct Outcome {
    enum class Kind { Text, NoSpeech, Message };
    Kind kind = Kind::NoSpeech;
    std::string text;  // the text, or the message
};

struct Job {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    bool on_device = false;
    unsigned model = 0;
};

// Resamples, cuts to speech, recognises on the device or in the cloud and cleans the text.
Outcome transcribe(Job job, Slot<std::optional<LoadedRecognizer>>& recognizer);
// Stores an outcome: a text into `text` then Idle; otherwise Error.
void apply(const Outcome& outcome, Slot<std::optional<std::string>>& text, Slot<Phase>& phase);

// Linear interpolation to 16 kHz.
std::vector<float> resample_16k(const std::vector<float>& samples, std::uint32_t rate);
// The voiced 20 ms frames with 200 ms of sound around them and pauses shortened; nothing when fewer
// than 12 frames are voiced.
std::optional<std::vector<float>> speech_only(const std::vector<float>& samples);
// Drops fillers and repeated words, tidies commas, capitalises and ends with a full stop.
std::string clean_text(std::string_view text);
// min(floor(n / 2), 4), at least 1; 2 when the processor count is unknown.
unsigned thread_count(std::optional<unsigned> processors);

// ---- on-device recognition ---------------------------------------------------------------------

// The sherpa-onnx library file tried first: PELLARY_SHERPA_LIB, else the pinned npm package's copy.
std::vector<std::string> library_candidates();
// Opens the library (once per process); the error says why it cannot be used.
kit::Status load_library();
// The library's version text, when it is loaded.
std::optional<std::string> library_version();
// Whether one model file looks like what its name says: an ONNX model, or the token table.
kit::Status check_model_file(const fs::path& path);
// Whether the five files look like a Moonshine model the library can be given.
kit::Status check_model_files(const fs::path& dir);
// Recognises 16 kHz speech with the model, creating (or replacing) the kept recogniser when needed.
// The error is MODEL_REMOVED when model files failed the check (they are removed), else MODEL_LOAD_FAILED.
kit::Result<std::string> recognize(const std::vector<float>& speech, unsigned model,
                                   Slot<std::optional<LoadedRecognizer>>& recognizer);

// ---- cloud transcription -----------------------------------------------------------------------

// OpenRouter's API host without a trailing "/".
std::string openrouter_host();
// 16-bit mono PCM WAV at 16 kHz.
std::string wav_bytes(const std::vector<float>& samples);
// Standard alphabet with "=" padding, no line breaks.
std::string base64(std::string_view bytes);
// The recognised text (trimmed, maybe empty) or a message for the user.
kit::Result<std::string> cloud_transcribe(const std::vector<float>& speech);

}  // namespace desk::dictation
