// Gallery states of the plugins page: connectors in each state with installed skills, and a search
// that leaves no skill.
#include "desk/desk.hpp"
#include "screens.hpp"
#include "kit/fs.hpp"

namespace {

using screens::Registration;
using screens::Scene;
using Conn = desk::system::Conn;

void write_skill(const std::filesystem::path& home, const std::string& name, const std::string& description) {
    (void)kit::fs::write_whole(home / "skills" / name / "SKILL.md",
                               "---\nname: " + name + "\ndescription: " + description + "\n---\n");
}

void page(Scene& s) {
    write_skill(s.home, "release-notes", "Draft release notes from the merged pull requests");
    write_skill(s.home, "triage", "Sort new issues by area and urgency");
    s.desk.first_frame_done = true;  // no start-up check replaces the rows below
    s.desk.connectors->set(desk::system::ConnRows{Conn{Conn::Kind::Connected, "ann@example.com"},
                                                  Conn{Conn::Kind::Off, ""}, Conn{Conn::Kind::Waiting, ""},
                                                  Conn{Conn::Kind::Setup, "Install the gh program to connect"},
                                                  Conn{Conn::Kind::Off, ""}});
    s.desk.go(desk::kind::PLUGINS);
    // The first frame's logos, without the rest of its start-up work.
    s.first = [&d = s.desk](ui::Ui& ui) { d.logos = desk::system::connector_logos(ui); };
}

const Registration all{{"plugins_page", [](Scene& s) {
                            page(s);
                            s.desk.plugins.install_state->set(
                                {desk::plugins::Install::Kind::Done,
                                 "Installed triage. Type /triage in a chat to use it."});
                        },
                        {1280, 1100}}};

const Registration search{{"plugins_search_mail", [](Scene& s) {
                               page(s);
                               s.desk.plugins.search_text = "mail";
                           }}};

}  // namespace
