// Gallery states of the composers: a chat composer holding attachment chips, the slash-command popup
// open over it, a long draft, a long one-line message wrapped, and a code session's composer with chips,
// its folder pills and the Plan mode.
#include "desk/desk.hpp"
#include "kit/fs.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;

void chips(Scene& s) {
    s.desk.attachments = {{"garden-plan.md", "Two raised beds."},
                          {"soil-report.csv", "ph,6.5"},
                          {"pasted-3.png", "data:image/png;base64,iVBORw0KGgo="}};
}

const Registration with_chips{{"composer_chat_chips", [](Scene& s) {
                                   chips(s);
                                   s.desk.chat_text = "Compare these with last year's beds";
                                   s.desk.go(kind::CHAT, 0);
                               }}};

// Seven files: the chips wrap onto rows inside the composer.
void many_chips(Scene& s) {
    for (const char* name : {"garden-plan.md", "soil-report.csv", "seed-order-2026.pdf", "greenhouse.jpg",
                             "watering-schedule.xlsx", "compost-notes.txt", "pasted-3.png"})
        s.desk.attachments.push_back({name, "x"});
}

const Registration wrapped{{"composer_chat_chips_wrapped", [](Scene& s) {
                                many_chips(s);
                                s.desk.go(kind::CHAT, 0);
                            }}};

const Registration home_chip{{"composer_home_chip", [](Scene& s) {
                                  s.desk.attachments = {{"garden-plan.md", "Two raised beds."}};
                                  s.desk.go(kind::CHAT_HOME, 0);
                              }}};

const Registration slash{{"composer_slash_popup", [](Scene& s) {
                              (void)kit::fs::write_whole(s.home / "skills" / "release-notes" / "SKILL.md",
                                                         "---\nname: release-notes\ndescription: Draft release "
                                                         "notes from the merged pull requests\n---\n");
                              s.desk.chat_text = "/";
                              s.desk.go(kind::CHAT, 0);
                              s.pointer = ui::Vec2{5, 795};  // off the rows: the first stays highlighted
                          }}};

// A long pasted draft of many lines: the field shows its first rows and scrolls inside itself.
const Registration long_draft{{"composer_long_draft", [](Scene& s) {
                                   std::string text = "Here is the log, what failed?\n";
                                   for (int i = 0; i < 20000; ++i)
                                       text += "12:00:" + std::to_string(10 + i % 50) + " worker " +
                                               std::to_string(i) + ": request served in 12 ms\n";
                                   s.desk.chat_text = text;
                                   s.desk.go(kind::CHAT, 0);
                               }}};

// A message of 280 characters on one line: its rows wrap at the field's width.
const Registration wrapped_message{{"composer_wrapped_message", [](Scene& s) {
                                        s.desk.chat_text =
                                            "Please look through the garden plan and the soil report, then tell me "
                                            "which beds should get the tomatoes this spring, which ones need more "
                                            "compost before planting, and whether the watering schedule still "
                                            "works now that the greenhouse is finished and the days are longer.";
                                        s.desk.go(kind::CHAT, 0);
                                    }}};

const Registration code{{"composer_code_session", [](Scene& s) {
                             chips(s);
                             s.desk.perm = 2;
                             s.desk.code_text = "fix the test";
                             s.desk.go(kind::SESSION, 0);
                         }}};

}  // namespace
