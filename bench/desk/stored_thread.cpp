// bench_stored_thread: the real program on a private Xvfb opens a stored chat thread at start
// (PELLARY_START=chat) and sits on it, idle, for the 13 s of its timing lines (PELLARY_PERF); then it is
// sent SIGTERM and the time until it has ended is taken. The thread is one of:
//   user   — the user's message is a pasted log of MB megabytes (short lines), the answer one line;
//   line   — the user's message is one line of MB megabytes of words;
//   answer — a one-line question and a stored answer of MB megabytes of paragraphs;
//   kept   — as answer, but kept from a reply that broke off (its mark in the session, the notice under it);
//   kept-line — a reply kept so that is one line of MB megabytes;
//   fence  — a question and an answer ending in a fenced block of LINES lines (no closing fence);
//   rtl-line, rtl-answer — as line and answer, in Hebrew (right to left) with Latin words inside;
//   user-zh, user-ar, user-emoji, user-latin — the user's message a log of short lines in that script.
// It prints the frame's own work (median, worst, how many over 50 ms) and the time SIGTERM took.
//   bench_stored_thread [user|line|answer|kept|kept-line|fence|rtl-line|rtl-answer|user-SCRIPT] [MB or LINES]
//                       [path/to/pellary_desktop]
// PELLARY_BENCH_SNAP=DIR keeps the program's screenshots there.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "measure.hpp"
#include "scripts.hpp"
#include "platform/xvfb.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string pasted_log(size_t bytes) {
    std::string s;
    s.reserve(bytes + 64);
    for (int i = 0; s.size() < bytes; ++i)
        s += "2026-12-18 06:18:" + std::to_string(i % 60) + " INFO worker[" + std::to_string(i) +
             "] served /api/items in 12 ms\n";
    return s + "the last line of the log";
}

std::string one_line(size_t bytes) {
    std::string s;
    s.reserve(bytes + 64);
    while (s.size() < bytes) s += "stacktrace frame at module.function(file.cc:123) ";
    return s + "the end of the line";
}

std::string rtl_line(size_t bytes) {
    std::string s;
    s.reserve(bytes + 64);
    while (s.size() < bytes) s += "\u05D4\u05E4\u05E8\u05D9\u05D8 \u05D1-module.function \u05E0\u05DB\u05E9\u05DC (123) ";
    return s + "\u05E1\u05D5\u05E3";
}

std::string rtl_paragraphs(size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    for (size_t i = 0; out.size() < bytes; ++i) {
        if (i % 40 == 0) out += "## \u05D7\u05DC\u05E7 " + std::to_string(i / 40) + "\n";
        out += "\u05E4\u05E1\u05E7\u05D4 " + std::to_string(i) +
               " \u05DE\u05E1\u05D1\u05D9\u05E8\u05D4 \u05D0\u05EA **\u05D4\u05DE\u05E4\u05E2\u05E0\u05D7** "
               "\u05D5\u05DC\u05DE\u05D4 \u05D4\u05DC\u05D5\u05DC\u05D0\u05D4 \u05D1-`parse()` "
               "\u05D1\u05D5\u05D3\u05E7\u05EA \u05D0\u05EA \u05D4\u05E1\u05D5\u05E3 \u05DC\u05E4\u05E0\u05D9 "
               "\u05E9\u05D4\u05D9\u05D0 \u05DE\u05D3\u05DC\u05D2\u05EA.\n";
    }
    return out + "\u05D4\u05E4\u05E1\u05E7\u05D4 \u05D4\u05D0\u05D7\u05E8\u05D5\u05E0\u05D4.";
}

std::string fence(size_t lines) {
    std::string out = "Here is the whole listing:\n\n```\n";
    for (size_t i = 0; i < lines; ++i) out += "listing_line_" + std::to_string(i) + "();\n";
    return out;
}

// The stored messages a line each, as a session file holds them.
std::string session(const std::string& question, const std::string& answer, bool kept) {
    using kit::json;
    const json user = {{"role", "user"}, {"content", question}};
    json assistant = {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", answer}}})}};
    if (kept) assistant["broken_off"] = "stream: transfer closed with 100 bytes remaining to read";
    return user.dump() + "\n" + assistant.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "user";
    const double amount = argc > 2 ? std::atof(argv[2]) : (kind == "fence" ? 100000 : 10);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program = argc > 3 ? fs::path(argv[3]) : self.parent_path() / "pellary_desktop";
    if (!fs::exists(program)) {
        std::fprintf(stderr, "no program at %s (build pellary_desktop)\n", program.c_str());
        return 1;
    }
    const size_t bytes = size_t(amount * 1024 * 1024);
    std::string question = "Look at this.", answer = "Noted.";
    if (kind == "user") question = pasted_log(bytes);
    else if (kind == "line") question = one_line(bytes);
    else if (kind == "answer" || kind == "kept") answer = bench::answer_paragraphs(bytes) + "The last paragraph of the answer.";
    else if (kind == "kept-line") answer = one_line(bytes);
    else if (kind == "fence") answer = fence(size_t(amount));
    else if (kind == "rtl-line") question = rtl_line(bytes);
    else if (kind == "rtl-answer") answer = rtl_paragraphs(bytes);
    else if (kind.starts_with("user-")) question = bench::script_log(bench::script_named(kind.substr(5)), bytes);
    else {
        std::fprintf(stderr, "unknown case %s\n", kind.c_str());
        return 1;
    }

    const fs::path tmp = fs::temp_directory_path() / ("bench_stored_thread." + std::to_string(::getpid()));
    const fs::path home = tmp / "home/.pellary", perf = tmp / "perf.txt";
    fs::create_directories(home / "sessions");
    (void)kit::fs::write_whole(home / "settings.json", R"({"model":8})");
    (void)kit::fs::write_whole(home / "desk.json", R"([{"cwd":"/tmp","id":"1765000000-1","kind":"chat",)"
                                                   R"("parent":null,"remote":false,"starred":false,"title":"Stored"}])");
    (void)kit::fs::write_whole(home / "sessions/1765000000-1.jsonl", session(question, answer, kind.starts_with("kept")));
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::unsetenv("PELLARY_HOME");
    ::setenv("XDG_CONFIG_HOME", (tmp / "home/.config").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PELLARY_START", "chat", 1);
    ::setenv("PELLARY_PERF", perf.c_str(), 1);
    ::setenv("ANTHROPIC_API_KEY", "bench-key", 1);
    if (const char* snaps = std::getenv("PELLARY_BENCH_SNAP")) {
        fs::create_directories(snaps);
        ::setenv("PELLARY_SNAP", snaps, 1);
    } else {
        ::unsetenv("PELLARY_SNAP");
    }

    platform::XServer x;
    if (auto st = x.start(1600, 1000); !st.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", st.error().c_str());
        return 1;
    }
    pid_t pid = 0;
    std::vector<char*> args{const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    // The timing lines end 13 s after the window opened: from the first line on, the program's clock
    // is followed on this one (a slow frame may be the last before the 13 s).
    auto first_time = [&]() -> double {
        const std::string text = kit::fs::read_or_empty(perf);
        return text.empty() ? -1 : std::atof(text.c_str());
    };
    double ends_at = -1;
    int status = 0;
    bool ended = false;
    for (const double until = now_s() + 180; now_s() < until && (ends_at < 0 || now_s() < ends_at);) {
        if (ends_at < 0)
            if (const double t = first_time(); t >= 0) ends_at = now_s() + 13.2 - t;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    double term_s = -1;
    if (!ended) {
        const double sent = now_s();
        ::kill(pid, SIGTERM);
        while (now_s() < sent + 10) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                term_s = now_s() - sent;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }

    // "seconds interval_ms frame_cpu_ms cycle_cpu_ms" a line.
    std::vector<double> own, cycle;
    std::vector<std::pair<double, double>> worst;  // own work, when
    double early = 0;  // the worst own work before 1 s
    const std::string text = kit::fs::read_or_empty(perf);
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        double t = 0, ms = 0, cpu = 0, all = 0;
        if (std::sscanf(text.c_str() + at, "%lf %lf %lf %lf", &t, &ms, &cpu, &all) == 4) {
            ++lines;
            // From 1 s on: the workspace's first frames are start-up's, measured apart by bench_startup.
            if (t >= 1.0) own.push_back(cpu), cycle.push_back(all), worst.emplace_back(cpu, t);
            else early = std::max(early, cpu);
            if (const char* list = std::getenv("BENCH_FRAMES"); list && cpu > std::atof(list))
                std::printf("  %.3f s: interval %.1f ms, own %.1f ms, since the last %.1f ms\n", t, ms, cpu, all);
        }
        at = nl + 1;
    }
    fs::remove_all(tmp);
    std::printf("%s, %s %s: %zu timing lines\n", kind.c_str(), argc > 2 ? argv[2] : "default",
                kind == "fence" ? "lines" : "MB", lines);
    for (auto* v : {&own, &cycle}) {
        if (v->empty()) continue;
        std::sort(v->begin(), v->end());
        const auto over = std::count_if(v->begin(), v->end(), [](double d) { return d > 50; });
        std::printf("%s from 1 s on: median %.2f ms, worst %.1f ms, over 50 ms: %zd\n",
                    v == &own ? "frame's own work" : "interface thread since the last frame", (*v)[v->size() / 2],
                    v->back(), over);
    }
    std::sort(worst.begin(), worst.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::printf("before 1 s: worst own work %.1f ms\n", early);
    std::printf("longest own work:");
    for (size_t i = 0; i < std::min<size_t>(5, worst.size()); ++i)
        std::printf(" %.1f ms at %.2f s", worst[i].first, worst[i].second);
    std::printf("\n");
    if (term_s >= 0)
        std::printf("ended %.3f s after SIGTERM\n", term_s);
    else
        std::printf("%s\n", ended ? "ended before SIGTERM" : "did NOT end within 10 s of SIGTERM (killed)");
    return 0;
}
