// Browser sign-in with ChatGPT: OAuth authorization code with PKCE through a one-shot loopback listener,
// plus the token endpoint client and token-reply conversion that the token refresh shares.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chatgpt/auth.hpp"
#include "kit/http.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"

namespace chatgpt {

using Form = std::vector<std::pair<std::string, std::string>>;

// Opens the authorize page in the browser, waits for the callback, trades the code for tokens and
// saves the credential to `path`. Blocks for up to ten minutes.
kit::Result<Auth> login(const std::filesystem::path& path, const std::function<void(const std::string&)>& open);

std::string authorize_url(std::string_view challenge, std::string_view state);
kit::Result<Auth> exchange(std::string_view code, std::string_view verifier);
// POSTs the form to the issuer's token endpoint; any reply that is JSON is returned, error replies too.
kit::Result<kit::json> token_post(const Form& form);
kit::Result<Auth> from_tokens(const kit::json& reply, const std::optional<Auth>& previous);
// The unverified payload of a JSON Web Token, or null.
kit::json claims(std::string_view token);
kit::Result<std::string> random(std::size_t count);

// URL-safe base64 without padding; decoding rejects padding-free forms with stray trailing bits.
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// The PKCE challenge (S256) of a verifier.
std::string code_challenge(std::string_view verifier);

// A query parameter's decoded value, looked up by exact (undecoded) name.
using kit::http::query_param;

}  // namespace chatgpt
