// Provider keys and the ChatGPT sign-in start.
#include "desk/system/keys.hpp"

#include <atomic>
#include <cstdlib>

#include "account/account.hpp"
#include "catalog/catalog.hpp"
#include "chatgpt/signin.hpp"
#include "desk/models.hpp"
#include "desk/system/system.hpp"
#include "desk/texts.hpp"

namespace desk::system {

bool has_key(std::uint8_t kind) {
    if (kind == 0) return account::token().has_value();
    if (kind == 1) {
        std::error_code ec;
        return std::filesystem::exists(home() / CHATGPT_FILE, ec);
    }
    if (catalog::api_key(home(), kind)) return true;
    // Claude also answers to a bearer token in the environment (a proxy's or a gateway's).
    const char* token = kind == provider::ANTHROPIC ? std::getenv("ANTHROPIC_AUTH_TOKEN") : nullptr;
    // A variable that is set but empty counts as no token.
    return token && *token;
}

namespace {
std::atomic<std::uint64_t> generation{1};
}

std::uint64_t key_generation() { return generation.load(); }
void keys_changed() { generation.fetch_add(1); }

kit::Result<std::string> set_api_key(std::uint8_t kind, std::optional<std::string_view> key) {
    auto r = catalog::set_api_key(home(), kind, key);
    // Counted even when the store failed: a needless re-read of has_key costs little, a stale
    // cached answer would mislead.
    keys_changed();
    if (!r) return kit::err(r.error());
    return *r ? texts::kept_aside(catalog::KEYS_FILE, (*r)->filename().string()) : std::string();
}

void chatgpt_login(const GptLoginSlot& slot, LoginFn login) {
    if (!slot) return;
    // The test for a running sign-in and the switch to waiting share one update, whose answer
    // decides whether this call starts a thread.
    bool start = slot->update([](GptLogin& g) {
        if (g.state == GptLogin::State::waiting) return false;
        // Replacing the whole value also drops the error or address of an earlier attempt.
        g = GptLogin{GptLogin::State::waiting, ""};
        return true;
    });
    if (!start) return;
    if (!login) login = chatgpt::login;
    detach(
        [slot, login = std::move(login)] {
            auto r = login(home() / CHATGPT_FILE, [slot](const std::string& url) {
                open_in_browser(url, [slot, url](bool opened) {
                    if (opened) return;
                    slot->update([&](GptLogin& g) {
                        // The browser's answer can arrive after the sign-in has ended; the address
                        // must not be written into a finished state.
                        if (g.state == GptLogin::State::waiting) g.address = url;
                    });
                });
            });
            // Counted before the slot changes, so whoever sees signed_in also finds a new
            // generation and asks has_key again.
            keys_changed();
            slot->set(r.ok() ? GptLogin{GptLogin::State::signed_in, ""}
                             : GptLogin{GptLogin::State::failed, r.error()});
        },
        [slot](const std::string& why) {
            // Without this the slot would stay waiting, and every later call would be turned away
            // above.
            slot->set(GptLogin{GptLogin::State::failed, why});
        });
}

}  // namespace desk::system
