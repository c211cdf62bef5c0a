// grep and glob over a large tree (copies of /usr/include and /usr/share/doc in a git repository with a
// few .gitignore files), timed against ripgrep on the same tree and pattern.
//   bench_search [pattern] [glob]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "kit/fs.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/walk.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and returns its standard output once it has finished. Error
// output is not captured and the exit status is dropped, so a command that fails silently looks
// like one that printed nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Splits text into a sorted set, so output order and repeats do not affect the comparison. Empty
// lines are dropped and a last line without a newline counts: "a\n\nb" gives a and b.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    for (std::size_t i = 0, j; i < text.size(); i = j + 1) {
        j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.insert(text.substr(i, j - i));
    }
    return out;
}

// Keeps the shortest wall-clock time in seconds, the run least disturbed by other work. Whatever f
// assigns outside itself is left as the last run made it.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void compare(const char* what, const std::set<std::string>& ours, const std::set<std::string>& theirs) {
    std::vector<std::string> only_ours, only_theirs;
    // set_difference needs both ranges sorted the same way, which std::set provides.
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
    std::printf("%s: %zu files (rg %zu); only ours %zu, only rg %zu\n", what, ours.size(), theirs.size(),
                only_ours.size(), only_theirs.size());
    // At most three examples a side are shown; the counts above cover the rest.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, only_ours.size()); ++i) std::printf("  ours: %s\n", only_ours[i].c_str());
    for (std::size_t i = 0; i < std::min<std::size_t>(3, only_theirs.size()); ++i) std::printf("  rg:   %s\n", only_theirs[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pattern = argc > 1 ? argv[1] : "struct\\s+\\w+_ops\\b";
    const std::string glob = argc > 2 ? argv[2] : "*.h";
    // The shell prints the path of rg when it finds it, so empty output means it is not installed.
    if (run("command -v rg").empty()) {
        std::fprintf(stderr, "rg (Debian's ripgrep) is needed for the comparison\n");
        return 1;
    }

    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/pellary-bench-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path tree = root / "tree";
    std::printf("copying /usr/include and /usr/share/doc into %s ...\n", tree.c_str());
    fs::create_directories(tree);
    // The git init matters: by default rg applies .gitignore files only inside a repository. The
    // ignore files are written after the copy, nested and with a negated rule, so both sides must
    // combine rules from several levels.
    run("cp -a /usr/include '" + (tree / "include").string() + "' 2>/dev/null; cp -a /usr/share/doc '" +
        (tree / "doc").string() + "' 2>/dev/null; git -C '" + tree.string() + "' init -q");
    (void)kit::fs::write_whole(tree / ".gitignore", "*.gz\n/doc/*/copyright\n");
    (void)kit::fs::write_whole(tree / "include/.gitignore", "llvm*/\n*.def\n");
    (void)kit::fs::write_whole(tree / "include/linux/.gitignore", "!*.def\nnetfilter*/\n");
    (void)kit::fs::write_whole(tree / "doc/.ignore", "*.html\n");

    const std::string q = "'" + tree.string() + "'";
    // Changing into the tree makes rg print relative paths, and --no-config keeps the user's own
    // settings out of the timing.
    const std::string rg = "cd " + q + " && rg --no-config ";
    // Placed beside the tree, not in it, so nothing stored there can turn up in the results.
    store::Home home = store::Home::at(root / "home");
    tools::SharedState state;
    tools::ToolCtx ctx{tree.string(), home, state, nullptr};

    // warm the page cache for both
    (void)tools::walk(tree.string(), "", nullptr);
    // Searching for text unlikely to occur makes rg read files to their end, which brings their
    // contents into the cache.
    run(rg + "-j1 -l -e zzzzzzzz");

    // glob: the full listing behind the tool against rg's file list with the same glob
    std::vector<std::string> listed;
    const double glob_ours = best_of(3, [&] { listed = *tools::walk(tree.string(), "", &glob); });
    // The single quotes stop the shell from expanding a glob such as *.h before rg sees it.
    const std::string rg_files = "--files -g '" + glob + "'";
    std::string rg_out;
    // This time includes starting a shell and rg, while our side runs inside this process. The
    // single-threaded output is kept for the comparison; the run with rg's default thread count is
    // only timed.
    const double glob_rg1 = best_of(3, [&] { rg_out = run(rg + "-j1 " + rg_files); });
    const double glob_rgn = best_of(3, [&] { (void)run(rg + rg_files); });
    std::set<std::string> ours;
    // Cuts the tree's path and the slash after it, so <tree>/include/a.h becomes include/a.h, the
    // form rg prints.
    for (auto& p : listed) ours.insert(p.substr(tree.string().size() + 1));
    compare("glob", ours, lines(rg_out));

    // grep: matching files (files_only lists them all, with no output cut)
    std::string grep_out;
    const kit::json input = {{"pattern", pattern}, {"files_only", true}};
    const double grep_ours = best_of(3, [&] { grep_out = tools::grep(input, ctx).value(); });
    const std::string rg_grep = "-l -e '" + pattern + "'";
    const double grep_rg1 = best_of(3, [&] { rg_out = run(rg + "-j1 " + rg_grep); });
    const double grep_rgn = best_of(3, [&] { (void)run(rg + rg_grep); });
    // The set still holds the glob results, which would otherwise be counted as grep matches.
    ours.clear();
    // A line no longer than the tree's path cannot name a file under it. Skipping it also keeps
    // substr from starting past the end, which would throw.
    for (auto& p : lines(grep_out))
        if (p.size() > tree.string().size()) ours.insert(p.substr(tree.string().size() + 1));
    compare("grep", ours, lines(rg_out));

    // The ratios divide our time by rg's, so above 1 means ours is slower: 0.5 s against 0.25 s
    // prints 2.00x.
    std::printf("\n%-6s %10s %10s %10s %12s %12s\n", "", "ours", "rg -j1", "rg", "ours/rg-j1", "ours/rg");
    std::printf("%-6s %9.3fs %9.3fs %9.3fs %11.2fx %11.2fx\n", "glob", glob_ours, glob_rg1, glob_rgn,
                glob_ours / glob_rg1, glob_ours / glob_rgn);
    std::printf("%-6s %9.3fs %9.3fs %9.3fs %11.2fx %11.2fx\n", "grep", grep_ours, grep_rg1, grep_rgn,
                grep_ours / grep_rg1, grep_ours / grep_rgn);
    fs::remove_all(root);
    return 0;
}
