// WebKitGTK web views as overlay children of the window's canvas. Every script of ours runs in an
// isolated world, so a page cannot replace or patch what those scripts define or call.
// The web engine's module: built on its own and opened at run time (see module.hpp).
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/webkit/module.hpp"

namespace platform {

namespace {

// An evaluation still unanswered this long means the page's script thread is stuck (dialogs are
// answered at once), so the next load starts a fresh web process.
constexpr double STUCK_AFTER = 5.0;

// Start times of the evaluations in flight, shared with their completions.
struct Pending {
    std::map<std::uint64_t, double> started;
    std::uint64_t next = 0;
};

struct Evaluation {
    std::function<void(std::string)> done;
    std::shared_ptr<Pending> pending;
    std::uint64_t id = 0;
};

// The value of one evaluation as JSON text; "" for null, undefined, a throw or no JSON form.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    evaluation->pending->started.erase(evaluation->id);
    auto* done = &evaluation->done;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text;
    if (error) {
        g_error_free(error);
    } else if (value) {
        if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            if (char* json = jsc_value_to_json(value, 0)) {
                text = json;
                g_free(json);
            }
        }
    }
    if (value) g_object_unref(value);
    try {
        (*done)(std::move(text));
    } catch (...) {
        // a completion never takes the main loop down
    }
}

// The outcome of a clear of the data store, with WebKit's own error text.
void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(kit::Status)>> done(static_cast<std::function<void(kit::Status)>*>(data));
    GError* error = nullptr;
    kit::Status outcome;
    if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
        outcome = kit::err(error && error->message && *error->message ? error->message
                                                                      : "WebKit could not clear the data");
    if (error) g_error_free(error);
    try {
        (*done)(std::move(outcome));
    } catch (...) {
        // a completion never takes the main loop down
    }
}

// ---- downloads: only into the chosen folder, never over a file that is there ----------------------------

constexpr const char* DOWNLOAD_POLICY = "pellary-download-policy";

struct DownloadPolicy {
    std::filesystem::path dir;
    std::function<void(const DownloadNote&)> notify;
    std::function<kit::Result<DownloadSpot>(const std::filesystem::path&, std::string_view)> reserve;
    std::function<void(const DownloadSpot&)> release;
};

// One download in flight; owned by the download object.
struct DownloadState {
    DownloadPolicy policy;
    std::optional<DownloadSpot> spot;  // the name held for it, once chosen
    bool reported = false;

    void report(DownloadNote note) {
        if (reported) return;
        reported = true;
        // A download that never filled its name gives the empty file back.
        if (!note.saved && spot && policy.release) policy.release(*spot);
        if (!policy.notify) return;
        try {
            policy.notify(note);
        } catch (...) {
            // a report never takes the main loop down
        }
    }
    std::filesystem::path path() const { return spot ? spot->path : std::filesystem::path(); }
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    auto spot = state->policy.reserve ? state->policy.reserve(state->policy.dir, suggested ? suggested : "")
                                      : kit::Result<DownloadSpot>(kit::err("downloads are off"));
    if (spot) state->spot = *spot;
    gchar* uri = spot ? g_filename_to_uri(spot->path.c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        state->report({false, {}, spot ? "the file name cannot be used" : spot.error()});
        webkit_download_cancel(download);
        return TRUE;
    }
    // The name is held by the empty file made for this download alone, which the download replaces.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;  // WebKit's own choice (any folder, replacing a file) never runs
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->report({false, state->path(), error && error->message ? error->message : "the download failed"});
}

void on_download_finished(WebKitDownload*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->report({true, state->path(), {}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* policy =
        view ? static_cast<DownloadPolicy*>(g_object_get_data(G_OBJECT(view), DOWNLOAD_POLICY)) : nullptr;
    auto* state = new DownloadState{policy ? *policy : DownloadPolicy{}, std::nullopt, false};
    g_object_set_data_full(G_OBJECT(download), DOWNLOAD_POLICY, state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    if (state->policy.dir.empty()) {
        state->report({false, {}, "downloads are off"});
        webkit_download_cancel(download);
        return;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

// ---- navigations: counted for the tools' waits; only web pages are shown ---------------------------------

constexpr const char* LOADS = "pellary-loads";
constexpr std::size_t MAX_REFUSED_URL = 2000;

// Schemes a page may take the main frame or a frame to. A local file or another program's scheme never
// loads, whether a link, a script or a server's redirect asks for it: the agent reads the panel without
// approval.
bool web_place(const char* uri) {
    gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    if (!scheme) return false;
    std::string s(scheme);
    g_free(scheme);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s == "http" || s == "https" || s == "about" || s == "data" || s == "blob";
}

// The view's counters, and what it needs to go back to its page.
struct Loads {
    LoadState state;
    std::string shown;        // the address of the last page committed
    bool restarting = false;  // its web process is being replaced: addresses come and go
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* loads = &static_cast<Loads*>(data)->state;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (web_place(uri)) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) ++loads->asked;
        return FALSE;  // WebKit's own handling
    }
    webkit_policy_decision_ignore(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        ++loads->refused;
        std::string text = uri ? uri : "";
        loads->refused_url = text.substr(0, MAX_REFUSED_URL);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* loads = static_cast<Loads*>(data);
    if (event == WEBKIT_LOAD_STARTED) ++loads->state.started;
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++loads->state.committed;
        const char* uri = webkit_web_view_get_uri(web);
        loads->shown = uri ? uri : "";
        loads->restarting = false;
    }
}

struct Restore {
    WebKitWebView* web;
    std::string url;
};

// Loads the page that showed again, if the view is still in the window.
gboolean restore_page(gpointer data) {
    auto* r = static_cast<Restore*>(data);
    if (gtk_widget_get_parent(GTK_WIDGET(r->web)) && !r->url.empty()) webkit_web_view_load_uri(r->web, r->url.c_str());
    return G_SOURCE_REMOVE;
}

// A load the engine cancels on its own, such as a server's redirect to a local file, which never asks
// the navigation policy, leaves the view with no address and no page that answers. Once a page has been
// shown, an address that is not a web page's counts as refused, and the view goes back to its page.
void on_uri_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* loads = static_cast<Loads*>(data);
    auto* web = WEBKIT_WEB_VIEW(object);
    const char* uri = webkit_web_view_get_uri(web);
    if (loads->state.committed == 0 || loads->restarting || web_place(uri)) return;
    if (webkit_web_view_is_loading(web)) webkit_web_view_stop_loading(web);
    ++loads->state.refused;
    loads->state.refused_url = std::string(uri ? uri : "").substr(0, MAX_REFUSED_URL);
    g_idle_add_full(
        G_PRIORITY_DEFAULT, restore_page, new Restore{WEBKIT_WEB_VIEW(g_object_ref(web)), loads->shown},
        [](gpointer p) {
            auto* r = static_cast<Restore*>(p);
            g_object_unref(r->web);
            delete r;
        });
}

// Alerts, confirms and prompts are answered at once, so a page cannot hold its script, and the tools
// that wait on it, behind a dialog nobody sees: an alert is dismissed, a confirm or prompt cancelled,
// and leaving the page is allowed.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    auto kind = webkit_script_dialog_get_dialog_type(dialog);
    if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM || kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
    return TRUE;
}

class WebKitView final : public WebView {
  public:
    WebKitView(const WebCanvas& canvas, GtkWidget* view) : canvas_(canvas), view_(view) {
        g_object_ref_sink(view_);
        loads_ = static_cast<Loads*>(g_object_get_data(G_OBJECT(view_), LOADS));
    }
    ~WebKitView() override {
        gtk_widget_destroy(view_);
        g_object_unref(view_);
    }

    kit::Status eval(const std::string& script) override {
        webkit_web_view_evaluate_javascript(web(), script.data(), gssize(script.size()), SCRIPT_WORLD,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    }

    void eval_with(const std::string& script, std::function<void(std::string)> done) override {
        auto id = pending_->next++;
        pending_->started[id] = canvas_.now();
        auto* hold = new Evaluation{std::move(done), pending_, id};
        webkit_web_view_evaluate_javascript(web(), script.data(), gssize(script.size()), SCRIPT_WORLD,
                                            nullptr, nullptr, on_evaluated, hold);
    }

    kit::Status load(const std::string& url) override {
        if (url.empty()) return kit::err("no address to load");
        // A page stuck in an endless script would hold the next page of its site as well.
        if (!webkit_web_view_get_is_web_process_responsive(web()) || stuck()) {
            if (loads_) loads_->restarting = true;
            webkit_web_view_terminate_web_process(web());
            pending_->started.clear();
        }
        webkit_web_view_load_uri(web(), url.c_str());
        return {};
    }

    void reload() override { webkit_web_view_reload(web()); }

    void focus_parent() override {
        if (canvas_.closed()) return;
        if (canvas_.canvas) gtk_widget_grab_focus(canvas_.canvas);
    }

    void focus() override {
        if (canvas_.closed() || !gtk_widget_get_parent(view_)) return;
        gtk_widget_grab_focus(view_);
    }

    void set_bounds(const ui::Rect& rect) override {
        // Points to GTK's logical units; the overlay places the child by its margins and size request.
        float zoom = canvas_.closed() ? 1.0f : canvas_.zoom();
        int x = int(std::lround(rect.min.x * zoom)), y = int(std::lround(rect.min.y * zoom));
        int w = std::max(1, int(std::lround(rect.width() * zoom)));
        int h = std::max(1, int(std::lround(rect.height() * zoom)));
        if (x == x_ && y == y_ && w == w_ && h == h_) return;
        x_ = x, y_ = y, w_ = w, h_ = h;
        gtk_widget_set_margin_start(view_, std::max(0, x));
        gtk_widget_set_margin_top(view_, std::max(0, y));
        gtk_widget_set_size_request(view_, w, h);
    }

    void set_visible(bool visible) override {
        if (canvas_.closed()) return;
        const bool placed = gtk_widget_get_parent(view_) != nullptr;
        if (visible && !placed) {
            gtk_overlay_add_overlay(GTK_OVERLAY(canvas_.overlay), view_);
        } else if (!visible && placed) {
            // A hidden page would stay in the accessibility tree as showing: out of the window it goes,
            // held by our reference, and the keyboard it had goes to the canvas.
            const bool had_keyboard = gtk_widget_has_focus(view_);
            gtk_container_remove(GTK_CONTAINER(canvas_.overlay), view_);
            if (had_keyboard && canvas_.canvas) gtk_widget_grab_focus(canvas_.canvas);
        }
        if (bool(gtk_widget_get_visible(view_)) != visible) gtk_widget_set_visible(view_, visible);
    }

    kit::Result<std::string> url() override {
        const gchar* uri = webkit_web_view_get_uri(web());
        if (!uri || !*uri) return kit::err("no page is loaded");
        return std::string(uri);
    }

    LoadState load_state() override {
        LoadState state = loads_ ? loads_->state : LoadState{};
        state.loading = webkit_web_view_is_loading(web());
        return state;
    }

  private:
    WebKitWebView* web() const { return WEBKIT_WEB_VIEW(view_); }

    bool stuck() const {
        const double now = canvas_.now();
        for (const auto& [id, started] : pending_->started)
            if (now - started > STUCK_AFTER) return true;
        return false;
    }

    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();

    const WebCanvas& canvas_;  // the host's, which outlives its views
    GtkWidget* view_;
    Loads* loads_ = nullptr;  // the widget's, which lives as long as this
    int x_ = -1, y_ = -1, w_ = -1, h_ = -1;
};

class WebKitHost final : public WebHost {
  public:
    WebKitHost(WebCanvas canvas, std::filesystem::path data_dir) : canvas_(std::move(canvas)), dir_(std::move(data_dir)) {}
    ~WebKitHost() override {
        if (context_) g_object_unref(context_);
    }

    kit::Result<std::unique_ptr<WebView>> create(const WebViewSpec& spec) override {
        if (canvas_.closed()) return kit::err("the window is closed");
        if (auto st = make_context(); !st) return kit::err(st.error());
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        if (!spec.init_script.empty()) {
            WebKitUserScript* script = webkit_user_script_new_for_world(
                spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, SCRIPT_WORLD, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                    "user-content-manager", content, nullptr));
        g_object_unref(content);
        if (!widget) return kit::err("WebKit made no web view");
        g_object_set_data_full(G_OBJECT(widget), DOWNLOAD_POLICY,
                               new DownloadPolicy{spec.download_dir, spec.on_download, canvas_.reserve_download,
                                                  canvas_.release_download},
                               [](gpointer p) { delete static_cast<DownloadPolicy*>(p); });
        g_signal_connect(widget, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
        auto* loads = new Loads;
        g_object_set_data_full(G_OBJECT(widget), LOADS, loads, [](gpointer p) { delete static_cast<Loads*>(p); });
        g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), loads);
        g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), loads);
        g_signal_connect(widget, "notify::uri", G_CALLBACK(on_uri_changed), loads);
        auto view = std::make_unique<WebKitView>(canvas_, widget);
        gtk_widget_set_halign(widget, GTK_ALIGN_START);
        gtk_widget_set_valign(widget, GTK_ALIGN_START);
        view->set_bounds(spec.bounds);
        gtk_overlay_add_overlay(GTK_OVERLAY(canvas_.overlay), widget);
        gtk_widget_show(widget);
        if (!spec.url.empty()) (void)view->load(spec.url);
        return std::unique_ptr<WebView>(std::move(view));
    }

    void clear_data(std::function<void(kit::Status)> done) override {
        // The context's own store, so an open view's session forgets its cookies too; making the
        // context starts no view.
        if (auto st = make_context(); !st) return done(kit::err(st.error()));
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context_);
        if (!manager) return done(kit::err("WebKit has no data store"));
        auto* hold = new std::function<void(kit::Status)>(std::move(done));
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, hold);
    }

  private:
    kit::Status make_context() {
        if (context_) return {};
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        if (ec) return kit::err("cannot make " + dir_.string() + ": " + ec.message());
        ::chmod(dir_.c_str(), 0700);  // cookies are sign-ins
        std::string data = (dir_ / "data").string(), cache = (dir_ / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        if (!manager) return kit::err("WebKit made no data store");
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     (dir_ / "cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        if (!context_) return kit::err("WebKit made no web context");
        g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), nullptr);
        return {};
    }

    WebCanvas canvas_;
    std::filesystem::path dir_;
    WebKitWebContext* context_ = nullptr;
};

}  // namespace

}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::WebHost* pellary_make_web_host(
    const platform::WebCanvas& canvas, const std::filesystem::path& data_dir) {
    return new platform::WebKitHost(canvas, data_dir);
}
