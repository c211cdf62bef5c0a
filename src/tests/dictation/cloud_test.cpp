// Cloud transcription: the WAV file, the route (account server first, then OpenRouter), the requests
// and the status texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/fs.hpp"
#include "kit/run.hpp"
#include "support.hpp"

namespace dictation_test {
namespace {

// Reads a little-endian number by starting at its highest byte, whatever the byte order of the
// machine. The bytes 2A 00 00 00 give 42. The cast to unsigned char stops bytes from 0x80 up from
// being sign-extended into the higher bits.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
// Puts the two bytes together unsigned and only then reads them as signed: 01 80 becomes 0x8001,
// which is -32767.
std::int16_t i16_at(const std::string& s, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

TEST(Wav, HeaderSizesAndSampleConversion) {
    auto wav = dict::wav_bytes({1.5f, -1.5f, 0.5f});
    // A 44-byte header and three samples of two bytes each.
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first eight bytes, 50 - 8 = 42, while the size at offset 40
    // counts only the sample data, 3 × 2 = 6.
    EXPECT_EQ(u32_at(wav, 4), 42u);
    EXPECT_EQ(u32_at(wav, 40), 6u);

    // Samples are limited to ±1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and
    // so 16383, and 0.99999 gives 32766. The lowest result is therefore -32767, not -32768. NaN
    // must become silence, as converting it to an integer is undefined.
    const std::pair<float, std::int16_t> cases[] = {
        {1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {NAN, 0}, {0.99999f, 32766}};
    for (auto [x, v] : cases) EXPECT_EQ(i16_at(dict::wav_bytes({x}), 44), v) << x;
}

// Has the file read by an independent implementation, which would refuse a header that only our
// own reader agrees with. The expected line holds one channel, two bytes per sample, 16,000
// samples per second, four frames and then the samples. It needs python3 on the path.
TEST(Wav, ReadByPythonsWaveModule) {
    testkit::TempDir dir;
    const fs::path file = dir / "speech.wav";
    ASSERT_TRUE(kit::fs::write_whole(file, dict::wav_bytes({0.0f, 0.25f, -1.0f, 1.0f})));
    const std::string script =
        "import sys, wave, struct\n"
        "w = wave.open(sys.argv[1])\n"
        "frames = w.readframes(w.getnframes())\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),\n"
        "      *struct.unpack('<%dh' % w.getnframes(), frames))\n";
    auto done = kit::proc::run({.argv = {"python3", "-c", script, file.string()}, .limit = 60});
    ASSERT_TRUE(done.succeeded()) << done.err;
    EXPECT_EQ(done.out, "1 2 16000 4 0 8191 -32767 32767\n");
}

TEST(Base64, StandardAlphabetWithPadding) {
    // The inputs cover each padding length, and the last pair reaches the two symbols + and /,
    // which differ in the URL-safe alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (const auto& [in, out] : cases) EXPECT_EQ(dict::base64(in), out);
    // No line breaks however long.
    EXPECT_EQ(dict::base64(std::string(3000, 'a')).find('\n'), std::string::npos);
}

// Points both routes at local fake servers, so a test can tell from the request counts which one
// was used. No credential is set here; each test adds the ones it needs.
class Cloud : public Home {
protected:
    void SetUp() override {
        Home::SetUp();
        // The slash at the end of the second address is deliberate: the path check in the
        // OpenRouter test would fail if it were doubled.
        env.set("PELLARY_URL", account_server.url()).set("PELLARY_OPENROUTER_URL", openrouter.url() + "/");
    }
    testkit::FakeServer account_server, openrouter;
    const std::vector<float> speech = std::vector<float>(3, 0.5f);
};

// Both credentials are present, so this shows the precedence: the account token is used and
// OpenRouter is not asked at all. The spaces around the returned text are trimmed.
TEST_F(Cloud, AccountServerFirst) {
    sign_in();
    env.set("OPENROUTER_API_KEY", "sk-or-test");
    account_server.push(testkit::Reply::json(200, R"({"text":"  hello world "})"));
    auto text = dict::cloud_transcribe(speech);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hello world");
    EXPECT_EQ(openrouter.request_count(), 0u);
    ASSERT_EQ(account_server.request_count(), 1u);
    const auto req = account_server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/desktop/v1/transcribe");
    EXPECT_EQ(req.header("Authorization"), "Bearer pd_test_token");
    // The body is compared as a whole string, so the order of the keys and the absence of spaces
    // are part of the check.
    EXPECT_EQ(req.body, R"({"audio":")" + dict::base64(dict::wav_bytes(speech)) + R"(","format":"wav","language":"en"})");
}

TEST_F(Cloud, OpenRouterWithTheUsersKey) {
    env.set("OPENROUTER_API_KEY", "sk-or-test");
    openrouter.push(testkit::Reply::json(200, R"({"text":"fine"})"));
    auto text = dict::cloud_transcribe(speech);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "fine");
    ASSERT_EQ(openrouter.request_count(), 1u);
    const auto req = openrouter.requests()[0];
    EXPECT_EQ(req.path, "/api/v1/audio/transcriptions");
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-or-test");
    EXPECT_EQ(req.header("X-Title"), "Pellary");
    // This route nests the audio one level deeper than the account server does and also has to
    // name the model.
    EXPECT_EQ(req.body, R"({"input_audio":{"data":")" + dict::base64(dict::wav_bytes(speech)) +
                            R"(","format":"wav"},"language":"en","model":"nvidia/parakeet-tdt-0.6b-v3"})");
}

TEST_F(Cloud, WithoutCredentials) {
    auto text = dict::cloud_transcribe(speech);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Cloud dictation needs your Pellary sign-in or an OpenRouter key");
}

// Runs the same table against both routes, as the messages must not depend on which service
// answered. 402 and 429 share one text; statuses without a text of their own are reported by
// number.
TEST_F(Cloud, RepliesAndFailures) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {401, "{}", "Sign in to Pellary again to dictate"},
        {402, "{}", "Your usage allowance is used up for now"},
        {429, "{}", "Your usage allowance is used up for now"},
        {500, "{}", "Transcription failed (HTTP 500)"},
        {400, "{}", "Transcription failed (HTTP 400)"},
    };
    for (auto route : {"account", "openrouter"}) {
        const bool account = std::string(route) == "account";
        if (account) sign_in();
        else env.set("OPENROUTER_API_KEY", "sk-or-test");
        for (const auto& c : cases) {
            (account ? account_server : openrouter).push(testkit::Reply::json(c.status, c.body));
            auto text = dict::cloud_transcribe(speech);
            ASSERT_FALSE(text) << route << " " << c.status;
            EXPECT_EQ(text.error(), c.message) << route;
        }
        // The account has precedence over the key, so the sign-in must be undone before the second
        // pass, or the replies queued on the OpenRouter server would never be used.
        if (account) {
            dir.write("home/account.json", "{}");
            account::forget_token();
        }
    }
}

TEST_F(Cloud, UnreadableRepliesAndUnreachableServers) {
    sign_in();
    account_server.push(testkit::Reply::json(200, "not json"));
    auto bad = dict::cloud_transcribe(speech);
    ASSERT_FALSE(bad);
    // Only the word "parse" is looked for, since the rest of the message comes from the JSON
    // reader.
    EXPECT_NE(bad.error().find("parse"), std::string::npos) << bad.error();

    // A local address where no server is expected to listen, so the connection fails at once
    // without leaving the machine. What follows the colon depends on the system, so only the start
    // of the message is compared.
    env.set("PELLARY_URL", "http://127.0.0.1:9");
    auto gone = dict::cloud_transcribe(speech);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("Couldn't reach the transcription service: ")) << gone.error();
}

TEST_F(Cloud, TwoMinutesAtMost) {
    sign_in();
    account_server.push(testkit::Reply::json(200, R"({"text":"long"})"));
    // At 16,000 samples per second two minutes are 120 × 16,000 = 1,920,000 samples, and that
    // exact length is still accepted.
    EXPECT_TRUE(dict::cloud_transcribe(std::vector<float>(1'920'000, 0.1f)));
    auto longer = dict::cloud_transcribe(std::vector<float>(1'920'001, 0.1f));
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), "Cloud dictation takes up to 2 minutes at a time");
    // The recording that is one sample too long is refused before a request is made, so only the
    // first one was counted.
    EXPECT_EQ(account_server.request_count(), 1u);
}

}  // namespace
}  // namespace dictation_test
