// screen_gallery [out_dir] [--part K/N] [state ...] (--help prints this): draws every registered state (or the named ones, or
// every N-th from the K-th, so that N runs can share the work) of the real views, built from a fixture
// home, in a window on a private Xvfb, and writes <out_dir>/<state>.png (default: screens/ in the build
// folder) and the names drawn to index.txt (index-K-of-N.txt for a part). Fails when a picture does not
// come back or is blank.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <stb_image_write.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "account/account.hpp"
#include "desk/glass/glass.hpp"
#include "desk/mcp/mcp.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "screens.hpp"

namespace {

// Enough different colours that the picture is more than a cleared window.
bool blank(const ui::Image& img) {
    std::set<std::uint32_t> colours;
    for (int y = 0; y < img.height; y += 7)
        for (int x = 0; x < img.width; x += 7) colours.insert(img.pixel(x, y).packed() | 0xff000000u);
    return colours.size() < 8;
}

// Pumps until a picture of the window passes `shows`, looking ten times a second, for at most a minute.
bool shows_in_time(platform::Window& w, const std::function<bool(const ui::Image&)>& shows) {
    double next = 0;
    return w.pump_until(
        [&] {
            if (kit::steady_now() < next) return false;
            next = kit::steady_now() + 0.1;
            auto shot = w.capture();
            return shot && !shot->empty() && shows(*shot);
        },
        60);
}

int draw(const screens::State& state, const std::filesystem::path& home, const std::filesystem::path& out) {
    // Signed out unless the state signs in (screens::sign_in).
    std::error_code gone;
    std::filesystem::remove(home / account::ACCOUNT_FILE, gone);
    unsetenv("PELLARY_URL");
    account::forget_token();
    {
        std::lock_guard lk(desk::mcp::TOOLS.mu);
        desk::mcp::TOOLS.hidden.clear();  // a state's own clashes stay its own
    }
    desk::Desk d;
    d.load_index();
    desk::settings::load(d, home);
    d.recent_folders = desk::system::load_recent();
    d.greeting = "Sam";
    screens::Scene scene{home, d, [&d](ui::Ui& ui) { d.ui(ui); }, nullptr, std::nullopt, 0.8};
    std::unique_ptr<platform::WebHost> web_host;
    state.prepare(scene);

    platform::WindowOptions options;
    options.title = "Pellary screens: " + state.name;
    options.inner_size = options.min_size = state.size;
    options.transparent = false;
    auto window = platform::Window::open(options, [&](platform::CreationContext& cc) {
        desk::glass::install_fonts(cc.ui.fonts());
        web_host = platform::webkit_host(cc.window, home / "web");
        platform::AppHooks hooks;
        hooks.clear_color = [] { return ui::Color::grey(28); };
        hooks.frame = [&](ui::Ui& ui) {
            if (scene.first) {
                auto first = std::move(scene.first);
                scene.first = nullptr;
                first(ui);
            }
            scene.frame(ui);
            d.browser.pump(*web_host);
        };
        return hooks;
    });
    if (!window.ok()) {
        std::fprintf(stderr, "Error: %s: %s\n", state.name.c_str(), window.error().c_str());
        return 1;
    }
    auto& w = **window;
    if (scene.pointer) w.ui().input().push(ui::event::PointerMoved{*scene.pointer});
    w.request_frame();
    w.pump_for(scene.settle);
    // New font sizes bake on a thread: the picture waits (bounded) until text draws with its own sizes.
    for (int i = 0; i < 600 && (w.ui().fonts().baking() || w.ui().fonts().needs_rebuild(w.ui().pixels_per_point())); ++i) w.pump_for(0.05);
    if (scene.shows && !shows_in_time(w, scene.shows)) {
        std::fprintf(stderr, "Error: %s: the window never showed what the state waits for\n", state.name.c_str());
        return 1;
    }
    auto shot = scene.window_capture ? w.capture() : w.screenshot(30);
    if (!shot || shot->empty()) {
        std::fprintf(stderr, "Error: %s: no picture came back from the window\n", state.name.c_str());
        return 1;
    }
    for (std::size_t i = 3; i < shot->rgba.size(); i += 4) shot->rgba[i] = 255;
    if (blank(*shot)) {
        std::fprintf(stderr, "Error: %s: the picture is blank\n", state.name.c_str());
        return 1;
    }
    const auto file = out / (state.name + ".png");
    if (!stbi_write_png(file.c_str(), shot->width, shot->height, 4, shot->rgba.data(), shot->width * 4)) {
        std::fprintf(stderr, "Error: could not write %s\n", file.c_str());
        return 1;
    }
    std::printf("%s\n", file.c_str());
    return 0;
}

constexpr const char* kUsage =
    "usage: screen_gallery [out_dir] [--part K/N] [state ...]\n"
    "Draws every registered state of the real views (or the named ones, or every N-th from the K-th)\n"
    "in a window on a private Xvfb and writes out_dir/<state>.png (default: screens/ in the build folder).\n";

// What a signal must undo: the private X server and the scratch folder. A thread waits for the
// signals, so the cleanup runs outside a signal handler.
struct Leftovers {
    std::atomic<pid_t> xvfb{0};
    std::filesystem::path scratch;
};

void clean_up_on_signals(Leftovers& left, const sigset_t& signals) {
    std::thread([&left, signals] {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0) return;
        if (pid_t pid = left.xvfb.load(); pid > 0) kill(-pid, SIGKILL);
        std::error_code ec;
        if (!left.scratch.empty()) std::filesystem::remove_all(left.scratch, ec);
        _exit(128 + sig);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && argv[1][0] == '-' && std::string_view(argv[1]) != "--part") {
        std::fprintf(stderr, "Error: unknown option %s\n%s", argv[1], kUsage);
        return 2;
    }
    // Before any thread starts, so every thread leaves these signals to the one that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    static Leftovers left;

    const bool named_out = argc > 1 && std::string_view(argv[1]) != "--part";
    const std::filesystem::path out = named_out ? argv[1] : std::string(PELLARY_BUILD_DIR) + "/screens";
    int arg = named_out ? 2 : 1;
    std::size_t part = 0, parts = 1;
    if (arg + 1 < argc && std::string_view(argv[arg]) == "--part") {
        if (std::sscanf(argv[arg + 1], "%zu/%zu", &part, &parts) != 2 || parts == 0 || part == 0 || part > parts) {
            std::fprintf(stderr, "Error: --part takes K/N with 1 <= K <= N\n");
            return 2;
        }
        --part;
        arg += 2;
    }
    std::set<std::string> only(argv + std::min(arg, argc), argv + argc);
    const std::string index_name =
        parts == 1 ? "index.txt" : "index-" + std::to_string(part + 1) + "-of-" + std::to_string(parts) + ".txt";

    char scratch_template[] = "/tmp/pellary-screens-XXXXXX";
    if (!mkdtemp(scratch_template)) {
        std::fprintf(stderr, "Error: no temporary folder\n");
        return 1;
    }
    const std::filesystem::path scratch = scratch_template;
    left.scratch = scratch;
    clean_up_on_signals(left, signals);
    const auto home = scratch / "home";
    setenv("PELLARY_HOME", home.c_str(), 1);
    setenv("HOME", (scratch / "user").c_str(), 1);
    screens::write_fixture(home, scratch / "work");
    std::filesystem::create_directories(out);

    platform::XServer x;
    int failed = 0;
    auto started = x.start(1600, 1200);
    left.xvfb = x.pid();
    if (!started.ok()) {
        std::fprintf(stderr, "Error: %s\n", started.error().c_str());
        failed = 1;
    } else if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Error: GTK could not start\n");
        failed = 1;
    } else {
        std::string names;
        std::size_t n = 0;
        for (const auto& state : screens::states()) {
            if (n++ % parts != part) continue;
            if (!only.empty() && !only.count(state.name)) continue;
            failed |= draw(state, home, out);
            names += state.name + "\n";
        }
        (void)kit::fs::write_whole(out / index_name, names);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return failed;
}
