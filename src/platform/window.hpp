// The native window: a GTK 3 window holding a GtkOverlay whose base is a GtkGLArea (OpenGL 3.3
// core) where the toolkit layer draws. Frames run only when asked: an immediate request, a
// request after a delay (the smallest pending wins, no sooner than the display's next frame),
// input, or a wake from another thread; a frame is drawn only when it differs from the one shown.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.hpp"
#include "ui/geom.hpp"
#include "ui/image.hpp"
#include "ui/ui.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform {

struct WindowOptions {
    std::string title = "Pellary";
    ui::Vec2 inner_size{884, 552};  // points
    ui::Vec2 min_size{884, 552};    // points
    ui::Image icon;                 // straight RGBA; none when empty
    int samples = 4;
    bool transparent = true;        // used when the screen can show it (a compositor runs)
};

// What the application gives the window once the OpenGL context exists.
struct AppHooks {
    std::function<void(ui::Ui&)> frame;
    std::function<ui::Color()> clear_color;     // default: opaque black
    std::function<void(bool has_gl)> on_exit;   // the GL context is current when has_gl
};

class Window;

struct CreationContext {
    ui::Ui& ui;
    bool has_gl;
    Window& window;  // for what lives over the canvas (web views)
};
using AppCreator = std::function<AppHooks(CreationContext&)>;

class Window {
public:
    // GTK must be initialised. Fails when the window or its OpenGL context cannot be made.
    static kit::Result<std::unique_ptr<Window>> open(const WindowOptions& options, AppCreator creator);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    ui::Ui& ui();
    bool closed() const;
    // Frames the interface ran, and those of them the canvas drew and showed (a frame equal to the
    // one shown is not drawn again).
    uint64_t frames() const;
    uint64_t painted() const;
    // Multisampling in use (0 when the frame is drawn without it).
    int samples() const;
    GtkWindow* gtk_window() const;
    GtkWidget* overlay() const;  // lay web views over the canvas here
    GtkWidget* canvas() const;   // the OpenGL area the interface draws in
    // Inner size in the window system's logical units.
    ui::Vec2 inner_size() const;
    // Seconds each of the last painted frames took, from the start of its frame to the end of the
    // window system's paint (so the copy to the screen counts); the oldest first, at most a few
    // thousand. For benchmarks.
    std::vector<double> frame_seconds() const;

    // Asks for a frame now, as input would.
    void request_frame();
    // Runs the GTK main loop for a while or until the predicate holds; true when it held.
    bool pump_until(const std::function<bool()>& done, double timeout_seconds);
    void pump_for(double seconds);
    // The pixels of the next frame, once drawn; nothing when none came within the time.
    std::optional<ui::Image> screenshot(double timeout_seconds);
    // What the window system shows of the window now, web views over the canvas included.
    std::optional<ui::Image> capture();

    struct Impl;

private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The whole program's loop: initialises GTK, opens the window, runs until it closes. Returns the
// exit status; on failure prints "Error: {text}" to standard error and returns 1.
int run(const WindowOptions& options, AppCreator creator);

}  // namespace platform
