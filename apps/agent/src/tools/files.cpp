/*
 * Supplies helpers for file tools: reading non-negative numbers from input, numbering lines for
 * display, and checking a file's syntax. lint chooses the check by extension; JSON is parsed in
 * process, while Python and JavaScript go through spawn_checker to a child process. A checker that
 * cannot start or runs out of time counts as no finding, so a missing interpreter does not turn
 * into a reported problem.
 */
#include "tools/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/run.hpp"
#include "kit/utf8.hpp"
#include "tools/truncate.hpp"

namespace tools {

// Tries the unsigned reading first, so values above the signed range survive. A negative such as
// -3 gives nothing instead of wrapping to a huge count.
std::optional<std::uint64_t> non_negative(const kit::json& input, std::string_view name) {
    if (auto u = kit::get_u64(input, name)) return u;
    if (auto i = kit::get_i64(input, name); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

std::vector<std::string> numbered(std::string_view text, std::size_t first, std::size_t limit) {
    constexpr std::size_t kMaxLine = 2000;
    auto lines = kit::utf8::lines(text);
    std::vector<std::string> out;
    if (first == 0) first = 1;
    // Line numbers are 1-based; a start past the last line gives an empty result.
    for (std::size_t n = first; n <= lines.size() && out.size() < limit; ++n) {
        std::string_view line = lines[n - 1];
        std::string row = std::to_string(n) + "|";
        if (line.size() > kMaxLine) {
            // The cut moves back to a character boundary, so a multi-byte character is not split.
            row += line.substr(0, kit::utf8::floor_boundary(line, kMaxLine));
            row += "... [truncated]";
        } else {
            row += line;
        }
        out.push_back(std::move(row));
    }
    return out;
}

namespace {

// Output of a checker, or nothing when it could not be started at all.
struct Run {
    bool started = false;
    std::optional<std::string> problem;
};

Run spawn_checker(const std::string& program, const std::vector<std::string>& args, const std::string& path,
                  double limit) {
    kit::proc::Job job;
    job.argv.push_back(program);
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.argv.push_back(path);
    job.own_group = true;  // a stuck checker goes with all its children
    job.limit = limit;
    kit::proc::Finished done = kit::proc::run(job);
    Run run;
    run.started = done.started();
    // started stays true after a timeout, so lint does not try a second interpreter on it.
    if (!run.started || done.timed_out || done.succeeded()) return run;
    run.problem = kit::utf8::make_valid(done.out) + kit::utf8::make_valid(done.err);
    return run;
}

// The final component's extension: after its last ".", none for ".name" and "..".
std::string_view extension(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    // "src/a.tar.gz" gives "gz"; ".bashrc" gives nothing, as its only dot comes first.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

std::optional<std::string> run_checker(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& path, double limit) {
    return spawn_checker(program, args, path, limit).problem;
}

// Returns an empty string when there is nothing to report, so callers can append the result
// unconditionally, as edit_file does.
std::string lint(const std::string& path) {
    std::string_view ext = extension(path);
    if (!kit::utf8::valid(ext)) return {};
    std::optional<std::string> problem;
    if (ext == "py") {
        const std::vector<std::string> args = {
            "-c", "import ast,sys; ast.parse(open(sys.argv[1], encoding='utf-8').read(), sys.argv[1])"};
        // Calls spawn_checker directly because run_checker drops the started flag needed for the
        // fallback.
        Run run = spawn_checker("python", args, path, 30);
        if (!run.started) run = spawn_checker("python3", args, path, 30);  // systems with only python3
        problem = run.problem;
    } else if (ext == "js" || ext == "mjs" || ext == "cjs") {
        problem = run_checker("node", {"--check"}, path);
    } else if (ext == "json") {
        auto text = kit::fs::read(path);
        if (!text.ok()) return {};
        try {
            kit::json parsed = kit::json::parse(*text);
            (void)parsed;
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    if (!problem) return {};
    return std::string(texts::kLintHeading) + truncate(kit::utf8::trim(*problem), 3000);
}

}  // namespace tools
