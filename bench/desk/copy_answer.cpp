// bench_copy_answer: "Copy answer" under a stored 10 MB answer (or the megabytes given) in the real window
// on a private X server. Prints the interface thread's processor time of the click's frame, and what
// another program (a process of its own) got when it asked for the clipboard a second later: how many
// bytes, whether they were the answer's, and when.
//   bench_copy_answer [megabytes, default 10]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "measure.hpp"
#include "platform/spawn.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace {

// The other program: asks for the clipboard's text and writes it to a file.
int ask_main(const char* path) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::ofstream(path, std::ios::binary) << (t ? t : "");
    g_free(t);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--ask") return ask_main(argv[2]);
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 10;
    char scratch[] = "/tmp/pellary-bench-copy-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const std::filesystem::path root = scratch;
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    platform::XServer x;
    if (auto failed = bench::start_display(x)) {
        std::fprintf(stderr, "%s\n", failed->c_str());
        return 1;
    }
    const std::string answer = bench::answer_paragraphs(megabytes << 20);
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->sky = false;
    runner::Thread t;
    t.title = "A long answer";
    t.loaded = true;
    t.entries.emplace_back(transcript::Entry::User{"Write it all down."});
    t.entries.emplace_back(transcript::Entry::Assistant{answer, ""});
    d->chats.push_back(std::move(t));
    d->go(desk::kind::CHAT, 0);

    std::vector<double> cpu;
    bool find = false;
    std::optional<ui::Rect> button;
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1280, 800};
    auto window = platform::Window::open(o, [&](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            const double start = bench::thread_cpu_ms();
            d->ui(ui);
            cpu.push_back(bench::thread_cpu_ms() - start);
            if (find) {
                for (const auto& n : ui.access_nodes())
                    if (n.role == ui::Role::Button && n.label == "Copy answer") button = n.rect;
            }
        };
        return hooks;
    });
    if (!window.ok()) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        return 1;
    }
    platform::Window& w = **window;
    // Until the answer is shown at its end and the frames are quiet.
    bench::run_loop_for(4);
    // The button's place, from the access layer (on for one frame only).
    find = true;
    w.ui().set_access_output(true);
    w.request_frame();
    bench::loop_until([&] { return button.has_value(); }, 30);
    w.ui().set_access_output(false);
    find = false;
    if (!button) {
        std::fprintf(stderr, "no Copy answer button\n");
        return 1;
    }
    const ui::Vec2 at = button->center();
    w.ui().input().push(ui::event::PointerMoved{at});
    w.request_frame();
    bench::run_loop_for(0.5);
    cpu.clear();
    w.ui().input().push(ui::event::ButtonChanged{ui::Button::Primary, true, at, {}});
    w.ui().input().push(ui::event::ButtonChanged{ui::Button::Primary, false, at, {}});
    w.request_frame();
    bench::run_loop_for(1);
    const double click = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());

    // Another program asks a second after the click; the window runs on meanwhile.
    const std::filesystem::path got = root / "got.txt";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    auto asker = platform::spawn_program({"/proc/self/exe", "--ask", got.string()}, fds[1]);
    close(fds[1]);
    const double t0 = bench::wall_ms();
    cpu.clear();
    bench::loop_until([&] {
        pollfd pfd{fds[0], POLLIN, 0};
        return poll(&pfd, 1, 0) > 0;
    }, 120);
    const double took = bench::wall_ms() - t0;
    close(fds[0]);
    if (asker) platform::stop_program(*asker);
    std::ifstream in(got, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("a %zu MB answer: the click's frames worst %.1f ms; another program asked a second later and got "
                "%zu of %zu bytes (%s) after %.0f ms; the window's worst frame meanwhile %.1f ms\n",
                megabytes, click, received.size(), answer.size(), received == answer ? "the answer" : "NOT THE ANSWER",
                took, cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end()));
    window->reset();
    std::filesystem::remove_all(root);
    return 0;
}
