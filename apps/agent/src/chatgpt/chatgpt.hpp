// The backend for the models of a ChatGPT subscription: the Responses API through the signed-in
// account, with token refresh, fallback across the plan's models and the remembered model.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "model/model.hpp"

namespace chatgpt {

class ChatGpt final : public model::Model {
public:
    // Fails with the sign-in text unless the credential file loads; the credential is not kept.
    static kit::Result<ChatGpt> create(std::string model, std::filesystem::path auth_path);

    // Written by the creator before the backend is shared.
    void set_effort(std::optional<std::string> effort) { effort_ = std::move(effort); }

    kit::Result<model::Turn> turn(const model::ModelRequest& req, const model::OnDelta& on_delta) override;
    std::string name() const override { return model_; }
    bool server_compaction() const override { return false; }

    // The Responses API body for a request.
    kit::json body(const model::ModelRequest& req) const;
    // The models to try, in order, given the remembered one.
    std::vector<std::string> candidates(const std::optional<std::string>& remembered) const;

private:
    ChatGpt(std::string model, std::filesystem::path auth_path);
    std::string model_;  // "auto": no particular model first
    std::filesystem::path auth_path_;
    std::optional<std::string> effort_;
    model::HttpAgent agent_;
};

}  // namespace chatgpt
