// Times session search over 2,000 session files (200 MB in all) and loading one 50 MB session file.
// Usage: bench_store_bench [folder]   (default: a fresh folder under the system temp folder, removed after)
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "kit/json.hpp"
#include "store/home.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor time of the whole process (all threads), which a machine busy with other work does not
// inflate the way it does the wall-clock time.
double cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Words for generated prose; a few carry accents so the search meets multi-byte text.
const char* kWords[] = {"the",   "parser", "returns",  "an",     "error", "when",  "input",   "is",
                        "empty", "café",   "build",    "failed", "with",  "exit",  "code",    "function",
                        "déjà",  "vu",     "refactor", "tests",  "cache", "layer", "request", "timeout",
                        "Über",  "module", "session",  "line",   "value", "λ"};

std::string prose(std::mt19937& rng, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        s += rng() % 12 == 0 ? "\n" : " ";
    }
    return s;
}

// One line of a realistic conversation: user text, assistant text with a tool call, or a tool result.
std::string line(std::mt19937& rng, std::size_t i, std::size_t bytes) {
    kit::json m;
    switch (i % 3) {
        case 0:
            m = {{"role", "user"}, {"content", prose(rng, bytes)}};
            break;
        case 1:
            m = {{"role", "assistant"},
                 {"content", kit::json::array({{{"type", "text"}, {"text", prose(rng, bytes / 2)}},
                                               {{"type", "tool_use"},
                                                {"id", "t" + std::to_string(i)},
                                                {"name", "bash"},
                                                {"input", {{"command", "make test"}}}}})}};
            break;
        default:
            m = {{"role", "user"},
                 {"content", kit::json::array({{{"type", "tool_result"},
                                                {"tool_use_id", "t" + std::to_string(i)},
                                                {"content", prose(rng, bytes) + "\x1b[0m"}}})}};
    }
    return kit::dump(m) + "\n";
}

std::size_t write_session(const store::Home& home, const std::string& id, std::mt19937& rng,
                          std::size_t total, std::size_t per_line) {
    std::string data;
    for (std::size_t i = 0; data.size() < total; ++i) data += line(rng, i, per_line);
    std::FILE* f = std::fopen(home.session_path(id)->c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return data.size();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir = argc > 1 ? fs::path(argv[1])
                            : fs::temp_directory_path() / ("pellary-bench-" + std::to_string(::getpid()));
    store::Home home = store::Home::at(dir);
    std::mt19937 rng(7);

    std::printf("generating sessions in %s ...\n", dir.c_str());
    std::size_t total = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string id = std::to_string(1700000000 + i * 60) + "-" + std::to_string(1000 + i % 9000);
        total += write_session(home, id, rng, 100 * 1000, 1500);
    }
    // The only hit is in the oldest session, so the search reads every file.
    if (!home.append("1600000000-0000",
                     {{"role", "user"}, {"content", "where is the Kumquat configuration?"}})) {
        std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
        return 1;
    }
    std::printf("%d session files, %.1f MB\n", 2000, total / 1e6);

    auto t = Clock::now();
    double cpu = cpu_now();
    auto hits = home.search("kumquat", 20);
    std::printf("search, one hit in the oldest of all files: %.3f s, %.3f s processor (%zu line)\n", since(t),
                cpu_now() - cpu, hits.size());

    t = Clock::now();
    cpu = cpu_now();
    hits = home.search("\xc3\xa9rror", 20);  // "rror" is on nearly every line: every line is a candidate
    std::printf("search, worst case (every line a candidate, no hit): %.3f s, %.3f s processor (%zu lines)\n",
                since(t), cpu_now() - cpu, hits.size());

    t = Clock::now();
    cpu = cpu_now();
    hits = home.search("parser returns", 20);
    std::printf("search, common phrase, limit 20: %.3f s, %.3f s processor (%zu lines)\n", since(t),
                cpu_now() - cpu, hits.size());

    std::size_t big = write_session(home, "1900000000-0000", rng, 50 * 1000 * 1000, 4000);
    t = Clock::now();
    auto loaded = home.load("1900000000-0000");
    std::printf("load of one %.1f MB session: %.3f s (%zu messages)\n", big / 1e6, since(t),
                loaded.ok() ? loaded->size() : 0);

    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
