// On-device recognition with the real sherpa-onnx library from the pinned npm package: it loads,
// damaged model files give the load error without ending the process, and (given a model folder in
// PELLARY_TEST_VOICE_MODEL) speech made by espeak-ng is recognised.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desk/dictation/sherpa_api.hpp"
#include "kit/fs.hpp"
#include "kit/run.hpp"
#include "kit/utf8.hpp"
#include "support.hpp"

namespace dictation_test {
namespace {

bool library_present() {
    for (const auto& file : dict::library_candidates())
        if (file.find('/') != std::string::npos && fs::exists(file)) return true;
    return false;
}

TEST(Library, LoadsThePinnedPackage) {
    if (!library_present()) GTEST_SKIP() << "sherpa-onnx-linux-x64 is not installed (run scripts/deps.sh)";
    ASSERT_TRUE(dict::load_library());
    EXPECT_EQ(dict::library_version(), desk::dictation::sherpa::PINNED_VERSION);
}

class Damaged : public Home {
protected:
    fs::path model_dir() const { return dir / "home" / "voice" / "sherpa-onnx-moonshine-tiny-en-int8"; }
    void write_model(const std::string& onnx, const std::string& tokens) {
        for (auto name : dict::VOICE_FILES)
            dir.write(model_dir() / std::string(name), std::string_view(name).ends_with(".onnx") ? onnx : tokens);
    }
};

TEST_F(Damaged, ModelFilesGiveTheLoadError) {
    if (!library_present()) GTEST_SKIP() << "sherpa-onnx-linux-x64 is not installed (run scripts/deps.sh)";
    struct Case {
        const char* name;
        std::string onnx, tokens;
        std::string_view error;
    };
    // Files that fail the check are removed, so the next start downloads them; what only the library
    // rejects is kept, and the user is pointed at cloud transcription.
    const Case cases[] = {
        {"text instead of models", "not a model\n", "a 0\nb 1\n", dict::MODEL_REMOVED},
        {"a cut-off model the library has to reject", std::string("\x08\x07\x12\x04", 4), "a 0\nb 1\n",
         dict::MODEL_LOAD_FAILED},
        {"protobuf-looking garbage", std::string("\x08\x08") + std::string(2000, '\xff'), "<blk> 0\n",
         dict::MODEL_LOAD_FAILED},
        {"a damaged token table", std::string("\x08\x07", 2), "\x01\x02\x03", dict::MODEL_REMOVED},
    };
    const auto speech = std::vector<float>(16'000, 0.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_model(c.onnx, c.tokens);
        dict::Slot<std::optional<dict::LoadedRecognizer>> slot;
        auto text = dict::recognize(speech, 0, slot);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), c.error);
        EXPECT_FALSE(slot.get());
        EXPECT_EQ(dict::downloaded(0), c.error == dict::MODEL_LOAD_FAILED);
    }
    // A missing file is caught before the library sees it.
    fs::remove(model_dir() / "tokens.txt");
    EXPECT_FALSE(dict::check_model_files(model_dir()));
    dict::Slot<std::optional<dict::LoadedRecognizer>> slot;
    EXPECT_FALSE(dict::recognize(speech, 0, slot));
}

TEST_F(Damaged, WithoutTheLibraryTheLoadErrorComesBack) {
    env.set("PELLARY_SHERPA_LIB", (dir / "no-such-library.so").string());
    write_model(std::string("\x08\x07", 2), "a 0\n");
    dict::Slot<std::optional<dict::LoadedRecognizer>> slot;
    testkit::StderrCapture err;
    auto text = dict::recognize(std::vector<float>(16'000, 0.1f), 0, slot);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), dict::MODEL_LOAD_FAILED);
    EXPECT_TRUE(dict::downloaded(0));

    // Files that fail the check are removed before the library is looked for, so the next start
    // downloads them again; the message says so.
    dir.write(model_dir() / "encode.int8.onnx", "<!doctype html>");
    auto damaged = dict::recognize(std::vector<float>(16'000, 0.1f), 0, slot);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), dict::MODEL_REMOVED);
    EXPECT_FALSE(fs::exists(model_dir() / "encode.int8.onnx"));
    EXPECT_TRUE(fs::exists(model_dir() / "preprocess.onnx"));
    EXPECT_FALSE(dict::downloaded(0));
}

// 16-bit mono WAV samples as floats, with the file's rate.
std::pair<std::vector<float>, std::uint32_t> read_wav(const std::string& bytes) {
    std::vector<float> out;
    if (bytes.size() < 44) return {out, 0};
    std::uint32_t rate = 0;
    for (int i = 3; i >= 0; --i) rate = (rate << 8) | static_cast<unsigned char>(bytes[24 + static_cast<std::size_t>(i)]);
    // Walk the chunks to "data".
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t len = 0;
        for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(i)]);
        if (bytes.compare(at, 4, "data") == 0) {
            const std::size_t end = std::min(bytes.size(), at + 8 + len);
            for (std::size_t i = at + 8; i + 1 < end; i += 2)
                out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)) / 32768.0f);
            break;
        }
        at += 8 + len + (len & 1);
    }
    return {out, rate};
}

TEST_F(Home, RecognisesSpokenWordsWithARealModel) {
    const char* model = std::getenv("PELLARY_TEST_VOICE_MODEL");
    if (!model || !*model)
        GTEST_SKIP() << "set PELLARY_TEST_VOICE_MODEL to a sherpa-onnx-moonshine-tiny-en-int8 folder to run this";
    if (!library_present()) GTEST_SKIP() << "sherpa-onnx-linux-x64 is not installed (run scripts/deps.sh)";
    // The model folder is looked for under the home folder.
    fs::create_directories(dir / "home" / "voice");
    fs::create_directory_symlink(model, dir / "home" / "voice" / "sherpa-onnx-moonshine-tiny-en-int8");
    const fs::path wav = dir / "said.wav";
    auto spoken = kit::proc::run({.argv = {"espeak-ng", "-w", wav.string(), "Hello world. This is a test."},
                                  .limit = 60});
    ASSERT_TRUE(spoken.succeeded()) << "espeak-ng: " << spoken.err;
    auto [samples, rate] = read_wav(kit::fs::read_or_empty(wav));
    ASSERT_FALSE(samples.empty());

    dict::Slot<std::optional<dict::LoadedRecognizer>> slot;
    auto out = dict::transcribe({samples, rate, true, 0}, slot);
    ASSERT_EQ(out.kind, dict::Outcome::Kind::Text) << out.text;
    const std::string lower = kit::utf8::to_lower(out.text);
    EXPECT_NE(lower.find("hello"), std::string::npos) << out.text;
    EXPECT_NE(lower.find("test"), std::string::npos) << out.text;
    ASSERT_TRUE(slot.get());
    // The recogniser is kept for the next recording.
    auto kept = slot.get()->handle;
    EXPECT_EQ(dict::transcribe({samples, rate, true, 0}, slot).kind, dict::Outcome::Kind::Text);
    EXPECT_EQ(slot.get()->handle, kept);
}

}  // namespace
}  // namespace dictation_test
