// bench_fast_answer: the real program on a private Xvfb (Mesa's software OpenGL) sends a first message to
// a model server on 127.0.0.1 that answers at once with 2.4 MB of short lines in small deltas (no pacing,
// as a fast provider or a replayed stream does). From the program's own timing lines (PELLARY_PERF, the
// first 13 s) it prints the frame intervals from the answer's arrival on (the stream stays open until
// then, so the window draws every frame): the worst, the median, how many took over 50 ms,
// when the last interval over 25 ms ended and the longest intervals. The answer is sent 3 s after
// the request (PELLARY_BENCH_ANSWER_AFTER seconds), once the window's first seconds are behind it.
//   bench_fast_answer [path/to/pellary_desktop] [answer bytes, default 2.4 MB] [delta bytes, default 64]
//                     [letters: one-letter lines instead of short notes | table: a table of 50 columns |
//                      table-scripts: 2,000 rows of Chinese, Arabic and emoji cells | table-latin: its Latin twin]
// PELLARY_BENCH_PACE_MS pauses after each delta; PELLARY_BENCH_KEEP_HOME=DIR keeps the answered home there.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/run.hpp"
#include "kit/utf8.hpp"
#include "platform/xvfb.hpp"
#include "scripts.hpp"

namespace fs = std::filesystem;

namespace {

std::string short_lines(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) s += "Line " + std::to_string(i) + ": a short note.\n";
    return s;
}

// The Anthropic event stream of one text answer cut into deltas of about `delta` bytes, and apart the
// events that end it.
std::pair<std::string, std::string> stream_of(const std::string& answer, size_t delta) {
    using kit::json;
    std::string out, end;
    auto event = [&out](const json& e) { out += "data: " + e.dump() + "\n\n"; };
    event({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
    event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (size_t at = 0, next; at < answer.size(); at = next) {
        next = std::min(answer.size(), std::max(at + 1, kit::utf8::floor_boundary(answer, at + delta)));
        event({{"type", "content_block_delta"}, {"index", 0},
               {"delta", {{"type", "text_delta"}, {"text", answer.substr(at, next - at)}}}});
    }
    std::swap(out, end);
    event({{"type", "content_block_stop"}, {"index", 0}});
    event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 3}}}});
    event({{"type", "message_stop"}});
    std::swap(out, end);
    return {out, end};
}

int free_port() {
    httplib::Server probe;
    const int port = probe.bind_to_any_port("127.0.0.1");
    probe.stop();
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program = argc > 1 ? fs::path(argv[1]) : self.parent_path() / "pellary_desktop";
    const size_t bytes = argc > 2 ? size_t(std::atof(argv[2])) : 2400 * 1024;
    const size_t delta = argc > 3 ? size_t(std::atoi(argv[3])) : 64;
    if (!fs::exists(program)) {
        std::fprintf(stderr, "no program at %s (build pellary_desktop)\n", program.c_str());
        return 1;
    }
    std::string answer;
    if (argc > 4 && std::string_view(argv[4]) == "letters") {
        for (size_t i = 0; answer.size() < bytes; ++i) answer += char('a' + i % 26), answer += '\n';
        answer += "The end of a long answer.\n";  // what the saved session is found by
    } else if (argc > 4 && std::string_view(argv[4]) == "table") {
        // 50 columns of distinct cells, as many rows as the bytes allow
        answer = "|";
        for (int j = 0; j < 50; ++j) answer += " h" + std::to_string(j) + " |";
        answer += "\n|";
        for (int j = 0; j < 50; ++j) answer += "---|";
        answer += "\n";
        for (int i = 0; answer.size() < bytes; ++i) {
            answer += "|";
            for (int j = 0; j < 50; ++j) answer += " r" + std::to_string(i) + "c" + std::to_string(j) + " |";
            answer += "\n";
        }
        answer += "\nThe end of a long table.\n";
    } else if (argc > 4 && std::string_view(argv[4]).starts_with("table-")) {
        // 2,000 rows of a cell in each script, or the same in Latin words
        const bool latin = std::string_view(argv[4]) == "table-latin";
        using bench::Script;
        const Script cols[] = {latin ? Script::Latin : Script::Chinese, latin ? Script::Latin : Script::Arabic,
                               latin ? Script::Latin : Script::Emoji};
        answer = "| # | one | two | three |\n|---|---|---|---|\n";
        for (size_t i = 0; i < 2000; ++i) {
            answer += "| " + std::to_string(i) + " |";
            for (const Script c : cols) answer += " " + bench::script_words(c, i, 3) + " |";
            answer += "\n";
        }
        answer += "\nThe end of a long table.\n";
    } else {
        answer = short_lines(bytes);
    }
    const auto [body, ending] = stream_of(answer, delta);
    const std::string last_line = answer.substr(answer.rfind('\n', answer.size() - 2) + 1, 20);

    platform::XServer x;
    if (auto st = x.start(1600, 1000); !st.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", st.error().c_str());
        return 1;
    }
    httplib::Server server;
    // The whole answer at once; the stream then stays open until the timing lines end (the turn still
    // running, so the window draws every frame).
    std::atomic<bool> timing_over{false};
    const char* after_env = std::getenv("PELLARY_BENCH_ANSWER_AFTER");
    const double answer_after = after_env ? std::atof(after_env) : 3.0;
    std::atomic<double> sent_at{0};  // seconds after the program's start
    const char* pace_env = std::getenv("PELLARY_BENCH_PACE_MS");
    const double pace_ms = pace_env ? std::atof(pace_env) : 0;
    double started_at = 0;
    server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(answer_after));
                sent_at = kit::steady_now() - started_at;
                // PELLARY_BENCH_PACE_MS: a pause after each delta, as a provider streaming at its pace
                if (pace_ms <= 0) return sink.write(body.data(), body.size());
                for (size_t at = 0; at < body.size();) {
                    const size_t end = std::min(body.size(), body.find("\n\n", at) + 2);
                    if (!sink.write(body.data() + at, end - at)) return false;
                    at = end;
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pace_ms));
                }
                return true;
            }
            while (!timing_over.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sink.write(ending.data(), ending.size());
            sink.done();
            return true;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    const fs::path tmp = fs::temp_directory_path() / ("bench_fast_answer." + std::to_string(::getpid()));
    fs::create_directories(tmp / "home/.pellary");
    (void)kit::fs::write_whole(tmp / "home/.pellary/settings.json", R"({"model":8})");
    const fs::path perf = tmp / "perf.txt", home = tmp / "home/.pellary";
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::unsetenv("PELLARY_HOME");
    ::setenv("XDG_CONFIG_HOME", (tmp / "home/.config").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PELLARY_START", "send:hello", 1);
    ::setenv("PELLARY_PERF", perf.c_str(), 1);
    // PELLARY_BENCH_SNAP=DIR keeps the program's screenshots there.
    if (const char* snaps = std::getenv("PELLARY_BENCH_SNAP")) {
        fs::create_directories(snaps);
        ::setenv("PELLARY_SNAP", snaps, 1);
    } else {
        ::unsetenv("PELLARY_SNAP");
    }
    ::setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("ANTHROPIC_AUTH_TOKEN", "bench-token", 1);
    ::unsetenv("ANTHROPIC_API_KEY");
    ::setenv("PELLARY_URL", ("http://127.0.0.1:" + std::to_string(free_port())).c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);

    // Ended once the answer is saved and the timing lines' 13 s are nearly over.
    auto answered = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(home / "sessions", ec), end; !ec && it != end; it.increment(ec))
            if (kit::fs::read_or_empty(it->path()).find(last_line) != std::string::npos) return true;
        return false;
    };
    auto timing_done = [&] {
        const std::string text = kit::fs::read_or_empty(perf);
        const size_t start = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
        return std::atof(text.c_str() + (start == std::string::npos ? 0 : start + 1)) >= 12.5;
    };
    kit::proc::Job job;
    job.argv = {program.string()};
    job.own_group = true;
    job.limit = 240;
    job.stop = [&] {
        if (timing_done()) timing_over = true;
        return timing_over && answered();
    };
    started_at = kit::steady_now();
    const kit::proc::Finished done = kit::proc::run(job);
    timing_over = true;
    server.stop();
    serving.join();
    const bool saved = answered();

    // "seconds interval_ms frame_cpu_ms cycle_cpu_ms" a line: the interval since the last frame, the
    // interface thread's processor time for the frame's own work and since the last line (which adds
    // the drawing's share on this thread and the events).
    std::vector<std::pair<double, double>> frames;
    std::vector<std::pair<double, double>> own, cycle;  // processor time, and when
    const std::string text = kit::fs::read_or_empty(perf);
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        double t = 0, ms = 0, cpu = 0, all = 0;
        const int got = std::sscanf(text.c_str() + at, "%lf %lf %lf %lf", &t, &ms, &cpu, &all);
        if (got >= 2) frames.emplace_back(t, ms);
        if (got == 4 && t >= sent_at - 0.2) {
            own.emplace_back(cpu, t), cycle.emplace_back(all, t);
            // BENCH_FRAMES=MS lists the frames whose own work took longer
            if (const char* list = std::getenv("BENCH_FRAMES"); list && cpu > std::atof(list))
                std::printf("  %.3f s: interval %.1f ms, own %.1f ms, since the last %.1f ms\n", t, ms, cpu, all);
        }
        at = nl + 1;
    }
    // PELLARY_BENCH_KEEP_HOME=DIR keeps the home (the answered thread) there, to open it again.
    if (const char* keep = std::getenv("PELLARY_BENCH_KEEP_HOME")) {
        std::error_code ec;
        fs::copy(home, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    fs::remove_all(tmp);
    if (!done.started() || frames.empty()) {
        std::fprintf(stderr, "the program did not run: %s\n", done.err.c_str());
        return 1;
    }
    // From the answer on: the program's clock starts with its window, a little after the process.
    size_t first = frames.size(), last = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].first >= sent_at - 0.2) {
            first = std::min(first, i);
            last = i;
        }
    if (first == frames.size()) first = last = 0;
    constexpr double kBusy = 25;
    for (size_t i = first; i < frames.size(); ++i)
        if (frames[i].second > kBusy) last = i;
    std::vector<double> ms;
    for (size_t i = first; i < frames.size(); ++i) ms.push_back(frames[i].second);
    std::sort(ms.begin(), ms.end());
    size_t over = 0;
    for (double v : ms) over += v > 50;
    std::printf("%zu KB answer in %zu-byte deltas, sent %.2f s after the program started, saved: %s\n",
                answer.size() / 1024, delta, sent_at.load(), saved ? "yes" : "no");
    std::printf("frames from the answer on: %zu, interval median %.1f ms, worst %.1f ms, over 50 ms: %zu\n",
                ms.size(), ms.empty() ? 0 : ms[ms.size() / 2], ms.empty() ? 0 : ms.back(), over);
    std::printf("from %.2f s of the program's clock; the last interval over %.0f ms ended at %.2f s\n",
                frames[first].first, kBusy, frames[last].first);
    // The longest intervals and when they ended.
    std::vector<std::pair<double, double>> worst(frames.begin() + std::ptrdiff_t(first), frames.end());
    std::sort(worst.begin(), worst.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::printf("longest:");
    for (size_t i = 0; i < std::min<size_t>(5, worst.size()); ++i) std::printf(" %.1f ms at %.2f s", worst[i].second, worst[i].first);
    std::printf("\n");
    // Processor time of the interface thread from the answer on: median, worst and when.
    for (auto* cpu : {&own, &cycle}) {
        if (cpu->empty()) continue;
        std::sort(cpu->begin(), cpu->end());
        size_t heavy = 0;
        for (auto& [v, t] : *cpu) heavy += v > 50;
        std::printf("%s: median %.2f ms, worst %.1f ms at %.2f s, over 50 ms: %zu\n",
                    cpu == &own ? "processor time of the frame's own work" : "processor time since the last frame",
                    (*cpu)[cpu->size() / 2].first, cpu->back().first, cpu->back().second, heavy);
    }
    return 0;
}
