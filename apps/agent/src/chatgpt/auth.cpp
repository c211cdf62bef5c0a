// Reading and writing chatgpt.json.
#include "chatgpt/auth.hpp"

#include <array>
#include <string_view>

#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/json.hpp"
#include "kit/utf8.hpp"

namespace chatgpt {

namespace {
// The order counts: load pairs the first four names by index with its string fields, so those four
// must stay in front and in step with that list. All six are watched for repeats.
constexpr std::array<std::string_view, 6> KEYS = {"access_token", "refresh_token", "account_id",
                                                  "email",        "expires_at",    "model"};
}

std::optional<Auth> load(const std::filesystem::path& path) {
    auto text = kit::fs::read(path);
    if (!text.ok() || !kit::utf8::valid(*text) || !kit::refuse_before_parse(*text).empty()) return std::nullopt;

    // The default parser keeps only the last of two equal keys; a repeated field must fail instead.
    std::array<int, KEYS.size()> seen{};
    bool repeated = false;
    auto watch = [&](int depth, kit::json::parse_event_t event, kit::json& parsed) {
        // Depth 1 is the outermost object, so a second "email" there fails the file, while one
        // inside a nested object is not counted.
        if (event == kit::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& name = parsed.get_ref<const std::string&>();
            for (std::size_t i = 0; i < KEYS.size(); ++i)
                if (name == KEYS[i] && ++seen[i] > 1) repeated = true;
        }
        // True keeps every value; the callback counts names and drops nothing.
        return true;
    };
    kit::json j = kit::json::parse(*text, watch, /*allow_exceptions=*/false);
    // With exceptions off, malformed text comes back as a discarded value instead of a throw.
    if (j.is_discarded() || repeated || !j.is_object()) return std::nullopt;

    Auth a;
    std::string* texts[] = {&a.access_token, &a.refresh_token, &a.account_id, &a.email};
    // All four must be strings, but an empty one passes here; usable_credential checks for an
    // empty refresh token itself.
    for (std::size_t i = 0; i < 4; ++i) {
        auto s = kit::get_str(j, KEYS[i]);
        if (!s) return std::nullopt;
        *texts[i] = std::move(*s);
    }
    auto exp = kit::get_u64(j, "expires_at");
    if (!exp) return std::nullopt;
    a.expires_at = *exp;
    // A missing model and a null one both load as no model; any other non-string rejects the whole
    // file.
    if (const kit::json* m = kit::member(j, "model"); m && !m->is_null()) {
        if (!m->is_string()) return std::nullopt;
        a.model = m->get<std::string>();
    }
    return a;
}

std::string to_text(const Auth& a) {
    // The ordered type keeps the members in the sequence they are set, so equal credentials give
    // equal bytes.
    kit::ordered_json j;
    j["access_token"] = a.access_token;
    j["refresh_token"] = a.refresh_token;
    j["account_id"] = a.account_id;
    j["email"] = a.email;
    j["expires_at"] = a.expires_at;
    j["model"] = a.model ? kit::ordered_json(*a.model) : kit::ordered_json(nullptr);
    return kit::dump(j);
}

kit::Status save(const std::filesystem::path& path, const Auth& auth) {
    return kit::state_file::save_private(path, to_text(auth));
}

}  // namespace chatgpt
