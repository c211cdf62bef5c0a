// Private X server for window tests.
#include "platform/xvfb.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib names a macro like the kit type
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/clock.hpp"
#include "platform/spawn.hpp"

namespace platform {

XServer::~XServer() {
    stop_program(wm_);
    stop_program(xvfb_);
}

kit::Status XServer::start(int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kit::err(std::string("pipe: ") + std::strerror(errno));
    // -displayfd makes Xvfb pick a free display and write its number on the pipe when ready.
    int child_fd = dup(fds[1]);  // without CLOEXEC so Xvfb inherits it
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    auto pid = spawn_program({"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", geometry, "-nolisten",
                              "tcp", "+extension", "GLX", "-noreset"});
    close(child_fd);
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return kit::err(pid.error());
    }
    xvfb_ = *pid;
    std::string number;
    double deadline = kit::steady_now() + 60;
    while (kit::steady_now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) return kit::err("Xvfb did not start");
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    return {};
}

kit::Status XServer::start_window_manager() {
    auto pid = spawn_program({"openbox", "--sm-disable"}, -1);
    if (!pid) return kit::err(pid.error());
    wm_ = *pid;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen)) return kit::err("the window manager needs an X display");
    double deadline = kit::steady_now() + 60;
    bool named = false;
    while (!named && kit::steady_now() < deadline) {
        const char* name = gdk_x11_screen_get_window_manager_name(screen);
        named = name && std::strcmp(name, "unknown") != 0;
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (!named) usleep(20000);
    }
    if (!named) return kit::err("the window manager did not start");
    // It names itself before it takes windows in hand: a window mapped in between could stay unmapped
    // for good on a busy machine (never drawn, never found by xdotool). It is ready once it has shown a
    // probe window; the probe asks again now and then in case its first request fell in that gap.
    GdkWindowAttr attr{};
    attr.window_type = GDK_WINDOW_TOPLEVEL;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.width = attr.height = 8;
    attr.event_mask = GDK_STRUCTURE_MASK;
    GdkWindow* probe = gdk_window_new(gdk_screen_get_root_window(screen), &attr, 0);
    bool shown = false;
    for (double asked = 0; !shown && kit::steady_now() < deadline;) {
        if (kit::steady_now() - asked > 0.5) {
            gdk_window_show(probe);  // asks to be mapped again while it is not
            gdk_display_flush(gdk_screen_get_display(screen));
            asked = kit::steady_now();
        }
        usleep(20000);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        shown = !(gdk_window_get_state(probe) & GDK_WINDOW_STATE_WITHDRAWN);
    }
    gdk_window_destroy(probe);
    if (!shown) return kit::err("the window manager shows no windows");
    return {};
}

kit::Result<std::string> XServer::run(const std::vector<std::string>& argv, double timeout_seconds) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kit::err(std::string("pipe: ") + std::strerror(errno));
    auto pid = spawn_program(argv, fds[1]);
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return kit::err(pid.error());
    }
    std::string out;
    double deadline = kit::steady_now() + timeout_seconds;
    int status = 0;
    bool done = false;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (!done) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        // Keep the GTK loop turning: the program may be waiting for our window to react.
        if (gdk_display_get_default())
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (waitpid(*pid, &status, WNOHANG) == *pid) done = true;
        else if (kit::steady_now() > deadline) {
            kill(-*pid, SIGKILL);
            waitpid(*pid, &status, 0);
            close(fds[0]);
            return kit::err(argv[0] + " timed out");
        } else {
            usleep(2000);
        }
    }
    ssize_t n;
    char buf[4096];
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kit::err(argv[0] + " failed");
    return out;
}

}  // namespace platform
