// The Anthropic Messages backend: request, and assembly of the streamed reply.
#include "model/anthropic.hpp"

namespace model {

Anthropic::Anthropic(std::string model, std::string effort, std::string base_url, std::string auth_name,
                     std::string auth_value)
    : model_(std::move(model)),
      effort_(std::move(effort)),
      base_url_(std::move(base_url)),
      auth_name_(std::move(auth_name)),
      auth_value_(std::move(auth_value)) {}

Anthropic Anthropic::create(std::string model, std::string effort, std::string key, std::string base_url) {
    return Anthropic(std::move(model), std::move(effort), std::move(base_url), "x-api-key", std::move(key));
}

kit::Result<Anthropic> Anthropic::from_env(std::string, std::string) {
    return kit::err(std::string(text::ANTHROPIC_NO_KEY));
}

kit::Result<Turn> Anthropic::turn(const ModelRequest&, const OnDelta&) { return kit::err("not built yet"); }

void append_fields(kit::json&, const kit::json&) {}

}  // namespace model
