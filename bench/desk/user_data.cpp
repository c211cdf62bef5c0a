// bench_user_data: the interface thread's share of work that grows with the user's own data.
//  - "Delete all chats and sessions" with 100,000 threads, each with a session file (or the count given
//    as the first argument): the frame that deletes, and how long the files take to go.
//  - 20,000 skills (or the second argument): the context popup's breakdown and the Plugins page, frame
//    by frame.
//  - The first send into a thread whose saved session is 100 MB (or the third argument, in MB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/settings/settings.hpp"
#include "kit/fs.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;

double cpu_of(const std::function<void()>& f) {
    const double c = bench::thread_cpu_ms();
    f();
    return bench::thread_cpu_ms() - c;
}

struct Figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double worst() { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// Fixture files, written plainly: the safe writer's flush to disk would make the set-up the benchmark.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string id_of(std::size_t i) {
    return "1765" + std::to_string(1000000 + i) + "-" + std::to_string(1000 + i % 9000);
}

void delete_all(const fs::path& home, std::size_t n) {
    fs::create_directories(home / "sessions");
    desk::Desk d;
    for (std::size_t i = 0; i < n; ++i) {
        runner::Thread t;
        t.session = id_of(i);
        t.title = "Thread " + std::to_string(i);
        put(home / "sessions" / (*t.session + ".jsonl"), "{\"role\":\"user\",\"content\":\"hello\"}\n");
        (i % 10 == 3 ? d.sessions : d.chats).push_back(std::move(t));
    }
    d.save_index();
    d.index_writer.wait(600);
    const double t0 = bench::wall_ms();
    const double cpu = cpu_of([&] { desk::settings::delete_all(d); });
    const double frame = bench::wall_ms() - t0;
    d.index_writer.wait(600);
    const auto left = [&] {
        std::size_t files = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
            files += it->path().extension() == ".jsonl";
        return files;
    };
    while (left() != 0 && bench::wall_ms() - t0 < 600000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("delete all, %zu threads: interface thread %.1f ms (%.1f ms CPU); every file gone after %.0f ms\n", n,
                frame, cpu, bench::wall_ms() - t0);
}

void skills(const fs::path& home, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        put(home / "skills" / ("skill-" + std::to_string(i)) / "SKILL.md",
            "---\nname: skill-" + std::to_string(i) + "\ndescription: Does thing number " + std::to_string(i) +
                " well\n---\nbody\n");
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    Figures context;
    for (int i = 0; i < 10; ++i) {
        h.frame([&](ui::Ui& ui) {
            d.now = ui.time();
            context.add(cpu_of([&] { (void)d.context_parts(); }));
        });
    }
    // The page's rows once the list has been read (on its own thread).
    (void)d.skills_cached();
    d.plugins.skills.settle(600);
    Figures page;
    auto draw = [&](ui::Ui& ui) {
        d.now = ui.time();
        auto p = ui.painter();
        page.add(cpu_of([&] { d.plugins_page(ui, p, ui::Rect({0, 0}, {1280, 800}), 1); }));
    };
    for (int i = 0; i < 20; ++i) h.frame(draw);
    std::printf("%zu skills: context breakdown per frame median %.2f ms, worst %.1f ms; Plugins page per frame "
                "median %.2f ms, worst %.1f ms (CPU of the interface thread, 10 and 20 frames)\n",
                n, context.median(), context.worst(), page.median(), page.worst());
}

void first_send(const fs::path& home, std::size_t mb) {
    fs::create_directories(home / "sessions");
    const std::string id = "1765000000-abcd";
    {
        std::string text;
        const std::string line = "{\"role\":\"user\",\"content\":\"" + std::string(1000, 'x') + "\"}\n";
        while (text.size() < mb * 1000 * 1000) text += line;
        put(home / "sessions" / (id + ".jsonl"), text);
    }
    runner::Thread t;
    t.session = id;
    t.folder = home / "chats";
    t.loaded = true;
    const double t0 = bench::wall_ms();
    const double cpu = cpu_of([&] { t.send("hello", {}, 5, "high", 1, 0); });
    std::printf("first send into a %zu MB session: interface thread %.1f ms (%.1f ms CPU); busy %s\n", mb,
                bench::wall_ms() - t0, cpu, t.busy ? "at once" : "no");
    if (t.worker) t.stop();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t threads = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const std::size_t skill_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    const std::size_t mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char scratch[] = "/tmp/pellary-bench-user-data-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const fs::path root = scratch;
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    // No model is reachable: the send's turn fails on the worker, after the figure is taken.
    setenv("ANTHROPIC_API_KEY", "bench", 1);
    setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9", 1);
    delete_all(root / "home", threads);
    skills(root / "home", skill_count);
    first_send(root / "home", mb);
    fs::remove_all(root);
    return 0;
}
