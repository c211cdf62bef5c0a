// Gallery states of the settings view: one per page, with keys, sign-ins and servers in their states.
#include "catalog/catalog.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/remote/remote.hpp"
#include "desk/settings/settings.hpp"
#include "desk/system/usage.hpp"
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

const Registration general{{"settings_general", [](Scene& s) {
                                open(s, page::GENERAL);
                                screens::sign_in(s);
                                s.desk.usage->set(desk::system::Usage{"Your Pro plan", {}, "", "Sam Rivera",
                                                                      "sam@example.com"});
                                s.desk.dictation.on_device = true;
                            }}};

const Registration account_page{{"settings_account", [](Scene& s) {
                                     open(s, page::ACCOUNT);
                                     screens::sign_in(s);
                                     s.desk.usage->set(desk::system::Usage{"Your Pro plan", {}, "", "Sam Rivera",
                                                                           "sam@example.com"});
                                     std::lock_guard lock(s.desk.remote.shared->mu);
                                     s.desk.remote.shared->code = remote::Code{"K7QP2M", 1e18};
                                     s.desk.remote.shared->phones = 2;
                                 }}};

const Registration plan{{"settings_plan", [](Scene& s) {
                             open(s, page::PLAN);
                             screens::sign_in(s);
                             s.desk.usage->set(desk::system::Usage{
                                 "Your Pro plan",
                                 {{"Daily allowance", "63% left"}, {"Weekly allowance", "12% left"},
                                  {"Resets", "Monday"}},
                                 "https://pellary.app/app",
                                 "Sam Rivera",
                                 "sam@example.com"});
                         }}};

// A user whose own Claude key answers and who never signed in: no e-mail to wait for, no sign-out, and
// the key described as the provider's, not as an allowance.
const Registration account_key_only{{"settings_account_key_only", [](Scene& s) {
                                         open(s, page::ACCOUNT);
                                         s.desk.usage->set(desk::system::anthropic_usage());
                                     }}};
const Registration plan_key_only{{"settings_plan_key_only", [](Scene& s) {
                                      open(s, page::PLAN);
                                      s.desk.usage->set(desk::system::anthropic_usage());
                                  }}};
const Registration general_key_only{{"settings_general_key_only", [](Scene& s) {
                                         open(s, page::GENERAL);
                                         s.desk.usage->set(desk::system::anthropic_usage());
                                     }}};

const Registration privacy{{"settings_privacy", [](Scene& s) {
                                open(s, page::PRIVACY);
                                s.first = [&d = s.desk](ui::Ui& ui) {
                                    d.now = ui.time();
                                    d.confirm_at = std::pair{std::string("delete_all"), d.now};
                                };
                            }}};

const Registration memory{{"settings_memory", [](Scene& s) {
                               open(s, page::MEMORY);
                               (void)kit::fs::write_whole(s.home / "MEMORY.md", "- Prefers metric units\n- Uses Vim\n");
                           }}};

// A memory file that cannot be read: a folder where USER.md should be.
const Registration memory_unreadable{{"settings_memory_unreadable", [](Scene& s) {
                                          open(s, page::MEMORY);
                                          (void)kit::fs::write_whole(s.home / "MEMORY.md", "- Uses Vim\n");
                                          std::error_code ec;
                                          std::filesystem::create_directories(s.home / "USER.md", ec);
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
                                                         ui::Rect({1051, 284}, {1201, 342}));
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
                                   (void)desk::mcp::save({{files, true}, {docs, true}, {notes, false}});
                                   desk::mcp::set_status("files", desk::mcp::Connected{12});
                                   desk::mcp::set_status("docs", desk::mcp::NeedsSignIn{});
                                   // The first frame's logos, without the rest of its start-up work.
                                   s.first = [&d = s.desk](ui::Ui& ui) { d.logos = desk::system::connector_logos(ui); };
                               }}};

// A server that offered more tools than are used says so in its row.
const Registration connectors_more_tools{{"settings_connectors_more_tools", [](Scene& s) {
    open(s, page::CONNECTORS);
    ::mcp::Config files{"files", "npx", {"-y", "@example/files-server"}, {}, {}, {}};
    (void)desk::mcp::save({{files, true}});
    desk::mcp::set_status("files", desk::mcp::Connected{500, true});
    s.first = [&d = s.desk](ui::Ui& ui) { d.logos = desk::system::connector_logos(ui); };
}}};

}  // namespace

namespace {

// Two servers whose names differ only in case and punctuation, and one whose own tools clash: the rows
// count the tools the model gets and name the others, long names that differ at their ends wrapped whole.
const Registration connectors_hidden_tools{{"settings_connectors_hidden_tools", [](Scene& s) {
    open(s, page::CONNECTORS);
    ::mcp::Config first{"My Tools", "npx", {"-y", "@example/my-tools"}, {}, {}, {}};
    ::mcp::Config second{"my_tools", "npx", {"-y", "@example/more-tools"}, {}, {}, {}};
    ::mcp::Config files{"files", "files-mcp", {}, {}, {}, {}};
    (void)desk::mcp::save({{first, true}, {second, true}, {files, true}});
    desk::mcp::set_status("My Tools", desk::mcp::Connected{3});
    desk::mcp::set_status("my_tools", desk::mcp::Connected{6});
    desk::mcp::set_status("files", desk::mcp::Connected{6});
    {
        std::lock_guard lk(desk::mcp::TOOLS.mu);
        const std::string stem = "search_the_whole_company_knowledge_base_for_documents_matching_";
        desk::mcp::TOOLS.hidden["my_tools"] = {
            {"search", "My Tools"}, {"read", "My Tools"}, {stem + "title", "My Tools"}, {stem + "body", "My Tools"}};
        desk::mcp::TOOLS.hidden["files"] = {{"read.File", "files"}};
    }
    s.first = [&d = s.desk](ui::Ui& ui) { d.logos = desk::system::connector_logos(ui); };
}}};

}  // namespace
