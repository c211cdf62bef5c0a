// Usage and plan: one display record built on a background thread from the account server's plan
// figures, else an OpenRouter key's spending, else a hint about which key to add.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/system/slot.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"

namespace desk::system {

inline constexpr std::string_view ME_PATH = "/api/desktop/me";
// Our own bound on each usage request, so that a stalled server cannot hold the thread for ever.
inline constexpr long USAGE_LIMIT = 30;

namespace usage_text {
inline constexpr std::string_view LOAD_FAILED = "Couldn't load usage";
inline constexpr std::string_view SIGNED_OUT = "Signed out";
inline constexpr std::string_view ACCOUNT = "Pellary account";
inline constexpr std::string_view OPENROUTER = "OpenRouter key";
inline constexpr std::string_view ANTHROPIC = "Anthropic API key";
inline constexpr std::string_view KEY_TITLE = "{} API key";  // a provider's label
inline constexpr std::string_view KEY_ROW = "Spend and limits";
inline constexpr std::string_view KEY_WHERE = "On the provider's site";
inline constexpr std::string_view CHATGPT = "ChatGPT plan";
inline constexpr std::string_view CHATGPT_ROW = "Limits";
inline constexpr std::string_view CHATGPT_WHERE = "Those of your ChatGPT plan";
inline constexpr std::string_view NO_KEY = "No API key";
inline constexpr std::string_view MISSING = "\u2014";  // a money value that is not a number
}  // namespace usage_text

struct Usage {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;  // (label, value), in display order
    std::string link;                                       // where the plan or key is managed
    std::string name;
    std::string email;
    std::optional<float> bar;  // fraction of the allowance used
    bool sign_out = false;     // the account server rejected the desktop's token
    bool operator==(const Usage&) const = default;
};

using UsageSlot = Shared<std::optional<Usage>>;

// ---- number formats ----------------------------------------------------------------------------

std::string money(double amount);         // "$12.50"
std::string percent_left(double amount);  // "63% left"
std::string credits(double amount);       // "12 credits"

// ---- records -----------------------------------------------------------------------------------

// The plan record from the reply of GET /api/desktop/me (or its error text).
Usage plan_usage(const kit::Result<kit::json>& reply, const std::string& default_link);
// The OpenRouter record from the key reply (or its error) and the credits reply (an error leaves the
// "Credits" row out; nothing when the key request failed).
Usage openrouter_usage(const kit::Result<kit::json>& key,
                       const std::optional<kit::Result<kit::json>>& credits);
Usage anthropic_usage();
// A ChatGPT plan, and another provider's key (kinds 3 to 6): what they are and where they are managed.
Usage chatgpt_usage();
Usage key_usage(std::uint8_t kind);
Usage no_key_usage();

// GET with a bearer token; the reply as JSON, or the client's or JSON reader's error text.
kit::Result<kit::json> get_json(const std::string& url, const std::string& token, long timeout = USAGE_LIMIT);

// Builds one record for the sources in force (account token, OpenRouter key, Anthropic key, none).
// Blocks on the network.
Usage load_usage();

// load_usage() on a detached thread; its record replaces the slot's content when it ends.
void fetch_usage(const UsageSlot& slot);

}  // namespace desk::system
