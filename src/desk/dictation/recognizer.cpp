// On-device recognition through sherpa-onnx's C library, opened with dlopen at first use so that the
// application starts and everything else works without it. Model files are checked before the library
// sees them, and a recogniser the library cannot make comes back as the load error.
#include <dlfcn.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "desk/dictation/dictation.hpp"
#include "desk/dictation/sherpa_api.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/library.hpp"
#include "kit/utf8.hpp"

namespace desk::dictation {

namespace {

// Entry points of the opened library. open_library returns one only when every pointer is bound,
// so callers use them without null checks.
struct Api {
    sherpa::CreateOfflineRecognizer create_recognizer = nullptr;
    sherpa::DestroyOfflineRecognizer destroy_recognizer = nullptr;
    sherpa::CreateOfflineStream create_stream = nullptr;
    sherpa::AcceptWaveformOffline accept_waveform = nullptr;
    sherpa::DecodeOfflineStream decode = nullptr;
    sherpa::GetOfflineStreamResultAsJson result_json = nullptr;
    sherpa::DestroyOfflineStreamResultJson destroy_result_json = nullptr;
    sherpa::DestroyOfflineStream destroy_stream = nullptr;
    std::string version;
};

// The library stays open for the rest of the process once found.
struct Loader {
    std::mutex mu;
    // Set once and never reset, which keeps the pointers that api() hands out valid after the lock
    // is released.
    std::optional<Api> api;
};
Loader& loader() {
    static Loader* const l = new Loader;  // never destroyed: a recognising thread may outlive main
    return *l;
}

// Both failures after opening close the library again. On success the handle is deliberately left
// open, because the function pointers in the result point into it.
kit::Result<Api> open_library(const std::string& file) {
    auto opened = kit::library::open(file);
    if (!opened) return kit::err(opened.error());
    void* lib = *opened;
    using kit::library::bind;
    Api api;
    sherpa::GetVersionStr version = nullptr;
    const bool all = bind(lib, "SherpaOnnxGetVersionStr", version) &&
                     bind(lib, "SherpaOnnxCreateOfflineRecognizer", api.create_recognizer) &&
                     bind(lib, "SherpaOnnxDestroyOfflineRecognizer", api.destroy_recognizer) &&
                     bind(lib, "SherpaOnnxCreateOfflineStream", api.create_stream) &&
                     bind(lib, "SherpaOnnxAcceptWaveformOffline", api.accept_waveform) &&
                     bind(lib, "SherpaOnnxDecodeOfflineStream", api.decode) &&
                     bind(lib, "SherpaOnnxGetOfflineStreamResultAsJson", api.result_json) &&
                     bind(lib, "SherpaOnnxDestroyOfflineStreamResultJson", api.destroy_result_json) &&
                     bind(lib, "SherpaOnnxDestroyOfflineStream", api.destroy_stream);
    if (!all) {
        dlclose(lib);
        return kit::err(file + ": not the sherpa-onnx C library");
    }
    // A null version becomes an empty string, which then fails the comparison below like any other
    // mismatch.
    api.version = version() ? version() : "";
    // The configuration struct changes between releases; handing another release ours could crash it.
    if (api.version != sherpa::PINNED_VERSION) {
        dlclose(lib);
        return kit::err(file + ": sherpa-onnx " + api.version + " is not the supported " + sherpa::PINNED_VERSION);
    }
    return api;
}

// Opens the library on the first call that succeeds and returns the same Api from then on. A
// failure is not remembered, so a later call tries every candidate again. The error returned is
// that of the last candidate tried.
kit::Result<const Api*> api() {
    auto& l = loader();
    std::lock_guard lock(l.mu);
    if (l.api) return &*l.api;
    std::string why = "no library file";
    for (const auto& file : library_candidates()) {
        auto a = open_library(file);
        if (a) {
            l.api = std::move(*a);
            return &*l.api;
        }
        why = a.error();
    }
    return kit::err(why);
}

void report(const std::string& what) {
    const std::string line = kit::fill(STREAM_ERROR, {what});
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The processors this process may run on; nothing when the system cannot tell.
std::optional<unsigned> available_processors() {
    // The affinity mask is asked first because it can be smaller than the machine: a process
    // confined to 4 of 16 processors gets 4, and so 2 recognition threads. hardware_concurrency
    // returns 0 when it does not know.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    if (unsigned n = std::thread::hardware_concurrency()) return n;
    return std::nullopt;
}

}  // namespace

// Owns one recogniser made by the library.
class Recognizer {
public:
    // Takes ownership of handle, which must not be null. The Api is only borrowed; it lives in the
    // loader, which is never destroyed.
    Recognizer(const Api* api, const sherpa::Recognizer* handle) : api_(api), handle_(handle) {}
    ~Recognizer() { api_->destroy_recognizer(handle_); }
    // A copy would hand the same handle to destroy_recognizer twice.
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The trimmed text of one decoded utterance.
    std::string decode(const std::vector<float>& speech) const {
        // Each utterance gets its own stream: the samples go in whole, are decoded, and the result
        // is read before the stream is destroyed. With no stream the text is empty, which
        // transcribe ends up reporting as no speech.
        const sherpa::Stream* stream = api_->create_stream(handle_);
        if (!stream) return {};
        api_->accept_waveform(stream, static_cast<std::int32_t>(SPEECH_RATE), speech.data(),
                              static_cast<std::int32_t>(speech.size()));
        api_->decode(handle_, stream);
        std::string text;
        if (const char* json = api_->result_json(stream)) {
            // The text is held in our own string before the JSON goes back to the library that
            // allocated it. JSON that does not parse leaves the text empty.
            if (auto j = kit::parse(json)) text = kit::str_or(*j, "text");
            api_->destroy_result_json(json);
        }
        api_->destroy_stream(stream);
        return std::string(kit::utf8::trim(text));
    }

private:
    const Api* api_;
    const sherpa::Recognizer* handle_;
};

// Candidates in the order api() tries them. A non-empty environment variable is the sole
// candidate, so a wrong path there fails instead of falling back to another copy.
std::vector<std::string> library_candidates() {
    if (const char* v = std::getenv("PELLARY_SHERPA_LIB"); v && *v) return {v};
    std::vector<std::string> out;
#ifdef PELLARY_NPM_DIR
    out.push_back(std::string(PELLARY_NPM_DIR) + "/sherpa-onnx-linux-x64/" + std::string(SHERPA_LIB));
#endif
    if (auto dir = kit::fs::program_folder(); !dir.empty()) out.push_back((dir / SHERPA_LIB).string());
    // A bare name, which dlopen looks up along the system's library search path.
    out.emplace_back(SHERPA_LIB);
    return out;
}

kit::Status load_library() {
    auto a = api();
    if (!a) return kit::err(a.error());
    return {};
}

// May itself open the library, through api(); nothing is returned when that fails.
std::optional<std::string> library_version() {
    auto a = api();
    if (!a) return std::nullopt;
    return (*a)->version;
}

kit::Status check_model_file(const fs::path& path) {
    std::error_code ec;
    // ec is tested last because file_size reports its failure there, returning a huge value rather
    // than 0.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
        return kit::err(path.string() + ": missing or empty");
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Drops the zero padding left when the file is shorter than 4096 bytes, so only real content
    // is checked.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (path.filename().string().ends_with(".onnx")) {
        // Every ONNX model opens with its format version, protobuf field 1.
        if (head.empty() || head[0] != '\x08') return kit::err(path.string() + ": not an ONNX model");
    } else {
        // The token table: "<token> <id>" lines.
        std::string_view first = std::string_view(head).substr(0, head.find('\n'));
        // With Windows line endings the carriage return would otherwise fail the digits test.
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        // Splits at the last space, so a token that itself contains spaces still leaves the id
        // after it: "<unk> 0" gives "0".
        const auto space = first.rfind(' ');
        const bool ok = space != std::string_view::npos && space + 1 < first.size() &&
                        first.substr(space + 1).find_first_not_of("0123456789") == std::string_view::npos;
        if (!ok) return kit::err(path.string() + ": not a token table");
    }
    return {};
}

kit::Status check_model_files(const fs::path& dir) {
    for (auto name : VOICE_FILES)
        if (auto st = check_model_file(dir / std::string(name)); !st) return st;
    return {};
}

// Keeps one model in the slot and reuses it while the number stays the same. A failed load returns
// early and leaves whatever was loaded before in place. Decoding runs inside the update too, so
// utterances are recognised one at a time.
kit::Result<std::string> recognize(const std::vector<float>& speech, unsigned model,
                                   Slot<std::optional<LoadedRecognizer>>& slot) {
    // The lock is held through loading, so two transcriptions never load a model at once.
    return slot.update([&](std::optional<LoadedRecognizer>& loaded) -> kit::Result<std::string> {
        if (!loaded || loaded->model != model) {
            const fs::path dir = model_dir(model);
            if (auto st = check_model_files(dir); !st) {
                report(st.error());
                // Removing what fails the check lets the next start download it again.
                bool removed = false;
                // check_model_files stops at the first bad file, so each one is checked again
                // here. Good files stay. remove returns false for a file that does not exist, so
                // when files are merely missing the message is MODEL_LOAD_FAILED, not
                // MODEL_REMOVED.
                for (auto name : VOICE_FILES) {
                    const fs::path path = dir / std::string(name);
                    std::error_code ec;
                    if (!check_model_file(path) && fs::remove(path, ec)) removed = true;
                }
                return kit::err(std::string(removed ? MODEL_REMOVED : MODEL_LOAD_FAILED));
            }
            auto lib = api();
            if (!lib) {
                report("sherpa-onnx: " + lib.error());
                return kit::err(std::string(MODEL_LOAD_FAILED));
            }
            // The configuration stores bare pointers into these strings, so they must stay alive
            // until create_recognizer has returned.
            const std::string pre = (dir / "preprocess.onnx").string(),
                              enc = (dir / "encode.int8.onnx").string(),
                              unc = (dir / "uncached_decode.int8.onnx").string(),
                              cac = (dir / "cached_decode.int8.onnx").string(),
                              tok = (dir / "tokens.txt").string();
            auto config = std::make_unique<sherpa::RecognizerConfig>();
            // Must come before the fields are set. It also clears rest, where the library reads
            // its later settings.
            std::memset(config.get(), 0, sizeof *config);
            config->feat_config = {static_cast<std::int32_t>(SPEECH_RATE), 80};
            // The final null is merged_decoder; the uncached and cached decoders are given as
            // separate files.
            config->model_config.moonshine = {pre.c_str(), enc.c_str(), unc.c_str(), cac.c_str(), nullptr};
            config->model_config.tokens = tok.c_str();
            config->model_config.num_threads =
                static_cast<std::int32_t>(thread_count(available_processors()));
            const sherpa::Recognizer* handle = nullptr;
            // An exception escaping from the library is treated like a null handle, so it ends as
            // an error message and not as a crash of the thread.
            try {
                handle = (*lib)->create_recognizer(config.get());
            } catch (...) {
                handle = nullptr;
            }
            if (!handle) return kit::err(std::string(MODEL_LOAD_FAILED));
            // Assigned only once the new recogniser exists, so while switching models the old and
            // the new one are in memory together for a moment.
            loaded = LoadedRecognizer{model, std::make_shared<Recognizer>(*lib, handle)};
        }
        return loaded->handle->decode(speech);
    });
}

}  // namespace desk::dictation
