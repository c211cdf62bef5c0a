// The plugins page's shared state: the cached skill list and the install thread.
#include "desk/plugins/plugins.hpp"
#include "desk/system/connectors.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace desk::plugins {

std::vector<store::SkillEntry> skills_cached(Plugins& plugins) {
    if (!plugins.skill_cache) plugins.skill_cache = store::Home::open().skills();
    return *plugins.skill_cache;
}

std::optional<std::string> github_token() {
    auto j = kit::parse(kit::fs::read_or_empty(system::token_path("github")));
    if (!j) return std::nullopt;
    return kit::get_str(*j, "access_token");
}

void start_install(Plugins& plugins) {
    std::string link(kit::utf8::trim(plugins.link_text));
    if (link.empty()) return;
    InstallSlot slot = plugins.install_state;
    bool start = slot->update([](Install& s) {
        if (s.kind == Install::Kind::Busy) return false;
        s = Install{Install::Kind::Busy, ""};
        return true;
    });
    if (!start) return;
    fs::path skills = store::Home::open().root / "skills";
    auto token = github_token();
    system::detach(
        [link = std::move(link), skills = std::move(skills), token = std::move(token), slot] {
            auto r = install(link, skills, token);
            slot->set(r.ok() ? Install{Install::Kind::Done, text::installed(*r)}
                             : Install{Install::Kind::Failed, r.error()});
        },
        [slot](const std::string& why) {
            slot->set(Install{Install::Kind::Failed, why});
        });
}

}  // namespace desk::plugins
