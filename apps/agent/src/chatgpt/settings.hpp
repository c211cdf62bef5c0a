// Where the ChatGPT backend and its sign-in connect, and the fixed texts they show: every outside
// address lives here so that tests can point it at a local fake server.
#pragma once
#include <string>
#include <string_view>

namespace chatgpt {

struct Settings {
    // The sign-in issuer: scheme and host, no trailing slash.
    std::string issuer = "https://auth.openai.com";
    // The OAuth client identifier; set at build time (PELLARY_CHATGPT_CLIENT_ID), empty otherwise.
    std::string client_id;
    // The ChatGPT web backend: scheme and host; the responses path is appended.
    std::string backend = "https://chatgpt.com";
    // The loopback port of the sign-in callback.
    int callback_port = 1455;
};

// The settings in force (a copy); set_settings replaces them for the whole process.
Settings settings();
void set_settings(const Settings& s);

std::string responses_url(const Settings& s);
std::string redirect_uri(const Settings& s);

// The claim of the issuer's tokens that holds "chatgpt_account_id".
inline constexpr std::string_view AUTH_CLAIM = "https://api.openai.com/auth";

inline constexpr const char* FALLBACK_MODELS[] = {"gpt-6.2-astra", "gpt-6.2-sol", "gpt-6.1-sol", "gpt-6-luna",
                                                  "gpt-5.6"};
inline constexpr double REFRESH_MARGIN = 120;  // seconds before expiry
inline constexpr double SIGN_IN_DEADLINE = 600;
inline constexpr double POLL_INTERVAL = 0.2;
inline constexpr double CONNECTION_READ_LIMIT = 5;
inline constexpr std::size_t CALLBACK_READ_MAX = 8192;
inline constexpr std::size_t TOKEN_REPLY_MAX = 10 * 1024 * 1024;

// ---- texts ---------------------------------------------------------------------------------------
namespace text {
inline constexpr std::string_view SIGN_IN_FIRST = "Sign in with ChatGPT first (Settings > Models).";
inline constexpr std::string_view SIGN_IN_AGAIN = "Sign in with ChatGPT again.";
inline constexpr std::string_view EXPIRED = "Your ChatGPT sign-in expired. Sign in again.";
inline constexpr std::string_view PLAN_LIMIT =
    "Your ChatGPT plan's usage limit is reached for now. Try later or switch model.";
inline constexpr std::string_view STREAM_ERROR = "ChatGPT returned an error";
inline constexpr std::string_view TIMED_OUT = "ChatGPT sign-in timed out. Try again.";
inline constexpr std::string_view STATE_MISMATCH = "Sign-in check failed. Try again.";
inline constexpr std::string_view ACCESS_DENIED = "ChatGPT access was not granted.";
inline constexpr std::string_view NO_CODE = "No sign-in code came back.";
inline constexpr std::string_view SIGNED_IN =
    "Signed in with ChatGPT. You can close this tab and go back to Pellary.";
// This copy was built without the sign-in's client identifier (a build setting the README names).
inline constexpr std::string_view NO_CLIENT_ID =
    "ChatGPT sign-in isn't available in this copy of Pellary. Use a Claude API key or your Pellary account "
    "instead.";

std::string port_in_use(int port);
std::string sign_in_failed(std::string_view error);  // "ChatGPT sign-in failed: {}"
std::string unreachable(std::string_view error);     // "Couldn't reach OpenAI: {}"
std::string token_failed(std::string_view error);    // "OpenAI sign-in failed: {}"
}  // namespace text

}  // namespace chatgpt
