// Gallery states of the conversation view: the empty chat, an answer streaming in as markdown, a long
// answer scrolled to its middle, tool steps folded and opened, an approval waiting, and an error with
// a notice.
#include "screens.hpp"

namespace {

using kit::json;
using screens::Registration;
using screens::Scene;
using transcript::Entry;
namespace kind = desk::kind;

// A chat of the given entries at the top of the list, shown in the current tab.
runner::Thread& show(Scene& s, std::string title, std::vector<Entry> entries, bool busy = false) {
    // Built as a local and moved into the list at the end, so the desktop holds the thread only
    // once all its fields are filled.
    runner::Thread t;
    t.title = std::move(title);
    // The suffix is the number of chats before this one goes in: with 7 chats the id is
    // 1765000999-0c07. The remainder keeps it to one digit, so 10 chats give 0 again.
    t.session = "1765000999-0c0" + std::to_string(s.desk.chats.size() % 10);
    t.loaded = true;
    t.busy = busy;
    t.entries = std::move(entries);
    // Going in at the front moves the fixture chats up one index and makes this one index 0, which
    // the call to go below and the `first` functions of the states rely on.
    s.desk.chats.insert(s.desk.chats.begin(), std::move(t));
    s.desk.go(kind::CHAT, 0);
    // A reference into the list itself, so a caller can still change the stored thread; use it
    // before anything else is inserted.
    return s.desk.chats.front();
}

// `failed` fills both of the entry's last two fields. A call still without an answer passes
// std::nullopt as its result, which differs from an empty string.
Entry step(std::string name, json input, std::optional<std::string> result, bool failed = false) {
    return Entry::Tool{"t", std::move(name), std::move(input), std::move(result), failed, failed};
}

// Stops mid-sentence with no closing newline, as a half-received answer does. The long answer
// below cuts everything up to the first newline, so the heading has to stay alone on the first
// line.
const char* kAnswer =
    "## Watering plan\n"
    "Water **deeply and rarely**: the roots follow the water down.\n"
    "- Tomatoes: twice a week, at the base\n"
    "- Lettuce: a little every morning\n"
    "1. Check the soil with a finger\n"
    "2. Water when the top `2 cm` are dry\n"
    "```\n"
    "schedule = {\"tomatoes\": 2, \"lettuce\": 7}  # times per week\n"
    "```\n"
    "More in the [extension guide](https://example.org/watering) and";

const Registration empty{{"conversation_empty_chat", [](Scene& s) {
                              s.desk.go(kind::CHAT_HOME);
                              s.desk.sky = false;
                          }}};

const Registration streaming{{"conversation_streamed_answer", [](Scene& s) {
                                  show(s, "Watering the beds",
                                       {Entry::User{"How often should I water the raised beds?"},
                                        Entry::Assistant{kAnswer, ""}},
                                       true);
                                  // The time comes from the toolkit's clock, which `prepare` does
                                  // not have, so it is set in the first frame. Index 0 is the
                                  // thread `show` has just put at the front.
                                  s.first = [&d = s.desk](ui::Ui& ui) { d.chats[0].last_send = ui.time() - 6; };
                              }}};

// Far over the size laid out whole: the middle shows blocks laid out only once scrolled to.
const Registration long_answer{{"conversation_long_answer_middle", [](Scene& s) {
                                    std::string answer;
                                    // The size is tested before each block is added, so the text
                                    // ends with a whole block, at or just past 65536 bytes. Each
                                    // round swaps the shared answer's heading for a numbered one,
                                    // from "## Bed 1" on, and the newline before the table ends
                                    // the unfinished last sentence.
                                    for (int i = 1; answer.size() < 64 * 1024; ++i)
                                        answer += "## Bed " + std::to_string(i) + "\n" +
                                                  std::string(kAnswer).substr(std::string_view(kAnswer).find('\n') + 1) +
                                                  "\n| Plant | Water |\n|---|---:|\n| tomato | " +
                                                  std::to_string(i) + " l |\n---\n";
                                    show(s, "Every bed's plan", {Entry::User{"A plan for every bed, please."},
                                                                 Entry::Assistant{answer, ""}});
                                    // Set inside the first frame but before it is drawn, after
                                    // `show` has opened the thread, so the picture is taken at a
                                    // fixed offset and not at the end of the answer.
                                    s.first = [&d = s.desk](ui::Ui&) {
                                        d.stick_bottom = false;
                                        d.scroll = 24000;
                                    };
                                }}};

const Registration steps{{"conversation_tool_steps", [](Scene& s) {
                              std::string out;
                              for (int i = 1; i <= 12; ++i) out += "PASS test/case_" + std::to_string(i) + ".js\n";
                              auto& t = show(
                                  s, "Fix the failing tests",
                                  {Entry::User{"The tests fail since yesterday. Can you look?"},
                                   Entry::Assistant{"I'll run the suite and read the failing file first.", ""},
                                   step("shell", {{"command", "npm test"}}, out),
                                   step("read_file", {{"path", "src/app/login.js"}}, "const x = 1;\n"),
                                   Entry::Assistant{"The token check compares the wrong field.", ""},
                                   step("edit_file", {{"path", "src/app/login.js"}}, "Edited"),
                                   step("grep", {{"pattern", "expiresAt"}}, "Error: bad pattern", true),
                                   Entry::Assistant{"Fixed: the check now reads `expires_at`, and the suite passes.", ""},
                                   Entry::User{"Also add a test for the expired case."},
                                   step("write_file", {{"path", "test/expired.test.js"}, {"content", "a\nb\nc\n"}},
                                        "Created"),
                                   step("shell", {{"command", "npm test -- expired"}}, std::nullopt)},
                                  true);
                              t.todos = {{"1", "Write the expired-token test", "completed", std::nullopt},
                                         {"2", "Run the new test", "in_progress", std::nullopt},
                                         {"3", "Update the changelog", "pending", std::nullopt}};
                              // The 2 matches the index of the first shell step: entry 0 is the
                              // question, entry 1 the reply, and the first run of steps starts at
                              // entry 2. The later runs, from entries 5 and 9, get no such entry.
                              // Adding an entry ahead of the first run would shift these numbers.
                              s.desk.step_groups[{true, 0, 2}] = true;
                              s.first = [&d = s.desk](ui::Ui& ui) { d.chats[0].last_send = ui.time() - 83; };
                              s.settle = 1.2;
                          }}};

// The approval is the last entry of a busy thread, so the turn is stopped at the question. Its
// final value is 2 here and 0 in the error state below, and its command spans two lines.
const Registration approval{{"conversation_approval_waiting", [](Scene& s) {
                                 show(s, "Clean the build folder",
                                      {Entry::User{"Clear out the old build artefacts."},
                                       Entry::Assistant{"I'll remove the build folder and rebuild.", ""},
                                       step("glob", {{"pattern", "build/**"}}, "build/a.o\nbuild/b.o\n"),
                                       Entry::Approval{"shell", {{"command", "rm -rf build\nmake -j4"}}, 2}},
                                      true);
                             }}};

// `busy` keeps its default of false, since the turn has ended; the notice and the error close the
// list in that order.
const Registration failure{{"conversation_error", [](Scene& s) {
                               show(s, "Summarise the report",
                                    {Entry::User{"Summarise the quarterly report."},
                                     Entry::Approval{"web_fetch", {{"url", "https://example.org/report"}}, 0},
                                     Entry::Notice{"Stopped after 60 model calls. Send a message to continue."},
                                     Entry::Error{"Your Anthropic key was rejected. Check it in Settings, Models."}});
                           }}};

}  // namespace
