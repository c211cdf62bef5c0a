// Whether a model provider kind is usable, storing and removing API keys, and starting the ChatGPT
// browser sign-in on a background thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chatgpt/auth.hpp"
#include "desk/system/slot.hpp"
#include "kit/result.hpp"

namespace desk::system {

inline constexpr const char* CHATGPT_FILE = "chatgpt.json";

// 0: the product account's token is stored; 1: chatgpt.json exists in the home folder (content not
// looked at); 2 to 7: an API key in keys.json or the provider's environment variable.
bool has_key(std::uint8_t kind);
// Counts the changes of stored keys and sign-ins, so callers can cache `has_key` until the next one.
std::uint64_t key_generation();
void keys_changed();

// Stores the trimmed key, or removes the kind's key when there is none; errors are catalog's texts
// or the file system's. Gives what the user must be told besides (a damaged keys.json kept aside),
// else the empty text.
kit::Result<std::string> set_api_key(std::uint8_t kind, std::optional<std::string_view> key);

// ---- ChatGPT sign-in ---------------------------------------------------------------------------

struct GptLogin {
    enum class State { idle, waiting, signed_in, failed };
    State state = State::idle;
    std::string error;    // when failed
    std::string address;  // while waiting: the page to open by hand, as the browser could not be opened
};
using GptLoginSlot = Shared<GptLogin>;

// Runs the browser sign-in and writes the credential file; chatgpt::login unless a test gives another.
using LoginFn = std::function<kit::Result<chatgpt::Auth>(const std::filesystem::path&,
                                                         const std::function<void(const std::string&)>&)>;

// Starts a sign-in on a detached thread unless one of this slot is already waiting.
void chatgpt_login(const GptLoginSlot& slot, LoginFn login = {});

}  // namespace desk::system
