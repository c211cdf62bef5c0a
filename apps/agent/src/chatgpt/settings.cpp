// The process-wide ChatGPT settings and the texts that take a value.
#include "chatgpt/settings.hpp"
#include "kit/http.hpp"

#include <mutex>

#ifndef PELLARY_CHATGPT_CLIENT_ID
#define PELLARY_CHATGPT_CLIENT_ID ""
#endif

namespace chatgpt {

namespace {
struct Store {
    std::mutex mu;
    Settings value = [] {
        Settings s;
        s.client_id = PELLARY_CHATGPT_CLIENT_ID;
        return s;
    }();
};

// Never destroyed: a sign-in thread still running at exit may read it.
Store& store() {
    static Store* const s = new Store;
    return *s;
}
}  // namespace

Settings settings() {
    std::lock_guard lk(store().mu);
    return store().value;
}

void set_settings(const Settings& s) {
    std::lock_guard lk(store().mu);
    store().value = s;
}

std::string responses_url(const Settings& s) { return s.backend + "/backend-api/codex/responses"; }

std::string redirect_uri(const Settings& s) {
    return "http://localhost:" + std::to_string(s.callback_port) + "/auth/callback";
}

namespace text {
std::string port_in_use(int port) {
    return "Port " + std::to_string(port) + " is in use (another ChatGPT sign-in may be open). Close it and try again.";
}
std::string sign_in_failed(std::string_view error) { return "ChatGPT sign-in failed: " + std::string(error); }
std::string unreachable(std::string_view error) { return "Couldn't reach OpenAI: " + kit::http::plain_error(error); }
std::string token_failed(std::string_view error) { return "OpenAI sign-in failed: " + std::string(error); }
}  // namespace text

}  // namespace chatgpt
