// Gallery states of the settings view: one per page, with keys, sign-ins and servers in their states.
#include "catalog/catalog.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/settings/settings.hpp"
#include "kit/fs.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace page = desk::settings::page;

void open(Scene& s, std::size_t p) {
    s.desk.first_frame_done = true;  // the page's statuses come from the state, not a fetch
    s.desk.go(desk::kind::SETTINGS, static_cast<std::uint32_t>(p));
}

const Registration appearance{{"settings_appearance", [](Scene& s) { open(s, page::APPEARANCE); }}};

const Registration agents{{"settings_agents", [](Scene& s) {
                               open(s, page::AGENTS);
                               s.desk.perm = 1;
                           }}};

const Registration keyboard{{"settings_keyboard", [](Scene& s) { open(s, page::KEYBOARD); }}};

const Registration models{{"settings_models", [](Scene& s) {
                               open(s, page::MODELS);
                               (void)catalog::set_api_key(s.home, 2, "sk-ant-gallery-key");
                               s.desk.gpt_login->set({desk::system::GptLogin::State::waiting, ""});
                               s.desk.model = 5;
                           }}};

const Registration models_key_entry{{"settings_models_key_entry", [](Scene& s) {
                                         open(s, page::MODELS);
                                         s.first = [&d = s.desk](ui::Ui& ui) {
                                             d.now = ui.time();
                                             d.open_menu(desk::Popup{desk::popup::KEY_ENTRY, 0, 1, {}, 0},
                                                         ui::Rect({700, 330}, {850, 388}));
                                         };
                                     }}};

const Registration connectors{{"settings_connectors", [](Scene& s) {
                                   open(s, page::CONNECTORS);
                                   using desk::system::Conn;
                                   s.desk.connectors->set({Conn{Conn::Kind::Connected, "Sam Rivera"},
                                                           Conn{Conn::Kind::Connected, "Sam Rivera"},
                                                           Conn{Conn::Kind::Connected, "Sam Rivera"},
                                                           Conn{Conn::Kind::Waiting, ""}, Conn{Conn::Kind::Off, ""}});
                                   ::mcp::Config files{"files", "npx", {"-y", "@example/files-server"}, {}, {}, {}};
                                   ::mcp::Config docs{"docs", {}, {}, {}, {}, "https://docs.example.com/mcp"};
                                   ::mcp::Config notes{"notes", "notes-mcp", {}, {}, {}, {}};
                                   desk::mcp::save({{files, true}, {docs, true}, {notes, false}});
                                   desk::mcp::set_status("files", desk::mcp::Connected{12});
                                   desk::mcp::set_status("docs", desk::mcp::NeedsSignIn{});
                               }}};

}  // namespace
