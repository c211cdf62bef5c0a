// Browser sign-in for remote MCP servers: discovery of the authorization server, client registration,
// PKCE through a one-shot loopback listener, the code exchange and the server's token file.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "mcp/server.hpp"

namespace mcp {

namespace auth_texts {
inline constexpr std::string_view only_remote = "Only remote servers sign in";
inline constexpr std::string_view bad_url = "Bad server URL";
inline constexpr std::string_view no_metadata = "The server doesn't publish how to sign in";
inline constexpr std::string_view no_sign_in_page = "No sign-in page";
inline constexpr std::string_view no_token_endpoint = "No token endpoint";
inline constexpr std::string_view no_registration =
    "This server needs an app registered by hand; add its token as a header instead";
inline constexpr std::string_view other_resource =
    "The server's sign-in information names a different server; not signing in";
inline constexpr std::string_view no_client_id = "The server didn't give a client id";
inline constexpr std::string_view timed_out = "Sign-in timed out";
inline constexpr std::string_view not_completed = "Sign-in was not completed";
inline constexpr std::string_view no_access = "The server didn't return access";
inline constexpr std::string_view page_ok = "Connected to Pellary. You can close this tab.";
inline constexpr std::string_view page_failed = "Sign-in failed. You can close this tab and try again.";
inline std::string couldnt_register(std::string_view why) { return "Couldn't register with the server: " + std::string(why); }
inline std::string sign_in_failed(std::string_view why) { return "Sign-in failed: " + std::string(why); }
}  // namespace auth_texts

// The member of a token file naming the server URL the token was issued for; a token is only sent to,
// and refreshed for, that URL.
inline constexpr std::string_view kTokenServerUrl = "server_url";

// How long the browser has to come back, and how long one connection to the listener may take to speak.
inline constexpr double kSignInWait = 600;
inline constexpr double kCallbackReadLimit = 5;

using Opener = std::function<void(const std::string& url)>;

// Runs the whole sign-in for a remote server and writes its token file into `auth_dir`. Blocks until the
// browser comes back to the loopback listener or the wait runs out.
kit::Status authorize(const Config& config, const std::filesystem::path& auth_dir, const Opener& open);

// Deletes the server's token file; errors are ignored.
void sign_out(const std::filesystem::path& auth_dir, const std::string& server_name);

// A JSON document fetched with GET, or nothing when the fetch fails, the status is not a success, the
// body is not text of at most 10 MiB, or it is not JSON.
std::optional<kit::json> get_json(const std::string& url);

// Whether a protected-resource document's "resource" is the server at `server_url`: the same origin, as
// the HTTP client reads both, and the server's own path or a folder above it.
bool names_server(std::string_view resource, std::string_view server_url);

// The token of the file when it was issued for `url`.
std::optional<kit::json> load_token_for(const std::filesystem::path& path, const std::string& url);

}  // namespace mcp
