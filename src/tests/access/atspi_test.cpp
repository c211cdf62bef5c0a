// What a screen reader sees: a real AT-SPI client (libatspi) talks to the application's window under a
// private X server, session bus and accessibility bus, finds controls by name, reads their states and
// uses their actions.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "dashboard/dashboard.hpp"
#include "desk/chat/chat.hpp"
#include "desk/chat/texts.hpp"
#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/menus/menus.hpp"
#include "desk/models.hpp"
#include "desk/texts.hpp"
#include "desk/settings/texts.hpp"
#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "kit/clock.hpp"
#include "login/login.hpp"
#include "platform/spawn.hpp"
#include "../workspace/support.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "../workspace/support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSubjectVariable = "PELLARY_ACCESS_SUBJECT";
// Ceilings on an idle machine; wait_for scales them by the machine's pace.
constexpr double kAppears = 90;  // seconds a window may take to show its controls
constexpr double kReacts = 30;   // seconds for a change to reach the client

// A subject's window: the workspace of `d` at `size` until the client closes it; `before` runs ahead of
// each frame.
void show_workspace(const std::shared_ptr<desk::Desk>& d, ui::Vec2 size, std::function<void()> before = {}) {
    platform::WindowOptions o;
    o.inner_size = o.min_size = size;
    auto window = platform::Window::open(o, [d, before](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [d, before](ui::Ui& ui) {
            if (before) before();
            d->ui(ui);
        };
        return hooks;
    });
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->pump_until([&] { return (*window)->closed(); }, testkit::ceiling(300));
}

// A user's desktop in miniature: an X display, a session bus (which starts the accessibility bus on
// demand) and the programs started on them.
class Desktop {
public:
    ~Desktop() {
        for (pid_t& p : apps_) platform::stop_program(p);
        platform::stop_program(bus_);
    }

    // Empty on success, else what failed.
    std::string start() {
        if (auto st = x_.start(1600, 1200); !st.ok()) return st.error();
        fs::create_directories(tmp_ / "run");
        chmod((tmp_ / "run").c_str(), 0700);
        env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string())
            .set("HOME", (tmp_ / "home").string())
            .set("XDG_CONFIG_HOME", (tmp_ / "home/.config").string())
            .set("GSETTINGS_BACKEND", "memory")
            .set("SHELL", "/bin/sh")
            .unset("NO_AT_BRIDGE")
            .unset("AT_SPI_BUS_ADDRESS")
            .unset("PELLARY_HOME");
        for (const char* k : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "DEEPSEEK_API_KEY", "GEMINI_API_KEY",
                              "OPENAI_API_KEY", "OPENROUTER_API_KEY", "XAI_API_KEY"})
            env_.unset(k);
        fs::create_directories(tmp_ / "home");
        // The session bus prints its address when it is ready.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
        auto pid = platform::spawn_program({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, fds[1]);
        close(fds[1]);
        if (!pid) {
            close(fds[0]);
            return pid.error();
        }
        bus_ = *pid;
        std::string address;
        double deadline = kit::steady_now() + testkit::ceiling(30);
        while (address.find('\n') == std::string::npos && kit::steady_now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            address.append(buf, size_t(n));
        }
        close(fds[0]);
        if (address.find('\n') == std::string::npos) return "the session bus did not start";
        address.resize(address.find('\n'));
        env_.set("DBUS_SESSION_BUS_ADDRESS", address);
        // libatspi binds to one bus per process; ctest runs each test in a process of its own.
        if (atspi_init() != 0) return "libatspi was already set up in this process";
        return {};
    }

    pid_t launch(const std::vector<std::string>& argv) {
        auto pid = platform::spawn_program(argv);
        if (!pid) return 0;
        apps_.push_back(*pid);
        return *pid;
    }

    // This test program again, running only the disabled subject test `name` (the window under test).
    pid_t launch_subject(std::string_view name) {
        std::error_code ec;
        return launch({fs::read_symlink("/proc/self/exe", ec).string(),
                       "--gtest_filter=AssistiveTechnology." + std::string(name), "--gtest_also_run_disabled_tests"});
    }

    testkit::EnvGuard& env() { return env_; }
    platform::XServer& x() { return x_; }
    const fs::path& dir() const { return tmp_.path(); }

private:
    platform::XServer x_;
    testkit::TempDir tmp_;
    testkit::EnvGuard env_;
    pid_t bus_ = 0;
    std::vector<pid_t> apps_;
};

// Lets the client's main context deliver events until `done` holds or the time (`seconds` on an idle
// machine) is up.
bool wait_for(const std::function<bool()>& done, double seconds) {
    double deadline = kit::steady_now() + testkit::ceiling(seconds);
    while (!done()) {
        if (kit::steady_now() > deadline) return false;
        // Wakes at the latest after 50 ms, at once when an event comes.
        bool fired = false;
        guint tick = g_timeout_add(
            50,
            [](gpointer f) -> gboolean {
                *static_cast<bool*>(f) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired) g_source_remove(tick);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    return true;
}

// An owned reference to a remote object.
struct Ref {
    AtspiAccessible* p = nullptr;
    Ref() = default;
    explicit Ref(AtspiAccessible* a) : p(a) {}
    Ref(const Ref& o) : p(o.p ? static_cast<AtspiAccessible*>(g_object_ref(o.p)) : nullptr) {}
    Ref& operator=(Ref o) {
        std::swap(p, o.p);
        return *this;
    }
    ~Ref() {
        if (p) g_object_unref(p);
    }
    explicit operator bool() const { return p != nullptr; }
};

std::string name_of(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

bool has_state(AtspiAccessible* a, AtspiStateType s) {
    atspi_accessible_clear_cache(a);
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    bool on = set && atspi_state_set_contains(set, s);
    if (set) g_object_unref(set);
    return on;
}

Ref find_app(pid_t pid) {
    Ref desktop(atspi_get_desktop(0));
    int n = atspi_accessible_get_child_count(desktop.p, nullptr);
    for (int i = 0; i < n; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
        if (app && atspi_accessible_get_process_id(app.p, nullptr) == guint(pid)) return app;
    }
    return {};
}

// The applications the desktop lists, for a failure's message.
std::string applications() {
    Ref desktop(atspi_get_desktop(0));
    std::string out;
    int n = atspi_accessible_get_child_count(desktop.p, nullptr);
    for (int i = 0; i < n; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
        if (app) out += " " + name_of(app.p) + "/" + std::to_string(atspi_accessible_get_process_id(app.p, nullptr));
    }
    return out;
}

// The first object under `root` (depth first) with this role and name, as the application has it now.
Ref find(AtspiAccessible* root, AtspiRole role, const std::string& name, int depth = 8) {
    if (!root || depth < 0) return {};
    if (depth == 8) atspi_accessible_clear_cache(root);
    int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n; ++i) {
        Ref c(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!c) continue;
        if (atspi_accessible_get_role(c.p, nullptr) == role && name_of(c.p) == name) return c;
        if (Ref deeper = find(c.p, role, name, depth - 1)) return deeper;
    }
    return {};
}

std::string action_name(AtspiAccessible* a) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    if (!act || atspi_action_get_n_actions(act, nullptr) < 1) return "";
    gchar* n = atspi_action_get_action_name(act, 0, nullptr);
    std::string s = n ? n : "";
    g_free(n);
    g_object_unref(act);
    return s;
}

bool do_click(AtspiAccessible* a) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    if (!act) return false;
    bool ok = atspi_action_do_action(act, 0, nullptr);
    g_object_unref(act);
    return ok;
}

// The objects that announced they took the keyboard focus. The callback runs inside the client's
// dispatch, where asking the application anything would wait on itself: names are read later.
struct FocusLog {
    std::vector<Ref> sources;
    AtspiEventListener* listener = nullptr;
    FocusLog() {
        listener = atspi_event_listener_new(
            [](AtspiEvent* e, gpointer self) {
                if (e->detail1 == 1 && e->source)
                    static_cast<FocusLog*>(self)->sources.emplace_back(
                        static_cast<AtspiAccessible*>(g_object_ref(e->source)));
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
    }
    ~FocusLog() {
        atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
        g_object_unref(listener);
    }
    bool saw(const std::string& name) const {
        return std::any_of(sources.begin(), sources.end(), [&](const Ref& r) { return name_of(r.p) == name; });
    }
};

// The text an object's text interface holds.
std::string text_of(AtspiAccessible* a) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return "";
    gchar* s = atspi_text_get_text(t, 0, -1, nullptr);
    std::string out = s ? s : "";
    g_free(s);
    g_object_unref(t);
    return out;
}

std::string description_of(AtspiAccessible* a) {
    gchar* d = atspi_accessible_get_description(a, nullptr);
    std::string s = d ? d : "";
    g_free(d);
    return s;
}

// The first object under `root` with this role whose text holds `part`.
Ref find_text(AtspiAccessible* root, AtspiRole role, const std::string& part) {
    atspi_accessible_clear_cache(root);
    int n = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < n; ++i) {
        Ref c(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!c) continue;
        if (atspi_accessible_get_role(c.p, nullptr) == role && text_of(c.p).find(part) != std::string::npos) return c;
        if (Ref deeper = find_text(c.p, role, part)) return deeper;
    }
    return {};
}

bool grab_focus(AtspiAccessible* a) {
    AtspiComponent* comp = atspi_accessible_get_component_iface(a);
    if (!comp) return false;
    bool ok = atspi_component_grab_focus(comp, nullptr);
    g_object_unref(comp);
    return ok;
}

// What live texts asked a screen reader to say. The callback runs inside the client's dispatch: only
// the words are kept.
struct Announcements {
    std::vector<std::string> said;
    AtspiEventListener* listener = nullptr;
    Announcements() {
        listener = atspi_event_listener_new(
            [](AtspiEvent* e, gpointer self) {
                if (G_VALUE_HOLDS_STRING(&e->any_data))
                    static_cast<Announcements*>(self)->said.emplace_back(g_value_get_string(&e->any_data));
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        atspi_event_listener_register(listener, "object:announcement", nullptr);
    }
    ~Announcements() {
        atspi_event_listener_deregister(listener, "object:announcement", nullptr);
        g_object_unref(listener);
    }
    size_t count(const std::string& part) const {
        return size_t(std::count_if(said.begin(), said.end(),
                                    [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
};

std::string attribute_of(AtspiAccessible* a, const char* name) {
    GHashTable* attrs = atspi_accessible_get_attributes(a, nullptr);
    if (!attrs) return "";
    auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, name));
    std::string out = v ? v : "";
    g_hash_table_unref(attrs);
    return out;
}

// The unit of text around `offset` as the text interface gives it: its words and where it starts.
std::pair<std::string, int> unit_at(AtspiAccessible* a, int offset, AtspiTextGranularity g) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return {"", -1};
    AtspiTextRange* r = atspi_text_get_string_at_offset(t, offset, g, nullptr);
    std::pair<std::string, int> out{r && r->content ? r->content : "", r ? r->start_offset : -1};
    if (r) {
        g_free(r->content);
        g_free(r);
    }
    g_object_unref(t);
    return out;
}

bool has_interface(AtspiAccessible* a, const char* name) {
    GArray* ifaces = atspi_accessible_get_interfaces(a);
    bool found = false;
    for (guint i = 0; ifaces && i < ifaces->len; ++i)
        if (std::string(g_array_index(ifaces, gchar*, i)) == name) found = true;
    if (ifaces) {
        for (guint i = 0; i < ifaces->len; ++i) g_free(g_array_index(ifaces, gchar*, i));
        g_array_free(ifaces, TRUE);
    }
    return found;
}

// Where an object stands among its parent's children: its place in reading order.
int place_of(AtspiAccessible* a) { return atspi_accessible_get_index_in_parent(a, nullptr); }

// Real key presses into the program's window, which is given the keyboard first.
struct Keyboard {
    platform::XServer& x;
    std::string window;
    static std::optional<Keyboard> attach(Desktop& desk, pid_t pid) {
        auto id = desk.x().run({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, testkit::ceiling(60));
        if (!id.ok() || id->empty()) return std::nullopt;
        Keyboard k{desk.x(), id->substr(0, id->find('\n'))};
        if (!desk.x().run({"xdotool", "windowfocus", "--sync", k.window}, testkit::ceiling(30)).ok()) return std::nullopt;
        return k;
    }
    bool press(const std::string& keys) { return x.run({"xdotool", "key", "--clearmodifiers", keys}).ok(); }
};

fs::path desktop_binary() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "pellary_desktop";
}

TEST(AssistiveTechnology, SignInButtonsAreFoundByTheirNamesAndTheKeyButtonsActionOpensTheKeyField) {
    ASSERT_TRUE(fs::exists(desktop_binary())) << "build pellary_desktop first";
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    FocusLog focus;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);

    // After the intro the sign-in screen shows its three ways in, each a button with a "click" action.
    Ref app;
    std::vector<Ref> buttons(3);
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (!app) return false;
            for (size_t i = 0; i < 3; ++i)
                if (!buttons[i]) buttons[i] = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(login::PROVIDER_NAMES[i]));
            return buttons[0] && buttons[1] && buttons[2];
        },
        kAppears))
        << "the application or its sign-in buttons never showed; pid " << pid << ", applications:" << applications();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::string(login::PROVIDER_NAMES[i]));
        EXPECT_EQ(action_name(buttons[i].p), "click");
        EXPECT_TRUE(has_state(buttons[i].p, ATSPI_STATE_ENABLED));
        EXPECT_TRUE(has_state(buttons[i].p, ATSPI_STATE_FOCUSABLE));
        EXPECT_TRUE(has_state(buttons[i].p, ATSPI_STATE_SHOWING));
        AtspiComponent* comp = atspi_accessible_get_component_iface(buttons[i].p);
        ASSERT_TRUE(comp);
        AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_WINDOW, nullptr);
        ASSERT_TRUE(r);
        // Where the design canvas puts the button in the 884 x 552 sign-in window.
        const ui::Rect want = login::PROVIDER_BUTTONS[i];
        EXPECT_NEAR(r->x, want.min.x, 2);
        EXPECT_NEAR(r->y, want.min.y, 2);
        EXPECT_NEAR(r->width, want.width(), 2);
        EXPECT_NEAR(r->height, want.height(), 2);
        g_free(r);
        g_object_unref(comp);
    }
    EXPECT_FALSE(find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(login::KEY_HINT)));

    // The key button's action does what its click does: the key field opens, takes the keyboard, and the
    // main button becomes "Save Claude key".
    ASSERT_TRUE(do_click(buttons[2].p));
    Ref field, save;
    EXPECT_TRUE(wait_for(
        [&] {
            if (!field) field = find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(login::KEY_HINT));
            if (!save) save = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(login::SAVE_KEY));
            return field && save && focus.saw(std::string(login::KEY_HINT));
        },
        kReacts))
        << "field " << bool(field) << ", save button " << bool(save) << ", focus events " << focus.sources.size();
    if (field) {
        EXPECT_TRUE(has_state(field.p, ATSPI_STATE_FOCUSED));
    }
}

// The sign-in card's message turns into an error in place (a Google sign-in whose server does not
// answer): a screen reader is told, once.
TEST(AssistiveTechnology, TheSignInErrorShownInPlaceIsAnnouncedOnce) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    Announcements heard;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    Ref app, google, key_button;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (app && !google) google = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(login::PROVIDER_NAMES[0]));
            if (app && !key_button) key_button = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(login::PROVIDER_NAMES[2]));
            return google && key_button;
        },
        kAppears));
    ASSERT_TRUE(do_click(google.p));
    const std::string unreachable = "Couldn't reach";
    Ref alert;
    EXPECT_TRUE(wait_for(
        [&] {
            if (!alert) alert = find_text(app.p, ATSPI_ROLE_ALERT, unreachable);
            return alert && heard.count(unreachable) > 0;
        },
        kReacts))
        << "alert " << bool(alert) << ", announced:" << heard.said.size();
    // More frames (the key field opening) say nothing again.
    ASSERT_TRUE(do_click(key_button.p));
    EXPECT_TRUE(wait_for([&] { return bool(find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(login::KEY_HINT))); },
                         kReacts));
    EXPECT_EQ(heard.count(unreachable), 1u);
}

// The Keyboard shortcuts page: each row's action and keys are texts, read in order.
TEST(AssistiveTechnology, TheKeyboardShortcutsPageIsReadAsText) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env()
        .set("PELLARY_HOME", (desk.dir() / "pellary").string())
        .set("PELLARY_START", "settings")
        .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    Ref app, tab;
    const std::string page(desk::texts::SETTINGS_PAGES[9]);
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (app && !tab) tab = find(app.p, ATSPI_ROLE_PAGE_TAB, page);
            return bool(tab);
        },
        kAppears));
    ASSERT_TRUE(do_click(tab.p));
    namespace labels = desk::settings::labels;
    ASSERT_TRUE(wait_for([&] { return bool(find_text(app.p, ATSPI_ROLE_STATIC, std::string(labels::SHORTCUTS[9].label))); },
                         kReacts));
    int last = -1;
    for (const auto& row : labels::SHORTCUTS) {
        SCOPED_TRACE(std::string(row.label));
        Ref label = find_text(app.p, ATSPI_ROLE_STATIC, std::string(row.label));
        ASSERT_TRUE(label);
        EXPECT_EQ(text_of(label.p), row.label);
        EXPECT_GT(place_of(label.p), last) << "rows in order";
        last = place_of(label.p);
    }
    Ref keys = find_text(app.p, ATSPI_ROLE_STATIC, "Ctrl+N");
    ASSERT_TRUE(keys);
    EXPECT_EQ(text_of(keys.p), "Ctrl+N");
}

// The preview screen's conversation page in a window of its own, for the test below (started by it).
TEST(AssistiveTechnology, DISABLED_PreviewConversationWindow) {
    if (!std::getenv(kSubjectVariable)) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-preview");
    auto board = std::make_shared<dashboard::Dashboard>();
    board->studio = dashboard::Studio::make();
    board->page = dashboard::Page::Conversation;
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1280, 800};
    auto window = platform::Window::open(o, [board](platform::CreationContext&) {
        platform::AppHooks hooks;
        hooks.frame = [board](ui::Ui& ui) { board->paint(ui, ui.screen_rect()); };
        return hooks;
    });
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->pump_until([&] { return (*window)->closed(); }, testkit::ceiling(300));
}

TEST(AssistiveTechnology, SendMessageIsADisabledButtonUntilTheDraftHasText) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set(kSubjectVariable, "1");
    pid_t pid = desk.launch_subject("DISABLED_PreviewConversationWindow");
    ASSERT_GT(pid, 0);
    const std::string send_name = dashboard::preview_text::kSendLabel;
    const std::string hint = dashboard::preview_text::kComposerHint;

    Ref app, send, composer;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (!app) return false;
            if (!send) send = find(app.p, ATSPI_ROLE_PUSH_BUTTON, send_name);
            if (!composer) composer = find(app.p, ATSPI_ROLE_TEXT, hint);
            return send && composer;
        },
        kAppears))
        << "the preview window or its composer never showed";
    EXPECT_FALSE(has_state(send.p, ATSPI_STATE_ENABLED)) << "an empty draft";
    EXPECT_FALSE(has_state(send.p, ATSPI_STATE_FOCUSABLE));
    EXPECT_TRUE(has_state(send.p, ATSPI_STATE_SHOWING));

    struct Step {
        const char* draft;
        bool enabled;
    };
    const Step steps[] = {{"Hello", true}, {"   ", false}, {"Plan the week", true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.draft);
        AtspiEditableText* edit = atspi_accessible_get_editable_text_iface(composer.p);
        ASSERT_TRUE(edit);
        EXPECT_TRUE(atspi_editable_text_set_text_contents(edit, s.draft, nullptr));
        g_object_unref(edit);
        EXPECT_TRUE(wait_for(
            [&] {
                return has_state(send.p, ATSPI_STATE_ENABLED) == s.enabled &&
                       has_state(send.p, ATSPI_STATE_FOCUSABLE) == s.enabled;
            },
            kReacts));
    }
    // Its action sends the draft, which empties it: the button is disabled again.
    ASSERT_TRUE(do_click(send.p));
    EXPECT_TRUE(wait_for([&] { return !has_state(send.p, ATSPI_STATE_ENABLED); }, kReacts));
}

// The sign-in key field is no trap: Tab and Shift+Tab move on from it, Escape closes it.
TEST(AssistiveTechnology, TheSignInKeyFieldLetsTabMoveOnAndEscapeCloseIt) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    FocusLog focus;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    const std::string key_name(login::PROVIDER_NAMES[2]);
    Ref app, key_button;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (app && !key_button) key_button = find(app.p, ATSPI_ROLE_PUSH_BUTTON, key_name);
            return bool(key_button);
        },
        kAppears));
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(do_click(key_button.p));
    Ref field;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!field) field = find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(login::KEY_HINT));
            return field && has_state(field.p, ATSPI_STATE_FOCUSED);
        },
        kAppears));  // the first frames of a field may be slow on a loaded machine

    ASSERT_TRUE(keys->press("Tab"));
    EXPECT_TRUE(wait_for([&] { return focus.saw(std::string(login::SAVE_KEY)); }, kReacts));
    EXPECT_TRUE(wait_for([&] { return !has_state(field.p, ATSPI_STATE_FOCUSED); }, kReacts))
        << "the empty field took the keyboard back";
    ASSERT_TRUE(keys->press("shift+Tab"));
    EXPECT_TRUE(wait_for([&] { return has_state(field.p, ATSPI_STATE_FOCUSED); }, kReacts));
    ASSERT_TRUE(keys->press("shift+Tab"));
    EXPECT_TRUE(wait_for([&] { return !has_state(field.p, ATSPI_STATE_FOCUSED); }, kReacts));
    ASSERT_TRUE(keys->press("Tab"));
    EXPECT_TRUE(wait_for([&] { return has_state(field.p, ATSPI_STATE_FOCUSED); }, kReacts));
    ASSERT_TRUE(keys->press("Escape"));
    EXPECT_TRUE(wait_for([&] { return !find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(login::KEY_HINT)); },
                         kReacts))
        << "Escape closes the key field";
    EXPECT_TRUE(wait_for([&] { return has_state(key_button.p, ATSPI_STATE_FOCUSED); }, kReacts));
}

// Settings: pages are tabs with a selected state, switches check boxes with a checked state, value pills
// combo boxes named by their row; a switch changed by the assistive action or by Space is saved; the
// "Add key" dialog's empty field lets Tab reach its link and its Save button.
TEST(AssistiveTechnology, SettingsControlsHaveRolesAndStatesAndEveryChangeIsSaved) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path home = desk.dir() / "pellary";
    desk.env()
        .set("PELLARY_HOME", home.string())
        .set("PELLARY_START", "settings")
        .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    FocusLog focus;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    namespace labels = desk::settings::labels;
    const std::string general(desk::texts::SETTINGS_PAGES[0]), appearance(desk::texts::SETTINGS_PAGES[1]);
    Ref app, general_tab, appearance_tab;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (!app) return false;
            if (!general_tab) general_tab = find(app.p, ATSPI_ROLE_PAGE_TAB, general);
            if (!appearance_tab) appearance_tab = find(app.p, ATSPI_ROLE_PAGE_TAB, appearance);
            return general_tab && appearance_tab;
        },
        kAppears))
        << "the settings pages are no tabs; applications:" << applications();
    EXPECT_TRUE(has_state(general_tab.p, ATSPI_STATE_SELECTED));
    EXPECT_TRUE(has_state(appearance_tab.p, ATSPI_STATE_SELECTABLE));
    EXPECT_FALSE(has_state(appearance_tab.p, ATSPI_STATE_SELECTED));
    ASSERT_TRUE(do_click(appearance_tab.p));
    EXPECT_TRUE(wait_for([&] { return has_state(appearance_tab.p, ATSPI_STATE_SELECTED); }, kReacts));

    auto saved = [&](const std::string& member) {
        return kit::fs::read_or_empty(home / "settings.json").find(member) != std::string::npos;
    };
    Ref motion, sky, zoom;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!motion) motion = find(app.p, ATSPI_ROLE_CHECK_BOX, std::string(labels::REDUCE_MOTION));
            if (!sky) sky = find(app.p, ATSPI_ROLE_CHECK_BOX, std::string(labels::SKY));
            if (!zoom) zoom = find(app.p, ATSPI_ROLE_COMBO_BOX, std::string(labels::ZOOM));
            return motion && sky && zoom;
        },
        kReacts))
        << "switches " << bool(motion) << bool(sky) << ", zoom " << bool(zoom);
    EXPECT_EQ(description_of(zoom.p), "100%") << "the combo box tells its value";
    EXPECT_TRUE(has_state(motion.p, ATSPI_STATE_CHECKABLE));
    EXPECT_FALSE(has_state(motion.p, ATSPI_STATE_CHECKED));
    EXPECT_TRUE(has_state(sky.p, ATSPI_STATE_CHECKED));

    // The assistive action.
    ASSERT_TRUE(do_click(motion.p));
    EXPECT_TRUE(wait_for([&] { return has_state(motion.p, ATSPI_STATE_CHECKED) && saved("\"reduce_motion\": true"); },
                         kReacts))
        << kit::fs::read_or_empty(home / "settings.json");

    // Space on the focused switch.
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(grab_focus(sky.p));
    ASSERT_TRUE(wait_for([&] { return has_state(sky.p, ATSPI_STATE_FOCUSED); }, kReacts));
    ASSERT_TRUE(keys->press("space"));
    EXPECT_TRUE(wait_for([&] { return !has_state(sky.p, ATSPI_STATE_CHECKED) && saved("\"sky\": false"); }, kReacts))
        << kit::fs::read_or_empty(home / "settings.json");

    // Models: repeated buttons carry their row's name; the key dialog lets Tab out of its empty field.
    Ref models_tab = find(app.p, ATSPI_ROLE_PAGE_TAB, std::string(desk::texts::SETTINGS_PAGES[6]));
    ASSERT_TRUE(models_tab);
    ASSERT_TRUE(do_click(models_tab.p));
    const std::string provider(catalog::PROVIDERS[0].label);
    const std::string last_use = "Use " + std::string(desk::MODELS.back().label);
    Ref add_key, use_last;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!add_key) add_key = find(app.p, ATSPI_ROLE_PUSH_BUTTON, "Add key " + provider);
            if (!use_last) use_last = find(app.p, ATSPI_ROLE_PUSH_BUTTON, last_use);
            return add_key && use_last;
        },
        kReacts))
        << "add key " << bool(add_key) << ", " << last_use << " " << bool(use_last);
    EXPECT_TRUE(has_state(use_last.p, ATSPI_STATE_FOCUSABLE)) << "below the fold and still a Tab stop";
    {
        AtspiComponent* comp = atspi_accessible_get_component_iface(use_last.p);
        ASSERT_TRUE(comp);
        AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_WINDOW, nullptr);
        ASSERT_TRUE(r);
        EXPECT_GE(r->height, 0) << "clipped away, its extents are empty, not negative";
        EXPECT_GE(r->width, 0);
        g_free(r);
        g_object_unref(comp);
    }
    ASSERT_TRUE(do_click(add_key.p));
    Ref field;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!field) field = find(app.p, ATSPI_ROLE_PASSWORD_TEXT, std::string(desk::menus::text::PASTE_KEY));
            return field && has_state(field.p, ATSPI_STATE_FOCUSED);
        },
        kReacts));
    const std::string get_key = desk::menus::fill(desk::menus::text::GET_KEY_NAMED, provider);
    ASSERT_TRUE(keys->press("Tab"));
    EXPECT_TRUE(wait_for([&] { return focus.saw(get_key); }, kReacts)) << get_key;
    ASSERT_TRUE(keys->press("Tab"));
    EXPECT_TRUE(wait_for([&] { return focus.saw(std::string(desk::menus::text::SAVE)); }, kReacts));
    EXPECT_FALSE(has_state(field.p, ATSPI_STATE_FOCUSED));
}

// The model picker's empty search lets Tab and Down into its rows, which are menu items.
TEST(AssistiveTechnology, TheModelPickerSearchLetsTabAndDownIntoTheRows) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env()
        .set("PELLARY_HOME", (desk.dir() / "pellary").string())
        .set("PELLARY_START", "model_menu")
        .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    FocusLog focus;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    Ref app, search;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (app && !search) search = find(app.p, ATSPI_ROLE_ENTRY, std::string(desk::menus::text::SEARCH_MODELS));
            return search && has_state(search.p, ATSPI_STATE_FOCUSED);
        },
        kAppears))
        << "the picker's search never took the keyboard";
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    const std::string first(desk::MODELS[desk::menus::DEFAULT_MODELS[0]].label);
    const std::string second(desk::MODELS[desk::menus::DEFAULT_MODELS[1]].label);
    ASSERT_TRUE(keys->press("Tab"));
    EXPECT_TRUE(wait_for([&] { return focus.saw(first); }, kReacts));
    ASSERT_TRUE(keys->press("Down"));
    EXPECT_TRUE(wait_for([&] { return focus.saw(second); }, kReacts));
    Ref row = find(app.p, ATSPI_ROLE_MENU_ITEM, second);
    ASSERT_TRUE(row);
    EXPECT_TRUE(has_state(row.p, ATSPI_STATE_FOCUSED));
    EXPECT_FALSE(has_state(search.p, ATSPI_STATE_FOCUSED));
}

// A conversation in the workspace in a window of its own, for the test below (started by it).
constexpr const char* kQuestion = "What do two and two make?";
constexpr const char* kAnswer = "Two and two make four.";
constexpr const char* kError = "The provider refused the request.";
constexpr const char* kToast = "Anthropic key saved";
constexpr const char* kAskAgain = "And in a list?";
constexpr const char* kMarkdownAnswer = "## Sums to know\n- **two** and two make four\n";

TEST(AssistiveTechnology, DISABLED_WorkspaceConversationWindow) {
    if (!std::getenv(kSubjectVariable)) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-conversation");
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;  // no usage fetch or connector check
    runner::Thread t;
    t.title = "Arithmetic";
    t.loaded = true;
    t.entries.emplace_back(transcript::Entry::User{kQuestion});
    t.entries.emplace_back(transcript::Entry::Assistant{kAnswer, ""});
    t.entries.emplace_back(transcript::Entry::Error{kError});
    t.entries.emplace_back(transcript::Entry::User{kAskAgain});
    t.entries.emplace_back(transcript::Entry::Assistant{kMarkdownAnswer, ""});
    d->chats.push_back(std::move(t));
    d->go(desk::kind::CHAT, 0);
    // The toast is shown again and again, for a slow client.
    show_workspace(d, {1280, 800}, [d] {
        if (!d->current_toast) d->toast(std::string(kToast));
    });
}

TEST(AssistiveTechnology, AnswersErrorsAndToastsAreReadAndTheWorkspaceControlsHaveNames) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set(kSubjectVariable, "1").set("PELLARY_HOME", (desk.dir() / "pellary").string());
    pid_t pid = desk.launch_subject("DISABLED_WorkspaceConversationWindow");
    ASSERT_GT(pid, 0);
    Ref app, question, answer, error, toast;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (!app) return false;
            if (!question) question = find_text(app.p, ATSPI_ROLE_PARAGRAPH, kQuestion);
            if (!answer) answer = find_text(app.p, ATSPI_ROLE_PARAGRAPH, kAnswer);
            if (!error) error = find_text(app.p, ATSPI_ROLE_ALERT, kError);
            if (!toast) toast = find_text(app.p, ATSPI_ROLE_NOTIFICATION, kToast);
            return question && answer && error && toast;
        },
        kAppears))
        << "question " << bool(question) << ", answer " << bool(answer) << ", error " << bool(error) << ", toast "
        << bool(toast);
    EXPECT_EQ(text_of(answer.p), kAnswer);
    EXPECT_EQ(text_of(error.p), kError);
    // Reading order: the question, then the answer, then the error line.
    auto index = [](const Ref& r) { return atspi_accessible_get_index_in_parent(r.p, nullptr); };
    EXPECT_LT(index(question), index(answer));
    EXPECT_LT(index(answer), index(error));

    // The controls drawn without words have names a user would say, and their states.
    namespace names = desk::texts::names;
    for (std::string_view name : {names::ATTACH, names::MIC, names::CONTEXT, names::SIDEBAR_HIDE, names::USAGE,
                                  names::NEW_TAB, names::BROWSER}) {
        SCOPED_TRACE(std::string(name));
        Ref b = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(name));
        ASSERT_TRUE(b);
        EXPECT_TRUE(has_state(b.p, ATSPI_STATE_FOCUSABLE));
    }
    Ref send = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(names::SEND));
    ASSERT_TRUE(send) << "an empty draft's send button stays in the tree";
    EXPECT_FALSE(has_state(send.p, ATSPI_STATE_ENABLED));
    Ref tab = find(app.p, ATSPI_ROLE_PAGE_TAB, "Arithmetic");
    ASSERT_TRUE(tab);
    EXPECT_TRUE(has_state(tab.p, ATSPI_STATE_SELECTED));
    EXPECT_TRUE(find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(names::CLOSE_TAB) + "Arithmetic"));
    Ref forward = find(app.p, ATSPI_ROLE_PUSH_BUTTON, std::string(names::FORWARD));
    ASSERT_TRUE(forward) << "a disabled history button stays in the tree";
    EXPECT_FALSE(has_state(forward.p, ATSPI_STATE_ENABLED));
    EXPECT_FALSE(has_state(forward.p, ATSPI_STATE_FOCUSABLE));

    // An answer reads as what it shows: a heading with its level and a list item, without the markup,
    // and by word.
    Ref heading = find_text(app.p, ATSPI_ROLE_HEADING, "Sums to know");
    ASSERT_TRUE(heading);
    EXPECT_EQ(text_of(heading.p), "Sums to know");
    EXPECT_EQ(attribute_of(heading.p, "level"), "2");
    Ref item = find_text(app.p, ATSPI_ROLE_LIST_ITEM, "two and two");
    ASSERT_TRUE(item);
    EXPECT_EQ(text_of(item.p), "two and two make four");
    EXPECT_LT(place_of(heading.p), place_of(item.p));
    struct Word {
        int offset;
        std::string word;
        int start;
    } words[] = {{0, "two ", 0}, {5, "and ", 4}, {13, "make ", 12}, {18, "four", 17}};
    for (const Word& w : words) {
        SCOPED_TRACE(w.offset);
        EXPECT_EQ(unit_at(item.p, w.offset, ATSPI_TEXT_GRANULARITY_WORD), std::make_pair(w.word, w.start));
    }
    EXPECT_EQ(unit_at(item.p, 4, ATSPI_TEXT_GRANULARITY_CHAR), std::make_pair(std::string("a"), 4));
    EXPECT_EQ(unit_at(item.p, 4, ATSPI_TEXT_GRANULARITY_LINE).first, "two and two make four");
    {
        AtspiText* t = atspi_accessible_get_text_iface(item.p);
        ASSERT_TRUE(t);
        EXPECT_TRUE(atspi_text_set_caret_offset(t, 8, nullptr)) << "a reader moves through a text";
        EXPECT_EQ(atspi_text_get_caret_offset(t, nullptr), 8);
        g_object_unref(t);
    }
    EXPECT_TRUE(find(app.p, ATSPI_ROLE_PANEL, "Pellary")) << "the canvas is named by its window";

    // Names with what they act on, the roles and states a reader needs, and no empty text on controls.
    struct Named {
        AtspiRole role;
        std::string name;
        AtspiStateType state;
        bool on;
    } named[] = {
        {ATSPI_ROLE_COMBO_BOX, std::string(names::MODEL), ATSPI_STATE_ENABLED, true},
        {ATSPI_ROLE_COMBO_BOX, std::string(names::EFFORT), ATSPI_STATE_ENABLED, true},
        {ATSPI_ROLE_LIST_ITEM, "Arithmetic", ATSPI_STATE_SELECTED, true},
        {ATSPI_ROLE_PUSH_BUTTON, std::string(desk::texts::RECENTS), ATSPI_STATE_EXPANDED, true},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        Ref r = find(app.p, n.role, n.name);
        ASSERT_TRUE(r);
        EXPECT_EQ(has_state(r.p, n.state), n.on);
        EXPECT_FALSE(has_interface(r.p, "Text")) << "a control without words has no text to read";
    }
    Ref model = find(app.p, ATSPI_ROLE_COMBO_BOX, std::string(names::MODEL));
    ASSERT_TRUE(model);
    EXPECT_FALSE(description_of(model.p).empty()) << "the chosen model is told";

    // A field's text is read through its text interface.
    Ref composer = find(app.p, ATSPI_ROLE_TEXT, std::string(desk::chat::texts::CHAT_HINT));
    ASSERT_TRUE(composer);
    AtspiEditableText* edit = atspi_accessible_get_editable_text_iface(composer.p);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(atspi_editable_text_set_text_contents(edit, "Plan the week", nullptr));
    g_object_unref(edit);
    EXPECT_TRUE(wait_for([&] { return text_of(composer.p) == "Plan the week"; }, kReacts));
    EXPECT_TRUE(wait_for([&] { return has_state(send.p, ATSPI_STATE_ENABLED); }, kReacts));
}

// A code session on a repository with a changed file, its Changes pane open, in a window of its own,
// for the test below (started by it with the repository's path).
constexpr const char* kRepoVariable = "PELLARY_ACCESS_REPO";

TEST(AssistiveTechnology, DISABLED_CodeSessionWindow) {
    const char* repo = std::getenv(kRepoVariable);
    if (!std::getenv(kSubjectVariable) || !repo) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-code");
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->sky = false;
    runner::Thread t;
    t.title = "Tidy the readme";
    t.kind = runner::Kind::code;
    t.folder = repo;
    t.loaded = true;
    t.side_pane = 0;
    d->sessions.push_back(std::move(t));
    d->go(desk::kind::SESSION, 0);
    show_workspace(d, {1400, 900});
}

// The changed-file list and the diff are texts, line by line; so is what a command prints in the
// terminal pane; the pane's segments are tabs with a selected state and its refresh button is named.
TEST(AssistiveTechnology, TheChangesDiffAndTerminalOutputAreReadAsText) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path repo = desk.dir() / "work" / "app";
    fs::create_directories(repo);
    desk.env()
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_CEILING_DIRECTORIES", desk.dir().string())
        .set("GIT_AUTHOR_NAME", "Test")
        .set("GIT_AUTHOR_EMAIL", "test@example.com")
        .set("GIT_COMMITTER_NAME", "Test")
        .set("GIT_COMMITTER_EMAIL", "test@example.com");
    ASSERT_TRUE(kit::fs::write_whole(repo / "README.md", "hello\n").ok());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q"}, {"add", "."}, {"commit", "-q", "-m", "first"}}) {
        auto r = desk::system::run(repo, "git", args);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    ASSERT_TRUE(kit::fs::write_whole(repo / "README.md", "hello\nlighthouse keeper\n").ok());
    desk.env()
        .set(kSubjectVariable, "1")
        .set(kRepoVariable, repo.string())
        .set("PELLARY_HOME", (desk.dir() / "pellary").string());
    pid_t pid = desk.launch_subject("DISABLED_CodeSessionWindow");
    ASSERT_GT(pid, 0);
    Ref app, added, file;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!app) app = find_app(pid);
            if (app && !added) added = find_text(app.p, ATSPI_ROLE_STATIC, "+lighthouse keeper");
            if (app && !file) file = find_text(app.p, ATSPI_ROLE_STATIC, "README.md");
            return added && file;
        },
        kAppears))
        << "diff line " << bool(added) << ", file row " << bool(file);
    EXPECT_EQ(text_of(added.p), "+lighthouse keeper");
    EXPECT_EQ(text_of(file.p), "README.md +1 -0");
    EXPECT_LT(place_of(file.p), place_of(added.p)) << "the list, then the diff";
    Ref changes = find(app.p, ATSPI_ROLE_PAGE_TAB, "Changes");
    Ref terminal = find(app.p, ATSPI_ROLE_PAGE_TAB, "Terminal");
    ASSERT_TRUE(changes && terminal);
    EXPECT_TRUE(has_state(changes.p, ATSPI_STATE_SELECTED));
    EXPECT_FALSE(has_state(terminal.p, ATSPI_STATE_SELECTED));
    EXPECT_TRUE(find(app.p, ATSPI_ROLE_PUSH_BUTTON, "Refresh changes"));

    // A command run in the terminal pane: its echo and its output are read.
    ASSERT_TRUE(do_click(terminal.p));
    Ref field;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!field) field = find(app.p, ATSPI_ROLE_ENTRY, "Run a command");
            return bool(field);
        },
        kReacts));
    EXPECT_TRUE(has_state(terminal.p, ATSPI_STATE_SELECTED));
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(grab_focus(field.p));
    ASSERT_TRUE(wait_for([&] { return has_state(field.p, ATSPI_STATE_FOCUSED); }, kReacts));
    AtspiEditableText* edit = atspi_accessible_get_editable_text_iface(field.p);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(atspi_editable_text_set_text_contents(edit, "echo beacon-$((40+2))", nullptr));
    g_object_unref(edit);
    ASSERT_TRUE(wait_for([&] { return text_of(field.p) == "echo beacon-$((40+2))"; }, kReacts));
    ASSERT_TRUE(keys->press("Return"));
    Ref output;
    EXPECT_TRUE(wait_for(
        [&] {
            output = find_text(app.p, ATSPI_ROLE_STATIC, "beacon-42");
            return bool(output);
        },
        kReacts))
        << "the command's output";
    if (output) EXPECT_EQ(text_of(output.p), "beacon-42");
}

}  // namespace

namespace {

// A chat in a window of its own whose agent asks to run a command after each message (started by the
// test below). Allowing it runs the command: it makes the marker file.
TEST(AssistiveTechnology, DISABLED_ApprovalWindow) {
    const char* marker = std::getenv(kSubjectVariable);
    if (!marker) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-approval");
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->sky = false;
    runner::Thread t = ws_test::thread("Approvals");
    auto [msg_tx, cmd_rx] = ws_test::FakeWorker::attach(t);
    d->chats.push_back(std::move(t));
    d->go(desk::kind::CHAT, 0);
    d->composer_wants_focus = true;
    std::vector<runner::Receiver<runner::Decision>> answers;
    const std::string command = std::string("touch ") + marker;
    platform::WindowOptions o;
    o.inner_size = o.min_size = {1280, 800};
    auto window = platform::Window::open(o, [&](platform::CreationContext& c) {
        desk::glass::install_fonts(c.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            while (cmd_rx.try_recv()) {
                auto [reply, answer] = runner::channel<runner::Decision>();
                msg_tx.send(runner::Msg{runner::ApprovalRequest{"shell", kit::json{{"command", command}}, std::move(reply)}});
                answers.push_back(std::move(answer));
            }
            for (auto& a : answers)
                if (a.try_recv() == std::optional(runner::Decision::Allow)) (void)kit::fs::write_whole(marker, "");
            d->ui(ui);
            ui.request_repaint_after(0.1);  // the agent's side is polled
        };
        return hooks;
    });
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->pump_until([&] { return (*window)->closed(); }, testkit::ceiling(300));
}

// With real keys: an approval that appears right after Enter-to-send leaves the keyboard in the composer,
// so "xyz" and Enter neither run the command nor get lost; Tab reaches Allow, named by what it answers,
// and after it the focus is back in the composer; Ctrl+N focuses the new chat's composer; the effort
// slider is a slider the arrow keys move.
// The chat composer of the application `pid` once it has the keyboard, nothing when it never gets it;
// `app` is the application.
Ref focused_composer(pid_t pid, Ref& app) {
    const std::string hint(desk::chat::texts::CHAT_HINT);
    Ref composer;
    const bool focused = wait_for(
        [&] {
            if (!app) app = find_app(pid);
            // Looked up again until it is focused: one found while the window was still arriving may be an
            // object the arrival replaced.
            if (app) composer = find(app.p, ATSPI_ROLE_TEXT, hint);
            return composer && has_state(composer.p, ATSPI_STATE_FOCUSED);
        },
        kAppears);
    return focused ? composer : Ref{};
}

TEST(AssistiveTechnology, AStrayKeyNeverAnswersAnApprovalAndTheFocusLandsInTheComposer) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path marker = desk.dir() / "ran";
    desk.env().set(kSubjectVariable, marker.string()).set("PELLARY_HOME", (desk.dir() / "pellary").string());
    FocusLog focus;
    pid_t pid = desk.launch_subject("DISABLED_ApprovalWindow");
    ASSERT_GT(pid, 0);
    const std::string hint(desk::chat::texts::CHAT_HINT);
    Ref app, composer = focused_composer(pid, app);
    ASSERT_TRUE(composer) << "arriving, the composer has the keyboard";
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    for (const char* k : {"h", "i", "Return"}) ASSERT_TRUE(keys->press(k));
    const std::string asks = "Run a command \u00B7 touch " + marker.string();
    ASSERT_TRUE(wait_for([&] { return bool(find_text(app.p, ATSPI_ROLE_ALERT, asks)); }, kReacts))
        << "the approval is announced with what it asks";
    // The keys right after it appeared.
    for (const char* k : {"x", "y", "z", "Return"}) ASSERT_TRUE(keys->press(k));
    EXPECT_TRUE(wait_for([&] { return text_of(composer.p) == "xyz"; }, kReacts)) << "the typed text is kept";
    EXPECT_TRUE(has_state(composer.p, ATSPI_STATE_FOCUSED));
    EXPECT_FALSE(fs::exists(marker)) << "a stray Enter ran the command";
    EXPECT_TRUE(find_text(app.p, ATSPI_ROLE_ALERT, asks));

    // Shift+Tab from the composer walks back to the card's buttons.
    const std::string allow = "Allow run a command touch " + marker.string();
    bool reached = false;
    for (int i = 0; i < 12 && !reached; ++i) {
        ASSERT_TRUE(keys->press("shift+Tab"));
        reached = wait_for([&] { return focus.saw(allow); }, 5);
    }
    ASSERT_TRUE(reached) << "Shift+Tab never reached Allow";
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(keys->press("Return"));
    EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }, kReacts)) << "a deliberate Enter on Allow answers";
    EXPECT_TRUE(wait_for([&] { return has_state(composer.p, ATSPI_STATE_FOCUSED); }, kReacts))
        << "after Allow the focus is back in the composer";
    EXPECT_EQ(text_of(composer.p), "xyz");

    // Ctrl+N: the new chat's composer has the keyboard; typing goes there.
    ASSERT_TRUE(keys->press("ctrl+n"));
    ASSERT_TRUE(keys->press("q"));
    EXPECT_TRUE(wait_for(
        [&] {
            Ref now = find(app.p, ATSPI_ROLE_TEXT, hint);
            return now && has_state(now.p, ATSPI_STATE_FOCUSED) && text_of(now.p) == "q";
        },
        kReacts));

    // The effort slider: opened from its pill, given the focus by the client, moved with the arrow keys.
    // Looked for until found: one walk of the tree can fail on a slow reply.
    Ref pill;
    ASSERT_TRUE(wait_for(
        [&] { return bool(pill = find(app.p, ATSPI_ROLE_COMBO_BOX, std::string(desk::texts::names::EFFORT))); },
        kReacts));
    EXPECT_EQ(description_of(pill.p), desk::chat::effort_name(2));
    ASSERT_TRUE(do_click(pill.p));
    Ref slider;
    ASSERT_TRUE(wait_for(
        [&] { return bool(slider = find(app.p, ATSPI_ROLE_SLIDER, std::string(desk::texts::names::EFFORT))); },
        kReacts));
    // What the slider is set to shows as the footer's effort choice.
    auto effort_is = [&](std::size_t e) {
        atspi_accessible_clear_cache(pill.p);
        return description_of(pill.p) == desk::chat::effort_name(e);
    };
    ASSERT_TRUE(grab_focus(slider.p));
    ASSERT_TRUE(wait_for([&] { return has_state(slider.p, ATSPI_STATE_FOCUSED); }, kReacts));
    ASSERT_TRUE(keys->press("Left"));
    EXPECT_TRUE(wait_for([&] { return effort_is(1); }, kReacts));
    ASSERT_TRUE(keys->press("End"));
    EXPECT_TRUE(wait_for([&] { return effort_is(3); }, kReacts));
}

// What a reader heard last: the objects that took the focus and the windows that came to the front, in
// the order they were told.
struct Heard {
    struct Event {
        bool activated;  // a window came to the front; otherwise `source` took the focus
        Ref source;
    };
    std::vector<Event> events;
    AtspiEventListener* listener = nullptr;
    static constexpr const char* kTypes[] = {"object:state-changed:focused", "window:activate"};
    Heard() {
        listener = atspi_event_listener_new(
            [](AtspiEvent* e, gpointer self) {
                const bool activated = std::string(e->type ? e->type : "").rfind("window:activate", 0) == 0;
                if ((activated || e->detail1 == 1) && e->source)
                    static_cast<Heard*>(self)->events.push_back(
                        {activated, Ref(static_cast<AtspiAccessible*>(g_object_ref(e->source)))});
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        for (const char* t : kTypes) atspi_event_listener_register(listener, t, nullptr);
    }
    ~Heard() {
        for (const char* t : kTypes) atspi_event_listener_deregister(listener, t, nullptr);
        g_object_unref(listener);
    }
    std::size_t activations() const {
        return size_t(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.activated; }));
    }
    // Everything heard, in order, for a failure's message.
    std::string all() const {
        std::string out;
        for (auto& e : events) out += (e.activated ? std::string("[activate ") : std::string("[")) + name_of(e.source.p) + "] ";
        return out;
    }
    // What the last focus event named, with its role: what a reader says last.
    std::string last_focus() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (!it->activated) {
                gchar* role = atspi_accessible_get_role_name(it->source.p, nullptr);
                std::string out = name_of(it->source.p) + " (" + (role ? role : "") + ")";
                g_free(role);
                return out;
            }
        return "";
    }
};

// The real program arriving at the workspace after its intro, and its attach chooser cancelled with
// Escape: each time the window comes to the front, the last focus a reader hears of is the composer's,
// never the window's canvas.
TEST(AssistiveTechnology, AfterTheIntroAndAfterAChooserTheReaderIsLeftInTheComposer) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto wm = desk.x().start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testkit::refusing_port());
    desk.env()
        .set("PELLARY_HOME", (desk.dir() / "pellary").string())
        .set("PELLARY_URL", nowhere)
        .set("ANTHROPIC_BASE_URL", nowhere)
        .set("ANTHROPIC_API_KEY", "sk-ant-test");
    Heard heard;
    pid_t pid = desk.launch({desktop_binary().string()});
    ASSERT_GT(pid, 0);
    const std::string hint(desk::chat::texts::CHAT_HINT);
    const std::string composer_said = hint + " (text)";
    Ref app, composer = focused_composer(pid, app);
    ASSERT_TRUE(composer) << "arriving, the composer has the keyboard";
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    // A key typed into the composer comes back after whatever the window's coming to the front told.
    auto settled = [&](const std::string& typed) {
        return wait_for([&] { return text_of(composer.p) == typed; }, kReacts);
    };
    ASSERT_TRUE(wait_for([&] { return heard.activations() > 0; }, kReacts)) << "the window never came to the front";
    ASSERT_TRUE(keys->press("a"));
    ASSERT_TRUE(settled("a"));
    EXPECT_EQ(heard.last_focus(), composer_said) << "after the intro; heard: " << heard.all();

    // The attach chooser opens by its button's action, takes the keyboard, and Escape closes it.
    // Looked for until found: on a loaded machine one walk of the tree can fail on a slow reply.
    Ref attach;
    const std::string attach_name(desk::texts::names::ATTACH);
    ASSERT_TRUE(wait_for([&] { return bool(attach = find(app.p, ATSPI_ROLE_PUSH_BUTTON, attach_name)); }, kReacts));
    const std::size_t before = heard.activations();
    ASSERT_TRUE(do_click(attach.p));
    Ref chooser;
    ASSERT_TRUE(wait_for(
        [&] {
            atspi_accessible_clear_cache(app.p);
            for (int i = 0, n = atspi_accessible_get_child_count(app.p, nullptr); i < n && !chooser; ++i) {
                Ref w(atspi_accessible_get_child_at_index(app.p, i, nullptr));
                if (w && atspi_accessible_get_role(w.p, nullptr) == ATSPI_ROLE_FILE_CHOOSER) chooser = w;
            }
            return chooser && heard.activations() > before;
        },
        kAppears))
        << "no chooser came to the front";
    ASSERT_TRUE(keys->press("Escape"));
    ASSERT_TRUE(wait_for([&] { return heard.activations() > before + 1; }, kReacts))
        << "the window never came back to the front";
    ASSERT_TRUE(keys->press("b"));
    ASSERT_TRUE(settled("ab")) << "the keys go to the composer again";
    EXPECT_EQ(heard.last_focus(), composer_said) << "after the chooser closed; heard: " << heard.all();
}

}  // namespace

// ---- the composer's field -----------------------------------------------------------------------------

namespace {

TEST(AssistiveTechnology, DISABLED_ComposerWindow) {
    if (!std::getenv(kSubjectVariable)) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-composer");
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->send_enter = false;  // Enter must then neither send nor type
    show_workspace(d, {1280, 800});
}

// What the text interface says of the caret and the selection, and the events it sent about them.
struct CaretLog {
    std::vector<int> moved;
    int selections = 0;
    AtspiEventListener* listener = nullptr;
    CaretLog() {
        listener = atspi_event_listener_new(
            [](AtspiEvent* e, gpointer self) {
                auto* log = static_cast<CaretLog*>(self);
                const std::string type = e->type ? e->type : "";
                if (type.find("text-caret-moved") != std::string::npos) log->moved.push_back(e->detail1);
                if (type.find("text-selection-changed") != std::string::npos) ++log->selections;
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        atspi_event_listener_register(listener, "object:text-caret-moved", nullptr);
        atspi_event_listener_register(listener, "object:text-selection-changed", nullptr);
    }
    ~CaretLog() {
        atspi_event_listener_deregister(listener, "object:text-caret-moved", nullptr);
        atspi_event_listener_deregister(listener, "object:text-selection-changed", nullptr);
        g_object_unref(listener);
    }
};

int caret_of(AtspiAccessible* a) {
    atspi_accessible_clear_cache(a);
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return -1;
    const int at = atspi_text_get_caret_offset(t, nullptr);
    g_object_unref(t);
    return at;
}

// The composer window as a subject of its own, arriving with the keyboard, with keys for its window.
struct ComposerSubject {
    Desktop desk;
    Ref app, composer;
    std::optional<Keyboard> keys;

    // Empty once the composer has the keyboard and keys reach its window; else what failed.
    std::string start() {
        if (std::string failed = desk.start(); !failed.empty()) return failed;
        desk.env().set(kSubjectVariable, "1").set("PELLARY_HOME", (desk.dir() / "pellary").string());
        const pid_t pid = desk.launch_subject("DISABLED_ComposerWindow");
        if (pid <= 0) return "the composer's window did not start";
        composer = focused_composer(pid, app);
        if (!composer) return "arriving, the composer has the keyboard";
        if (auto attached = Keyboard::attach(desk, pid)) keys.emplace(*attached);
        return keys ? "" : "no window for the keys";
    }
    // Whether the reader comes to read `want` as the composer's text, or its caret at `want`.
    bool text_is(const std::string& want) {
        return wait_for([&] { return (atspi_accessible_clear_cache(composer.p), text_of(composer.p)) == want; },
                        kReacts);
    }
    bool caret_is(int want) {
        return wait_for([&] { return caret_of(composer.p) == want; }, kReacts);
    }
};

std::pair<int, int> selection_of(AtspiAccessible* a) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return {-1, -1};
    std::pair<int, int> out{0, 0};
    if (atspi_text_get_n_selections(t, nullptr) > 0) {
        AtspiRange* r = atspi_text_get_selection(t, 0, nullptr);
        if (r) out = {r->start_offset, r->end_offset}, g_free(r);
    }
    g_object_unref(t);
    return out;
}

// The composer in the real window, driven by real keys and clicks and read by a real AT-SPI client: word
// moves and deletes with their caret and selection events, Enter held, Shift+Enter, rows wrapped with Up,
// double and triple clicks, the primary selection and a paste from another program's clipboard.
TEST(AssistiveTechnology, TheComposersKeysClicksAndCaretWorkInTheRealWindow) {
    ComposerSubject subject;
    const std::string failed = subject.start();
    ASSERT_TRUE(failed.empty()) << failed;
    Desktop& desk = subject.desk;
    Ref& composer = subject.composer;
    auto& keys = subject.keys;
    CaretLog log;
    auto text_is = [&](const std::string& want) { return subject.text_is(want); };
    auto caret_is = [&](int want) { return subject.caret_is(want); };

    ASSERT_TRUE(desk.x().run({"xdotool", "type", "--delay", "20", "alpha beta gamma"}).ok());
    ASSERT_TRUE(text_is("alpha beta gamma"));
    EXPECT_TRUE(caret_is(16)) << "the reader follows typing";

    ASSERT_TRUE(keys->press("ctrl+Left"));
    EXPECT_TRUE(caret_is(11));
    EXPECT_TRUE(wait_for([&] { return !log.moved.empty() && log.moved.back() == 11; }, kReacts))
        << "a caret-moved event with the new offset";
    ASSERT_TRUE(keys->press("shift+ctrl+Left"));
    EXPECT_TRUE(caret_is(6));
    EXPECT_TRUE(wait_for([&] { return selection_of(composer.p) == std::pair(6, 11); }, kReacts));
    EXPECT_TRUE(wait_for([&] { return log.selections > 0; }, kReacts)) << "a selection-changed event";
    ASSERT_TRUE(keys->press("End"));
    ASSERT_TRUE(keys->press("ctrl+BackSpace"));
    EXPECT_TRUE(text_is("alpha beta "));
    ASSERT_TRUE(keys->press("ctrl+Home"));
    ASSERT_TRUE(keys->press("ctrl+Delete"));
    EXPECT_TRUE(text_is(" beta "));

    // Enter pressed many times quickly, then held with Shift: only the line breaks of Shift+Enter.
    ASSERT_TRUE(desk.x().run({"xdotool", "key", "--repeat", "15", "--delay", "1", "Return"}).ok());
    ASSERT_TRUE(keys->press("ctrl+z"));  // undoes the word delete: nothing else was typed since
    EXPECT_TRUE(text_is("alpha beta "));
    ASSERT_TRUE(keys->press("ctrl+End"));
    ASSERT_TRUE(keys->press("shift+Return"));
    EXPECT_TRUE(text_is("alpha beta \n"));

    // A long message wraps: Up from its end moves one shown row, not to the start.
    ASSERT_TRUE(keys->press("ctrl+a"));
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    ASSERT_TRUE(desk.x().run({"xdotool", "type", "--delay", "2", words}).ok());
    ASSERT_TRUE(text_is(words));
    const int end = int(words.size());
    EXPECT_TRUE(caret_is(end));
    ASSERT_TRUE(keys->press("Up"));
    EXPECT_TRUE(wait_for([&] { const int c = caret_of(composer.p); return c > 0 && c < end; }, kReacts))
        << "Up went by a shown row";

    // Double and triple clicks at the first word; the selection becomes the primary selection.
    ASSERT_TRUE(keys->press("ctrl+Home"));
    EXPECT_TRUE(caret_is(0));
    gint x = 0, y = 0;
    {
        AtspiComponent* comp = atspi_accessible_get_component_iface(composer.p);
        ASSERT_TRUE(comp);
        AtspiPoint* at = atspi_component_get_position(comp, ATSPI_COORD_TYPE_SCREEN, nullptr);
        ASSERT_TRUE(at);
        x = at->x + 12, y = at->y + 8;
        g_free(at);
        g_object_unref(comp);
    }
    ASSERT_TRUE(desk.x().run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).ok());
    ASSERT_TRUE(desk.x().run({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"}).ok());
    EXPECT_TRUE(wait_for([&] { return selection_of(composer.p) == std::pair(0, 5); }, kReacts)) << "the word";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto primary = [] {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
        std::string s = t ? t : "";
        g_free(t);
        return s;
    };
    EXPECT_EQ(primary(), "word0");
    ASSERT_TRUE(desk.x().run({"xdotool", "sleep", "1", "click", "--repeat", "3", "--delay", "60", "1"}).ok());
    EXPECT_TRUE(wait_for([&] { return selection_of(composer.p) == std::pair(0, end); }, kReacts)) << "the line";

    // A paste from this program's clipboard: the window asks, and takes the answer when it comes.
    const std::string pasted = "pasted from elsewhere";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pasted.c_str(), int(pasted.size()));
    ASSERT_TRUE(keys->press("ctrl+v"));
    EXPECT_TRUE(text_is(pasted)) << "the pasted text replaced the selected line";
    EXPECT_TRUE(caret_is(int(pasted.size())));
}


// What the text interface tells of deletions, and the line it gives for an offset, beside what GtkTextView
// gives: a deletion's event carries the deleted characters, a caret that moves with nothing selected sends
// no selection event, and a line holds its offset however long it is.
TEST(AssistiveTechnology, TheComposerTellsTheReaderWhatWasDeletedAndWhichLineHoldsAnOffset) {
    ComposerSubject subject;
    const std::string failed = subject.start();
    ASSERT_TRUE(failed.empty()) << failed;
    Desktop& desk = subject.desk;
    Ref& composer = subject.composer;
    auto& keys = subject.keys;
    CaretLog log;
    struct Deleted {
        std::vector<std::string> texts;
        AtspiEventListener* listener = nullptr;
    } deleted;
    deleted.listener = atspi_event_listener_new(
        [](AtspiEvent* e, gpointer self) {
            auto* d = static_cast<Deleted*>(self);
            if (G_VALUE_HOLDS_STRING(&e->any_data)) {
                const gchar* t = g_value_get_string(&e->any_data);
                d->texts.push_back(t ? t : "");
            }
            g_boxed_free(ATSPI_TYPE_EVENT, e);
        },
        &deleted, nullptr);
    atspi_event_listener_register(deleted.listener, "object:text-changed:delete", nullptr);
    auto text_is = [&](const std::string& want) { return subject.text_is(want); };
    auto caret_is = [&](int want) { return subject.caret_is(want); };

    ASSERT_TRUE(desk.x().run({"xdotool", "type", "--delay", "20", "alpha beta"}).ok());
    ASSERT_TRUE(text_is("alpha beta"));
    ASSERT_TRUE(keys->press("BackSpace"));
    ASSERT_TRUE(text_is("alpha bet"));
    EXPECT_TRUE(wait_for([&] { return !deleted.texts.empty(); }, kReacts));
    EXPECT_EQ(deleted.texts, std::vector<std::string>{"a"}) << "Backspace at the end deleted an a";
    ASSERT_TRUE(keys->press("ctrl+Home"));
    ASSERT_TRUE(keys->press("ctrl+Delete"));
    ASSERT_TRUE(text_is(" bet"));
    EXPECT_TRUE(wait_for([&] { return deleted.texts.size() == 2; }, kReacts));
    EXPECT_EQ(deleted.texts.back(), "alpha");

    // Moves with nothing selected are caret moves only.
    const int selections = log.selections;
    ASSERT_TRUE(keys->press("Right"));
    ASSERT_TRUE(keys->press("Right"));
    EXPECT_TRUE(caret_is(2));
    ASSERT_TRUE(keys->press("Left"));
    EXPECT_TRUE(caret_is(1));
    // Then a selection: its event comes after any the moves sent.
    ASSERT_TRUE(keys->press("shift+Right"));
    EXPECT_TRUE(wait_for([&] { return log.selections > selections; }, kReacts));
    EXPECT_EQ(log.selections, selections + 1) << "only the selection sent one";

    // A line far longer than any window of characters: LINE at an offset deep inside it is all of it.
    const std::string long_line(10000, 'x');
    const std::string contents = "first\n" + long_line + "\nlast";
    {
        AtspiEditableText* e = atspi_accessible_get_editable_text_iface(composer.p);
        ASSERT_TRUE(e);
        atspi_editable_text_set_text_contents(e, contents.c_str(), nullptr);
        g_object_unref(e);
    }
    ASSERT_TRUE(wait_for([&] { return (atspi_accessible_clear_cache(composer.p), text_of(composer.p)).size() == contents.size(); },
                         kReacts));
    AtspiText* t = atspi_accessible_get_text_iface(composer.p);
    ASSERT_TRUE(t);
    for (const int offset : {6, 3000, 9000, 10005}) {
        AtspiTextRange* r = atspi_text_get_string_at_offset(t, offset, ATSPI_TEXT_GRANULARITY_LINE, nullptr);
        ASSERT_TRUE(r);
        // The composer's rows wrap: the line is the shown row that holds the offset, inside the long line.
        EXPECT_LE(6, r->start_offset) << offset;
        EXPECT_LE(r->start_offset, offset);
        EXPECT_LT(offset, r->end_offset);
        EXPECT_LE(r->end_offset, 10007) << offset;
        EXPECT_LT(r->end_offset - r->start_offset, 200) << "a shown row, not the whole line";
        // The row before ends where it begins, as GtkTextView's rows do.
        if (r->start_offset > 6) {
            AtspiTextRange* before =
                atspi_text_get_string_at_offset(t, r->start_offset - 1, ATSPI_TEXT_GRANULARITY_LINE, nullptr);
            ASSERT_TRUE(before);
            EXPECT_EQ(before->end_offset, r->start_offset);
            g_free(before->content);
            g_free(before);
        }
        g_free(r->content);
        g_free(r);
    }
    g_object_unref(t);

    // A 10 MB line pasted from another program: the reader is given all of it, with the caret at its end.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const std::string big(10'000'000, 'y');
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), big.c_str(), int(big.size()));
    ASSERT_TRUE(keys->press("ctrl+a"));
    ASSERT_TRUE(keys->press("ctrl+v"));
    auto count = [&] {
        atspi_accessible_clear_cache(composer.p);
        AtspiText* text = atspi_accessible_get_text_iface(composer.p);
        const int n = text ? atspi_text_get_character_count(text, nullptr) : -1;
        if (text) g_object_unref(text);
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return count() == 10'000'000; }, 120)) << count();
    EXPECT_TRUE(caret_is(10'000'000));
    atspi_event_listener_deregister(deleted.listener, "object:text-changed:delete", nullptr);
    g_object_unref(deleted.listener);
}


// A click on Allow takes no focus of its own: when the card is answered the focus is back in the composer,
// and the reader is told so.
TEST(AssistiveTechnology, AClickOnAllowTellsTheReaderTheFocusIsBackInTheComposer) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path marker = desk.dir() / "ran";
    desk.env().set(kSubjectVariable, marker.string()).set("PELLARY_HOME", (desk.dir() / "pellary").string());
    pid_t pid = desk.launch_subject("DISABLED_ApprovalWindow");
    ASSERT_GT(pid, 0);
    const std::string hint(desk::chat::texts::CHAT_HINT);
    Ref app, composer = focused_composer(pid, app);
    ASSERT_TRUE(composer);
    auto keys = Keyboard::attach(desk, pid);
    ASSERT_TRUE(keys);
    for (const char* k : {"h", "i", "Return"}) ASSERT_TRUE(keys->press(k));
    const std::string allow = "Allow run a command touch " + marker.string();
    Ref button;
    ASSERT_TRUE(wait_for([&] { return bool(button = find(app.p, ATSPI_ROLE_PUSH_BUTTON, allow)); }, kReacts));
    gint x = 0, y = 0;
    {
        AtspiComponent* comp = atspi_accessible_get_component_iface(button.p);
        ASSERT_TRUE(comp);
        AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr);
        ASSERT_TRUE(r);
        x = r->x + r->width / 2, y = r->y + r->height / 2;
        g_free(r);
        g_object_unref(comp);
    }
    FocusLog focus;
    ASSERT_TRUE(desk.x().run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).ok());
    EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }, kReacts)) << "the click answered";
    EXPECT_TRUE(wait_for([&] { return focus.saw(hint); }, kReacts)) << "the reader heard the focus land in the composer";
    EXPECT_TRUE(has_state(composer.p, ATSPI_STATE_FOCUSED));
}

}  // namespace

// ---- the composer beside GtkTextView -----------------------------------------------------------------

namespace {

// GtkTextView as a reader finds it in any GTK program: the yardstick for the composer's answers and events.
// Narrow enough that a line of a hundred characters wraps.
TEST(AssistiveTechnology, DISABLED_TextViewWindow) {
    if (!std::getenv(kSubjectVariable)) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_set_prgname("pellary-textview");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
}

struct Line {
    int start = -1, end = -1;
    std::string content;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Line& l) {
    return o << "[" << l.start << "," << l.end << ") \"" << l.content << "\"";
}

Line taken(AtspiTextRange* r) {
    if (!r) return {};
    Line l{r->start_offset, r->end_offset, r->content ? r->content : ""};
    g_free(r->content);
    g_free(r);
    return l;
}

// The old way of asking for lines: the one at, before or after an offset, by their starts or their ends.
enum class Around { At, Before, After };
Line line_by(AtspiAccessible* a, int offset, AtspiTextBoundaryType b, Around side) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return {};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AtspiTextRange* r = side == Around::At       ? atspi_text_get_text_at_offset(t, offset, b, nullptr)
                        : side == Around::Before ? atspi_text_get_text_before_offset(t, offset, b, nullptr)
                                                 : atspi_text_get_text_after_offset(t, offset, b, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(t);
    return taken(r);
}

Line line_at(AtspiAccessible* a, int offset) {
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return {};
    AtspiTextRange* r = atspi_text_get_string_at_offset(t, offset, ATSPI_TEXT_GRANULARITY_LINE, nullptr);
    g_object_unref(t);
    return taken(r);
}

int chars_of(AtspiAccessible* a) {
    atspi_accessible_clear_cache(a);
    AtspiText* t = atspi_accessible_get_text_iface(a);
    if (!t) return -1;
    const int n = atspi_text_get_character_count(t, nullptr);
    g_object_unref(t);
    return n;
}

bool set_contents(AtspiAccessible* a, const std::string& text) {
    AtspiEditableText* e = atspi_accessible_get_editable_text_iface(a);
    if (!e) return false;
    const bool ok = atspi_editable_text_set_text_contents(e, text.c_str(), nullptr);
    g_object_unref(e);
    return ok && wait_for([&] { return (atspi_accessible_clear_cache(a), text_of(a)) == text; }, kReacts);
}

// Delivers what already came in.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Delivers every event the application of `a` sent so far. Events come over the accessibility bus, while
// the answers to questions come over a connection of their own to the application: a ping over the bus is
// answered after the events sent before it.
bool settle(AtspiAccessible* a) {
    DBusMessage* ping = dbus_message_new_method_call(ATSPI_OBJECT(a)->app->bus_name, "/",
                                                     "org.freedesktop.DBus.Peer", "Ping");
    DBusMessage* pong = dbus_connection_send_with_reply_and_block(atspi_get_a11y_bus(), ping,
                                                                  int(testkit::ceiling(kReacts) * 1000), nullptr);
    dbus_message_unref(ping);
    if (pong) dbus_message_unref(pong);
    drain();
    return pong != nullptr;
}

// One text event as a reader hears it: an insertion or deletion with its offset, length and characters,
// a caret's new offset, or a selection's change.
struct TextEvent {
    std::string kind;  // "insert", "delete", "caret", "selection"
    int at = 0, length = 0;
    std::string text;
    std::string str() const {
        if (kind == "insert" || kind == "delete")
            return kind + " " + std::to_string(at) + " " + std::to_string(length) + " '" + text + "'";
        return kind == "caret" ? "caret " + std::to_string(at) : kind;
    }
};

// The text events of every object, in the order they came. The callback runs inside the client's
// dispatch: only what the event carries is kept.
struct TextEvents {
    struct Heard {
        Ref source;
        TextEvent event;
    };
    std::vector<Heard> heard;
    AtspiEventListener* listener = nullptr;
    static constexpr const char* kKinds[] = {"object:text-changed:insert", "object:text-changed:delete",
                                             "object:text-caret-moved", "object:text-selection-changed"};
    TextEvents() {
        listener = atspi_event_listener_new(
            [](AtspiEvent* e, gpointer self) {
                const std::string type = e->type ? e->type : "";
                TextEvent t;
                t.kind = type.find("insert") != std::string::npos   ? "insert"
                         : type.find("delete") != std::string::npos ? "delete"
                         : type.find("caret") != std::string::npos  ? "caret"
                                                                    : "selection";
                if (t.kind != "selection") t.at = e->detail1;
                if (t.kind == "insert" || t.kind == "delete") {
                    t.length = e->detail2;
                    const gchar* carried =
                        G_VALUE_HOLDS_STRING(&e->any_data) ? g_value_get_string(&e->any_data) : nullptr;
                    t.text = carried ? carried : "";
                }
                if (e->source)
                    static_cast<TextEvents*>(self)->heard.push_back(
                        {Ref(static_cast<AtspiAccessible*>(g_object_ref(e->source))), std::move(t)});
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        for (const char* k : kKinds) atspi_event_listener_register(listener, k, nullptr);
    }
    ~TextEvents() {
        for (const char* k : kKinds) atspi_event_listener_deregister(listener, k, nullptr);
        g_object_unref(listener);
    }
    std::vector<TextEvent> of(AtspiAccessible* a) const {
        std::vector<TextEvent> out;
        for (const Heard& h : heard)
            if (h.source.p == a) out.push_back(h.event);
        return out;
    }
};

std::vector<std::string> strs(const std::vector<TextEvent>& events) {
    std::vector<std::string> out;
    for (const TextEvent& e : events) out.push_back(e.str());
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

// The text a reader that follows the insertions and deletions holds after them, starting from `text`;
// empty with a reason in `wrong` when a deletion's characters are not those at its place.
std::u32string followed(const std::string& text, const std::vector<TextEvent>& events, std::string& wrong) {
    auto u32 = [](const std::string& s) {
        glong n = 0;
        gunichar* u = g_utf8_to_ucs4_fast(s.c_str(), glong(s.size()), &n);
        std::u32string out(reinterpret_cast<char32_t*>(u), size_t(n));
        g_free(u);
        return out;
    };
    std::u32string held = u32(text);
    for (const TextEvent& e : events) {
        const std::u32string carried = u32(e.text);
        if (e.kind == "insert") {
            if (e.at < 0 || size_t(e.at) > held.size() || int(carried.size()) != e.length)
                wrong = e.str();
            else
                held.insert(size_t(e.at), carried);
        } else if (e.kind == "delete") {
            if (e.at < 0 || size_t(e.at + e.length) > held.size() ||
                held.substr(size_t(e.at), size_t(e.length)) != carried)
                wrong = e.str() + " of " + text;
            else
                held.erase(size_t(e.at), size_t(e.length));
        }
    }
    return held;
}

// The composer and GtkTextView on one display, each found by the text interface that a reader uses.
struct SideBySide {
    Desktop desk;
    pid_t ours_pid = 0, gtk_pid = 0;
    Ref ours_app, ours, gtk_app, theirs;

    // Empty on success, else what failed.
    std::string start() {
        if (std::string failed = desk.start(); !failed.empty()) return failed;
        desk.env().set(kSubjectVariable, "1").set("PELLARY_HOME", (desk.dir() / "pellary").string());
        ours_pid = desk.launch_subject("DISABLED_ComposerWindow");
        if (ours_pid <= 0 || !(ours = focused_composer(ours_pid, ours_app))) return "no composer";
        gtk_pid = desk.launch_subject("DISABLED_TextViewWindow");
        const bool found = gtk_pid > 0 && wait_for(
                                              [&] {
                                                  if (!gtk_app) gtk_app = find_app(gtk_pid);
                                                  if (gtk_app) theirs = find(gtk_app.p, ATSPI_ROLE_TEXT, "");
                                                  return bool(theirs);
                                              },
                                              kAppears);
        return found ? "" : "no GtkTextView among" + applications();
    }
};

// The rows LINE gives, walked from the start: each must begin where the one before ended, hold every
// offset inside it, and carry its own characters. Empty when a rule fails, with the reason in `wrong`.
std::vector<Line> rows_of(AtspiAccessible* a, const std::string& text, std::string& wrong) {
    const int n = int(g_utf8_strlen(text.c_str(), glong(text.size())));
    std::vector<Line> rows;
    for (int at = 0; at < n;) {
        const Line row = line_at(a, at);
        if (row.start != at || row.end <= at || row.end > n) {
            wrong = "at " + std::to_string(at) + " the row is [" + std::to_string(row.start) + "," +
                    std::to_string(row.end) + ")";
            return {};
        }
        const char* from = g_utf8_offset_to_pointer(text.c_str(), row.start);
        if (row.content !=
            std::string(from, size_t(g_utf8_offset_to_pointer(from, row.end - row.start) - from))) {
            wrong = "the row at " + std::to_string(at) + " carries \"" + row.content + "\"";
            return {};
        }
        for (int inside = at + 1; inside < row.end; ++inside)
            if (!(line_at(a, inside) == row)) {
                wrong = "offset " + std::to_string(inside) + " is not in the row at " + std::to_string(at);
                return {};
            }
        rows.push_back(row);
        at = row.end;
    }
    return rows;
}

// LINE as GtkTextView answers it, at every offset: the same lines where nothing wraps, and where lines
// wrap (at other places, as the two lay out with their own fonts and widths) the same rules.
TEST(AssistiveTechnology, TheComposerGivesTheLinesGtkTextViewGives) {
    SideBySide side;
    std::string failed = side.start();
    ASSERT_TRUE(failed.empty()) << failed;
    AtspiAccessible* ours = side.ours.p;
    AtspiAccessible* theirs = side.theirs.p;

    // Where nothing wraps, the same line at every offset: its start, its end and its characters.
    for (const char* plain : {"", "one", "one\ntwo", "one\n\nthree\n", "a\n", "\n",
                              "\u05E9\u05DC\u05D5\u05DD\n\u4E2D\u6587 ok\n\U0001F44D\U0001F3FD x"}) {
        const std::string text = plain;
        ASSERT_TRUE(set_contents(ours, text));
        ASSERT_TRUE(set_contents(theirs, text));
        const int n = chars_of(theirs);
        ASSERT_EQ(chars_of(ours), n) << text;
        for (int at = 0; at <= n; ++at) {
            EXPECT_EQ(line_at(ours, at), line_at(theirs, at)) << "\"" << text << "\" at " << at;
            // And the lines at, before and after it asked the old way, by their starts and by their ends.
            for (const auto b : {ATSPI_TEXT_BOUNDARY_LINE_START, ATSPI_TEXT_BOUNDARY_LINE_END})
                for (const Around side : {Around::At, Around::Before, Around::After})
                    EXPECT_EQ(line_by(ours, at, b, side), line_by(theirs, at, b, side))
                        << "\"" << text << "\" at " << at << (b == ATSPI_TEXT_BOUNDARY_LINE_END ? ", by ends" : "")
                        << (side == Around::At ? "" : side == Around::Before ? ", before" : ", after");
        }
        // Past the end GtkTextView answers for the end; the composer says the offset is no line's, as the
        // text interface asks of an offset out of range.
        EXPECT_EQ(line_at(ours, n + 1), (Line{-1, -1, ""})) << "\"" << text << "\"";
    }

    // Lines far wider than either field: words, one word longer than a row, and Hebrew words.
    std::string words, hebrew;
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
    for (int i = 0; i < 25; ++i) hebrew += "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ";
    for (const std::string& text :
         {words + "\nshort\n" + words, std::string(250, 'x') + "\n", hebrew + "\n\u4E2D\u6587"}) {
        ASSERT_TRUE(set_contents(ours, text));
        ASSERT_TRUE(set_contents(theirs, text));
        const int n = chars_of(theirs);
        ASSERT_EQ(chars_of(ours), n);
        std::string wrong_ours, wrong_theirs;
        const std::vector<Line> mine = rows_of(ours, text, wrong_ours),
                                gtk = rows_of(theirs, text, wrong_theirs);
        ASSERT_TRUE(wrong_theirs.empty())
            << "GtkTextView breaks the rules it is the yardstick of: " << wrong_theirs;
        ASSERT_TRUE(wrong_ours.empty()) << wrong_ours << " in \"" << text << "\"";
        // Both wrap the long lines: more rows than the text has lines.
        const int lines = 1 + int(std::count(text.begin(), text.end(), '\n')) - (text.back() == '\n');
        EXPECT_GT(int(gtk.size()), lines);
        EXPECT_GT(int(mine.size()), lines);
        // The row that holds a line's last character holds its line feed, in both: the row ends after it.
        int at = 0;
        for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p), ++at) {
            if (*p != '\n') continue;
            EXPECT_EQ(line_at(theirs, at).end, at + 1) << "GtkTextView's line feed at " << at;
            EXPECT_EQ(line_at(ours, at).end, at + 1) << "the line feed at " << at;
        }
        // At the end of the text: an empty line after a closing line feed, else the last row.
        const Line gtk_end = line_at(theirs, n), our_end = line_at(ours, n);
        if (gtk_end.start == n) {
            EXPECT_EQ(our_end, gtk_end);
        } else {
            EXPECT_EQ(gtk_end, gtk.back());
            EXPECT_EQ(our_end, mine.back());
        }
    }
}

// WORD and SENTENCE as GtkTextView answers them, at every offset, in scripts where its rules and Unicode's
// agree: a word runs to the next word's start, a sentence holds the blanks after it; Hindi words are whole,
// Arabic with its vowel marks is read by word, "\u3002", "\uFF01", "\uFF1F", "\u0964" and "\u061F" end
// sentences, and no unit begins with the blank before it.
TEST(AssistiveTechnology, TheComposerGivesTheWordsAndSentencesGtkTextViewGives) {
    SideBySide side;
    std::string failed = side.start();
    ASSERT_TRUE(failed.empty()) << failed;
    struct Case {
        std::string text;
        bool words;  // GtkTextView keeps Chinese words whole where a dictionary splits them: sentences only
    };
    const Case cases[] = {
        {"two and  two. Make four! ok", true},
        {"one\ntwo three.\n  Four", true},
        {"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E\u0964 "
         "\u0915\u094D\u092F\u093E \u0939\u093E\u0932 \u0939\u0948",
         true},
        {"\u0643\u064E\u062A\u064E\u0628\u064E \u0627\u0644\u0648\u064E\u0644\u064E\u062F\u064F "
         "\u0627\u0644\u062F\u0651\u064E\u0631\u0652\u0633\u064E\u061F \u0646\u0639\u0645",
         true},
        {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD. \u05DE\u05D4 \u05E0\u05E9\u05DE\u05E2?", true},
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A "
         "\u0E1C\u0E21\u0E0A\u0E37\u0E48\u0E2D",
         true},
        {"\u6211\u4EEC\u8D70\u5427\u3002\u4F60\u597D\uFF01\u771F\u7684\u5417\uFF1F", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set_contents(side.ours.p, c.text));
        ASSERT_TRUE(set_contents(side.theirs.p, c.text));
        const int n = chars_of(side.theirs.p);
        ASSERT_EQ(chars_of(side.ours.p), n) << c.text;
        for (const auto g : {ATSPI_TEXT_GRANULARITY_WORD, ATSPI_TEXT_GRANULARITY_SENTENCE}) {
            if (g == ATSPI_TEXT_GRANULARITY_WORD && !c.words) continue;
            for (int at = 0; at <= n; ++at)
                EXPECT_EQ(unit_at(side.ours.p, at, g), unit_at(side.theirs.p, at, g))
                    << "\"" << c.text << "\" at " << at
                    << (g == ATSPI_TEXT_GRANULARITY_WORD ? ", word" : ", sentence");
        }
    }
}

// The events a reader hears from typing, deleting, moving and selecting, key by key beside GtkTextView's for
// the same keys: insertions and deletions at the same offsets with the same characters, the same caret
// moves and a selection's change exactly where GtkTextView tells one.
TEST(AssistiveTechnology, TheComposerTellsTheEditsGtkTextViewTells) {
    SideBySide side;
    std::string failed = side.start();
    ASSERT_TRUE(failed.empty()) << failed;

    struct Step {
        std::string
            keys;  // an xdotool key, or "set:" and the field's new contents
        std::string text;  // the field after it
        int caret;         // -1: wherever the field puts it
        std::pair<int, int> selection;
        Step(std::string k, std::string t, int c, std::pair<int, int> sel = {0, 0})
            : keys(std::move(k)), text(std::move(t)), caret(c), selection(sel) {}
    };
    struct Case {
        std::string name, start;
        std::vector<Step> setup, steps;
        std::vector<std::string> gtk_only;  // events GtkTextView tells and the composer rightly does not
        bool smallest;                      // the composer tells the smallest change that fits
        Case(std::string n, std::string s, std::vector<Step> before, std::vector<Step> keys,
             std::vector<std::string> only = {}, bool small = false)
            : name(std::move(n)),
              start(std::move(s)),
              setup(std::move(before)),
              steps(std::move(keys)),
              gtk_only(std::move(only)),
              smallest(small) {}
    };
    const std::string ab = "alpha beta";
    const std::string he = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u05DE\u05D4";
    const Step end{"ctrl+End", ab, 10}, home{"ctrl+Home", ab, 0};
    const std::vector<Case> cases = {
        {"typing",
         "",
         {},
         {{"a", "a", 1}, {"b", "ab", 2}, {"space", "ab ", 3}, {"shift+Return", "ab \n", 4}}},
        // Offsets count characters: deletions of non-Latin ones and typing after them.
        {"non-Latin text",
         "ab \u05E9\u05DC\u05D5\u05DD \u4E2D",
         {{"ctrl+End", "ab \u05E9\u05DC\u05D5\u05DD \u4E2D", 9}},
         {{"BackSpace", "ab \u05E9\u05DC\u05D5\u05DD ", 8}, {"ctrl+BackSpace", "ab ", 3}, {"x", "ab x", 4}}},
        {"an emoji with its skin tone",
         "ab \U0001F44D\U0001F3FD",
         {{"ctrl+End", "ab \U0001F44D\U0001F3FD", 5}},
         {{"BackSpace", "ab ", 3}}},
        {"typing inside a run of the same letter",
         "aa",
         {{"ctrl+End", "aa", 2}, {"Left", "aa", 1}},
         {{"a", "aaa", 2}}},
        {"BackSpace", ab, {end}, {{"BackSpace", "alpha bet", 9}}},
        {"BackSpace inside a run",
         "aaa",
         {{"ctrl+End", "aaa", 3}, {"Left", "aaa", 2}},
         {{"BackSpace", "aa", 1}}},
        {"BackSpace at the start, then typing", ab, {home}, {{"BackSpace", ab, 0}, {"x", "x" + ab, 1}}},
        {"ctrl+BackSpace", ab, {end}, {{"ctrl+BackSpace", "alpha ", 6}}},
        {"ctrl+BackSpace after a space",
         ab + " ",
         {{"ctrl+End", ab + " ", 11}},
         {{"ctrl+BackSpace", "alpha ", 6}}},
        {"ctrl+BackSpace inside a word",
         ab,
         {end, {"Left", ab, 9}, {"Left", ab, 8}},
         {{"ctrl+BackSpace", "alpha ta", 6}}},
        // In a paragraph that reads right to left, word moves go the way the arrow points.
        {"ctrl+Left and ctrl+Right in Hebrew",
         he,
         {{"ctrl+Home", he, 0}},
         {{"ctrl+Left", he, 4}, {"ctrl+Left", he, 9}, {"ctrl+Right", he, 5},
          {"shift+ctrl+Left", he, 9, {5, 9}}}},
        {"Delete", ab, {home}, {{"Delete", "lpha beta", 0}}},
        {"Delete inside a run", "aaa", {{"ctrl+Home", "aaa", 0}, {"Right", "aaa", 1}}, {{"Delete", "aa", 1}}},
        {"ctrl+Delete", ab, {home}, {{"ctrl+Delete", " beta", 0}}},
        {"ctrl+Delete inside a word",
         ab,
         {home, {"Right", ab, 1}, {"Right", ab, 2}},
         {{"ctrl+Delete", "al beta", 2}}},
        {"ctrl+Delete before a space", ab, {home, {"ctrl+Right", ab, 5}}, {{"ctrl+Delete", "alpha", 5}}},
        {"shift+Right", ab, {home}, {{"shift+Right", ab, 1, {0, 1}}, {"shift+Right", ab, 2, {0, 2}}}},
        {"shift+Home on a second line",
         "alpha\nbeta",
         {{"ctrl+End", "alpha\nbeta", 10}},
         {{"shift+Home", "alpha\nbeta", 6, {6, 10}}}},
        {"Left and ctrl+Home with nothing selected",
         ab,
         {end},
         {{"Left", ab, 9}, {"Left", ab, 8}, {"ctrl+Home", ab, 0}}},
        {"Right lets a selection go", ab, {home, {"shift+Right", ab, 1, {0, 1}}}, {{"Right", ab, 1}}},
        {"Left lets a selection go", ab, {end, {"shift+Left", ab, 9, {9, 10}}}, {{"Left", ab, 9}}},
        {"BackSpace over a selection",
         ab,
         {end, {"shift+ctrl+Left", ab, 6, {6, 10}}},
         {{"BackSpace", "alpha ", 6}}},
        // GtkTextView deletes the selection and then inserts, telling its caret in between; the composer
        // replaces it in one edit and tells the caret where it ends.
        {"typing over a selection",
         ab,
         {home, {"shift+ctrl+Right", ab, 5, {0, 5}}},
         {{"x", "x beta", 1}},
         {"caret 0"}},
        {"typing over a selection its own first letter",
         ab,
         {home, {"shift+ctrl+Right", ab, 5, {0, 5}}},
         {{"a", "a beta", 1}},
         {"caret 0"}},
        // A caret is told when its offset changes: GtkTextView's passes through 0 while it deletes and comes
        // back; the composer's stays at 5.
        {"pasting over a selection",
         ab,
         {home, {"shift+ctrl+Right", ab, 5, {0, 5}}},
         {{"ctrl+v", "gamma beta", 5}},
         {"caret 0", "caret 5"}},
        // Select-all puts GtkTextView's caret at the start; the composer's stays at the end, where it was.
        {"ctrl+a, then typing", ab, {end}, {{"ctrl+a", ab, -1, {0, 10}}, {"x", "x", 1}}, {"caret 0"}},
        // The composer's contents are compared frame by frame: a replaced text is told as the part that
        // differs (here all but the last "a"), with the caret where it ends; GtkTextView tells the whole
        // of both and its caret in between.
        {"new contents from the reader", ab, {end}, {{"set:gamma", "gamma", 5}}, {"caret 0"}, true},
    };

    // What ctrl+v pastes: this program owns the clipboard and answers while it waits.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "gamma", -1);
    TextEvents events;
    std::vector<std::vector<TextEvent>> heard[2];
    for (int who : {0, 1}) {  // GtkTextView first, then the composer
        AtspiAccessible* field = who == 0 ? side.theirs.p : side.ours.p;
        auto keys = Keyboard::attach(side.desk, who == 0 ? side.gtk_pid : side.ours_pid);
        ASSERT_TRUE(keys);
        auto run = [&](const Step& s) {
            if (s.keys.rfind("set:", 0) == 0) {
                AtspiEditableText* e = atspi_accessible_get_editable_text_iface(field);
                if (!e) return false;
                atspi_editable_text_set_text_contents(e, s.keys.substr(4).c_str(), nullptr);
                g_object_unref(e);
            } else if (!keys->press(s.keys)) {
                return false;
            }
            // Each key's events are all sent once the field shows what it did.
            const bool done = wait_for(
                [&] {
                    atspi_accessible_clear_cache(field);
                    return text_of(field) == s.text && (s.caret < 0 || caret_of(field) == s.caret) &&
                           selection_of(field) == s.selection;
                },
                kReacts);
            return settle(field) && done;
        };
        for (const Case& c : cases) {
            ASSERT_TRUE(set_contents(field, c.start) && settle(field)) << c.name;
            for (const Step& s : c.setup)
                ASSERT_TRUE(run(s)) << (who ? "composer, " : "GtkTextView, ") << c.name << ", " << s.keys
                                    << ": \"" << text_of(field) << "\" caret " << caret_of(field);
            events.heard.clear();
            for (const Step& s : c.steps)
                ASSERT_TRUE(run(s)) << (who ? "composer, " : "GtkTextView, ") << c.name << ", " << s.keys
                                    << ": \"" << text_of(field) << "\" caret " << caret_of(field);
            heard[who].push_back(events.of(field));
        }
    }

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<TextEvent>& gtk = heard[0][i];
        const std::vector<TextEvent>& mine = heard[1][i];
        // Both tell edits a reader can follow: the characters deleted are those at the place told, and the
        // text followed through the events is the field's.
        for (const auto* told : {&gtk, &mine}) {
            std::string wrong;
            const std::u32string held = followed(c.start, *told, wrong);
            EXPECT_TRUE(wrong.empty()) << c.name << ": " << wrong;
            glong n = 0;
            gunichar* want = g_utf8_to_ucs4_fast(c.steps.back().text.c_str(), -1, &n);
            EXPECT_EQ(held, std::u32string(reinterpret_cast<char32_t*>(want), size_t(n)))
                << c.name << ": " << joined(strs(*told));
            g_free(want);
        }
        std::vector<std::string> expected = strs(gtk);
        for (const std::string& only : c.gtk_only) {
            auto it = std::find(expected.begin(), expected.end(), only);
            ASSERT_NE(it, expected.end())
                << c.name << ": GtkTextView no longer tells " << only << ": " << joined(expected);
            expected.erase(it);
        }
        if (c.smallest) {
            // The same caret and selection events; the edits differ only in their span.
            auto not_edits = [](std::vector<std::string> v) {
                std::erase_if(v, [](const std::string& e) {
                    return e.rfind("insert", 0) == 0 || e.rfind("delete", 0) == 0;
                });
                return v;
            };
            EXPECT_EQ(not_edits(strs(mine)), not_edits(expected)) << c.name;
            continue;
        }
        EXPECT_EQ(strs(mine), expected) << c.name << "\n  composer:    " << joined(strs(mine))
                                        << "\n  GtkTextView: " << joined(strs(gtk));
    }
}

}  // namespace
