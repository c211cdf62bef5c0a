// The GTK window, its OpenGL canvas and the frame loop.
#include "platform/window.hpp"

#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/clock.hpp"
#include "platform/accessible.hpp"
#include "platform/gdk_input.hpp"
#include "platform/gl_renderer.hpp"
#include "platform/open_url.hpp"
#include "platform/startup.hpp"

namespace platform {

namespace {

// A premultiplied image of a pixbuf, which it releases; nothing for none.
std::optional<ui::Image> take_pixbuf(GdkPixbuf* pb) {
    if (!pb) return std::nullopt;
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    if (!rgba) return std::nullopt;
    int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* px = gdk_pixbuf_read_pixels(rgba);
    std::vector<uint8_t> straight(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::copy(px + size_t(y) * stride, px + size_t(y) * stride + size_t(w) * 4, &straight[size_t(y) * w * 4]);
    g_object_unref(rgba);
    return ui::Image::premultiplied(w, h, straight.data());
}

// GTK's clipboard behind the toolkit's interface.
class GtkClipboardAccess : public ui::Clipboard {
public:
    std::string text() override {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        std::string out = t ? t : "";
        g_free(t);
        return out;
    }
    void set_text(const std::string& text) override {
        offer_text(false, {std::make_shared<const std::string>(text), 0, text.size()});
    }
    std::optional<ui::Image> image() override {
        return take_pixbuf(gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    }
    // GTK answers from the main loop once the owner has sent it all; a frame never waits for a big text.
    void request_text(bool primary, std::function<void(std::optional<std::string>)> done) override {
        using Done = std::function<void(std::optional<std::string>)>;
        gtk_clipboard_request_text(
            gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer p) {
                std::unique_ptr<Done> done(static_cast<Done*>(p));
                if (!text) return (*done)(std::nullopt);
                // Room for the draft around it: the field can take the text in without copying it again.
                const size_t n = std::strlen(text);
                std::string s;
                s.reserve(n + (size_t(1) << 16));
                s.append(text, n);
                (*done)(std::move(s));
            },
            new Done(std::move(done)));
    }
    void request_image(std::function<void(std::optional<ui::Image>)> done) override {
        using Done = std::function<void(std::optional<ui::Image>)>;
        gtk_clipboard_request_image(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, GdkPixbuf* pb, gpointer p) {
                std::unique_ptr<Done> done(static_cast<Done*>(p));
                (*done)(take_pixbuf(pb ? GDK_PIXBUF(g_object_ref(pb)) : nullptr));
            },
            new Done(std::move(done)));
    }
    void set_primary(const std::string& text) override {
        offer_text(true, {std::make_shared<const std::string>(text), 0, text.size()});
    }
    // The text stays with the offer; GTK copies it into the answer only when another program asks, and
    // drops the offer when the selection goes to someone else.
    void offer_text(bool primary, ui::OfferedText text) override {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        int n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        auto* held = new ui::OfferedText(std::move(text));
        // GTK clears the offer it replaces (ours too). A refused claim may or may not have cleared this
        // one, so it is left, not freed twice.
        (void)gtk_clipboard_set_with_data(
            gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD), targets, guint(n),
            [](GtkClipboard*, GtkSelectionData* data, guint, gpointer p) {
                const std::string_view t = static_cast<ui::OfferedText*>(p)->view();
                gtk_selection_data_set_text(data, t.data(), gint(t.size()));
            },
            [](GtkClipboard*, gpointer p) { delete static_cast<ui::OfferedText*>(p); }, held);
        gtk_target_table_free(targets, n);
    }
};

// Wakes the main loop from any thread; does nothing once the window is gone.
struct WakeTarget {
    std::mutex mu;
    std::function<void()> request;  // main thread only; empty once the window is gone
};

class GtkWaker : public ui::Waker {
public:
    explicit GtkWaker(std::shared_ptr<WakeTarget> t) : target_(std::move(t)) {}
    void wake() override {
        auto* hold = new std::shared_ptr<WakeTarget>(target_);
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWaker::on_idle, hold,
                        [](gpointer p) { delete static_cast<std::shared_ptr<WakeTarget>*>(p); });
    }

private:
    static gboolean on_idle(gpointer p) {
        auto& t = *static_cast<std::shared_ptr<WakeTarget>*>(p);
        std::function<void()> request;
        {
            std::lock_guard<std::mutex> lock(t->mu);
            request = t->request;
        }
        if (request) request();
        return G_SOURCE_REMOVE;
    }
    std::shared_ptr<WakeTarget> target_;
};

}  // namespace

struct Window::Impl {
    Window* self = nullptr;
    WindowOptions opts;
    AppCreator creator;
    AppHooks hooks;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* area = nullptr;
    GlRenderer renderer;
    GtkClipboardAccess clipboard;
    std::shared_ptr<WakeTarget> wake_target = std::make_shared<WakeTarget>();
    std::unique_ptr<ui::Ui> ui;
    gdk::BackendData input;
    std::string gl_error;
    bool realized = false, gl_ready = false, closed = false;
    bool want_shot = false;
    std::optional<ui::Image> shot;
    uint64_t frames = 0, painted = 0;
    // The last frame the interface ran; its draw data lives until the next one. While the canvas is
    // asked to draw it (`waiting`), or while a nested main loop runs inside it, no other frame runs;
    // `again`: one was asked for meanwhile.
    struct Built {
        int w = 0, h = 0, scale = 1;
        ImDrawData* draw = nullptr;  // ImGui's, valid until the next frame
        std::string signature;
        uint64_t textures = 0;
        std::vector<ui::ViewportCommand> commands;
    };
    std::optional<Built> latest;
    bool waiting = false, again = false;
    // What the canvas shows: an equal frame is neither drawn nor shown again.
    std::optional<std::string> shown;
    uint64_t shown_textures = 0;
    double last_frame_start = -1;
    double start = kit::steady_now();
    guint timeout_id = 0;
    double timeout_deadline = std::numeric_limits<double>::infinity();
    bool maximized = false, fullscreen = false;
    // Frame statistics: when the frame being painted began, and how long the last ones took.
    std::optional<double> painting_since;
    std::deque<double> frame_seconds;

    void tick();
    void run_frame();
    void draw();
    void request();
    void schedule(std::optional<double> after, bool paced = false);
    void cancel_timeout();
    ui::ViewportInfo viewport_info() const;
    double refresh_interval() const;  // seconds between the display's frames
    void execute(ui::ViewportCommand& c, GLuint target, int fb_w, int fb_h);
};

// ---- signal handlers ------------------------------------------------------------------------

static void on_after_paint(GdkFrameClock*, Window::Impl* im) {
    if (!im->painting_since) return;
    if (im->painted == 1) startup::mark("first frame painted");
    startup::mark_frame("painted", im->painted);
    im->frame_seconds.push_back(kit::steady_now() - *im->painting_since);
    im->painting_since.reset();
    if (im->frame_seconds.size() > 4096) im->frame_seconds.pop_front();
}

static void on_realize(GtkGLArea* area, Window::Impl* im) {
    im->realized = true;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(area)))
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), im);
    gtk_gl_area_make_current(area);
    if (GError* e = gtk_gl_area_get_error(area)) {
        im->gl_error = std::string("OpenGL: ") + e->message;
        return;
    }
    if (epoxy_gl_version() < 33) {
        im->gl_error = "OpenGL 3.3 is not available";
        return;
    }
    ImGui::SetCurrentContext(im->ui->imgui());
    if (auto st = im->renderer.init(im->opts.samples); !st) {
        im->gl_error = st.error();
        return;
    }
    im->ui->set_render_state_hook(&GlRenderer::set_premultiplied_blend);
    im->ui->set_callback_runner(&GlRenderer::run_callback);
    im->gl_ready = true;
    startup::mark("GL context");
    im->ui->set_native_scale(float(gtk_widget_get_scale_factor(GTK_WIDGET(area))));
    CreationContext cc{*im->ui, true, *im->self};
    if (im->creator) im->hooks = im->creator(cc);
    im->creator = nullptr;
    startup::mark("application");
}

static void on_holder_realize(GtkWidget* holder, gpointer) {
    if (GdkWindow* gw = gtk_widget_get_window(holder)) gdk_window_ensure_native(gw);
}

static void on_unrealize(GtkGLArea* area, Window::Impl* im) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(area)))
        g_signal_handlers_disconnect_by_data(clock, im);
    gtk_gl_area_make_current(area);
    if (im->hooks.on_exit) im->hooks.on_exit(im->gl_ready);
    im->hooks = {};
    if (im->gl_ready) {
        ImGui::SetCurrentContext(im->ui->imgui());
        im->renderer.shutdown();
        im->renderer.textures()->forget_all();
    }
    im->gl_ready = false;
}

static gboolean on_render(GtkGLArea*, GdkGLContext*, Window::Impl* im) {
    if (!im->gl_ready) return TRUE;
    // A nested main loop (a clipboard read) can ask for a drawing inside a frame: the
    // canvas is drawn again once the frame is over, whatever that frame's content.
    if (im->ui->in_frame()) {
        im->again = true;
        im->shown.reset();
        return TRUE;
    }
    im->draw();
    return TRUE;
}

static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, Window::Impl* im) {
    im->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    im->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    im->request();
    return FALSE;
}

static void on_destroy(GtkWidget*, Window::Impl* im) {
    gdk::shutdown(im->input);
    if (im->area) access::detach(im->area);
    im->cancel_timeout();
    {
        std::lock_guard<std::mutex> lock(im->wake_target->mu);
        im->wake_target->request = nullptr;
    }
    im->closed = true;
}

static void on_size_allocate(GtkWidget*, GdkRectangle*, Window::Impl* im) {
    if (im->area) gtk_gl_area_queue_render(GTK_GL_AREA(im->area));
}

// ---- frame ---------------------------------------------------------------------------------

void Window::Impl::cancel_timeout() {
    if (timeout_id) g_source_remove(timeout_id);
    timeout_id = 0;
    timeout_deadline = std::numeric_limits<double>::infinity();
}

void Window::Impl::schedule(std::optional<double> after, bool paced) {
    if (!after || !area || closed) return;
    // Even "now" goes through the main loop: a render queued from inside a render is dropped.
    double now = kit::steady_now(), deadline = now + *after;
    // What a frame asks for itself comes no faster than the display shows frames.
    if (paced && last_frame_start >= 0) deadline = std::max(deadline, last_frame_start + refresh_interval());
    if (timeout_id && deadline >= timeout_deadline) return;
    cancel_timeout();
    timeout_deadline = deadline;
    timeout_id = g_timeout_add(
        guint(std::ceil(std::max(0.0, deadline - now) * 1000.0)),
        [](gpointer p) -> gboolean {
            auto* im = static_cast<Window::Impl*>(p);
            im->timeout_id = 0;
            im->timeout_deadline = std::numeric_limits<double>::infinity();
            im->tick();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Window::Impl::request() { schedule(0.0); }

double Window::Impl::refresh_interval() const {
    int millihertz = 0;
    if (GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr)
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw))
            millihertz = gdk_monitor_get_refresh_rate(m);
    return millihertz > 0 ? 1000.0 / millihertz : 1.0 / 60;
}

ui::ViewportInfo Window::Impl::viewport_info() const {
    ui::ViewportInfo v;
    float zoom = ui->zoom_factor();
    v.focused = gtk_window_is_active(GTK_WINDOW(window));
    v.maximized = maximized;
    v.fullscreen = fullscreen;
    v.software_renderer = renderer.software();
    if (GdkWindow* gw = gtk_widget_get_window(window)) {
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)) {
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            v.monitor_size = ui::Vec2(float(r.width), float(r.height)) / zoom;
        }
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    v.outer_rect = ui::Rect::from_xywh(float(x), float(y), float(w), float(h));
    v.outer_rect->min = v.outer_rect->min / zoom;
    v.outer_rect->max = v.outer_rect->max / zoom;
    return v;
}

void Window::Impl::execute(ui::ViewportCommand& c, GLuint target, int fb_w, int fb_h) {
    GtkWindow* win = GTK_WINDOW(window);
    float zoom = ui->zoom_factor();
    std::visit(
        [&](auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, ui::cmd::InnerSize>) {
                gtk_window_resize(win, int(std::lround(cmd.size.x * zoom)), int(std::lround(cmd.size.y * zoom)));
            } else if constexpr (std::is_same_v<T, ui::cmd::OuterPosition>) {
                gtk_window_move(win, int(std::lround(cmd.pos.x * zoom)), int(std::lround(cmd.pos.y * zoom)));
            } else if constexpr (std::is_same_v<T, ui::cmd::Maximized>) {
                cmd.on ? gtk_window_maximize(win) : gtk_window_unmaximize(win);
            } else if constexpr (std::is_same_v<T, ui::cmd::Fullscreen>) {
                cmd.on ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
            } else if constexpr (std::is_same_v<T, ui::cmd::StartDrag>) {
                if (input.press_button)
                    gtk_window_begin_move_drag(win, input.press_button, int(input.press_root_x), int(input.press_root_y),
                                               input.press_time);
            } else if constexpr (std::is_same_v<T, ui::cmd::Attention>) {
                if (!gtk_window_is_active(win)) gtk_window_set_urgency_hint(win, TRUE);
            } else if constexpr (std::is_same_v<T, ui::cmd::Screenshot>) {
                if (cmd.done) cmd.done(renderer.read_pixels(target, fb_w, fb_h));
            } else if constexpr (std::is_same_v<T, ui::cmd::Close>) {
                gtk_window_close(win);
            } else if constexpr (std::is_same_v<T, ui::cmd::OpenUrl>) {
                (void)open_url(cmd.url);
            }
        },
        c);
}

// A frame runs the interface first and asks the canvas to draw only when its draw data, paint
// callbacks' keys or textures differ from what the canvas shows: on a software renderer drawing and
// showing the window costs far more than building its frame.
void Window::Impl::tick() {
    if (!gl_ready || closed || !area) return;
    // Inside a nested main loop of a frame (a clipboard read) the next frame waits for
    // this one to end. Asking again at once would spin the loop.
    if (ui->in_frame()) {
        again = true;
        return;
    }
    if (waiting) {
        again = true;
        return;
    }
    cancel_timeout();  // this frame asks for its successor itself
    gtk_gl_area_make_current(GTK_GL_AREA(area));  // textures are made and updated during the frame
    run_frame();
    const bool changed = !latest->commands.empty() || latest->textures != shown_textures || !shown ||
                         latest->signature.empty() || *shown != latest->signature;
    if (changed) {
        waiting = true;
        gtk_gl_area_queue_render(GTK_GL_AREA(area));
        return;
    }
    painting_since.reset();
    if (again) {
        again = false;
        request();
        return;
    }
    schedule(ui->repaint_after(), true);
}

void Window::Impl::run_frame() {
    startup::mark_frame("frame", frames, "start");
    last_frame_start = kit::steady_now();
    painting_since = last_frame_start;
    gdk::new_frame(input);
    int scale = gtk_widget_get_scale_factor(area);
    int w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
    ui::FrameInfo fi;
    fi.time = kit::steady_now() - start;
    fi.window_size = ui::Vec2(float(w), float(h));
    fi.native_scale = float(scale);
    fi.viewport = viewport_info();
    ui->begin_frame(fi);
    try {
        if (hooks.frame) hooks.frame(*ui);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pellary] frame failed: %s\n", e.what());
    }
    if (want_shot) {
        want_shot = false;
        ui->send(ui::cmd::Screenshot{[this](const ui::Image& img) { shot = img; }});
    }
    ImDrawData* draw_data = ui->end_frame();
    ++frames;
    Built next;
    next.w = w, next.h = h, next.scale = scale;
    next.draw = draw_data;
    // Empty when unknowable: such a frame is always drawn.
    if (auto sig = ui->draw_signature()) {
        ui::Color clear = hooks.clear_color ? hooks.clear_color() : ui::Color::grey(0);
        const int head[] = {w, h, scale, clear.r, clear.g, clear.b, clear.a};
        next.signature.assign(reinterpret_cast<const char*>(head), sizeof head);
        next.signature += *sig;
    }
    next.textures = renderer.textures()->changes();
    next.commands = ui->take_commands();
    if (latest) {  // window commands of a frame the canvas never drew still run
        next.commands.insert(next.commands.begin(), std::make_move_iterator(latest->commands.begin()),
                             std::make_move_iterator(latest->commands.end()));
    }
    latest = std::move(next);
    access::after_frame(area);
    gdk::new_frame(input);
    startup::mark_frame("frame", frames - 1, "built");
}

void Window::Impl::draw() {
    int scale = gtk_widget_get_scale_factor(area);
    int w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
    // GTK asks for a drawing of its own when the canvas is first shown or resized; the last frame
    // serves when it was made for this size.
    if (!latest || latest->w != w || latest->h != h || latest->scale != scale) {
        cancel_timeout();
        run_frame();
    }
    waiting = false;
    Built& frame = *latest;
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    ui::Color clear = hooks.clear_color ? hooks.clear_color() : ui::Color::grey(0);
    ImGui::SetCurrentContext(ui->imgui());
    startup::mark_frame("draw", painted, "start");
    renderer.render(frame.draw, clear, w * scale, h * scale, GLuint(target));
    startup::mark_frame("draw", painted, "rendered");
    if (painted == 0) startup::mark("first frame drawn");
    ++painted;
    shown = frame.signature.empty() ? std::nullopt : std::optional<std::string>(frame.signature);
    shown_textures = frame.textures;
    auto commands = std::move(frame.commands);
    frame.commands.clear();
    for (auto& c : commands) execute(c, GLuint(target), w * scale, h * scale);
    if (again) {
        again = false;
        request();
    }
    schedule(ui->repaint_after(), true);
}

// ---- window --------------------------------------------------------------------------------

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
    if (!impl_) return;
    if (!impl_->closed && impl_->window) gtk_widget_destroy(impl_->window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    impl_->ui.reset();
}

kit::Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options, AppCreator creator) {
    auto im = std::make_unique<Impl>();
    im->opts = options;
    im->creator = std::move(creator);
    ui::Ui::Options uo;
    uo.textures = im->renderer.textures();
    uo.clipboard = &im->clipboard;
    uo.waker = std::make_shared<GtkWaker>(im->wake_target);
    uo.quick_first_bake = true;
    uo.bake_fonts_on_thread = true;
    im->ui = std::make_unique<ui::Ui>(std::move(uo));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    im->window = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_default_size(win, int(options.inner_size.x), int(options.inner_size.y));
    GdkGeometry geom{};
    geom.min_width = int(options.min_size.x);
    geom.min_height = int(options.min_size.y);
    gtk_window_set_geometry_hints(win, nullptr, &geom, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (!options.icon.empty()) {
        GBytes* bytes = g_bytes_new(options.icon.rgba.data(), options.icon.rgba.size());
        GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options.icon.width,
                                                  options.icon.height, options.icon.width * 4);
        gtk_window_set_icon(win, pb);
        g_object_unref(pb);
        g_bytes_unref(bytes);
    }
    GdkScreen* screen = gtk_widget_get_screen(window);
    bool transparent = options.transparent && screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
    if (transparent) {
        gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(window, TRUE);
    }

    im->overlay = gtk_overlay_new();
    Impl* p = im.get();
    im->area = access::new_canvas(*im->ui, [p] { p->request(); });
    GtkGLArea* area = GTK_GL_AREA(im->area);
    gtk_gl_area_set_required_version(area, 3, 3);
    gtk_gl_area_set_auto_render(area, FALSE);
    gtk_gl_area_set_has_alpha(area, transparent);
    gtk_gl_area_set_has_depth_buffer(area, FALSE);
    gtk_gl_area_set_has_stencil_buffer(area, FALSE);
    // The canvas draws in a native window of its own. GTK composites OpenGL only in the window that
    // holds a GL area; a web view over the canvas in that same window was read back from the X server
    // and blended with the canvas on every frame (50-150 ms a frame on a software renderer), while a
    // web view beside a native canvas is painted by X directly and left alone by the canvas's frames.
    GtkWidget* holder = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(holder), TRUE);
    gtk_widget_set_app_paintable(holder, transparent);  // nothing painted under a see-through canvas
    g_signal_connect_after(holder, "realize", G_CALLBACK(on_holder_realize), nullptr);
    gtk_container_add(GTK_CONTAINER(holder), im->area);
    gtk_container_add(GTK_CONTAINER(im->overlay), holder);
    gtk_container_add(GTK_CONTAINER(window), im->overlay);
    {
        std::lock_guard<std::mutex> lock(im->wake_target->mu);
        im->wake_target->request = [p] { p->request(); };
    }

    g_signal_connect(im->area, "realize", G_CALLBACK(on_realize), p);
    g_signal_connect(im->area, "unrealize", G_CALLBACK(on_unrealize), p);
    g_signal_connect(im->area, "render", G_CALLBACK(on_render), p);
    g_signal_connect(im->area, "size-allocate", G_CALLBACK(on_size_allocate), p);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), p);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), p);
    gdk::init(im->input, im->area, *im->ui, [p] { p->request(); });

    // The window object exists before the canvas is realised, so the creator can be handed it.
    std::unique_ptr<Window> w(new Window(std::move(im)));
    w->impl_->self = w.get();
    startup::mark("window made");
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(p->area);
    double deadline = kit::steady_now() + 10.0;
    while (!p->realized && kit::steady_now() < deadline) {
        if (!gtk_main_iteration_do(FALSE)) g_usleep(1000);
    }
    if (!w->impl_->realized) return kit::err("the window's OpenGL area was never realised");
    if (!w->impl_->gl_error.empty()) return kit::err(w->impl_->gl_error);
    p->request();
    return w;
}

ui::Ui& Window::ui() { return *impl_->ui; }
bool Window::closed() const { return impl_->closed; }
uint64_t Window::frames() const { return impl_->frames; }
uint64_t Window::painted() const { return impl_->painted; }
int Window::samples() const { return impl_->renderer.samples(); }
GtkWindow* Window::gtk_window() const { return GTK_WINDOW(impl_->window); }
GtkWidget* Window::overlay() const { return impl_->overlay; }
GtkWidget* Window::canvas() const { return impl_->area; }

std::vector<double> Window::frame_seconds() const {
    return {impl_->frame_seconds.begin(), impl_->frame_seconds.end()};
}

ui::Vec2 Window::inner_size() const {
    if (impl_->closed) return {};
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
    return {float(w), float(h)};
}

void Window::request_frame() {
    impl_->request();
}

std::optional<ui::Image> Window::screenshot(double timeout_seconds) {
    impl_->shot.reset();
    impl_->want_shot = true;
    request_frame();
    if (!pump_until([this] { return impl_->shot.has_value(); }, timeout_seconds)) return std::nullopt;
    return std::move(impl_->shot);
}

std::optional<ui::Image> Window::capture() {
    if (impl_->closed) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(impl_->window);
    if (!gw) return std::nullopt;
    return take_pixbuf(gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)));
}

bool Window::pump_until(const std::function<bool()>& done, double timeout_seconds) {
    double deadline = kit::steady_now() + timeout_seconds;
    while (!(done && done())) {
        if (kit::steady_now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void Window::pump_for(double seconds) { pump_until(nullptr, seconds); }

int run(const WindowOptions& options, AppCreator creator) {
    // A session ending or a Ctrl+C closes the window as its close button does, so the application's
    // exit work (ending terminal commands, saving) runs instead of the process simply vanishing. The
    // handlers come first: a signal during start-up closes the window as soon as it exists.
    struct Closing {
        bool asked = false;
        Window* window = nullptr;
        void close() {
            if (window && !window->closed()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
        }
    } closing;
    std::vector<guint> handlers;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        handlers.push_back(g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                auto* c = static_cast<Closing*>(data);
                c->asked = true;
                c->close();
                return G_SOURCE_CONTINUE;
            },
            &closing));
    auto finish = [&](int status) {
        for (guint h : handlers) g_source_remove(h);
        return status;
    };
    g_set_prgname("pellary");
    g_set_application_name(options.title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Error: %s\n", "cannot open the display");
        return finish(1);
    }
    startup::mark("toolkit");
    auto window = Window::open(options, std::move(creator));
    if (!window) {
        std::fprintf(stderr, "Error: %s\n", window.error().c_str());
        return finish(1);
    }
    closing.window = window->get();
    if (closing.asked) closing.close();
    while (!(*window)->closed()) gtk_main_iteration();
    return finish(0);
}

}  // namespace platform
