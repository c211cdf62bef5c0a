// One frame of the application: the background, the screen switch, the drag strip and the start-up
// diagnostics.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "account/account.hpp"
#include "app/app.hpp"
#include "desk/system/keys.hpp"

namespace app {

namespace {

// The intro leads to the workspace when anything can answer: the account, ChatGPT or a provider key.
bool can_use_a_model() {
    if (account::token()) return true;
    for (std::uint8_t kind = 1; kind <= 7; ++kind)
        if (desk::system::has_key(kind)) return true;
    return false;
}

void append_line(const std::string& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// The interface thread's processor time, for the timing lines.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

bool App::skip_requested(ui::Ui& ui) {
    if (!ui.key_presses().empty()) return true;
    ui::Rect win = ui.screen_rect();
    for (auto b : {ui::Button::Primary, ui::Button::Secondary, ui::Button::Middle}) {
        if (!ui.button_pressed(b)) continue;
        auto at = ui.press_pos(b);
        if (at && at->x >= win.min.x && at->x <= win.max.x && at->y > win.min.y + TITLE_STRIP && at->y <= win.max.y)
            return true;
    }
    return false;
}

void App::frame(ui::Ui& ui) {
    const double cpu_start = perf_file ? thread_cpu_ms() : 0;
    // The sign-in screen's pictures are made just after the first frame, before the intro fades to them;
    // a start straight into the workspace makes them only if the sign-in screen is ever shown.
    if (++frames == 2 && screen == screen::INTRO && !login.textures[0]) login.load_textures(ui);
    double now = ui.time();
    ui::Rect win = ui.screen_rect();
    // The workspace covers the whole window with its own opaque background, so the window's would never
    // show there; a software renderer pays for every pixel of a layer nobody sees.
    if (screen != screen::WORKSPACE)
        ui.painter().rect_filled(win, screen == screen::PREVIEW ? 0 : CORNER_RADIUS, BACKGROUND);
    bool skip = skip_requested(ui);

    ui::Rect strip{win.min, {win.max.x - DRAG_RIGHT_MARGIN, win.min.y + TITLE_STRIP}};
    switch (screen) {
        case screen::INTRO: intro(ui, now, skip); break;
        case screen::SIGN_IN: sign_in(ui); break;
        case screen::PREVIEW:
            strip = dashboard.paint(ui, win);
            if (ui.key_pressed(ui::Key::Escape)) ui.send(ui::cmd::Fullscreen{false});
            break;
        default:
            workspace(ui);
            // The workspace may have signed out in this frame: then the sign-in screen's strip serves.
            if (screen == screen::WORKSPACE) strip = desk.drag_rect;
            break;
    }
    drag_strip(ui, strip.intersect(win));
    if (screen == screen::INTRO) ui.request_repaint();
    diagnostics(ui, now, cpu_start);
}

void App::intro(ui::Ui& ui, double now, bool skip) {
    // The animation's time starts with its first painted picture: the glow's shaders compile in the frame
    // its characters are first ready, which a software renderer can take seconds over, and that time must
    // not eat the typing and the flower. Without its characters it starts after a while all the same.
    const bool had_bloom = bloom != nullptr;
    bloom::Bloom* b = intro_bloom(ui);
    if (intro_waiting_since == 0) intro_waiting_since = now;
    const bool prepared_now = b && !had_bloom && has_gl;
    const bool can_start = (b && !prepared_now) || now - intro_waiting_since >= INTRO_WAIT_LIMIT;
    double start = intro_start != 0 ? intro_start : now;
    float elapsed = float(now - start);
    if (skip && elapsed < float(SKIP_TO)) {
        elapsed = float(SKIP_TO);
        intro_start = now - SKIP_TO;
    } else if (intro_start == 0 && can_start) {
        intro_start = now;
    }
    float fade = std::clamp(elapsed - float(SIGN_IN_FADE), 0.0f, 1.0f);
    if (fade > 0) login.paint(ui, ui.screen_rect(), false, fade);
    ui::Painter p = ui.painter();
    if (b)
        b->paint(ui, p, ui.screen_rect(), elapsed);
    else
        bloom::Bloom::paint_blank(p, ui.screen_rect(), elapsed);
    if (elapsed >= float(INTRO_END)) {
        screen = can_use_a_model() ? screen::WORKSPACE : screen::SIGN_IN;
        ui.request_repaint();  // the next screen's controls exist from its first frame, not the first input
    }
}

bloom::Bloom* App::intro_bloom(ui::Ui& ui) {
    if (bloom) return bloom.get();
    // On the GPU path a frame without characters is the fill alone; the software path paints its raster.
    if (has_gl && !bloom::Bloom::characters_ready(ui.fonts())) return nullptr;
    bloom = bloom_making.valid() ? bloom_making.get() : std::make_unique<bloom::Bloom>();
    bloom->prepare_gpu(has_gl);
    return bloom.get();
}

void App::sign_in(ui::Ui& ui) {
    const bool done = login.paint(ui, ui.screen_rect(), true, 1);
    if (!done && std::exchange(login.went_back, false)) {
        // Asked for from the workspace by a user whose keys already answer: Esc goes back unchanged.
        login.can_go_back = false;
        screen = screen::WORKSPACE;
        ui.request_repaint();
        return;
    }
    if (!done) return;
    login.can_go_back = false;
    if (auto m = login.finish()) {
        desk.model = desk.code_model = std::min(*m, MAX_MODEL);
        desk::settings::save(desk);
    }
    screen = screen::WORKSPACE;
    ui.request_repaint();
}

void App::workspace(ui::Ui& ui) {
    float z = desk::ZOOMS[std::min<std::size_t>(desk.zoom, desk::ZOOMS.size() - 1)];
    if (std::fabs(ui.zoom_factor() - z) > 0.001f) ui.set_zoom_factor(z);
    if (!sized) {
        if (auto m = ui.viewport().monitor_size) {
            sized = true;
            ui::Vec2 size{WORKSPACE_SHARE * m->x, WORKSPACE_SHARE * (m->y - MONITOR_RESERVE)};
            ui.send(ui::cmd::InnerSize{size});
            ui.send(ui::cmd::OuterPosition{{(m->x - size.x) / 2, (m->y - MONITOR_RESERVE - size.y) / 2}});
        }
    }
    desk.chrome_width = 0;
    desk.ui(ui);
    // After the workspace has painted: the agents' browser requests and the panel's web view.
    if (web_host) {
        desk.browser.pump(*web_host);
        if (auto later = desk.browser.ready_engine(*web_host, ui.time())) ui.request_repaint_after(*later);
    }
    if (desk.signed_out || desk.sign_in_asked) {
        login.can_go_back = std::exchange(desk.sign_in_asked, false) && !desk.signed_out;
        desk.signed_out = false;
        desk.remote.stop();  // the workspace is not drawn again before the next sign-in
        desk.browser.panel_open = false;
        if (web_host) desk.browser.pump(*web_host);  // the web view goes in this frame
        screen = screen::SIGN_IN;
        login.wants_focus = true;
        sized = false;
        ui.send(ui::cmd::InnerSize{SIGN_IN_SIZE});
        return;
    }
    if (ui.key_pressed(ui::Key::F11))
        ui.send(ui::cmd::Fullscreen{!ui.viewport().fullscreen.value_or(false)});
}

void App::drag_strip(ui::Ui& ui, const ui::Rect& rect) {
    if (!rect.is_positive()) return;
    auto r = ui.interact(rect, ui::id("app_drag_strip"), ui::Sense::click_and_drag());
    bool full = ui.viewport().fullscreen.value_or(false);
    if (r.clicked && r.double_clicked) {
        if (!full) ui.send(ui::cmd::Maximized{!ui.viewport().maximized.value_or(false)});
    } else if (r.drag_started && !full) {
        ui.send(ui::cmd::StartDrag{});
    }
}

void App::diagnostics(ui::Ui& ui, double now, double cpu_start) {
    if (perf_file && now < DIAGNOSTICS_UNTIL) {
        // Then the processor time of this frame's own work, and of everything the thread did since the
        // last line (the last frame's drawing and the events among it); last, the glyph pages in use.
        const double cpu = thread_cpu_ms();
        char line[128];
        std::snprintf(line, sizeof line, "%.3f %.2f %.2f %.2f %zu\n", now, double(ui.dt()) * 1000.0, cpu - cpu_start,
                      perf_cpu < 0 ? cpu - cpu_start : cpu - perf_cpu, ui.fonts().glyph_stats().pages);
        perf_cpu = cpu;
        append_line(*perf_file, line);
    }
    if (!snap_dir) return;
    ui.request_repaint();
    if (now >= DIAGNOSTICS_UNTIL) return;
    auto i = std::uint64_t(std::floor(now / SNAP_PERIOD));
    if (snap::LAST.exchange(i) == i) return;
    std::string file = snap::path(*snap_dir, i);
    ui.send(ui::cmd::Screenshot{[file](const ui::Image& image) { (void)ui::write_ppm(file, image); }});
}

}  // namespace app
