// A private X server for the few tests that need a real window and OpenGL: Xvfb (Mesa's software
// GL), optionally with the openbox window manager, stopped when the object goes.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "kit/result.hpp"

namespace platform {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts Xvfb on a free display and points DISPLAY at it (call before GTK starts).
    kit::Status start(int width = 1600, int height = 1200);
    // Starts openbox on it and waits until it manages windows. GTK must be initialised.
    kit::Status start_window_manager();
    const std::string& display() const { return display_; }
    pid_t pid() const { return xvfb_; }
    // Runs a program against this display and waits for it (bounded); returns its standard output. The
    // bound is generous: `xdotool search --sync` waits for a window that a busy machine maps late.
    kit::Result<std::string> run(const std::vector<std::string>& argv, double timeout_seconds = 60);

private:
    std::string display_;
    pid_t xvfb_ = 0, wm_ = 0;
};

}  // namespace platform
