// Dictation's state and microphone capture: the downmix and meter, the start messages, stop and cancel.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include "kit/fill.hpp"
#include "support.hpp"

namespace dictation_test {
namespace {

using platform::InputBuffer;
using platform::SampleFormat;

// The count in the buffer is in samples, not frames: four stereo samples give two mono values,
// (0.5 - 0.5) / 2 = 0 and (1 + 1) / 2 = 1.
TEST(Capture, DownmixConvertsEveryFormatAndAveragesChannels) {
    const std::vector<float> f2 = {0.5f, -0.5f, 1.0f, 1.0f};
    EXPECT_EQ(dict::downmix({SampleFormat::F32, f2.data(), 4}, 2), (std::vector<float>{0.0f, 1.0f}));
    // A short last chunk is still divided by the channel count.
    const std::vector<float> f3 = {0.2f, 0.4f, 0.8f};
    // The last chunk holds one sample of two, so 0.8 becomes 0.8 / 2 = 0.4 and not 0.8.
    EXPECT_EQ(dict::downmix({SampleFormat::F32, f3.data(), 3}, 2), (std::vector<float>{0.3f, 0.4f}));
    // Signed samples are divided by 32768, so 16384 gives 0.5 and the lowest value gives exactly
    // -1.
    const std::vector<std::int16_t> i16 = {16384, -32768};
    EXPECT_EQ(dict::downmix({SampleFormat::I16, i16.data(), 2}, 1), (std::vector<float>{0.5f, -1.0f}));
    // Unsigned samples have their silence at 32768, which is subtracted before the division:
    // (49152 - 32768) / 32768 = 0.5.
    const std::vector<std::uint16_t> u16 = {0, 32768, 49152};
    EXPECT_EQ(dict::downmix({SampleFormat::U16, u16.data(), 3}, 1), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
}

TEST(Capture, LevelIsSixTimesTheRmsCappedAtOne) {
    struct Case {
        std::vector<float> mono;
        float level;
    };
    const Case cases[] = {
        {{1.0f, -1.0f, 1.0f}, 1.0f},    // 6 × 1, capped
        {{0.0f, 0.0f}, 0.0f},           // silence
        {{}, 0.0f},                     // empty buffer
        {{0.1f, -0.1f}, 0.6f},          // 6 × 0.1
    };
    // Compared with a tolerance because 0.1 has no exact float form and the result goes through a
    // square root. The empty case needs its own answer of 0, as a mean over no samples would
    // divide by zero.
    for (const auto& c : cases) EXPECT_NEAR(dict::level(c.mono), c.level, 1e-6) << ::testing::PrintToString(c.mono);
}

// One buffer more than the level history holds, so exactly one level must fall out while the
// samples keep growing. The history is a moving window for the meter; the samples are the whole
// recording.
TEST(Capture, KeepsTheLast64LevelsAndEverySample) {
    dict::Slot<std::vector<float>> levels, samples;
    // Buffer i holds one mono sample i / 1000, so its level is 6i/1000.
    for (int i = 0; i < 65; ++i) {
        const float x = static_cast<float>(i) / 1000;
        dict::capture({SampleFormat::F32, &x, 1}, 1, levels, samples);
    }
    ASSERT_EQ(levels.get().size(), 64u);
    EXPECT_FLOAT_EQ(levels.get().front(), 0.006f);  // the first buffer's level (0) is gone
    // The last buffer has i = 64, so its level is 6 × 64 / 1000 = 0.384.
    EXPECT_FLOAT_EQ(levels.get().back(), 0.384f);
    EXPECT_EQ(samples.get().size(), 65u);

    // An empty buffer adds a level of 0 and no samples.
    dict::capture({SampleFormat::F32, nullptr, 0}, 2, levels, samples);
    EXPECT_EQ(levels.get().back(), 0.0f);
    EXPECT_EQ(samples.get().size(), 65u);
}

// A Dictation wired to a fake microphone, with a credential in place so that start() gets as far
// as the audio layer. The test keeps its own pointer to the fake to push buffers, raise errors and
// count opened streams. Home::SetUp must run first because the environment is changed on top of
// what it prepares.
class Start : public Home {
protected:
    void SetUp() override {
        Home::SetUp();
        d.audio = audio;
        env.set("OPENROUTER_API_KEY", "sk-or-test");  // a cloud credential, so the microphone is asked
    }
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    dict::Dictation d;
};

// Follows one recording from start() to the first buffer. The four pushed samples become two, so
// the fake's stream is a stereo one, and each buffer adds one entry to the level history.
TEST_F(Start, RecordsDownmixedAudioUntilStopped) {
    ASSERT_TRUE(d.start(true, 12.5));
    EXPECT_TRUE(d.stream);
    EXPECT_EQ(d.phase_now(), dict::Phase::recording());
    EXPECT_EQ(d.rate, 48'000u);
    EXPECT_TRUE(d.for_code);
    EXPECT_EQ(d.started, 12.5);

    audio->push({0.5f, -0.5f, 1.0f, 1.0f});
    EXPECT_EQ(d.samples->get(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(d.level_history().size(), 1u);

    // Pressing again while recording changes nothing.
    EXPECT_TRUE(d.start(false, 20));
    // The second start() reports success but opens no second stream, and its false argument does
    // not replace the for_code value of the running recording.
    EXPECT_EQ(audio->opens, 1);
    EXPECT_TRUE(d.for_code);
}

// Walks through the points at which start() can fail: finding the device, reading its
// configuration, accepting the sample format, opening the stream and starting it. Each must give
// its own message and leave the phase idle with no stream held.
TEST_F(Start, MessagesWhenTheMicrophoneCannotRecord) {
    struct Case {
        const char* name;
        std::function<void(FakeAudio&)> setup;
        std::string message;
    };
    const Case cases[] = {
        {"no device", [](FakeAudio& a) { a.device.reset(); }, "No microphone found"},
        {"no configuration", [](FakeAudio& a) { a.config = kit::err("device busy"); },
         "Microphone unavailable: device busy"},
        {"32-bit integers", [](FakeAudio& a) { a.config = platform::InputConfig{1, 44'100, SampleFormat::I32}; },
         "Unsupported microphone format I32"},
        {"8-bit", [](FakeAudio& a) { a.config = platform::InputConfig{1, 8'000, SampleFormat::U8}; },
         "Unsupported microphone format U8"},
        {"64-bit float", [](FakeAudio& a) { a.config = platform::InputConfig{2, 96'000, SampleFormat::F64}; },
         "Unsupported microphone format F64"},
        {"open fails", [](FakeAudio& a) { a.open_error = "Invalid sample rate"; },
         "Couldn't open the microphone: Invalid sample rate"},
        {"start fails", [](FakeAudio& a) { a.start_error = "Device unavailable"; },
         "Couldn't start the microphone: Device unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake and a fresh Dictation, so a failure set up for one case
        // can't leak into the next. Only the credential set by the fixture is shared.
        auto a = std::make_shared<FakeAudio>();
        c.setup(*a);
        dict::Dictation dd;
        dd.audio = a;
        auto st = dd.start(false, 1);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), c.message);
        EXPECT_FALSE(dd.stream);
        EXPECT_EQ(*a->live_streams, 0);  // a stream that could not start is dropped
        EXPECT_EQ(dd.phase_now(), dict::Phase::idle());
    }
}

// The credential is checked before anything is opened or cleared. The levels and samples put in
// beforehand must therefore still be there after the refusal.
TEST_F(Start, CloudWithoutCredentialsNeverTouchesTheMicrophone) {
    env.unset("OPENROUTER_API_KEY");
    d.levels->set({0.5f});
    d.samples->set({0.25f});
    auto st = d.start(false, 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), dict::CLOUD_NEEDS_CREDENTIAL);
    EXPECT_EQ(audio->opens, 0);
    EXPECT_EQ(d.level_history(), std::vector<float>{0.5f});
    EXPECT_EQ(d.samples->get(), std::vector<float>{0.25f});
    EXPECT_EQ(d.phase_now(), dict::Phase::idle());

    // The account token alone is enough.
    sign_in();
    EXPECT_TRUE(d.start(false, 1));
}

// Here start() does two things at once: it moves the phase to downloading and returns an error
// whose text is the notice for the user. A failed result therefore does not mean that nothing was
// begun.
TEST_F(Start, OnDeviceWithoutTheModelStartsTheDownloadInstead) {
    // The hub holds its answer until the test lets it go, so the download is still running.
    testkit::FakeServer hub;
    // Declared after the hub, so it is destroyed first. If an assertion ends the test early, the
    // abandoned promise makes the future ready and the waiting reply is let go before the hub
    // shuts down.
    std::promise<void> go;
    // The handler is stored as a copyable callable, and a shared future can be copied into it
    // where a plain one could not.
    std::shared_future<void> released = go.get_future().share();
    hub.on([released](const testkit::Recorded&) {
        // The limit keeps a failed test from blocking the server for good.
        released.wait_for(std::chrono::seconds(30));
        return testkit::Reply::json(404, "{}");
    });
    env.set("PELLARY_VOICE_HUB", hub.url());
    d.on_device = true;
    auto st = d.start(false, 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Getting the voice model (117 MB). Dictation is ready when it finishes.");
    EXPECT_EQ(d.phase_now(), dict::Phase::downloading(0));
    // A second press during the download does nothing.
    EXPECT_TRUE(d.start(false, 2));
    EXPECT_EQ(audio->opens, 0);
    // Lets the 404 out only after the checks that need a running download.
    go.set_value();
    EXPECT_EQ(wait_settled(d.phase), dict::Phase::error("Couldn't download the voice model: HTTP 404"));
    // One request in total: the second press began no second download, and the 404 on the first
    // file ended the first one.
    EXPECT_EQ(hub.request_count(), 1u);
}

// A hub that sends 100 bytes of a 4,002-byte file and then holds the connection: the download ends once
// nothing has arrived for the stall limit (a second here), leaves no file, and dictation can start again.
TEST_F(Start, AStalledDownloadEndsAndDictationCanStartAgain) {
    struct Held {
        std::mutex mu;
        std::condition_variable cv;
        bool released = false;
    };
    // Shared by the test, the handler and the reply's hold function, so the mutex and condition
    // variable live until the last of them is done with them.
    auto held = std::make_shared<Held>();
    testkit::FakeServer hub;
    // Releases the held reply on every way out of the test, including a failed assertion. It is
    // declared after the hub and so runs before the hub is destroyed, which could otherwise wait
    // for a reply that is still being held.
    struct Release {
        std::shared_ptr<Held> held;
        ~Release() {
            std::lock_guard lock(held->mu);
            held->released = true;
            held->cv.notify_all();
        }
    } release{held};
    hub.on([held](const testkit::Recorded&) {
        testkit::Reply r;
        // Promises more than will be sent, so the client goes on waiting for the rest instead of
        // taking the 100 bytes as the whole file.
        r.headers = {{"Content-Length", "4002"}};
        r.chunks = {"\x08" + std::string(99, 'm')};
        r.hold = [held](int) {
            std::unique_lock lock(held->mu);
            // The time limit is a fallback; it has to stay well above the one-second stall limit,
            // or the reply could end before the stall is noticed.
            held->cv.wait_for(lock, testkit::within(60), [&] { return held->released; });
        };
        return r;
    });
    env.set("PELLARY_VOICE_HUB", hub.url());
    d.on_device = true;
    d.download_stall = 1;
    const fs::path part = dict::model_dir(0) / "preprocess.onnx.part";
    // The second round repeats the first from the state that the failure left behind. It would
    // fail if the error phase, a leftover stream or a partial file kept start() from beginning
    // again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto st = d.start(false, 1);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "Getting the voice model (117 MB). Dictation is ready when it finishes.");
        // Waits until some bytes have been counted, so that the error below is a stall in the
        // middle of a body and not a failure to connect. The fraction is small: 100 of 4,002 bytes
        // in the first of five files is about 0.005.
        wait_phase(d.phase, [](const dict::Phase& p) { return p.kind == dict::Phase::Kind::Downloading && p.fraction > 0; });
        EXPECT_EQ(wait_settled(d.phase),
                  dict::Phase::error("Download interrupted: nothing arrived for 1 second"));
        EXPECT_FALSE(fs::exists(part));
        // The error is collected here, and after that the object must no longer count as busy.
        EXPECT_EQ(d.take_error(), "Download interrupted: nothing arrived for 1 second");
        EXPECT_FALSE(d.busy());
    }
    // One request for each attempt, as the first file already stalls and the others are never
    // asked for.
    EXPECT_EQ(hub.request_count(), 2u);
}

// The phase is set by hand, so there is a transcription under way with no stream. start() must
// succeed without opening the microphone, and stop() must not disturb the phase, which belongs to
// the transcription.
TEST_F(Start, StartWhileTranscribingAndStopWithoutStreamChangeNothing) {
    d.phase->set(dict::Phase::transcribing());
    EXPECT_TRUE(d.start(false, 1));
    EXPECT_FALSE(d.stream);
    EXPECT_EQ(audio->opens, 0);
    d.stop();
    EXPECT_EQ(d.phase_now(), dict::Phase::transcribing());
}

TEST_F(Start, EscapeDropsTheRecordingWithoutText) {
    ASSERT_TRUE(d.start(false, 1));
    // 9,600 stereo samples are 4,800 frames, a tenth of a second at 48,000 per second, so there
    // really is a recording to throw away.
    audio->push(std::vector<float>(9'600, 0.5f));
    d.cancel();
    EXPECT_FALSE(d.stream);
    EXPECT_EQ(*audio->live_streams, 0);
    EXPECT_TRUE(d.samples->get().empty());
    EXPECT_EQ(d.phase_now(), dict::Phase::idle());
    // Unlike a normal stop, cancelling goes straight to idle and must leave no text to be
    // collected.
    EXPECT_FALSE(d.take_text());
}

TEST_F(Start, StreamErrorsOnlyWriteALine) {
    ASSERT_TRUE(d.start(false, 1));
    // Created after start(), so only what the error callback writes is compared.
    testkit::StderrCapture err;
    audio->on_error("device unplugged");
    EXPECT_EQ(err.text(), "[dictation] device unplugged\n");
    // An error reported by the stream does not end the recording; the phase changes only when the
    // user stops or cancels.
    EXPECT_EQ(d.phase_now(), dict::Phase::recording());
}

// A space is added only when the composer has text that doesn't already end in white space, so an
// empty composer gets no leading space.
TEST(Composer, DictatedTextJoinsWithOneSpace) {
    struct Case {
        std::string composer;
        std::string result;
    };
    // The no-break space takes two bytes in UTF-8, so looking at the last byte alone would not
    // recognise it.
    const Case cases[] = {
        {"", "Hello."},
        {"Note", "Note Hello."},
        {"Note ", "Note Hello."},
        {"Note\n", "Note\nHello."},
        {"Note\u00a0", "Note\u00a0Hello."},  // no-break space is white space too
    };
    // Taken by value because append_text changes the composer string in place and the table is
    // const.
    for (auto c : cases) {
        dict::append_text(c.composer, "Hello.");
        EXPECT_EQ(c.composer, c.result);
    }
}

TEST(Settings, VoiceKeys) {
    struct Case {
        const char* json;
        unsigned model;
        bool on_device;
    };
    // A model number that is too high is brought down to the last row, so 7 gives 1. A value of
    // the wrong kind, such as -1, 1.0 or the string "yes", leaves the default in place.
    const Case cases[] = {
        {R"({})", 0, false},
        {R"({"voice_model": 1, "voice_on_device": true})", 1, true},
        {R"({"voice_model": 7})", 1, false},
        {R"({"voice_model": -1, "voice_on_device": "yes"})", 0, false},
        {R"({"voice_model": 1.0})", 0, false},
    };
    for (const auto& c : cases) {
        dict::Dictation d;
        d.apply_settings(kit::json::parse(c.json));
        EXPECT_EQ(d.model, c.model) << c.json;
        EXPECT_EQ(d.on_device, c.on_device) << c.json;
    }
}

// The real PortAudio layer: on a machine without a microphone (as CI is) starting says so.
TEST_F(Home, RealMicrophoneLayerWithoutDeviceSaysNoMicrophone) {
    auto pa = platform::portaudio_input();
    // With a real device start() would go on to record, so the message can only be checked where
    // there is none.
    if (pa->default_device()) GTEST_SKIP() << "this machine has a microphone";
    // Gets start() past the credential check, which comes before the microphone.
    env.set("OPENROUTER_API_KEY", "sk-or-test");
    dict::Dictation d;
    d.audio = pa;
    auto st = d.start(false, 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "No microphone found");
}

// PortAudio is opened when the first layer is made: without it (or with another library in its place)
// the layer finds no device, starting says so, and the loader's reason goes to the log.
TEST_F(Home, MicrophoneLayerWithoutItsLibrarySaysNoMicrophone) {
    env.set("OPENROUTER_API_KEY", "sk-or-test");
    struct Case {
        std::string library;
        std::string logged;
    };
    // The first name can't be loaded at all. The second is a real library that loads but is not
    // PortAudio, so a successful load alone must not be enough.
    const Case cases[] = {
        {"/nonexistent/libportaudio.so.2", "/nonexistent/libportaudio.so.2: cannot open shared object file"},
        {"libz.so.1", "libz.so.1: not the PortAudio library"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // The library is loaded in this call, so the capture of the error output encloses just
        // this line.
        auto pa = platform::portaudio_input(c.library);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Searched for instead of compared whole, as the loader may add its own words after the
        // expected text.
        EXPECT_NE(log.find("[dictation] the audio library could not be loaded: " + c.logged), std::string::npos)
            << log;
        EXPECT_FALSE(pa->default_device()) << c.library;
        // Asking for the configuration of a made-up device must also fail cleanly, since no
        // library functions are there to call.
        EXPECT_FALSE(pa->default_config(platform::InputDevice{0, "x"})) << c.library;
        dict::Dictation d;
        d.audio = pa;
        auto st = d.start(false, 1);
        ASSERT_FALSE(st) << c.library;
        EXPECT_EQ(st.error(), "No microphone found");
        EXPECT_FALSE(d.busy());
    }
}

}  // namespace
}  // namespace dictation_test
