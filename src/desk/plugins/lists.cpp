// The lists the slash popup and the plugins page draw from, and the removal of an installed skill.
#include <system_error>

#include "commands/commands.hpp"
#include "desk/plugins/plugins.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace desk::plugins {

// Filters commands and skills by name prefix or by folded substring, and deletes a skill's folder
// once its name has passed removable, which also guards remove_skill itself.
std::vector<Entry> matching(std::string_view query, const std::vector<store::SkillEntry>& skills) {
    std::vector<Entry> out;
    for (const auto& c : commands::COMMANDS)
        if (c.name.starts_with(query)) out.push_back({std::string(c.name), std::string(c.description), true});
    for (const auto& [name, description] : skills)
        if (std::string_view(name).starts_with(query)) out.push_back({name, description, false});
    return out;
}

// Only the query must arrive folded; contains gets name and description as they are.
bool mentions(std::string_view name, std::string_view description, std::string_view query) {
    if (query.empty()) return true;
    return kit::fold::contains(name, query) || kit::fold::contains(description, query);
}

bool removable(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\.") == std::string_view::npos;
}

kit::Status remove_skill(std::string_view name) {
    // A refused name gets the same status as a successful deletion, so a caller that reports the
    // outcome must test removable first.
    if (!removable(name)) return kit::Status();
    std::error_code ec;
    fs::remove_all(store::Home::open().root / "skills" / fs::path(std::string(name)), ec);
    if (ec) return kit::err(ec.message());
    return kit::Status();
}

}  // namespace desk::plugins
