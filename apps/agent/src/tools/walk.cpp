/*
 * Lists the files below a folder, leaving out hidden names and whatever the ignore rules exclude,
 * optionally filtered by a glob. walk() resolves the base and hands a folder to Walker, which
 * first loads the rules of the folders above it. Several threads then take folders from one shared
 * list; visit() reads a folder, extends the rule chain its children inherit and returns the
 * subfolders to queue. Once the threads are joined, emit() flattens the tree of nodes. The mutex
 * guards just the queue and its counters, since a node belongs to the one thread that took it.
 */
#include "tools/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace tools {

namespace {

// One line of an ignore file with its markers stripped: "!/build/" becomes pattern "build" with
// all three flags set.
struct Rule {
    std::string pattern;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // has a "/" before its end: matched against the path below the file's folder
};

// `none` means no rule spoke, so the next source is asked; `keep` comes from a "!" rule and ends
// the search just as `ignore` does.
enum class Verdict { none, ignore, keep };

std::vector<Rule> parse_rules(std::string_view text) {
    std::vector<Rule> rules;
    // git skips a UTF-8 byte-order mark at the start of an ignore file.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        // On a last line without a newline this steps past the end, which finishes the loop.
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
        // A line of only "!" or "/" has nothing left to match.
        if (line.empty()) continue;
        // Tested after the trailing slash is gone and before the leading one is: "build/" stays
        // unanchored and matches at any depth, while "/build" is anchored to the file's folder.
        r.anchored = line.find('/') != std::string_view::npos;
        if (line.front() == '/') line.remove_prefix(1);
        r.pattern = std::string(line);
        rules.push_back(std::move(r));
    }
    return rules;
}

// A missing or unreadable file simply gives no rules.
std::vector<Rule> load_rules(const std::string& file) {
    auto text = kit::fs::read(file);
    return text.ok() ? parse_rules(*text) : std::vector<Rule>{};
}

// rel: the path below the rule file's folder; name: its last component.
Verdict decide(const std::vector<Rule>& rules, std::string_view rel, std::string_view name, bool is_dir) {
    // Read from the end because the last matching rule wins: with "*.log" followed by "!keep.log",
    // keep.log meets the second rule first and is kept.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (wildmatch(it->pattern, it->anchored ? rel : name)) return it->negate ? Verdict::keep : Verdict::ignore;
    }
    return Verdict::none;
}

// The ignore files of one folder, linked to those of the folders above it; `len` is the length of
// its normalised full path. Shared between the walk's threads, never changed once made.
struct Level {
    // 0 for "/", not 1, so that below() can skip one slash after any folder.
    std::size_t len = 0;
    std::vector<Rule> dot_ignore;
    // Stays empty outside a repository, where .gitignore files have no effect.
    std::vector<Rule> git;
    std::shared_ptr<const Level> up;
};

struct Repo {
    // Kept in the same form as Level::len, so ignored() can compare the two to tell which levels
    // lie inside the work tree.
    std::size_t len = 0;  // of the work tree's root
    std::vector<Rule> exclude;
    std::shared_ptr<const Repo> up;
};

std::string home_path(std::string_view rest) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(rest);
}

// How deep [include] sections are followed, as git bounds them.
constexpr int kMaxIncludeDepth = 10;

// Reads one git configuration file into `found` (the last core.excludesFile wins), following
// `[include] path = …` where it stands, relative to the including file's folder.
void read_git_config(const std::string& file, std::string& found, int depth) {
    // Also ends a cycle: a file that includes itself is read at depths 0 to 10 and no further.
    if (depth > kMaxIncludeDepth) return;
    auto text = kit::fs::read(file);
    if (!text.ok()) return;
    enum class Section { other, core, include } section = Section::other;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = kit::utf8::trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // The closing bracket is part of the match, so a conditional "[includeIf ...]" header
            // counts as another section and its lines are skipped.
            std::string head = kit::utf8::to_lower(line);
            section = head.rfind("[core]", 0) == 0      ? Section::core
                      : head.rfind("[include]", 0) == 0 ? Section::include
                                                        : Section::other;
            continue;
        }
        if (section == Section::other) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = kit::utf8::to_lower(kit::utf8::trim(line.substr(0, eq)));
        std::string value(kit::utf8::trim(line.substr(eq + 1)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Keeps the slash: "~/x" becomes the home folder followed by "/x".
        if (value.rfind("~/", 0) == 0) value = home_path(value.substr(1));
        if (section == Section::core && key == "excludesfile") {
            found = value;
        } else if (section == Section::include && key == "path" && !value.empty()) {
            if (value.front() != '/') value = std::filesystem::path(file).parent_path().string() + "/" + value;
            // Read at this point and into the same `found`, so settings further down the including
            // file override the included ones.
            read_git_config(value, found, depth + 1);
        }
    }
}

// core.excludesFile from the user's git configuration, else git's default location.
std::string global_excludes_file() {
    std::string xdg_home;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) xdg_home = x;
    else xdg_home = home_path("/.config");
    std::vector<std::string> configs;
    // GIT_CONFIG_GLOBAL replaces both usual files. Otherwise ~/.gitconfig is read second, so its
    // setting wins over the one under the XDG folder.
    if (const char* g = std::getenv("GIT_CONFIG_GLOBAL"); g && *g) {
        configs.push_back(g);
    } else {
        configs.push_back(xdg_home + "/git/config");
        configs.push_back(home_path("/.gitconfig"));
    }
    std::string found;
    for (const auto& file : configs) read_git_config(file, found, 0);
    return found.empty() ? xdg_home + "/git/ignore" : found;
}

// The info/exclude file of the repository whose work tree is `root`.
std::string exclude_file(const std::string& root) {
    std::string dotgit = root + "/.git";
    struct stat st {};
    if (::stat(dotgit.c_str(), &st) != 0) return {};
    std::string gitdir = dotgit;
    // For a work tree at /w whose .git says "gitdir: /r/.git/worktrees/w" and whose commondir says
    // "../..", the result is /r/.git/worktrees/w/../../info/exclude, the file of the main
    // repository. Without a commondir file the named folder itself is used.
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

// Does not follow links, so a dangling link counts as present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder of the walk: what it holds in directory order, its files as shown paths and its folders
// as their own nodes, filled by whichever thread reads it.
struct Node {
    // `rel` is empty for the base, which is why visit() adds a slash only after a non-empty one.
    std::string abs, rel;  // normalised full path; path below the base
    // The chain of the folders above until visit() puts this folder's own level in front.
    std::shared_ptr<const Level> levels;
    std::shared_ptr<const Repo> repo;
    bool is_base = false;
    // Either a file's shown path or, when `dir` is set, a subfolder; keeping both in one list
    // preserves their order in the directory.
    struct Item {
        std::string file;
        std::unique_ptr<Node> dir;
    };
    std::vector<Item> items;
};

// Folders are read on several threads; the listing is then put together in the order a depth-first
// walk in directory order gives, so it does not depend on which thread read what.
class Walker {
public:
    // The glob is borrowed and must outlive the walker; null lists files of any name.
    explicit Walker(const Glob* glob) : glob_(glob) {}

    // abs_base must be absolute, normalised and without a trailing slash, or the climb to "/" may
    // never end. shown_base is what the results start with, so they keep the caller's spelling.
    std::vector<std::string> run(const std::string& shown_base, const std::string& abs_base) {
        // the ignore files of the folders above the base, outermost first
        std::vector<std::string> chain;
        for (std::string d = abs_base;;) {
            chain.push_back(d);
            if (d == "/") break;
            std::size_t slash = d.rfind('/');
            d = slash == 0 ? "/" : d.substr(0, slash);
        }
        // The nearest folder with a .git, at or above the base; for /r/src with /r/.git this is
        // index 1.
        std::optional<std::size_t> repo_at;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            if (exists(join(chain[k], ".git"))) {
                repo_at = k;
                break;
            }
        }
        auto root = std::make_unique<Node>();
        if (repo_at) root->repo = begin_repo(chain[*repo_at], nullptr);
        // Runs from "/" down and stops short of index 0, the base, whose own ignore files visit()
        // reads. Going downwards lets each new level link to the one above it.
        for (std::size_t k = chain.size(); k-- > 1;) {
            auto lv = std::make_shared<Level>();
            lv->len = chain[k] == "/" ? 0 : chain[k].size();
            lv->dot_ignore = load_rules(join(chain[k], ".ignore"));
            // Only folders from the work tree's root downwards contribute a .gitignore, while
            // .ignore files count all the way up to "/".
            if (repo_at && k <= *repo_at) lv->git = load_rules(join(chain[k], ".gitignore"));
            lv->up = std::move(root->levels);
            root->levels = std::move(lv);
        }
        shown_ = shown_base;
        if (shown_.empty() || shown_.back() != '/') shown_ += '/';
        root->abs = abs_base;
        root->is_base = true;

        // Needs no lock, as no helper has started yet.
        pending_.push_back(root.get());
        // hardware_concurrency may report 0, hence the lower bound. The calling thread is one of
        // the count, so the loop below starts at 1.
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kWalkThreads);
        std::vector<std::thread> pool;
        try {
            for (std::size_t t = 1; t < threads; ++t) pool.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // fewer threads than asked; the ones started and this one do the walk
        }
        // The calling thread works too, so the walk finishes even if no helper could be started.
        work();
        for (auto& th : pool) th.join();
        // Read without the lock, which is fine only after the joins. A failed walk throws instead
        // of returning a partial list.
        if (failed_) throw std::bad_alloc();

        std::vector<std::string> out;
        emit(*root, out);
        return out;
    }

private:
    static constexpr std::size_t kWalkThreads = 8;

    static std::string join(const std::string& dir, std::string_view name) {
        return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
    }

    std::shared_ptr<const Repo> begin_repo(const std::string& root, std::shared_ptr<const Repo> up) {
        auto r = std::make_shared<Repo>();
        r->len = root == "/" ? 0 : root.size();
        r->exclude = load_rules(exclude_file(root));
        r->up = std::move(up);
        // Several threads may get here at once, and the user's global rules are loaded by one of
        // them. ignored() reads them only for a node that has a repo, so this call has finished by
        // then.
        std::call_once(global_once_, [this] { global_ = load_rules(global_excludes_file()); });
        return r;
    }

    // abs must lie below the folder of that length; the extra 1 skips the slash. "/a/b" gives "b"
    // for length 2 and "a/b" for length 0.
    static std::string_view below(std::string_view abs, std::size_t len) { return abs.substr(len + 1); }

    // The .ignore files are asked first, nearest folder first, and a verdict there overrides
    // anything git's files say. Then come .gitignore files from the nearest up, the repository's
    // exclude file and last the global one.
    bool ignored(const Node& at, std::string_view abs, std::string_view name, bool is_dir) const {
        for (const Level* l = at.levels.get(); l; l = l->up.get()) {
            if (l->dot_ignore.empty()) continue;
            Verdict v = decide(l->dot_ignore, below(abs, l->len), name, is_dir);
            if (v != Verdict::none) return v == Verdict::ignore;
        }
        if (!at.repo) return false;
        const Repo& repo = *at.repo;
        // Stops at the work tree's root, so the .gitignore files of an outer repository do not
        // reach into a nested one.
        for (const Level* l = at.levels.get(); l && l->len >= repo.len; l = l->up.get()) {
            if (l->git.empty()) continue;
            Verdict v = decide(l->git, below(abs, l->len), name, is_dir);
            if (v != Verdict::none) return v == Verdict::ignore;
        }
        std::string_view rel = below(abs, repo.len);
        Verdict v = decide(repo.exclude, rel, name, is_dir);
        if (v == Verdict::none) v = decide(global_, rel, name, is_dir);
        return v == Verdict::ignore;
    }

    // Takes folders off the shared list until none is left and none is being read.
    void work() {
        try {
            for (;;) {
                Node* node = nullptr;
                {
                    std::unique_lock lk(mu_);
                    // An empty list is not the end while some thread is still reading, since that
                    // folder may add more. The walk is over when the list is empty and busy_ is 0.
                    cv_.wait(lk, [&] { return !pending_.empty() || busy_ == 0 || failed_; });
                    if (pending_.empty() || failed_) {
                        cv_.notify_all();
                        return;
                    }
                    node = pending_.back();
                    pending_.pop_back();
                    ++busy_;
                }
                std::vector<Node*> found;
                // Done without the lock, so folders are read in parallel. The children stay
                // private to this thread until they are queued below.
                visit(*node, found);
                std::lock_guard lk(mu_);
                // Added in reverse because folders are taken from the back, so the first subfolder
                // is read first.
                pending_.insert(pending_.end(), found.rbegin(), found.rend());
                // Must happen under the same lock as the insertion: if busy_ dropped to 0 before
                // the children were queued, waiting threads would see an empty list and leave
                // early.
                --busy_;
                cv_.notify_all();
            }
        } catch (...) {
            // The locks taken in the loop are released by the time control gets here, so locking
            // again cannot deadlock.
            std::lock_guard lk(mu_);
            failed_ = true;  // out of memory; nothing may leave a helper thread
            // Balances the increment made when the folder was taken.
            --busy_;
            cv_.notify_all();
        }
    }

    // Reads one folder: its ignore files, then its entries in directory order.
    void visit(Node& node, std::vector<Node*>& found) {
        DIR* d = ::opendir(node.abs.c_str());
        // A folder that cannot be opened is left without items and does not fail the walk.
        if (!d) return;
        struct Entry {
            std::string name;
            unsigned char type;
        };
        // Names are gathered before any is judged, because the directory may return .gitignore
        // after files it applies to.
        std::vector<Entry> entries;
        bool has_git = false, has_gitignore = false, has_ignore = false;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (name == ".git") has_git = true;
            else if (name == ".gitignore") has_gitignore = true;
            else if (name == ".ignore") has_ignore = true;
            // Comes after the three checks above, which need the dot names; beyond those flags,
            // hidden entries are dropped.
            if (name.front() == '.') continue;
            entries.push_back({std::string(name), e->d_type});
        }
        ::closedir(d);

        // The base is left out because run() has already set its repository. Doing this before the
        // level is made lets a nested repository's own .gitignore be loaded.
        if (!node.is_base && has_git) node.repo = begin_repo(node.abs, node.repo);
        // the base's own level always exists: a nested .gitignore below it is found by its length
        if (node.is_base || has_gitignore || has_ignore) {
            auto lv = std::make_shared<Level>();
            lv->len = node.abs == "/" ? 0 : node.abs.size();
            if (has_ignore) lv->dot_ignore = load_rules(join(node.abs, ".ignore"));
            if (has_gitignore && node.repo) lv->git = load_rules(join(node.abs, ".gitignore"));
            lv->up = std::move(node.levels);
            node.levels = std::move(lv);
        }

        std::string abs = node.abs, rel = node.rel;
        const std::size_t abs_len = abs.size(), rel_len = rel.size();
        for (auto& e : entries) {
            unsigned char type = e.type;
            // abs is one buffer reused for the entries, cut back to the folder's path each time.
            abs.resize(abs_len);
            if (abs != "/") abs += '/';
            abs += e.name;
            // Some file systems do not report entry types, so the type is looked up. Anything but
            // a folder or regular file is labelled a link, which the next check drops.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(abs.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG) continue;  // links are not followed, special files not listed
            bool is_dir = type == DT_DIR;
            // An ignored folder is never queued, so a "!" rule for something inside it cannot
            // bring that back.
            if (ignored(node, abs, e.name, is_dir)) continue;
            rel.resize(rel_len);
            if (!rel.empty()) rel += '/';
            rel += e.name;
            if (is_dir) {
                auto child = std::make_unique<Node>();
                child->abs = abs;
                child->rel = rel;
                child->levels = node.levels;
                child->repo = node.repo;
                // A borrowed pointer: the node is owned by `items`, and its address stays the same
                // when that vector grows.
                found.push_back(child.get());
                node.items.push_back({{}, std::move(child)});
            } else if (!glob_ || glob_->matches(rel) || glob_->matches(e.name)) {
                // Reached when there is no glob or when it fits either the path below the base or
                // the bare name.
                node.items.push_back({shown_ + rel, nullptr});
            }
        }
    }

    // Moves the paths out of the tree, so it can run only once for a walk.
    static void emit(Node& node, std::vector<std::string>& out) {
        for (auto& item : node.items) {
            if (item.dir) emit(*item.dir, out);
            else out.push_back(std::move(item.file));
        }
    }

    const Glob* glob_;
    std::string shown_;
    std::vector<Rule> global_;
    std::once_flag global_once_;
    // Guards pending_, busy_ and failed_ while the threads run.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Node*> pending_;
    // Folders taken off the list whose subfolders have not been queued yet.
    std::size_t busy_ = 0;
    bool failed_ = false;
};

}  // namespace

// A glob that does not compile is reported as an error; a path that does not exist or is neither
// file nor folder gives an empty list.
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
    // Follows links, so a base that is itself a link to a folder is walked, unlike links met
    // further down.
    if (::stat(base.c_str(), &st) != 0) return out;
    // A file named directly is returned without asking the ignore rules; just the glob, if given,
    // can leave it out.
    if (S_ISREG(st.st_mode)) {
        std::string_view name = base;
        if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (!compiled || compiled->matches("") || compiled->matches(name)) out.push_back(base);
        return out;
    }
    if (!S_ISDIR(st.st_mode)) return out;

    std::error_code ec;
    // Normalised for Walker, which finds parent folders and matches rules by cutting the path at
    // its slashes.
    std::string abs = std::filesystem::absolute(base, ec).lexically_normal().string();
    if (ec) return out;
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    // `base` goes along as given, so a relative or unnormalised spelling shows up in the results
    // while `abs` is used for reading and matching.
    return Walker(compiled ? &*compiled : nullptr).run(base, abs);
}

}  // namespace tools
