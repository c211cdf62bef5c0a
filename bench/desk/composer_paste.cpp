// bench_composer_paste: the chat composer's text field in a real window on a private X server, focused and
// given a 10 MB paste from another program's clipboard (a process of its own, as a browser or an editor
// would own it). Prints the interface thread's processor time of the frames from Ctrl+V until the text has
// landed and is shown whole (the worst one, and what the main loop spent between frames meanwhile), the wall
// time until then,
// and the median and worst of idle frames and of frames that each type one character at the end. Two
// pastes: 10 MB of log lines, and one 10 MB line.
//   bench_composer_paste [megabytes, default 10]
#include <fcntl.h>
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

#include "desk/chat/composer.hpp"
#include "desk/glass/glass.hpp"
#include "measure.hpp"
#include "platform/spawn.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "ui/editor.hpp"

namespace {

const ui::Rect kField = ui::Rect::from_xywh(200, 600, 720, 90);

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The other program: owns the clipboard with the file's text until it is stopped.
int owner_main(const char* path) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), int(text.size()));
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

struct Figures {
    double median, worst;
};

// Runs the main loop as the program does (sleeping until something is due) until `done` holds.
template <class F>
bool loop_until(F&& done, double seconds) {
    const double until = wall_ms() + seconds * 1000;
    while (!done()) {
        if (wall_ms() > until) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

Figures summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? Figures{0, 0} : Figures{ms[ms.size() / 2], ms.back()};
}

void run(const char* name, const std::string& pasted, const std::filesystem::path& scratch) {
    const std::filesystem::path file = scratch / "pasted.txt";
    std::ofstream(file, std::ios::binary) << pasted;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    auto owner = platform::spawn_program({"/proc/self/exe", "--owner", file.string()}, fds[1]);
    close(fds[1]);
    if (!owner) {
        std::fprintf(stderr, "owner: %s\n", owner.error().c_str());
        return;
    }
    char ready[16] = {};
    if (read(fds[0], ready, sizeof ready - 1) <= 0) return;
    close(fds[0]);

    std::string text;
    const ui::Id id = ui::id("chat_text", "bench");
    ui::Rect field = kField;
    std::vector<double> frames;  // processor time of each frame's drawing, in order
    double between = 0, last_end = -1;  // the main loop's share: from one frame's end to the next one's start
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1200, 800};
    auto window = platform::Window::open(o, [&](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            const double start = bench::thread_cpu_ms();
            if (last_end >= 0) between = std::max(between, start - last_end);
            auto p = ui.painter();
            desk::chat::text_area(ui, p, field, text, "Give Pellary a task or ask anything", id);
            ui.request_repaint();
            const double end = bench::thread_cpu_ms();
            frames.push_back(end - start);
            last_end = end;
        };
        return hooks;
    });
    if (!window.ok()) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        platform::stop_program(*owner);
        return;
    }
    platform::Window& w = **window;
    auto push = [&](ui::InputEvent e) {
        w.ui().input().push(std::move(e));
        w.request_frame();
    };
    // Until the frames have taken the queued input.
    auto settle = [&] { loop_until([&] { return w.ui().input().empty(); }, 30); };
    auto pause = [&](double s) {
        const double until = wall_ms() + s * 1000;
        loop_until([&] { return wall_ms() > until; }, s + 1);
    };
    pause(1);
    push(ui::event::PointerMoved{kField.center()});
    push(ui::event::ButtonChanged{ui::Button::Primary, true, kField.center(), {}});
    push(ui::event::ButtonChanged{ui::Button::Primary, false, kField.center(), {}});
    settle();
    pause(0.2);
    push(ui::event::Text{"draft: "});
    settle();
    pause(0.2);

    const size_t before = text.size();
    frames.clear();
    between = 0, last_end = -1;
    const double t0 = wall_ms();
    push(ui::event::KeyChanged{ui::Key::V, true, false, ui::Mods::Ctrl()});
    push(ui::event::KeyChanged{ui::Key::V, false, false, ui::Mods::Ctrl()});
    const bool landed = loop_until([&] { return text.size() > before; }, 120);
    const double waited = wall_ms() - t0;
    // The editor cuts a long paste a slice a frame: until it shows all of it.
    loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    const double whole = wall_ms() - t0;
    pause(0.1);
    const size_t frames_until = frames.size();
    const Figures paste = summary(frames);
    const double loop = between;

    auto timed = [&](int n, bool typing) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            if (typing) push(ui::event::Text{"x"});
            const size_t at = frames.size();
            loop_until([&] { return frames.size() > at && w.ui().input().empty(); }, 30);
            ms.push_back(frames.back());
        }
        return summary(std::move(ms));
    };
    const Figures idle = timed(50, false), typed = timed(30, true);
    // Typed at the start: in one long line every row after it moves.
    push(ui::event::KeyChanged{ui::Key::Home, true, false, ui::Mods::Ctrl()});
    push(ui::event::KeyChanged{ui::Key::Home, false, false, ui::Mods::Ctrl()});
    settle();
    const Figures typed_start = timed(30, true);
    loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    // A new width (the window resized): the frame that sees it, and every frame until the rows are whole.
    frames.clear();
    field.max.x -= 37;
    w.request_frame();
    loop_until([&] { return !frames.empty(); }, 30);
    loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    const Figures rewrap = summary(frames);
    const size_t rewrap_frames = frames.size();
    std::printf("%s: typed at the start median %.3f ms, worst %.3f ms; a new width: first frame %.1f ms, "
                "worst frame %.1f ms, %zu frames until whole\n",
                name, typed_start.median, typed_start.worst, frames.front(), rewrap.worst, rewrap_frames);
    std::printf("%s (%s, %zu bytes kept of %zu pasted): paste landed after %.0f ms, shown whole after %.0f ms "
                "(%zu frames), worst frame %.1f ms, "
                "main loop between frames at most %.1f ms; idle frames median %.3f ms, worst %.3f ms; "
                "a typed character median %.3f ms, worst %.3f ms\n",
                name, landed ? "landed" : "NOT LANDED", text.size() - before - 30, pasted.size(), waited, whole, frames_until,
                paste.worst,
                loop, idle.median, idle.worst, typed.median, typed.worst);
    std::fflush(stdout);
    window->reset();
    platform::stop_program(*owner);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--owner") return owner_main(argv[2]);
    const size_t bytes = size_t((argc > 1 ? std::atof(argv[1]) : 10) * 1024 * 1024);
    platform::XServer x;
    if (auto failed = bench::start_display(x)) {
        std::fprintf(stderr, "%s\n", failed->c_str());
        return 1;
    }
    char dir[] = "/tmp/pellary-bench-paste-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i)
        lines += "2024-05-0" + std::to_string(i % 9 + 1) + " worker " + std::to_string(i) + ": request served in 12 ms\n";
    run("log lines", lines, dir);
    run("one line", std::string(bytes, 'w'), dir);
    std::filesystem::remove_all(dir);
    return 0;
}
