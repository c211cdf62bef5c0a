// bench_access: a 50 MB answer in the real window, stored and then streamed, first with no screen
// reader and then with one (an AT-SPI client in a process of its own walking the whole tree and
// reading every text four times a second). Prints, per stretch, the interface thread's processor time
// per frame (frame, access layer and the client's requests together) and the wall time between frames.
//
// Usage: bench_access [megabytes] [seconds per stretch]
#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "measure.hpp"
#include "platform/spawn.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace {

// ---- the reader ------------------------------------------------------------------------------

int walk(AtspiAccessible* a, int depth) {
    if (!a || depth > 8) return 0;
    int n = 1;
    atspi_accessible_get_role(a, nullptr);
    g_free(atspi_accessible_get_name(a, nullptr));
    if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
        g_free(atspi_text_get_text(t, 0, -1, nullptr));
        g_object_unref(t);
    }
    const int count = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
        n += walk(c, depth + 1);
        if (c) g_object_unref(c);
    }
    return n;
}

// Walks the application's tree four times a second until stopped; says "ready" after the first walk.
int reader_main(pid_t app_pid) {
    if (atspi_init() != 0) return 1;
    bool told = false;
    for (;;) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (atspi_accessible_get_process_id(app, nullptr) == guint(app_pid)) {
                atspi_accessible_clear_cache(app);
                const int n = walk(app, 0);
                if (!told && n > 20) {
                    std::printf("ready %d\n", n);
                    std::fflush(stdout);
                    told = true;
                }
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        usleep(250000);
    }
}

// ---- the window --------------------------------------------------------------------------------

// Paragraphs with some markdown, `bytes` in all.
// What `fd` gives until its first line feed (kept) or the end, within `limit_ms`; `between` runs before
// each wait of up to `wait_ms` for more.
template <class F>
std::string first_line(int fd, double limit_ms, int wait_ms, F&& between) {
    std::string text;
    for (double until = bench::wall_ms() + limit_ms; text.find('\n') == std::string::npos && bench::wall_ms() < until;) {
        between();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    return text;
}

struct Stretch {
    double cpu_median = 0, cpu_worst = 0, gap_median = 0, gap_worst = 0;
    size_t frames = 0;
};

Stretch summarise(std::vector<double> cpu, std::vector<double> gaps) {
    Stretch s;
    s.frames = cpu.size();
    std::sort(cpu.begin(), cpu.end());
    std::sort(gaps.begin(), gaps.end());
    if (!cpu.empty()) s.cpu_median = cpu[cpu.size() / 2], s.cpu_worst = cpu.back();
    if (!gaps.empty()) s.gap_median = gaps[gaps.size() / 2], s.gap_worst = gaps.back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--reader") return reader_main(pid_t(std::atoi(argv[2])));
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 50;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6;

    // A session bus of its own, which starts the accessibility bus when the window asks for it.
    char scratch[] = "/tmp/pellary-bench-access-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const std::filesystem::path root = scratch;
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("NO_AT_BRIDGE");
    unsetenv("AT_SPI_BUS_ADDRESS");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    auto bus = platform::spawn_program({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, fds[1]);
    close(fds[1]);
    if (!bus) {
        std::fprintf(stderr, "dbus-daemon: %s\n", bus.error().c_str());
        return 1;
    }
    pid_t bus_pid = *bus;
    std::string address = first_line(fds[0], 30000, 100, [] {});
    close(fds[0]);
    if (address.find('\n') == std::string::npos) return 1;
    address.resize(address.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    platform::XServer x;
    if (auto failed = bench::start_display(x)) {
        std::fprintf(stderr, "%s\n", failed->c_str());
        return 1;
    }
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->sky = false;
    runner::Thread t;
    t.title = "A long answer";
    t.loaded = true;
    t.entries.emplace_back(transcript::Entry::User{"Write it all down."});
    t.entries.emplace_back(transcript::Entry::Assistant{bench::answer_paragraphs(megabytes << 20, 7), ""});
    d->chats.push_back(std::move(t));
    d->go(desk::kind::CHAT, 0);
    std::printf("a %zu MB answer, %.0f s stretches\n", megabytes, seconds);

    bool streaming = false;
    std::vector<double> cpu, gaps;
    double last_cpu = -1, last_wall = -1;
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1280, 800};
    auto window = platform::Window::open(o, [&](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            // From one frame's start to the next: the frame, the access layer and whatever the
            // reader asked for in between.
            const double now_cpu = bench::thread_cpu_ms(), now_wall = bench::wall_ms();
            if (last_cpu >= 0) cpu.push_back(now_cpu - last_cpu), gaps.push_back(now_wall - last_wall);
            last_cpu = now_cpu, last_wall = now_wall;
            if (streaming) {
                auto& text = d->chats[0].entries.back().get<transcript::Entry::Assistant>()->text;
                text += "more words of the streamed answer ";
                if (text.size() % 5 == 0) text += "\n";
            }
            d->ui(ui);
            ui.request_repaint();
        };
        return hooks;
    });
    if (!window.ok()) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        return 1;
    }
    auto stretch = [&](const char* what, bool stream) {
        streaming = stream;
        bench::run_loop_for(1);  // settle
        cpu.clear(), gaps.clear();
        last_cpu = -1;
        bench::run_loop_for(seconds);
        const Stretch s = summarise(cpu, gaps);
        std::printf("  %-34s %4zu frames; processor per frame median %6.2f ms, worst %7.2f ms; between frames "
                    "median %6.2f ms, worst %7.2f ms\n",
                    what, s.frames, s.cpu_median, s.cpu_worst, s.gap_median, s.gap_worst);
    };
    bench::run_loop_for(seconds);  // the first layout of the long answer
    stretch("stored, no reader", false);
    stretch("streamed, no reader", true);

    // The reader, in a process of its own.
    int rfds[2];
    if (pipe2(rfds, O_CLOEXEC) != 0) return 1;
    auto reader = platform::spawn_program({"/proc/self/exe", "--reader", std::to_string(getpid())}, rfds[1]);
    close(rfds[1]);
    if (!reader) return 1;
    pid_t reader_pid = *reader;
    // The window answers the reader meanwhile.
    std::string said = first_line(rfds[0], 60000, 0, [] { bench::run_loop_for(0.05); });
    close(rfds[0]);
    std::printf("reader: %s", said.empty() ? "never walked the tree\n" : said.c_str());
    stretch("stored, a reader walking the tree", false);
    stretch("streamed, a reader walking the tree", true);
    platform::stop_program(reader_pid);
    window->reset();
    platform::stop_program(bus_pid);
    std::filesystem::remove_all(root);
    return 0;
}
