// Building the application object: the workspace from its files and settings, the saved MCP servers'
// connections, the start view, the intro, the fonts and the screens' images.
#include "app/app.hpp"

#include <cstdlib>

#include "desk/glass/glass.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/utf8.hpp"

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

// desk.json: an array of thread records, each put into chats or sessions by its kind, in file order.
void load_index(desk::Desk& d) {
    auto parsed = kit::parse(kit::fs::read_or_empty(desk::system::home() / std::string(runner::INDEX_FILE)));
    if (!parsed || !parsed->is_array()) return;
    for (const auto& record : *parsed)
        if (auto t = runner::load_threads(record))
            (t->kind == runner::Kind::code ? d.sessions : d.chats).push_back(std::move(*t));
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

std::unique_ptr<App> App::create(ui::Ui& ui, bool has_gl) {
    auto made = std::make_unique<App>();
    App& a = *made;
    desk::Desk& d = a.desk;
    load_index(d);
    for (auto& s : desk::mcp::saved())
        if (s.enabled) desk::mcp::connect(s.config);
    a.screen = env(START_VAR) ? screen::WORKSPACE : screen::INTRO;

    a.bloom.prepare_gpu(has_gl);
    desk::glass::install_fonts(ui.fonts());
    a.login.load_textures(ui);
    a.dashboard = dashboard::Dashboard::make(ui, login::art::mark());
    a.perf_file = env(PERF_VAR);
    a.snap_dir = env(SNAP_VAR);
    return made;
}

void App::on_exit(bool has_gl) {
    if (has_gl) bloom.release_gpu();
}

}  // namespace app
