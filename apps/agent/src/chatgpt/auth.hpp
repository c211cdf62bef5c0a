// The saved ChatGPT credential (chatgpt.json): the account's tokens, id, e-mail, expiry and the model
// that last answered. Strict on reading, atomic and private on writing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/result.hpp"

namespace chatgpt {

struct Auth {
    std::string access_token;
    std::string refresh_token;
    std::string account_id;
    std::string email;
    std::uint64_t expires_at = 0;  // Unix seconds
    std::optional<std::string> model;

    bool operator==(const Auth&) const = default;
};

// The credential in the file, or nothing when it is missing, unreadable or not exactly a credential.
std::optional<Auth> load(const std::filesystem::path& path);

// Writes the whole file owner-only (0600) as every state file is saved: through a link to the file it
// names, never half done; creates parent folders.
kit::Status save(const std::filesystem::path& path, const Auth& auth);

// The file's exact bytes for a credential.
std::string to_text(const Auth& auth);

}  // namespace chatgpt
