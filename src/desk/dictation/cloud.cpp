// Cloud transcription: the speech as a WAV file in Base64, sent to the account server when signed in,
// else to OpenRouter with the user's key, and the reply or failure turned into text for the user.
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "account/account.hpp"
#include "catalog/catalog.hpp"
#include "desk/dictation/dictation.hpp"
#include "desk/system/system.hpp"
#include "kit/fill.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"

namespace desk::dictation {

namespace {

// Shifting takes the lowest byte first, so the output is little-endian, as WAV needs, whatever the
// host's byte order: 16 becomes the bytes 10 00 00 00 in hexadecimal.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// NaN is caught first because clamp lets it through and converting it to an integer is undefined.
// The scale is 32767 on both sides, so -1.0 gives -32767 and 1.0 cannot overflow; 0.5 gives 16383,
// the fraction being cut off.
std::int16_t to_pcm16(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::trunc(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

std::string openrouter_host() {
    return address_setting("PELLARY_OPENROUTER_URL", DEFAULT_OPENROUTER);
}

// The header takes 44 bytes and each sample 2. The RIFF size leaves out its own first 8 bytes,
// hence 36 + data: 1000 samples give data 2000, a RIFF size of 2036 and 2044 bytes in all.
std::string wav_bytes(const std::vector<float>& samples) {
    const auto data = static_cast<std::uint32_t>(2 * samples.size());
    std::string out;
    out.reserve(44 + data);
    out += "RIFF";
    put_u32(out, 36 + data);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // integer PCM
    put_u16(out, 1);  // one channel
    put_u32(out, SPEECH_RATE);
    // Bytes per second, then bytes per frame and bits per sample. All three follow from one
    // channel of 2-byte samples and must change together with put_u16 below.
    put_u32(out, SPEECH_RATE * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data);
    for (float x : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(x)));
    return out;
}

std::string base64(std::string_view bytes) {
    // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL, hence the + 1. For 44 bytes that is 60 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this drops it; a negative count gives an empty
    // string.
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

kit::Result<std::string> cloud_transcribe(const std::vector<float>& speech) {
    if (speech.size() > CLOUD_MAX_SAMPLES) return kit::err(std::string(CLOUD_TOO_LONG));
    const std::string audio = base64(wav_bytes(speech));

    kit::http::Request req;
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    // A signed-in account wins even when the user has a key. The two services take different
    // bodies: audio and format at the top level here, nested under "input_audio" and with a model
    // below.
    if (auto token = account::token()) {
        req.url = account::base() + std::string(ACCOUNT_TRANSCRIBE_PATH);
        req.headers.emplace_back("Authorization", "Bearer " + *token);
        req.body = kit::dump(kit::json{{"audio", audio}, {"format", "wav"}, {"language", "en"}});
    } else if (auto key = catalog::api_key(system::home(), OPENROUTER_KIND)) {
        req.url = openrouter_host() + std::string(OPENROUTER_TRANSCRIBE_PATH);
        req.headers.emplace_back("Authorization", "Bearer " + *key);
        req.headers.emplace_back("X-Title", "Pellary");
        req.body = kit::dump(kit::json{{"input_audio", {{"data", audio}, {"format", "wav"}}},
                                       {"language", "en"},
                                       {"model", OPENROUTER_MODEL}});
    } else {
        return kit::err(std::string(CLOUD_NO_CREDENTIAL));
    }

    auto reply = kit::http::send(req);
    if (!reply) return kit::err(kit::fill(CLOUD_UNREACHABLE, {kit::http::plain_error(reply.error())}));
    const long status = reply->status;
    // The codes with their own message must be tested before the general >= 400 case, which would
    // swallow them.
    if (status == 401) return kit::err(std::string(CLOUD_SIGN_IN_AGAIN));
    if (status == 402 || status == 429) return kit::err(std::string(CLOUD_ALLOWANCE));
    if (status >= 400) return kit::err(kit::fill(CLOUD_FAILED, {std::to_string(status)}));
    kit::json body;
    try {
        body = kit::json::parse(reply->body);
    } catch (const kit::json::exception& e) {
        return kit::err(e.what());
    }
    return std::string(kit::utf8::trim(kit::str_or(body, "text")));
}

}  // namespace desk::dictation
