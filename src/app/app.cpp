// Building the application object: the workspace from its files and settings, the saved MCP servers'
// connections, the start view, the intro, the fonts and the screens' images.
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "desk/glass/glass.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/saves.hpp"
#include "desk/system/system.hpp"
#include "kit/utf8.hpp"
#include "platform/startup.hpp"

namespace app {

namespace {

std::optional<std::string> env_text(const char* value) {
    if (!value || !kit::utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env(const char* name) { return env_text(std::getenv(name)); }

// Byte length of the UTF-8 sequence a valid text starts with.
size_t first_char_length(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

}  // namespace

std::atomic<std::uint64_t> snap::LAST{UINT64_MAX};

std::string snap::path(const std::string& dir, std::uint64_t index) {
    std::string n = std::to_string(index);
    if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
    return dir + "/f" + n + ".ppm";
}

std::string greeting(const char* username, const char* user) {
    auto name = env_text(username);
    if (!name) name = env_text(user);
    if (!name) return std::string(NO_NAME);
    if (name->empty()) return "";
    size_t n = std::min(first_char_length(*name), name->size());
    return kit::utf8::to_upper(std::string_view(*name).substr(0, n)) + name->substr(n);
}

std::optional<std::uint32_t> starting_model(const std::function<bool(std::uint8_t)>& usable) {
    if (usable(desk::provider::ACCOUNT)) return std::nullopt;
    for (std::uint8_t kind = desk::provider::CHATGPT; kind < desk::STARTING_MODEL.size(); ++kind)
        if (usable(kind)) return desk::STARTING_MODEL[kind];
    return std::nullopt;
}

void apply_start(desk::Desk& d, std::string_view v) {
    using namespace desk;
    if (v.substr(0, SEND_PREFIX.size()) == SEND_PREFIX) {
        d.chat_text = std::string(v.substr(SEND_PREFIX.size()));
        d.send_chat(false, 0);
    } else if (v == "chat") {
        if (!d.chats.empty()) d.go(kind::CHAT, 0);
    } else if (v == "code") {
        d.go(kind::CODE_HOME);
    } else if (v == "rail") {
        d.sidebar_open = false;
    } else if (v == "user") {
        d.popup = Popup{popup::USER, 0, 0, ui::Rect({8, 860}, {208, 908}), 0};
    } else if (v == "usage") {
        d.go(kind::SETTINGS, 3);
    } else if (v == "models") {
        d.go(kind::SETTINGS, 6);
    } else if (v == "search") {
        d.search_open = 0.0;
    } else if (v == "session") {
        if (!d.sessions.empty()) d.go(kind::SESSION, 0);
    } else if (v == "account") {
        d.go(kind::SETTINGS, 2);
    } else if (v == "browser") {
        d.browser.panel_open = true;
    } else if (v == "projects") {
        d.go(kind::PROJECTS);
    } else if (v == "settings") {
        d.go(kind::SETTINGS, 0);
    } else if (v == "connectors") {
        d.go(kind::PLUGINS);
    } else if (v == "model_menu") {
        d.go(kind::CHAT_HOME);
        d.popup = Popup{popup::MODEL, 0, 0, ui::Rect({900, 120}, {1000, 144}), 0};
    }
    // "desk" and every other value: the workspace as it is.
}

std::unique_ptr<App> App::create(ui::Ui& ui, bool has_gl) {
    auto made = std::make_unique<App>();
    App& a = *made;
    desk::Desk& d = a.desk;
    const auto home = desk::system::home();
    // A long-time user's list is read while the rest starts; the first frame waits for it only briefly.
    d.load_index_in_background();
    d.recent_folders = desk::system::load_recent();
    d.greeting = greeting(std::getenv("USERNAME"), std::getenv("USER"));
    std::error_code ec;
    const bool first_start = !std::filesystem::exists(home / desk::settings::FILE_NAME, ec) && !ec;
    desk::settings::load(d, home);
    // A key in the environment answers from the first message, as one saved on the sign-in screen does;
    // the included model would only ask for an account the user may not have.
    if (first_start)
        if (auto m = starting_model(desk::system::has_key)) {
            d.model = d.code_model = *m;
            desk::settings::save(d);
        }
    desk::settings::repair_saved_lists(d, home);
    a.login.save_key = login::save_key_later(d.toasts);
    // The first frame's fonts bake on a thread while the list is waited for. The intro's first frames
    // draw no text, so a start into it does not wait for every family's stand-in.
    auto start = env(START_VAR);
    desk::glass::install_fonts(ui.fonts());
    ui.bake_fonts_ahead(start.has_value());
    platform::startup::mark("fonts");
    d.take_index(INDEX_WAIT);
    platform::startup::mark("thread list");
    if (!d.damaged_notes.empty()) {
        // One toast for both files: a second would replace the first before it could be read.
        std::string note;
        for (const auto& n : d.damaged_notes) note += (note.empty() ? "" : " ") + n;
        d.toasts->update([&](std::vector<std::string>& v) { v.push_back(std::move(note)); });
    }
    for (auto& s : desk::mcp::saved())
        if (s.enabled) desk::mcp::connect(s.config);
    platform::startup::mark("settings and MCP");

    a.screen = start ? screen::WORKSPACE : screen::INTRO;
    if (start && (*start == "chat" || *start == "session")) d.take_index(-1);  // they open the first thread
    if (start) apply_start(d, *start);

    a.has_gl = has_gl;
    if (has_gl && a.screen == screen::INTRO)
        a.bloom_making = std::async(std::launch::async, [] { return std::make_unique<bloom::Bloom>(); });
    a.dashboard = dashboard::Dashboard::make(ui, login::art::mark());
    a.perf_file = env(PERF_VAR);
    a.snap_dir = env(SNAP_VAR);
    return made;
}

void App::on_exit(bool has_gl) {
    if (bloom_making.valid()) bloom_making.wait();
    if (has_gl && bloom) bloom->release_gpu();
    // Saves still waiting for the home's lock land before the servers they may start are ended.
    // Another holder keeping the lock past this wait would make a quick exit drop them without a word.
    if (!desk::system::saves_landed(EXIT_WAIT)) {
        std::fprintf(stderr, "%.*s\n", int(SAVES_WAITING.size()), SAVES_WAITING.data());
        if (!desk::system::saves_landed(SAVES_EXIT_WAIT))
            std::fprintf(stderr, "%.*s\n", int(SAVES_LOST.size()), SAVES_LOST.data());
    }
    // Terminal commands run in process groups of their own: without this they would outlive the window.
    (void)desk::system::end_commands(desk.terminals, EXIT_WAIT);
    // So do local MCP servers, and one that does not read its input would never notice the exit.
    desk::mcp::end_all();
}

}  // namespace app
