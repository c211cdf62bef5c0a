#include "tools/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace tools {

namespace {

struct Rule {
    std::string pattern;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // has a "/" before its end: matched against the path below the file's folder
};

enum class Verdict { none, ignore, keep };

std::vector<Rule> parse_rules(std::string_view text) {
    std::vector<Rule> rules;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        i = j + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // trailing spaces go unless escaped
        while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
            line.remove_suffix(1);
        Rule r;
        if (!line.empty() && line.front() == '!') {
            r.negate = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            r.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        r.anchored = line.find('/') != std::string_view::npos;
        if (line.front() == '/') line.remove_prefix(1);
        r.pattern = std::string(line);
        rules.push_back(std::move(r));
    }
    return rules;
}

std::vector<Rule> load_rules(const std::string& file) {
    auto text = kit::fs::read(file);
    return text.ok() ? parse_rules(*text) : std::vector<Rule>{};
}

// rel: the path below the rule file's folder; name: its last component.
Verdict decide(const std::vector<Rule>& rules, std::string_view rel, std::string_view name, bool is_dir) {
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (wildmatch(it->pattern, it->anchored ? rel : name)) return it->negate ? Verdict::keep : Verdict::ignore;
    }
    return Verdict::none;
}

// The ignore files of one folder; `len` is the length of its normalised full path.
struct Level {
    std::size_t len = 0;
    std::vector<Rule> dot_ignore;
    std::vector<Rule> git;
};

struct Repo {
    std::size_t len = 0;  // of the work tree's root
    std::vector<Rule> exclude;
};

std::string home_path(std::string_view rest) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(rest);
}

// core.excludesFile from the user's git configuration, else git's default location.
std::string global_excludes_file() {
    std::string xdg_home;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) xdg_home = x;
    else xdg_home = home_path("/.config");
    std::vector<std::string> configs;
    if (const char* g = std::getenv("GIT_CONFIG_GLOBAL"); g && *g) {
        configs.push_back(g);
    } else {
        configs.push_back(xdg_home + "/git/config");
        configs.push_back(home_path("/.gitconfig"));
    }
    std::string found;
    for (const auto& file : configs) {
        auto text = kit::fs::read(file);
        if (!text.ok()) continue;
        bool in_core = false;
        std::string_view rest = *text;
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            std::string_view line = kit::utf8::trim(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (line.empty() || line.front() == '#' || line.front() == ';') continue;
            if (line.front() == '[') {
                std::string head = kit::utf8::to_lower(line);
                in_core = head.rfind("[core]", 0) == 0;
                continue;
            }
            if (!in_core) continue;
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            if (kit::utf8::to_lower(kit::utf8::trim(line.substr(0, eq))) != "excludesfile") continue;
            std::string value(kit::utf8::trim(line.substr(eq + 1)));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.rfind("~/", 0) == 0) value = home_path(value.substr(1));
            found = value;
        }
    }
    return found.empty() ? xdg_home + "/git/ignore" : found;
}

// The info/exclude file of the repository whose work tree is `root`.
std::string exclude_file(const std::string& root) {
    std::string dotgit = root + "/.git";
    struct stat st {};
    if (::stat(dotgit.c_str(), &st) != 0) return {};
    std::string gitdir = dotgit;
    if (!S_ISDIR(st.st_mode)) {  // a linked work tree: "gitdir: <path>"
        auto text = kit::fs::read(dotgit);
        if (!text.ok() || text->rfind("gitdir:", 0) != 0) return {};
        gitdir = std::string(kit::utf8::trim(std::string_view(*text).substr(7)));
        if (gitdir.empty()) return {};
        if (gitdir.front() != '/') gitdir = root + "/" + gitdir;
        auto common = kit::fs::read(gitdir + "/commondir");
        if (common.ok()) {
            std::string c(kit::utf8::trim(*common));
            gitdir = c.front() == '/' ? c : gitdir + "/" + c;
        }
    }
    return gitdir + "/info/exclude";
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class Walker {
public:
    Walker(const Glob* glob, std::vector<std::string>& out) : glob_(glob), out_(out) {}

    void run(const std::string& shown_base, const std::string& abs_base) {
        abs_ = abs_base;
        // the ignore files of the folders above the base, outermost first
        std::vector<std::string> chain;
        for (std::string d = abs_base;;) {
            chain.push_back(d);
            if (d == "/") break;
            std::size_t slash = d.rfind('/');
            d = slash == 0 ? "/" : d.substr(0, slash);
        }
        std::optional<std::size_t> repo_at;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            if (exists(join(chain[k], ".git"))) {
                repo_at = k;
                break;
            }
        }
        if (repo_at) begin_repo(chain[*repo_at]);
        for (std::size_t k = chain.size(); k-- > 1;) {
            Level lv;
            lv.len = chain[k] == "/" ? 0 : chain[k].size();
            lv.dot_ignore = load_rules(join(chain[k], ".ignore"));
            if (repo_at && k <= *repo_at) lv.git = load_rules(join(chain[k], ".gitignore"));
            levels_.push_back(std::move(lv));
        }
        shown_ = shown_base;
        if (shown_.empty() || shown_.back() != '/') shown_ += '/';
        rel_.clear();
        visit(true);
    }

private:
    static std::string join(const std::string& dir, std::string_view name) {
        return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
    }

    void begin_repo(const std::string& root) {
        Repo r;
        r.len = root == "/" ? 0 : root.size();
        r.exclude = load_rules(exclude_file(root));
        repos_.push_back(std::move(r));
        if (!global_loaded_) {
            global_ = load_rules(global_excludes_file());
            global_loaded_ = true;
        }
    }

    std::string_view below(std::string_view abs, std::size_t len) const { return abs.substr(len + 1); }

    bool ignored(std::string_view abs, std::string_view name, bool is_dir) const {
        for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
            if (it->dot_ignore.empty()) continue;
            Verdict v = decide(it->dot_ignore, below(abs, it->len), name, is_dir);
            if (v != Verdict::none) return v == Verdict::ignore;
        }
        if (repos_.empty()) return false;
        const Repo& repo = repos_.back();
        for (auto it = levels_.rbegin(); it != levels_.rend() && it->len >= repo.len; ++it) {
            if (it->git.empty()) continue;
            Verdict v = decide(it->git, below(abs, it->len), name, is_dir);
            if (v != Verdict::none) return v == Verdict::ignore;
        }
        std::string_view rel = below(abs, repo.len);
        Verdict v = decide(repo.exclude, rel, name, is_dir);
        if (v == Verdict::none) v = decide(global_, rel, name, is_dir);
        return v == Verdict::ignore;
    }

    // Walks the folder at rel_ (below the base); abs_ is its normalised full path.
    void visit(bool is_base) {
        DIR* d = ::opendir(abs_.c_str());
        if (!d) return;
        struct Entry {
            std::string name;
            unsigned char type;
        };
        std::vector<Entry> entries;
        bool has_git = false, has_gitignore = false, has_ignore = false;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (name == ".git") has_git = true;
            else if (name == ".gitignore") has_gitignore = true;
            else if (name == ".ignore") has_ignore = true;
            if (name.front() == '.') continue;
            entries.push_back({std::string(name), e->d_type});
        }
        ::closedir(d);

        bool new_repo = !is_base && has_git;
        if (new_repo) begin_repo(abs_);
        // the base's own level always exists: a nested .gitignore below it is found by its length
        const bool pushed = is_base || has_gitignore || has_ignore;
        if (pushed) {
            Level lv;
            lv.len = abs_ == "/" ? 0 : abs_.size();
            if (has_ignore) lv.dot_ignore = load_rules(join(abs_, ".ignore"));
            if (has_gitignore && !repos_.empty()) lv.git = load_rules(join(abs_, ".gitignore"));
            levels_.push_back(std::move(lv));
        }

        const std::size_t abs_len = abs_.size(), rel_len = rel_.size();
        for (auto& e : entries) {
            unsigned char type = e.type;
            abs_.resize(abs_len);
            if (abs_ != "/") abs_ += '/';
            abs_ += e.name;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(abs_.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG) continue;  // links are not followed, special files not listed
            bool is_dir = type == DT_DIR;
            if (ignored(abs_, e.name, is_dir)) continue;
            rel_.resize(rel_len);
            if (!rel_.empty()) rel_ += '/';
            rel_ += e.name;
            if (is_dir) {
                visit(false);
            } else if (!glob_ || glob_->matches(rel_) || glob_->matches(e.name)) {
                out_.push_back(shown_ + rel_);
            }
        }
        abs_.resize(abs_len);
        rel_.resize(rel_len);
        if (pushed) levels_.pop_back();
        if (new_repo) repos_.pop_back();
    }

    const Glob* glob_;
    std::vector<std::string>& out_;
    std::string shown_, abs_, rel_;
    std::vector<Level> levels_;
    std::vector<Repo> repos_;
    std::vector<Rule> global_;
    bool global_loaded_ = false;
};

}  // namespace

kit::Result<std::vector<std::string>> walk(const std::string& cwd, const std::string& path, const std::string* glob) {
    std::optional<Glob> compiled;
    if (glob) {
        auto g = Glob::compile(*glob);
        if (!g.ok()) return kit::err(g.error());
        compiled.emplace(std::move(g).value());
    }
    std::string base;
    if (path.empty()) base = cwd;
    else if (path.front() == '/') base = path;
    else base = (cwd.empty() || cwd.back() == '/') ? cwd + path : cwd + "/" + path;

    std::vector<std::string> out;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) return out;
    if (S_ISREG(st.st_mode)) {
        std::string_view name = base;
        if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (!compiled || compiled->matches("") || compiled->matches(name)) out.push_back(base);
        return out;
    }
    if (!S_ISDIR(st.st_mode)) return out;

    std::error_code ec;
    std::string abs = std::filesystem::absolute(base, ec).lexically_normal().string();
    if (ec) return out;
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    Walker w(compiled ? &*compiled : nullptr, out);
    w.run(base, abs);
    return out;
}

}  // namespace tools
