// The application object: the intro, sign-in, preview and workspace states, the screen shown, and
// the per-frame switch between them with the window's drag strip, zoom, sizing and start-up
// diagnostics (frame timing lines and screenshots).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <future>

#include "bloom/bloom.hpp"
#include "dashboard/dashboard.hpp"
#include "desk/desk.hpp"
#include "login/login.hpp"
#include "platform/web_view.hpp"
#include "ui/ui.hpp"

namespace app {

// ---- constants ---------------------------------------------------------------------------------

namespace screen {
inline constexpr unsigned INTRO = 0, SIGN_IN = 1, PREVIEW = 2, WORKSPACE = 3;
}

inline constexpr ui::Color BACKGROUND = ui::Color::rgb(33, 33, 33);
inline constexpr float CORNER_RADIUS = 8;
inline constexpr double SKIP_TO = 7.6;
inline constexpr double SIGN_IN_FADE = 9.0;
inline constexpr double INTRO_END = 10.0;
// Seconds the intro waits for its glow to be ready before its clock starts without it.
inline constexpr double INTRO_WAIT_LIMIT = 3.0;
inline constexpr float TITLE_STRIP = 42;
inline constexpr float DRAG_RIGHT_MARGIN = 126;
inline constexpr float WORKSPACE_SHARE = 0.92f;
inline constexpr float MONITOR_RESERVE = 48;  // menu bar and Dock
inline constexpr ui::Vec2 SIGN_IN_SIZE{884, 552};
inline constexpr double DIAGNOSTICS_UNTIL = 13.0;
inline constexpr double SNAP_PERIOD = 0.7;
inline constexpr std::uint32_t MAX_MODEL = 21;
// At exit, how long the terminal's commands get to be ended and reaped.
inline constexpr double EXIT_WAIT = 3.0;
// How much longer the exit waits for saves held up by another holder of the home's lock: past the
// lock's own bounded wait, after which a save goes ahead without it.
inline constexpr double SAVES_EXIT_WAIT = 15.0;
inline constexpr std::string_view SAVES_WAITING =
    "Pellary: waiting for settings, keys or servers to be saved; another program holds the lock on its home folder.";
inline constexpr std::string_view SAVES_LOST =
    "Pellary: some changes to settings, keys or servers could not be saved before exit; make them again.";
// How long the start waits for the thread list before the first frame shows without it (seconds).
inline constexpr double INDEX_WAIT = 0.3;

inline constexpr const char* START_VAR = "PELLARY_START";
inline constexpr const char* PERF_VAR = "PELLARY_PERF";
inline constexpr const char* SNAP_VAR = "PELLARY_SNAP";
inline constexpr std::string_view SEND_PREFIX = "send:";
inline constexpr std::string_view NO_NAME = "there";

namespace snap {
// Index of the last screenshot asked for; the maximum value before the first.
extern std::atomic<std::uint64_t> LAST;
// "<dir>/f<index, at least three digits>.ppm"
std::string path(const std::string& dir, std::uint64_t index);
}  // namespace snap

// The greeting name: USERNAME, else USER (set on Linux where USERNAME rarely is), else "there"; its
// first character in upper case by the full mapping ("ß…" becomes "SS…").
std::string greeting(const char* username, const char* user);

// The model a first start begins on when the included one cannot answer (no account): that of the first
// provider, in kind order, whose credential `usable` finds; nothing when the account can answer or no
// provider can.
std::optional<std::uint32_t> starting_model(const std::function<bool(std::uint8_t)>& usable);

// Applies a PELLARY_START value to the finished workspace state.
void apply_start(desk::Desk& desk, std::string_view value);

// ---- the application object --------------------------------------------------------------------

class App {
public:
    // Built once, on the user-interface thread before the first frame; the GL context, when there is
    // one, is current.
    static std::unique_ptr<App> create(ui::Ui& ui, bool has_gl);

    void frame(ui::Ui& ui);
    ui::Color clear_color() const { return ui::Color::transparent(); }
    void on_exit(bool has_gl);

    // The intro's bloom: made on a thread at start (its model is large), joined and given its GPU objects
    // when its first character can be drawn, which is never the first frame.
    std::unique_ptr<bloom::Bloom> bloom;
    std::future<std::unique_ptr<bloom::Bloom>> bloom_making;
    bool has_gl = false;
    login::Login login;
    dashboard::Dashboard dashboard;
    desk::Desk desk;
    // Makes the browser panel's web view over the window; absent without a window (headless).
    std::unique_ptr<platform::WebHost> web_host;
    unsigned screen = screen::INTRO;
    double intro_start = 0;          // when the intro's clock started; 0 until its first picture
    double intro_waiting_since = 0;  // the first intro frame
    bool sized = false;
    std::uint64_t frames = 0;

    // Start-up diagnostics, from the environment.
    std::optional<std::string> perf_file, snap_dir;
    double perf_cpu = -1;  // the interface thread's processor time at the last timing line

private:
    // Whether this frame asks the intro to skip: a press below the title strip, or any key.
    static bool skip_requested(ui::Ui& ui);
    void intro(ui::Ui& ui, double now, bool skip);
    // The bloom once it can draw a character; null while the frame is the fill alone.
    bloom::Bloom* intro_bloom(ui::Ui& ui);
    void sign_in(ui::Ui& ui);
    void workspace(ui::Ui& ui);
    void drag_strip(ui::Ui& ui, const ui::Rect& rect);
    void diagnostics(ui::Ui& ui, double now, double cpu_start);
};

}  // namespace app
