// Git through the git program: a folder's branches, the numstat table, worktrees and branch switches.
#include <algorithm>
#include <charconv>

#include "desk/system/system.hpp"
#include "kit/utf8.hpp"

namespace desk::system {

std::optional<std::string> ordinary_name(const fs::path& p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::string name = fs::path(s).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    return kit::utf8::make_valid(name);
}

namespace {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// An unsigned decimal that fits 32 bits, with at most one leading "+"; anything else counts 0.
std::uint32_t count_field(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return 0;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || end != f.data() + f.size()) return 0;
    return v;
}

}  // namespace

Repo repo_info(const fs::path& folder) {
    Repo repo;
    repo.path = folder;
    repo.name = ordinary_name(folder).value_or(kit::utf8::make_valid(folder.string()));
    // The branch HEAD names, even before its first commit (where rev-parse fails); a detached HEAD
    // names no branch, and then the commit it stands on is what the user is on.
    if (auto head = run(folder, "git", {"symbolic-ref", "--quiet", "--short", "HEAD"}); head.ok()) {
        repo.branch = *head;
    } else if (auto commit = run(folder, "git", {"rev-parse", "--short", "HEAD"}); commit.ok()) {
        repo.branch = *commit;
        repo.detached = true;
    } else {
        return repo;
    }
    repo.git = true;
    // Only real branches: `git branch` lists a detached HEAD as "(HEAD detached at …)", which no switch takes.
    if (auto list = run(folder, "git", {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/heads/"}); list.ok())
        repo.branches = split_lines(*list);
    // A branch with no commit yet has no ref to list.
    if (!repo.detached && std::find(repo.branches.begin(), repo.branches.end(), repo.branch) == repo.branches.end())
        repo.branches.insert(repo.branches.begin(), repo.branch);
    return repo;
}

std::vector<DiffRow> parse_numstat(std::string_view text) {
    std::vector<DiffRow> rows;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        auto t1 = line.find('\t');
        if (t1 == std::string_view::npos) continue;
        auto t2 = line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        auto t3 = line.find('\t', t2 + 1);
        DiffRow row;
        row.added = count_field(line.substr(0, t1));
        row.removed = count_field(line.substr(t1 + 1, t2 - t1 - 1));
        row.path = std::string(
            line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string_view> nul_fields(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\0');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::vector<DiffRow> parse_numstat_z(std::string_view text) {
    std::vector<DiffRow> rows;
    const auto fields = nul_fields(text);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view record = fields[i];
        auto t1 = record.find('\t');
        if (t1 == std::string_view::npos) continue;
        auto t2 = record.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        DiffRow row;
        row.added = count_field(record.substr(0, t1));
        row.removed = count_field(record.substr(t1 + 1, t2 - t1 - 1));
        const std::string_view name = record.substr(t2 + 1);
        if (!name.empty()) {
            row.path = kit::utf8::make_valid(name);
        } else if (i + 2 < fields.size()) {
            // A rename or copy: the old and the new name follow as fields of their own.
            row.path = kit::utf8::make_valid(fields[i + 1]) + " => " + kit::utf8::make_valid(fields[i + 2]);
            i += 2;
        } else {
            break;  // cut short
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

kit::Result<fs::path> add_worktree(const fs::path& folder) {
    auto top = run(folder, "git", {"rev-parse", "--show-toplevel"});
    if (!top.ok()) return kit::err(top.error());
    fs::path top_path(*top);
    std::string name = ordinary_name(top_path).value_or("repo");
    fs::path parent = top_path.parent_path();
    if (parent.empty() || parent == top_path) return kit::err(std::string(NO_PARENT_FOLDER));
    for (int i = 1; i <= WORKTREE_TRIES; ++i) {
        std::string leaf = name + "-wt-" + std::to_string(i);
        fs::path candidate = parent / leaf;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(candidate, ec))) continue;
        auto made = run(top_path, "git", {"worktree", "add", candidate.string(), "-b", leaf});
        if (!made.ok()) return kit::err(made.error());
        return candidate;
    }
    return kit::err(std::string(NO_WORKTREE_NAME));
}

kit::Status switch_branch(const fs::path& folder, const std::string& branch) {
    // The name comes from the user or a remote peer: never let it read as an option. An ignored file
    // (a .env with real secrets) the other branch tracks would be overwritten by a plain switch; this
    // way git refuses and says which file is in the way.
    auto r = run(folder, "git", {"switch", "--no-overwrite-ignore", "--end-of-options", branch});
    if (!r.ok()) return kit::err(r.error());
    return {};
}

}  // namespace desk::system
