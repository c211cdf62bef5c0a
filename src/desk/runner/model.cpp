// The model backend for a catalogue row: the client its provider needs, with the credential it takes.
// Nothing here talks to the network; a bad key shows at the first model call.
#include <algorithm>
#include <cstdlib>

#include "account/account.hpp"
#include "catalog/catalog.hpp"
#include "chatgpt/chatgpt.hpp"
#include "desk/models.hpp"
#include "desk/runner/runner.hpp"
#include "desk/runner/texts.hpp"
#include "desk/system/system.hpp"
#include "model/anthropic.hpp"
#include "openai/openai.hpp"

namespace runner {

std::string oa_effort(std::string_view effort) {
    return effort == "max" ? "high" : std::string(effort);
}

kit::Result<model::SharedModel> make_model(std::size_t index, std::string_view effort) {
    const desk::ModelRow& row = desk::MODELS[std::min(index, desk::MODELS.size() - 1)];
    const std::string id(row.id);
    namespace provider = desk::provider;

    if (row.provider == provider::ACCOUNT) {
        auto token = account::token();
        if (!token) return kit::err(std::string(texts::SIGN_IN_INCLUDED));
        auto backend = std::make_shared<openai::OpenAiCompat>(
            openai::OpenAiCompat::create(id, account::base() + std::string(texts::INCLUDED_PATH), *token));
        backend->set_effort(oa_effort(effort));
        return model::SharedModel(std::move(backend));
    }
    const auto home = desk::system::home();
    if (row.provider == provider::CHATGPT) {
        auto made = chatgpt::ChatGpt::create(id, home / "chatgpt.json");
        if (!made) return kit::err(made.error());
        auto backend = std::make_shared<chatgpt::ChatGpt>(std::move(*made));
        backend->set_effort(oa_effort(effort));
        return model::SharedModel(std::move(backend));
    }
    if (row.provider == provider::ANTHROPIC) {
        // A key saved at sign-in goes to the public address; one from the environment goes where
        // ANTHROPIC_BASE_URL says, as it would for any other program that reads these variables.
        if (catalog::key_saved(home, provider::ANTHROPIC))
            if (auto key = catalog::api_key(home, provider::ANTHROPIC))
                return model::SharedModel(
                    std::make_shared<model::Anthropic>(model::Anthropic::create(id, std::string(effort), *key)));
        auto made = model::Anthropic::from_env(id, std::string(effort));
        if (!made) return kit::err(made.error());
        return model::SharedModel(std::make_shared<model::Anthropic>(std::move(*made)));
    }

    const catalog::Provider* p = catalog::provider(row.provider);
    if (!p) return kit::err(texts::add_key("provider"));  // the catalogue names no such provider
    auto key = catalog::api_key(home, row.provider);
    if (!key) return kit::err(texts::add_key(p->label));
    std::string base(p->base_url);
    // As for Claude: a key from the environment goes where OPENAI_BASE_URL says, a saved one to the
    // public address.
    if (row.provider == provider::OPENAI && !catalog::key_saved(home, provider::OPENAI))
        if (const char* env = std::getenv(texts::OPENAI_BASE_VAR); env && *env) {
            base = env;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
        }
    auto backend = std::make_shared<openai::OpenAiCompat>(openai::OpenAiCompat::create(id, std::move(base), *key));
    // Usage accounting is an OpenRouter extension; the other services refuse or ignore it.
    backend->set_openrouter(index >= texts::FIRST_USAGE_ROW);
    if (row.provider == provider::OPENAI || row.provider == provider::OPENROUTER)
        backend->set_effort(oa_effort(effort));
    return model::SharedModel(std::move(backend));
}

}  // namespace runner
