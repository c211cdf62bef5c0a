// bench_side_pane: a code session's side pane over a big change: a git repository with 3,000 changed
// files (12,000 changed lines, so the diff is cut to its first 4,000 lines) and 250 untracked files.
// Prints the changes scan's wall time (it runs off the frame) and the median and worst CPU time of
// frames with the pane on the changes (scrolled into the diff) and on a full terminal buffer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "kit/fs.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

// Runs one git command in `repo`. A failure is only printed and the benchmark goes on, so a broken
// set-up shows on stderr, not in the exit code.
void git(const std::filesystem::path& repo, std::vector<std::string> args) {
    // git takes `-c` only before the subcommand, hence the insert at the front. These settings let
    // the commit work without a configured identity or signing key.
    args.insert(args.begin(), {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c",
                               "commit.gpgsign=false"});
    auto r = desk::system::run(repo, "git", args);
    // Six arguments were put in front, so args[6] is the caller's first, such as "init"; `args`
    // must not come in empty.
    if (!r.ok()) std::fprintf(stderr, "git %s: %s\n", args[6].c_str(), r.error().c_str());
}

// Draws `n` frames and returns the median and worst CPU milliseconds. `n` must be at least 1; for
// an even count the median is the upper middle one, ms[150] of 300.
std::pair<double, double> frames(ui::Harness& h, desk::Desk& d, int n) {
    auto frame = [&](ui::Ui& ui) { d.ui(ui); };
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const double t0 = bench::thread_cpu_ms();
        h.frame(frame);
        ms.push_back(bench::thread_cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
    char scratch[] = "/tmp/pellary-bench-pane-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so `scratch` has to be a writable array.
    if (!mkdtemp(scratch)) return 1;
    const std::filesystem::path root(scratch), repo = root / "repo";
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);

    for (int i = 0; i < 3000; ++i)
        (void)kit::fs::write_whole(repo / ("src/m" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".ts"),
                                   "export const a = 1;\nexport const b = 2;\nexport const c = 3;\n");
    git(repo, {"init", "-q"});
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "start"});
    // Two of the three committed lines change, so each file gives two removed and two added lines:
    // 3,000 x 4 = 12,000.
    for (int i = 0; i < 3000; ++i)
        (void)kit::fs::write_whole(repo / ("src/m" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".ts"),
                                   "export const a = 10;\nexport const b = 20;\nexport const c = 3;\n");
    // Written after the commit and never added, so git sees these as untracked.
    for (int i = 0; i < 250; ++i)
        (void)kit::fs::write_whole(repo / "new" / ("n" + std::to_string(i) + ".txt"), "one\ntwo\n");

    desk::Desk d;
    d.first_frame_done = true;
    runner::Thread t;
    t.kind = runner::Kind::code;
    t.title = "Big change";
    t.session = "1765000000-1";
    t.folder = repo;
    t.loaded = true;
    t.side_pane = 0;
    d.sessions.push_back(std::move(t));
    d.go(desk::kind::SESSION, 0);

    ui::Harness h({1400, 900});
    desk::glass::install_fonts(h.ui().fonts());
    auto frame = [&](ui::Ui& ui) { d.ui(ui); };

    const auto wall = std::chrono::steady_clock::now();
    h.frame(frame);  // starts the scan
    // Blocks until the scan has delivered a result, for five minutes at most. The clock started
    // before the frame above, so that frame's time counts in `scan` too.
    d.code_pane.done->wait_for(std::chrono::minutes(5), [](const auto& v) { return !v.empty(); });
    const double scan = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    for (int i = 0; i < 30; ++i) h.frame(frame);
    const auto& diff = d.diff->second;
    std::printf("scan %.0f ms (off the frame): %zu rows, %zu diff lines\n", scan, diff.ok() ? diff->rows.size() : 0,
                diff.ok() ? diff->lines.size() : 0);

    d.code_pane.diff_scroll = 30000;  // deep in the diff
    auto [cm, cw] = frames(h, d, 300);
    std::printf("changes frames (300): median %.3f ms, worst %.3f ms CPU%s\n", cm, cw,
                h.recorder().find_text("3200 files changed") ? "" : " (the pane did not paint!)");

    // Shared with the desk below; this handle is still needed for the size printed at the end.
    auto buffer = std::make_shared<desk::system::Terminal>();
    std::string line = "$ npm run build\n";
    while (buffer->text.size() < desk::system::TERMINAL_KEEP) buffer->text += line + "compiled module " + std::to_string(buffer->text.size()) + " in 12 ms\n";
    d.terminals[repo] = buffer;
    // `t` was moved from, so the switch from pane 0 goes through the stored session.
    d.sessions[0].side_pane = 1;
    // Untimed frames, which keep the cost of switching panes out of the figures.
    for (int i = 0; i < 30; ++i) h.frame(frame);
    auto [tm, tw] = frames(h, d, 300);
    std::printf("terminal frames (300, %zu KB of output): median %.3f ms, worst %.3f ms CPU\n",
                buffer->text.size() / 1024, tm, tw);

    // With an error code, a failed removal doesn't throw.
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
