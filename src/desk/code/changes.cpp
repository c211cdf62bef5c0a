// The changes view's git work, run off the user-interface thread, and the recent-folders list.
#include "desk/code/changes.hpp"

#include <algorithm>
#include <fstream>

#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "ui/ui.hpp"

namespace desk::code {

namespace {

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

std::string_view last_line(std::string_view text) {
    auto nl = text.rfind('\n');
    return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

// The line of a program's error output that says why: git's first "fatal:" or "error:" line (its last
// lines are advice), else the first line that is not a warning or a hint.
std::string_view reason(std::string_view text) {
    std::optional<std::string_view> plain;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("fatal:") || line.starts_with("error:")) return line;
        const bool aside = line.empty() || line.starts_with("hint:") || line.starts_with("warning:") ||
                           line.starts_with("Warning:") || line.starts_with("To ") || line.starts_with(" ");
        if (!plain && !aside) plain = line;
    }
    return plain.value_or(std::string_view());
}

std::string without_trailing_slashes(const fs::path& p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The complete UTF-8 prefix of `chunk`; the bytes of a character cut by the chunk's end are left over.
std::size_t complete_prefix(std::string_view chunk) {
    return chunk.size() - kit::utf8::open_tail(chunk);
}

}  // namespace

fs::path folder_key(const fs::path& folder) {
    return fs::path(without_trailing_slashes(folder));
}

bool same_folder(const fs::path& a, const fs::path& b) {
    return fs::path(without_trailing_slashes(a)) == fs::path(without_trailing_slashes(b));
}

std::uint32_t count_lines(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return 0;  // no pipes or devices: they could block or never end
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    // Read in pieces, so a large untracked file costs no more memory than a small one.
    std::string chunk, carry;
    std::vector<char> buf(1 << 20);
    std::uint64_t lines = 0;
    char last = '\n';
    bool any = false;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        chunk.assign(carry);
        chunk.append(buf.data(), got);
        const std::size_t cut = complete_prefix(chunk);
        if (!kit::utf8::valid(std::string_view(chunk).substr(0, cut))) return 0;
        carry.assign(chunk, cut);
        lines += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + got, '\n'));
        last = buf[got - 1];
        any = true;
    }
    if (!carry.empty()) return 0;
    if (any && last != '\n') ++lines;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, UINT32_MAX));
}

namespace {

kit::Result<std::string> git(const fs::path& folder, const std::vector<std::string>& args, double limit,
                             bool raw = false) {
    return system::run(folder, "git", args, system::RunOptions{limit, raw});
}

}  // namespace

kit::Result<system::Diff> scan(const fs::path& folder, double limit) {
    const std::string late = system::timed_out("git", limit);
    if (auto inside = git(folder, {"rev-parse", "--is-inside-work-tree"}, limit); !inside)
        return kit::err(inside.error() == late ? late : std::string(NOT_A_REPO));
    system::Diff diff;
    // "--" ends the revisions, so a file named like one (HEAD) cannot make git refuse the call; "-z"
    // gives names as they are, where git would otherwise quote and escape them.
    // Without a first commit there is no HEAD: both diffs fail and only untracked files are listed.
    auto numstat = git(folder, {"diff", "--numstat", "-z", "HEAD", "--"}, limit, true);
    if (numstat.ok())
        diff.rows = system::parse_numstat_z(*numstat);
    else if (numstat.error() == late)
        return kit::err(late);
    auto others = git(folder, {"ls-files", "-z", "--others", "--exclude-standard"}, limit, true);
    if (!others.ok() && others.error() == late) return kit::err(late);
    if (others.ok()) {
        std::size_t taken = 0;
        for (std::string_view name : system::nul_fields(*others)) {
            if (name.empty()) continue;
            if (taken++ == MAX_UNTRACKED) break;
            system::DiffRow row;
            row.added = count_lines(folder / fs::path(std::string(name)));
            row.path = kit::utf8::make_valid(name) + std::string(NEW_SUFFIX);
            diff.rows.push_back(std::move(row));
        }
    }
    auto text = git(folder, {"-c", "core.quotePath=false", "diff", "--no-color", "HEAD", "--"}, limit);
    if (!text.ok() && text.error() == late) return kit::err(late);
    if (text.ok()) {
        std::string_view rest = *text;
        while (!rest.empty() && diff.lines.size() < MAX_DIFF_LINES) {
            auto nl = rest.find('\n');
            diff.lines.emplace_back(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
    return diff;
}

namespace {

// Where a changed tracked path meets new content that git would delete to put the path back: a folder
// holding anything where the tracked file was, or a file (or link) where a tracked folder was. Gives
// the shallowest such path, relative to the folder, or nothing when the path can simply be restored.
std::optional<std::string> obstruction(const fs::path& folder, std::string_view name) {
    const fs::path relative = fs::path(std::string(name));
    fs::path at;
    std::error_code ec;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        at /= *it;
        const auto st = fs::symlink_status(folder / at, ec);
        if (ec || !fs::exists(st)) return std::nullopt;  // nothing stands there
        const bool last = std::next(it) == relative.end();
        if (!last && !fs::is_directory(st)) return at.string();
        if (last && fs::is_directory(st)) {
            const bool empty = fs::is_empty(folder / at, ec);
            if (ec || !empty) return at.string();  // an unreadable folder counts as holding something
        }
    }
    return std::nullopt;
}

std::string discarded(std::size_t kept, const std::vector<std::string>& left) {
    if (kept == 0 && left.empty()) return std::string(DISCARDED);
    std::string text(DISCARDED_KEEPING);
    if (kept) text += "; " + kit::count(kept, NEW_FILE) + " kept";
    if (!left.empty()) {
        constexpr std::size_t kNamed = 3;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < std::min(left.size(), kNamed); ++i)
            names.push_back(kit::utf8::make_valid(left[i]));
        if (left.size() > kNamed) names.push_back(kit::count(left.size() - kNamed, OTHER_PATH));
        text += "; " + kit::join(names, ", ") + std::string(left.size() == 1 ? LEFT_ONE : LEFT_MANY);
    }
    return text;
}

}  // namespace

std::string discard(const fs::path& folder, double limit) {
    const auto failed = [](const std::string& why) { return "Couldn't discard: " + std::string(first_line(why)); };
    // Outside a repository "diff" would turn into a plain file comparison with a usage text.
    if (auto inside = git(folder, {"rev-parse", "--is-inside-work-tree"}, limit); !inside.ok())
        return failed(inside.error());
    // Files HEAD does not hold but the index does (added, or marked with "add -N"): restoring them from
    // HEAD would delete them, and git keeps no copy of an intent-to-add file or of edits made after the
    // add. They only leave the index and stay in the folder, as untracked files do. Without a first
    // commit every file in the index is such a file.
    auto added = git(folder, {"diff", "--cached", "--name-only", "-z", "--no-renames", "--diff-filter=A",
                              "--ita-visible-in-index", "--", "."},
                     limit, true);
    if (!added.ok()) return failed(added.error());
    std::size_t kept = 0;
    for (std::string_view name : system::nul_fields(*added))
        if (!name.empty()) ++kept;
    // The index back to HEAD (new files leave it, the worktree is untouched), then tracked files back
    // to the index, except where new content stands in a tracked path's place.
    if (auto reset = git(folder, {"reset", "-q", "--", "."}, limit); !reset.ok()) return failed(reset.error());
    // Raw, for each path's mode in the index and in the folder: ":<index> <folder> <ids> <status>", then
    // the name.
    auto changed = git(folder, {"diff", "--relative", "--raw", "-z", "--no-renames", "--", "."}, limit, true);
    if (!changed.ok()) return failed(changed.error());
    std::vector<std::string> restore, left;
    const auto fields = system::nul_fields(*changed);
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string_view meta = fields[i], name = fields[i + 1];
        if (name.empty() || !meta.starts_with(':')) continue;
        // A symbolic link standing where a tracked file was is the user's, as a folder there would be.
        constexpr std::string_view kLink = "120000";
        const bool link_over_file = meta.substr(1, 6) != kLink && meta.substr(8, 6) == kLink;
        if (link_over_file) {
            if (std::find(left.begin(), left.end(), name) == left.end()) left.emplace_back(name);
        } else if (auto root = obstruction(folder, name)) {
            if (std::find(left.begin(), left.end(), *root) == left.end()) left.push_back(*root);
        } else {
            restore.emplace_back(name);
        }
    }
    if (left.empty()) {
        if (auto restored = git(folder, {"restore", "--worktree", "--", "."}, limit); !restored.ok()) {
            // Nothing tracked here is nothing to restore, which git reports as an unknown pathspec.
            auto tracked = git(folder, {"ls-files", "-z", "--", "."}, limit, true);
            if (!tracked.ok() || !tracked->empty()) return failed(restored.error());
        }
    } else {
        // Only the paths nothing new stands in; literal, so a name holding "*" names only itself. In
        // batches, so a large change stays under the limit on a program's arguments.
        constexpr std::size_t kBatch = 500;
        for (std::size_t i = 0; i < restore.size(); i += kBatch) {
            std::vector<std::string> args = {"restore", "--worktree", "--"};
            for (std::size_t j = i; j < std::min(restore.size(), i + kBatch); ++j)
                args.push_back(":(literal)" + restore[j]);
            if (auto restored = git(folder, args, limit); !restored.ok()) return failed(restored.error());
        }
    }
    return discarded(kept, left);
}

std::string commit(const fs::path& folder, const std::string& message, double limit) {
    const auto failed = [](const std::string& why) { return "Couldn't commit: " + std::string(first_line(why)); };
    // The index as the user left it, to put back when the commit does not happen: otherwise every
    // formerly untracked file would stay staged, and a discard would delete it.
    auto index = git(folder, {"write-tree"}, limit);
    if (!index.ok()) return failed(index.error());
    const auto put_back = [&] { (void)git(folder, {"read-tree", *index}, limit); };
    auto added = git(folder, {"add", "-A"}, limit);
    if (!added.ok()) {
        put_back();
        return failed(added.error());
    }
    // "-m" takes the next argument as its value, so a title starting with "-" stays a message.
    auto made = git(folder, {"commit", "-m", message}, limit);
    if (!made.ok()) {
        put_back();
        return failed(made.error());
    }
    return "Committed: " + message;
}

std::string pull_request(const fs::path& folder) {
    auto pushed = system::run(folder, "git", {"push", "-u", "origin", "HEAD"});
    if (!pushed.ok()) return "Couldn't open a PR: " + std::string(reason(pushed.error()));
    auto pr = system::run(folder, "gh", {"pr", "create", "--fill"});
    if (!pr.ok()) return "Couldn't open a PR: " + std::string(reason(pr.error()));
    return "Pull request: " + std::string(last_line(*pr));
}

std::string recent_text(const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& f : folders) {
        if (!text.empty()) text += '\n';
        text += kit::utf8::make_valid(f.string());
    }
    return text;
}

void remember(std::vector<fs::path>& folders, fs::path folder) {
    std::erase_if(folders, [&](const fs::path& f) { return same_folder(f, folder); });
    folders.insert(folders.begin(), std::move(folder));
    if (folders.size() > system::RECENT_MAX) folders.resize(system::RECENT_MAX);
}

system::Repo unread_repo(const fs::path& folder) {
    system::Repo repo;
    repo.path = folder;
    const fs::path key = folder_key(folder);
    std::string name = key.filename().string();
    if (name.empty() || name == "." || name == "..") name = key.string();
    repo.name = kit::utf8::make_valid(name);
    repo.unread = true;
    return repo;
}

void read_repo(Pane& pane, const fs::path& folder) {
    auto slot = pane.repos_read;
    system::detach([slot, folder] {
        auto info = system::repo_info(folder);
        slot->update([&](std::vector<system::Repo>& v) { v.push_back(std::move(info)); });
    },
                   [slot, folder](std::string) {
                       // Nothing more will come: the folder stands as one without git.
                       system::Repo none = unread_repo(folder);
                       none.unread = false;
                       slot->update([&](std::vector<system::Repo>& v) { v.push_back(std::move(none)); });
                   });
}

void read_repo_once(ui::Ui& ui, Pane& pane, const fs::path& folder) {
    const ui::Id asked = ui::id("repo_asked", folder.native());
    if (ui.temp<bool>(asked, false)) return;
    ui.insert_temp(asked, true);
    read_repo(pane, folder);
}

std::uint64_t start(Pane& pane, const fs::path& folder, Action action, std::string message,
                    const system::Shared<std::vector<std::string>>& toasts) {
    const std::uint64_t seq = ++pane.started;
    pane.scanning = folder;
    if (action != Action::scan) pane.acting = seq;
    auto slot = pane.done;
    auto land = [slot, seq, folder](kit::Result<system::Diff> diff) {
        slot->update([&](std::vector<Done>& v) { v.push_back(Done{seq, folder, std::move(diff)}); });
    };
    system::detach(
        [folder, action, message = std::move(message), toasts, land] {
            if (action == Action::discard) toasts->update([&, t = discard(folder)](auto& v) { v.push_back(t); });
            if (action == Action::commit)
                toasts->update([&, t = commit(folder, message)](auto& v) { v.push_back(t); });
            land(scan(folder));
        },
        [land](std::string why) { land(kit::err(std::move(why))); });
    return seq;
}

}  // namespace desk::code
