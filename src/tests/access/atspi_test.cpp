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
#include <string>
#include <vector>

#include "dashboard/dashboard.hpp"
#include "kit/clock.hpp"
#include "login/login.hpp"
#include "platform/spawn.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSubjectVariable = "PELLARY_ACCESS_SUBJECT";
constexpr double kAppears = 90;  // seconds a window may take to show its controls on a loaded machine
constexpr double kReacts = 30;   // seconds for a change to reach the client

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
        double deadline = kit::steady_now() + 30;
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

    testkit::EnvGuard& env() { return env_; }
    const fs::path& dir() const { return tmp_.path(); }

private:
    platform::XServer x_;
    testkit::TempDir tmp_;
    testkit::EnvGuard env_;
    pid_t bus_ = 0;
    std::vector<pid_t> apps_;
};

// Lets the client's main context deliver events until `done` holds or the time is up.
bool wait_for(const std::function<bool()>& done, double seconds) {
    double deadline = kit::steady_now() + seconds;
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
    (*window)->pump_until([&] { return (*window)->closed(); }, 300);
}

TEST(AssistiveTechnology, SendMessageIsADisabledButtonUntilTheDraftHasText) {
    Desktop desk;
    std::string failed = desk.start();
    ASSERT_TRUE(failed.empty()) << failed;
    desk.env().set(kSubjectVariable, "1");
    std::error_code ec;
    pid_t pid = desk.launch({fs::read_symlink("/proc/self/exe", ec).string(),
                             "--gtest_filter=AssistiveTechnology.DISABLED_PreviewConversationWindow",
                             "--gtest_also_run_disabled_tests"});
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

}  // namespace
