// The providers paid for with the user's own API key, and their keys: stored in keys.json in the
// agent home (owner-only), or taken from each provider's environment variable.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "kit/state_file.hpp"

namespace catalog {

struct Provider {
    std::string_view label;
    std::string_view provider_id;  // member name in keys.json
    std::string_view key_var;      // environment variable that may hold the key
    std::string_view base_url;     // no trailing "/"
    std::uint64_t kind;
    std::string_view key_page;
};

// Provider kinds 2 to 7, in kind order (kinds 0 and 1 use no key).
inline constexpr std::array<Provider, 6> PROVIDERS = {{
    {"Anthropic (Claude)", "anthropic", "ANTHROPIC_API_KEY", "https://api.anthropic.com", 2,
     "https://console.anthropic.com/settings/keys"},
    {"OpenAI", "openai", "OPENAI_API_KEY", "https://api.openai.com/v1", 3,
     "https://platform.openai.com/api-keys"},
    {"xAI (Grok)", "xai", "XAI_API_KEY", "https://api.x.ai/v1", 4, "https://console.x.ai"},
    {"Google (Gemini)", "gemini", "GEMINI_API_KEY", "https://generativelanguage.googleapis.com/v1beta/openai",
     5, "https://aistudio.google.com/apikey"},
    {"DeepSeek", "deepseek", "DEEPSEEK_API_KEY", "https://api.deepseek.com/v1", 6,
     "https://platform.deepseek.com/api_keys"},
    {"OpenRouter", "openrouter", "OPENROUTER_API_KEY", "https://openrouter.ai/api/v1", 7,
     "https://openrouter.ai/keys"},
}};

// Fixed error texts.
inline constexpr std::string_view kNoKeyProvider = "This provider doesn't use a key";
inline constexpr std::string_view kBadKey = "That doesn't look like an API key";
inline constexpr std::string_view kKeyCharacters =
    "That key has characters an API key can't have (control characters or invalid text)";

// The row of a kind, or nullptr for kinds without a key.
const Provider* provider(std::uint64_t kind);

inline constexpr std::string_view KEYS_FILE = "keys.json";

// keys.json as read: every member that reads, past damage; `whole` when it read with nothing lost (or is missing).
struct KeysFile {
    kit::state_file::Read read;
    kit::json keys = kit::json::object();
    bool whole = true;
};
KeysFile read_keys(const std::filesystem::path& root);
// Saves the keys over the file as it was read: never over one that could not be read; a damaged one
// is kept aside first, and where it went is given back.
kit::Result<std::optional<std::filesystem::path>> write_keys(const std::filesystem::path& root, const KeysFile& file);

// The object in root/keys.json: the members that read; empty when missing or unreadable.
kit::json keys(const std::filesystem::path& root);
// The stored key (a stored string wins even when blank), else the key variable; none when blank.
std::optional<std::string> api_key(const std::filesystem::path& root, std::uint64_t kind);
// Whether the key (or its removal, nullopt) can be stored for the kind: the error set_api_key would give
// before it touches the file, so a caller can answer at once and save later.
kit::Status check_key(std::uint64_t kind, std::optional<std::string_view> key);
// Stores the trimmed key, or removes the provider's key when `key` is empty (nullopt), as write_keys
// saves; gives where a damaged keys.json was kept aside, if it was.
kit::Result<std::optional<std::filesystem::path>> set_api_key(const std::filesystem::path& root, std::uint64_t kind,
                                                             std::optional<std::string_view> key);
// Whether keys.json holds a string for the provider.
bool key_saved(const std::filesystem::path& root, std::uint64_t kind);

}  // namespace catalog
