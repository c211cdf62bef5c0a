// The transcription pipeline: resampling, the speech-only cut, the text clean-up, the thread count and
// a whole recording through to the composer's text.
#include <gtest/gtest.h>

#include <numeric>

#include "support.hpp"

namespace dictation_test {
namespace {

TEST(Resample, FortyEightKilohertzTakesEveryThirdSample) {
    std::vector<float> in(48'000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    auto out = dict::resample_16k(in, 48'000);
    ASSERT_EQ(out.size(), 16'000u);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], in[3 * k]) << k;
}

TEST(Resample, FortyFourPointOneKilohertzInterpolates) {
    // A ramp stays a ramp under linear interpolation, so output k sits at k / 16000 seconds.
    std::vector<float> in(44'100);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 44'100.0f;
    auto out = dict::resample_16k(in, 44'100);
    ASSERT_EQ(out.size(), 16'000u);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_NEAR(out[k], static_cast<float>(k) / 16'000.0f, 2e-6) << k;
    EXPECT_NE(out[1], in[2]);  // between input samples, not a copy of one
    // Lengths round down.
    EXPECT_EQ(dict::resample_16k(std::vector<float>(44'099, 0), 44'100).size(), 15'999u);
    EXPECT_TRUE(dict::resample_16k(std::vector<float>(2, 0), 44'100).empty());
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SpeechOnly, NeedsTwelveVoicedFrames) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool speech;
    };
    const Case cases[] = {
        {"digital silence", frames(200, 0.0f), false},
        {"quiet room", frames(200, 0.004f), false},
        {"11 voiced frames", concat({frames(100, 0), frames(11, 0.5f), frames(100, 0)}), false},
        {"12 voiced frames", concat({frames(100, 0), frames(12, 0.5f), frames(100, 0)}), true},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::speech_only(c.samples).has_value(), c.speech) << c.name;
}

TEST(SpeechOnly, KeepsMarginsAndShortensPauses) {
    const float quiet = 0.001f, loud = 0.5f;
    // 0.6 s of room sound, 1 s of speech, 2 s of pause, 1 s of speech.
    auto in = concat({frames(30, quiet), frames(50, loud), frames(100, quiet), frames(50, loud)});
    auto out = dict::speech_only(in);
    ASSERT_TRUE(out);
    // 10 frames of sound before the speech, speech, 10 of sound, 10 of zeros, 10 of sound, speech.
    auto expected = concat({frames(10, quiet), frames(50, loud), frames(10, quiet), frames(10, 0.0f),
                            frames(10, quiet), frames(50, loud)});
    EXPECT_EQ(out->size(), expected.size());
    EXPECT_TRUE(*out == expected);
}

TEST(SpeechOnly, AShortLastFrameCounts) {
    auto in = concat({frames(100, 0.0f), frames(20, 0.5f), std::vector<float>(100, 0.5f)});
    auto out = dict::speech_only(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 30u * 320 + 100);
    EXPECT_EQ(out->back(), 0.5f);
}

TEST(CleanText, FillersRepeatsAndPunctuation) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"um so the the plan is, uh, good", "So the plan is good."},
        {"Hmm, ok", "Ok."},
        {"Ummm, yes", "Yes."},
        {"I I I think", "I think."},
        {"Uh.", ""},
        {"2 2 apples", "2 apples."},
        {"Mm-hmm", "Mm-hmm."},
        {"what?", "What?"},
        {"wow!", "Wow!"},
        {"The the end", "The end."},
        {"erm , , hello", "Hello."},
        {"ßtraße is long", "SStraße is long."},
        {"éclair   time", "Éclair time."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dict::clean_text(c.in), c.out) << c.in;
}

TEST(Threads, HalfTheProcessorsFromOneToFour) {
    const std::pair<std::optional<unsigned>, unsigned> cases[] = {
        {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}, {std::nullopt, 2}};
    for (auto [n, threads] : cases) EXPECT_EQ(dict::thread_count(n), threads) << (n ? *n : 0);
}

// A recording through stop(), the cloud route and clean-up to the text the composer takes.
class Pipeline : public Home {
protected:
    void SetUp() override {
        Home::SetUp();
        env.set("PELLARY_URL", server.url());
        sign_in();
        d.audio = audio;
    }
    testkit::FakeServer server;
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    dict::Dictation d;

    // Half a second of tone between silences, at the microphone's 48 kHz.
    static std::vector<float> speech_48k() {
        return concat({std::vector<float>(48'000, 0), std::vector<float>(24'000, 0.3f), std::vector<float>(48'000, 0)});
    }

    void record(const std::vector<float>& mono_48k) {
        ASSERT_TRUE(d.start(false, 1));
        std::vector<float> stereo;
        for (float x : mono_48k) stereo.insert(stereo.end(), {x, x});
        audio->push(stereo);
        d.stop();
    }
};

TEST_F(Pipeline, SpeechBecomesCleanText) {
    server.push(testkit::Reply::json(200, R"({"text":"  hello world "})"));
    record(speech_48k());
    EXPECT_FALSE(d.stream);
    EXPECT_EQ(wait_settled(d.phase), dict::Phase::idle());
    EXPECT_EQ(d.take_text(), "Hello world.");
    EXPECT_FALSE(d.take_text());  // taken once
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Pipeline, NothingToRecogniseIsNoSpeech) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::string reply;
    };
    const Case cases[] = {
        {"empty recording", {}, ""},
        {"silence", std::vector<float>(96'000, 0), ""},
        {"no text member", speech_48k(), R"({"words":[]})"},
        {"a number as text", speech_48k(), R"({"text":42})"},
        {"only a filler", speech_48k(), R"({"text":"Uh."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.reply.empty()) server.push(testkit::Reply::json(200, c.reply));
        const auto asked = server.request_count();
        record(c.samples);
        EXPECT_EQ(wait_settled(d.phase), dict::Phase::error("Didn't catch any speech"));
        EXPECT_EQ(server.request_count() - asked, c.reply.empty() ? 0u : 1u);
        EXPECT_EQ(d.take_error(), "Didn't catch any speech");
        EXPECT_EQ(d.phase_now(), dict::Phase::idle());
        EXPECT_FALSE(d.take_text());
    }
}

}  // namespace
}  // namespace dictation_test
