// bench_composer_paste: the chat composer's text field in a real window on a private X server, focused and
// given a 10 MB paste from another program's clipboard (a process of its own, as a browser or an editor
// would own it). Prints the interface thread's processor time of the frames from Ctrl+V until the text has
// landed and is shown whole (the worst one, and what the main loop spent between frames meanwhile), the wall
// time until then,
// and the median and worst of idle frames and of frames that each type one character at the end. Two
// pastes: 10 MB of log lines, and one 10 MB line. Then, over the whole draft: Ctrl+A (the selection
// becomes the primary selection, which another program then asks for: the bytes it got and when), a key
// typed over it, the undo of that (the draft must come back exact), a paste undone, and eight rounds of
// paste, Ctrl+A, Delete with the process's resident memory after each.
//   bench_composer_paste [megabytes, default 10] [rtl: a third paste, of Hebrew lines | scripts [NAME]: instead,
//   Chinese lines from a 3,000-character vocabulary, lines cycling through all 20,992 ideographs, Arabic lines
//   and emoji lines (those whose name holds NAME)]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "kit/utf8.hpp"
#include "ui/editor.hpp"

namespace {

const ui::Rect kField = ui::Rect::from_xywh(200, 600, 720, 90);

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

// Another program asking for the primary selection (or the clipboard): prints how many bytes it got.
int ask_main(const char* which) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    const bool primary = std::string(which) == "primary";
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD));
    std::printf("%zu\n", t ? std::strlen(t) : size_t(0));
    std::fflush(stdout);
    g_free(t);
    return 0;
}

double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Lines of `bytes` in one script: `chars` gives the k-th character of the text, a line feed every `line`.
template <class F>
std::string script_lines(size_t bytes, size_t line, F&& chars) {
    std::string out;
    out.reserve(bytes + 64);
    for (size_t k = 0; out.size() < bytes; ++k) {
        kit::utf8::append(out, chars(k));
        if (k % line == line - 1) out += '\n';
    }
    return out;
}

struct Figures {
    double median, worst;
    long over;  // frames over 50 ms
};

Figures summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const long over = std::count_if(ms.begin(), ms.end(), [](double m) { return m > 50; });
    return ms.empty() ? Figures{0, 0, 0} : Figures{ms[ms.size() / 2], ms.back(), over};
}

void run(const char* name, const std::string& pasted, const std::filesystem::path& scratch, bool rounds) {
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
    std::vector<double> began;   // and when each began (the monotonic clock, ms)
    double between = 0, last_end = -1;  // the main loop's share: from one frame's end to the next one's start
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1200, 800};
    auto window = platform::Window::open(o, [&](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            const double start = bench::thread_cpu_ms();
            began.push_back(bench::wall_ms());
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
    auto settle = [&] { bench::loop_until([&] { return w.ui().input().empty(); }, 30); };
    auto pause = [&](double s) {
        const double until = bench::wall_ms() + s * 1000;
        bench::loop_until([&] { return bench::wall_ms() > until; }, s + 1);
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
    const double t0 = bench::wall_ms();
    push(ui::event::KeyChanged{ui::Key::V, true, false, ui::Mods::Ctrl()});
    push(ui::event::KeyChanged{ui::Key::V, false, false, ui::Mods::Ctrl()});
    const bool landed = bench::loop_until([&] { return text.size() > before; }, 120);
    const double waited = bench::wall_ms() - t0;
    // The editor cuts a long paste a slice a frame: until it shows all of it.
    bench::loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    const double whole = bench::wall_ms() - t0;
    pause(0.1);
    const size_t frames_until = frames.size();
    if (const char* list = std::getenv("BENCH_FRAMES"))
        for (size_t k = 0; k < frames.size(); ++k)
            if (frames[k] > std::atof(list))
                std::printf("  paste frame %zu: %.1f ms, began at %.3f s\n", k, frames[k],
                            began[began.size() - frames.size() + k] / 1000);
    const Figures paste = summary(frames);
    const double loop = between;

    auto timed = [&](int n, bool typing) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            if (typing) push(ui::event::Text{"x"});
            const size_t at = frames.size();
            bench::loop_until([&] { return frames.size() > at && w.ui().input().empty(); }, 30);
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
    bench::loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    // A new width (the window resized): the frame that sees it, and every frame until the rows are whole.
    frames.clear();
    field.max.x -= 37;
    w.request_frame();
    bench::loop_until([&] { return !frames.empty(); }, 30);
    bench::loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
    const Figures rewrap = summary(frames);
    const size_t rewrap_frames = frames.size();
    std::printf("%s: typed at the start median %.3f ms, worst %.3f ms; a new width: first frame %.1f ms, "
                "worst frame %.1f ms, %zu frames until whole (%ld over 50 ms)\n",
                name, typed_start.median, typed_start.worst, frames.front(), rewrap.worst, rewrap_frames, rewrap.over);
    std::printf("%s (%s, %zu bytes kept of %zu pasted): paste landed after %.0f ms, shown whole after %.0f ms "
                "(%zu frames, %ld over 50 ms), worst frame %.1f ms, "
                "main loop between frames at most %.1f ms; idle frames median %.3f ms, worst %.3f ms; "
                "a typed character median %.3f ms, worst %.3f ms\n",
                name, landed ? "landed" : "NOT LANDED", text.size() - before - 30, pasted.size(), waited, whole, frames_until,
                paste.over, paste.worst,
                loop, idle.median, idle.worst, typed.median, typed.worst);
    std::fflush(stdout);

    // The whole draft selected, then typed over, then that undone; a paste undone.
    auto keys = [&](ui::Key key, ui::Mods mods) {
        frames.clear();
        push(ui::event::KeyChanged{key, true, false, mods});
        push(ui::event::KeyChanged{key, false, false, mods});
        settle();
        bench::loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
        pause(0.1);
        return summary(frames);
    };
    const std::string draft = text;
    const double select_all = keys(ui::Key::A, ui::Mods::Ctrl()).worst;
    // Another program asks for the primary selection a moment later, while the window runs on.
    size_t asked = 0;
    double asked_ms = 0;
    if (int afds[2]; pipe2(afds, O_CLOEXEC) == 0) {
        auto asker = platform::spawn_program({"/proc/self/exe", "--ask", "primary"}, afds[1]);
        close(afds[1]);
        const double a0 = bench::wall_ms();
        frames.clear();
        bench::loop_until([&] {
            pollfd pfd{afds[0], POLLIN, 0};
            return poll(&pfd, 1, 0) > 0;
        }, 60);
        asked_ms = bench::wall_ms() - a0;
        char got[32] = {};
        if (read(afds[0], got, sizeof got - 1) > 0) asked = size_t(std::atoll(got));
        close(afds[0]);
        if (asker) platform::stop_program(*asker);
    }
    const double asked_worst = summary(frames).worst;
    frames.clear();
    push(ui::event::Text{"x"});
    bench::loop_until([&] { return text == "x"; }, 30);
    settle();
    pause(0.1);
    const double typed_over = summary(frames).worst;
    const Figures undo_typed = keys(ui::Key::Z, ui::Mods::Ctrl());
    const bool exact = text == draft;
    // Cleared, pasted again, and the paste undone.
    keys(ui::Key::A, ui::Mods::Ctrl());
    keys(ui::Key::Delete, {});
    auto paste_again = [&] {
        const size_t was = text.size();
        push(ui::event::KeyChanged{ui::Key::V, true, false, ui::Mods::Ctrl()});
        push(ui::event::KeyChanged{ui::Key::V, false, false, ui::Mods::Ctrl()});
        bench::loop_until([&] { return text.size() > was; }, 120);
        bench::loop_until([&] { return w.ui().temp<ui::EditorState>(id).settled(); }, 120);
        pause(0.1);
    };
    paste_again();
    const Figures undo_paste = keys(ui::Key::Z, ui::Mods::Ctrl());
    const bool undone = text.empty();
    std::printf("%s: Ctrl+A worst frame %.1f ms; another program asked for the primary selection: %zu of %zu "
                "bytes after %.0f ms (worst frame meanwhile %.1f ms); a key over the selection worst frame "
                "%.1f ms; its undo worst frame %.1f ms, %ld over 50 ms (%s); a paste undone worst frame %.1f ms, %ld over 50 ms (%s)\n",
                name, select_all, asked, draft.size(), asked_ms, asked_worst, typed_over, undo_typed.worst, undo_typed.over,
                exact ? "the draft back exact" : "NOT THE DRAFT", undo_paste.worst, undo_paste.over, undone ? "empty again" : "NOT EMPTY");
    std::fflush(stdout);
    if (rounds) {
        std::printf("%s: paste, Ctrl+A, Delete; resident memory before %.0f MB, after each round:", name,
                    resident_mb());
        for (int round = 0; round < 8; ++round) {
            paste_again();
            keys(ui::Key::A, ui::Mods::Ctrl());
            keys(ui::Key::Delete, {});
            std::printf(" %.0f", resident_mb());
            std::fflush(stdout);
        }
        std::printf(" MB\n");
    }
    window->reset();
    platform::stop_program(*owner);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--owner") return owner_main(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--ask") return ask_main(argv[2]);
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
    const bool scripts = argc > 2 && std::string(argv[2]) == "scripts";
    if (!scripts) {
        run("log lines", lines, dir, true);
        run("one line", std::string(bytes, 'w'), dir, false);
    }
    // Right to left: rows laid out in their paragraph's direction, the caret placed from their layout.
    if (argc > 2 && std::string(argv[2]) == "rtl") {
        std::string hebrew;
        while (hebrew.size() < bytes) hebrew += "\u05E9\u05D5\u05E8\u05D4 " + std::to_string(hebrew.size() % 97) + " \u05D1\u05E2\u05D1\u05E8\u05D9\u05EA\n";
        run("Hebrew lines", hebrew, dir, true);
    }
    // Every script's pastes measure characters through their shaped advances.
    if (scripts) {
        const std::string only = argc > 3 ? argv[3] : "";
        auto run_if = [&](const std::string& name, const std::string& pasted) {
            if (name.find(only) != std::string::npos) run(name.c_str(), pasted, dir, false);
        };
        uint32_t seed = 1;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 3000; };
        run_if("Chinese lines, 3,000 characters",
            script_lines(bytes, 40, [&](size_t k) -> char32_t {
                if (k % 40 == 19) return U'\uFF0C';
                if (k % 40 == 38) return U'\u3002';
                return char32_t(0x4E00 + next() * 7);
            }));
        run_if("all 20,992 ideographs", script_lines(bytes, 60, [](size_t k) { return char32_t(0x4E00 + k % 20992); }));
        const std::u32string arabic = U"مرحبا بالعالم "
                                      U"هذا نص عربي طويل "
                                      U"للقراءة والكتابة، ";
        run_if("Arabic lines", script_lines(bytes, 70, [&](size_t k) { return arabic[k % arabic.size()]; }));
        run_if("emoji lines", script_lines(bytes, 30, [](size_t k) { return k % 3 == 2 ? U' ' : char32_t(0x1F300 + k % 0x350); }));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
