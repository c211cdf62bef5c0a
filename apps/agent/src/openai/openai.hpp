// The backend for services that speak the OpenAI chat-completions protocol with streaming: converts the
// agent's Anthropic-shaped conversation at the edge and maps the streamed reply back.
#pragma once
#include <optional>
#include <string>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "model/model.hpp"

namespace openai {

class OpenAiCompat final : public model::Model {
public:
    // Trailing "/" characters of the base URL are dropped; effort unset, OpenRouter extensions on.
    static OpenAiCompat create(std::string model, std::string base_url, std::string key);

    // Written by the creator before the backend is shared.
    void set_effort(std::optional<std::string> effort) { effort_ = std::move(effort); }
    void set_openrouter(bool on) { openrouter_ = on; }

    kit::Result<model::Turn> turn(const model::ModelRequest& req, const model::OnDelta& on_delta) override;
    std::string name() const override { return model_; }
    bool server_compaction() const override { return false; }

    const std::string& base_url() const { return base_url_; }
    // The request body of one call.
    kit::json body(const model::ModelRequest& req) const;

private:
    OpenAiCompat(std::string model, std::string base_url, std::string key);
    std::string model_;
    std::string base_url_;
    std::string key_;
    std::optional<std::string> effort_;
    bool openrouter_ = true;
    model::HttpAgent agent_;
};

// The chat-completions messages for a request: the system prompt first, then each message converted.
kit::json to_chat(const model::ModelRequest& req);

}  // namespace openai
