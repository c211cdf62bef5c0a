// The backend for Anthropic's Messages API: one streamed POST per call, server-sent events assembled into
// a Turn while text, reasoning and tool starts are passed on.
#pragma once
#include <string>
#include <string_view>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "model/model.hpp"

namespace model {

// The public endpoint; ANTHROPIC_BASE_URL or the `base_url` argument points elsewhere.
inline constexpr std::string_view ANTHROPIC_API_BASE_URL = "https://api.anthropic.com";

namespace text {
inline constexpr std::string_view ANTHROPIC_NO_KEY =
    "Set ANTHROPIC_API_KEY (or ANTHROPIC_AUTH_TOKEN) to talk to Claude.";
}

class Anthropic final : public Model {
public:
    // Authenticates with "x-api-key" and the key as given (an empty key is sent too).
    static Anthropic create(std::string model, std::string effort, std::string key,
                            std::string base_url = std::string(ANTHROPIC_API_BASE_URL));
    // Key from ANTHROPIC_API_KEY, else token from ANTHROPIC_AUTH_TOKEN; base URL from ANTHROPIC_BASE_URL
    // whenever it is set.
    static kit::Result<Anthropic> from_env(std::string model, std::string effort);

    kit::Result<Turn> turn(const ModelRequest& req, const OnDelta& on_delta) override;
    std::string name() const override { return model_; }
    bool server_compaction() const override { return true; }

private:
    Anthropic(std::string model, std::string effort, std::string base_url, std::string auth_name,
              std::string auth_value);
    std::string model_;
    std::string effort_;
    std::string base_url_;  // used verbatim
    std::string auth_name_;
    std::string auth_value_;
    HttpAgent agent_;
};

// Merges the members of `source` into `target` (both objects), skipping "type": strings append to
// strings of the same name, anything else is set.
void append_fields(kit::json& target, const kit::json& source);

}  // namespace model
