// The plugins page's shared state: the cached skill list and the install thread.
#include <limits>

#include "desk/plugins/plugins.hpp"
#include "desk/system/connectors.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace desk::plugins {

namespace {

// What the skills folder's modification times say of it: the folder's own (a skill added, removed or
// renamed) and each skill's folder and SKILL.md (a skill written again).
std::uint64_t skills_stamp(const fs::path& folder) {
    // Each value is xored in and the result multiplied, so the stamp depends on the values and on
    // the order they are mixed in.
    std::uint64_t stamp = 1469598103934665603ull;
    const auto mix = [&](std::uint64_t v) { stamp = (stamp ^ v) * 1099511628211ull; };
    const auto time_of = [](const fs::path& p) -> std::uint64_t {
        // A path whose time cannot be read counts as 0 instead of throwing, so a skill folder
        // without SKILL.md still adds to the stamp, and the file appearing later changes it.
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        return ec ? 0 : std::uint64_t(t.time_since_epoch().count());
    };
    mix(time_of(folder));
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        mix(std::hash<std::string>{}(it->path().filename().string()));
        mix(time_of(it->path()));
        mix(time_of(it->path() / "SKILL.md"));
    }
    return stamp;
}

}  // namespace

void SkillList::take() {
    // Swapping the result out inside the update means it is taken once. An empty slot means the
    // thread is still at work, so running_ stays true.
    auto read = slot_->update([](std::optional<Read>& v) { return std::exchange(v, std::nullopt); });
    if (!read) return;
    running_ = false;
    if (!read->changed) return;
    list_ = std::move(read->list);
    stamp_ = read->stamp;
    ++generation_;
}

// Does not wait for the disk: it returns the last list taken, and a read started here shows up in
// a later call.
const std::vector<store::SkillEntry>& SkillList::get(double now) {
    if (running_) take();
    if (!running_ && (due_ || now - checked_ >= RECHECK)) {
        running_ = true;
        checked_ = now;
        const bool force = std::exchange(due_, false);
        system::detach(
            [slot = slot_, known = stamp_, force] {
                const store::Home home = store::Home::open();
                Read read;
                // The stamp is taken before the skills are read. A change between the two leaves
                // an older stamp beside the newer list, so the next check reads again.
                read.stamp = skills_stamp(home.root / "skills");
                read.changed = force || read.stamp != known;
                if (read.changed) read.list = home.skills();
                slot->set(std::move(read));
            },
            [slot = slot_](const std::string&) { slot->set(Read{}); });
    }
    return list_;
}

// Waits up to 60 seconds for a running read, so that its result does not replace the given list
// later. With checked_ at infinity, now - checked_ is minus infinity and the timed recheck in
// get() does not fire; only due_ starts a read.
void SkillList::assign(std::vector<store::SkillEntry> list) {
    settle(60);
    list_ = std::move(list);
    ++generation_;
    due_ = false;
    checked_ = std::numeric_limits<double>::infinity();
}

bool SkillList::settle(double seconds) {
    if (!running_) return true;
    slot_->wait_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)),
                    [](const std::optional<Read>& v) { return v.has_value(); });
    take();
    return !running_;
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
    // The Busy check and the change to Busy share one update, so two calls cannot both start an
    // install.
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
            // Without this the state would stay Busy after a failure, and every later start would
            // be turned away.
            slot->set(Install{Install::Kind::Failed, why});
        });
}

}  // namespace desk::plugins
