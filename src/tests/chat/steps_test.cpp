// Step words, group summaries, approval words and the folding of entries into transcript rows.
#include "desk/chat/steps.hpp"

#include <gtest/gtest.h>

#include "agent/texts.hpp"

namespace {

namespace chat = desk::chat;
using chat::Row;
using kit::json;
using transcript::Entry;

// The small builders here keep the tables below short. Row shapes, group members and answer marks
// refer to an entry by its position in the vector, so the order of these calls in a test decides
// the indexes it expects.
Entry user(std::string t = "q") { return Entry::User{std::move(t)}; }
// An empty text with some thinking, as in said("", "hmm"), stands for a reply that has thought but
// has no answer yet.
Entry said(std::string t, std::string thinking = {}) { return Entry::Assistant{std::move(t), std::move(thinking)}; }
// The default result makes a finished call, and an empty optional makes one still waiting for its
// result. The tool entries in these tests share the id "id", so no expectation here can rest on
// telling calls apart by id.
Entry tool(std::string name, json input = json::object(), std::optional<std::string> result = "ok") {
    return Entry::Tool{"id", std::move(name), std::move(input), std::move(result), false, false};
}
// The explicit std::nullopt matters: leaving the argument out would pick the default "ok", and the
// live label would then treat the step as finished.
Entry running(std::string name, json input = json::object()) { return tool(std::move(name), std::move(input), std::nullopt); }
Entry ask() { return Entry::Approval{"shell", json{{"command", "ls"}}, 2}; }

// Checks the two halves of a step's wording separately. The target is a shortened form of the
// input: a path loses its folders with either kind of slash, a newline in a command becomes a
// space, and a URL loses its https prefix. An id is printed as JSON, which is why a string id
// keeps its quotes and a missing one reads "#null".
TEST(StepWords, VerbsAndTargets) {
    struct Case {
        std::string tool;
        json input;
        // Empty for tools whose input offers nothing to name; the verb then has to read well on
        // its own, as "Went back" does.
        std::string target;
        std::string_view done, doing;
    } cases[] = {
        {"read_file", {{"path", "src/app/main.py"}}, "main.py", "Read", "Reading"},
        {"write_file", {{"path", "C:\\work\\notes.txt"}}, "notes.txt", "Created", "Creating"},
        {"edit_file", {{"path", "plain.md"}}, "plain.md", "Edited", "Editing"},
        {"shell", {{"command", "npm test\n--watch"}}, "npm test --watch", "Ran", "Running"},
        {"grep", {{"pattern", "TODO"}}, "TODO", "Searched for", "Searching for"},
        {"browser_click", {{"id", 7}}, "#7", "Clicked", "Clicking"},
        {"browser_click", json::object(), "#null", "Clicked", "Clicking"},
        {"browser_type", {{"id", "q"}, {"text", "hi"}}, "#\"q\"", "Typed into the page", "Typing into the page"},
        {"web_search", {{"query", "x"}}, "x", "Searched the web for", "Searching the web for"},
        {"browser_open", {{"url", "https://x.org/a"}}, "x.org/a", "Opened", "Opening"},
        // a connector step names its tool and server
        {"mcp__notes__find", {{"q", "x"}}, "find (notes)", "Used", "Using"},
        {"mcp__my_files__read_all", json::object(), "read_all (my_files)", "Used", "Using"},
        {"todo_list", json::object(), "", "Used", "Using"},
        {"browser_back", json::object(), "", "Went back", "Going back"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat::target(c.tool, c.input), c.target) << c.tool;
        EXPECT_EQ(chat::verbs(c.tool), (chat::Verbs{c.done, c.doing})) << c.tool;
    }
}

// Steps are counted by kind and the parts come in a fixed order, not in order of first use. In the
// last row patch comes first, yet "Created 1 file" leads, and patch joins edit_file to make
// "edited 2 files"; delegate and memory become the "2 other steps".
TEST(StepWords, SummaryWording) {
    struct Case {
        std::vector<std::string> tools;
        std::string want;
    } cases[] = {
        {{"grep", "glob"}, "Searched 2 times"},
        {{"web_search"}, "Searched once"},
        {{"read_file", "shell", "edit_file", "read_file", "shell", "mcp__x__y", "shell"},
         "Read 2 files, edited 1 file, ran 3 commands, 1 other step"},
        {{"todo_list", "todo_list"}, "Planned the work"},
        {{"browser_click", "browser_type", "web_fetch"}, "Browsed 3 pages"},
        {{"patch", "write_file", "edit_file", "session_search", "delegate", "memory"},
         "Created 1 file, edited 2 files, searched once, 2 other steps"},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        std::vector<std::size_t> members;
        for (const auto& name : c.tools) {
            // The index is taken before the push, so it is the position the new entry is about to
            // get. Two tools give members 0 to 3, with the calls at 0 and 2 and the texts at 1 and
            // 3.
            members.push_back(entries.size());
            entries.push_back(tool(name));
            members.push_back(entries.size());
            entries.push_back(said("between"));  // texts never count
        }
        EXPECT_EQ(chat::summary(entries, members), c.want);
        // With the live flag off the label must be the plain summary, so both calls share one
        // expected text.
        EXPECT_EQ(chat::group_label(entries, members, false), c.want);
    }
}

// A group whose calls failed or were denied never reads as done: failures are counted and worded
// apart from the successes beside them, and the group gets the error mark.
TEST(StepWords, SummaryOfFailedAndDeniedSteps) {
    // Denied and failed calls carry the same flags in this test. The result text is the one thing
    // that separates them, so it must be exactly the agent's own constant for the "Denied" wording
    // to appear.
    const std::string denied(agent::texts::DENIED_TEXT);
    auto failed = [](std::string name) {
        return Entry::Tool{"id", std::move(name), json::object(), "no such file", true, false};
    };
    auto refused = [&](std::string name) { return Entry::Tool{"id", std::move(name), json::object(), denied, true, false}; };
    // Calls that never ran: the turn ended first, the user stopped, or the reply was cut off.
    auto unrun = [](std::string name, std::string_view why) {
        // Flagged just like a failure, but the reason text moves the call to the "not run" count
        // and keeps it from setting the error mark.
        return Entry::Tool{"id", std::move(name), json::object(), std::string(why), true, false};
    };
    struct Case {
        std::vector<Entry> steps;
        std::string want;
        // What any_failed must return. A denial sets it as a failure does, while steps that did
        // not run or have no result yet leave it false.
        bool failure;
    } cases[] = {
        {{failed("read_file")}, "Couldn't read 1 file", true},
        {{failed("edit_file")}, "Couldn't edit 1 file", true},
        {{refused("shell")}, "Denied 1 command", true},
        {{failed("shell"), failed("shell")}, "2 commands failed", true},
        {{tool("read_file"), tool("read_file"), failed("read_file"), refused("edit_file"), tool("shell")},
         "Read 2 files, couldn't read 1 file, denied editing 1 file, ran 1 command", true},
        {{tool("grep"), failed("glob")}, "Searched once, 1 search failed", true},
        {{failed("mcp__x__y"), refused("mcp__x__z")}, "1 other step failed, denied 1 other step", true},
        {{failed("web_fetch"), refused("browser_open")}, "Couldn't load 1 page, denied 1 page", true},
        {{tool("read_file"), running("shell")}, "Read 1 file, ran 1 command", false},  // no result yet
        {{tool("todo_list", json::object(), "bad"), tool("read_file")}, "Read 1 file", false},
        {{unrun("write_file", agent::texts::NOT_RUN_TEXT)}, "1 step not run", false},
        {{tool("read_file"), unrun("shell", agent::texts::CANCELLED_TEXT), failed("grep"),
          unrun("write_file", agent::texts::MAX_TOKENS_TEXT)},
         "Read 1 file, 1 search failed, 2 steps not run", true},
    };
    cases[9].steps[0].get<Entry::Tool>()->is_error = true;  // a planning step never counts
    for (auto& c : cases) {
        std::vector<std::size_t> members(c.steps.size());
        // The whole list forms the group here, so the members are simply 0, 1, 2 and so on.
        for (std::size_t i = 0; i < members.size(); ++i) members[i] = i;
        EXPECT_EQ(chat::summary(c.steps, members), c.want);
        EXPECT_EQ(chat::any_failed(c.steps, members), c.failure) << c.want;
    }
}

TEST(StepWords, LiveLabelAndRunningTime) {
    std::vector<Entry> e{tool("read_file", {{"path", "a/b.cpp"}}), running("shell", {{"command", "npm test"}}),
                         running("read_file", {{"path", "x/main.py"}}), said("x"), running("todo_list"),
                         running("mcp__x__y")};
    // The group holds entry 0 and the chosen entry, and the live label follows the last member.
    // live(0) therefore passes entry 0 twice, which still ends the group on a finished step.
    auto live = [&](std::size_t last) { return chat::group_label(e, std::vector<std::size_t>{0, last}, true); };
    // The label joins the "doing" verb and the target: "Running" and "npm test".
    EXPECT_EQ(live(1), "Running npm test");
    EXPECT_EQ(live(2), "Reading main.py");
    EXPECT_EQ(live(0), "Thinking");  // the last step already has its result
    EXPECT_EQ(live(3), "Thinking");
    EXPECT_EQ(live(4), "Thinking");
    EXPECT_EQ(live(5), "Using y (x)");

    // Seconds are cut, not rounded, so 59.99 stays "59s" and does not jump to a minute. 125 is 2
    // times 60 plus 5, a negative time is held at zero, and there is no hour unit: 3600 gives "60m
    // 0s".
    struct T {
        double s;
        std::string want;
    } times[] = {{47.9, "47s"}, {59.99, "59s"}, {60, "1m 0s"}, {125, "2m 5s"}, {-3, "0s"}, {3600, "60m 0s"}};
    for (const auto& t : times) EXPECT_EQ(chat::running_time(t.s), t.want) << t.s;
}

// A newline ends a line and does not open another, so "a" and "a\n" both count 1, while a lone
// "\n" is one blank line. Empty text has no lines at all.
TEST(StepWords, ResultLines) {
    struct Case {
        std::string text;
        std::size_t lines, shown;
    } cases[] = {{"", 0, 0}, {"a", 1, 1}, {"a\n", 1, 1}, {"\n", 1, 1}, {"a\r\nb\r\n", 2, 2}, {"a\nb", 2, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(chat::line_count(c.text), c.lines) << c.text;
        EXPECT_EQ(chat::shown_lines(c.lines), c.shown);
    }
    // These three pin the cap from both sides: 40 and 41 lines pass through unchanged, and 100 is
    // held to 41.
    EXPECT_EQ(chat::shown_lines(40), 40u);
    EXPECT_EQ(chat::shown_lines(41), 41u);
    EXPECT_EQ(chat::shown_lines(100), 41u);
    // The carriage return before the first newline is dropped with it, and the limit of 2 leaves
    // out "c".
    EXPECT_EQ(chat::first_lines("a\r\nb\nc", 2), (std::vector<std::string_view>{"a", "b"}));
    // A limit above the line count returns what there is. The blank middle line is kept, and the
    // final newline adds no fourth item.
    EXPECT_EQ(chat::first_lines("a\n\nb\n", 9), (std::vector<std::string_view>{"a", "", "b"}));
}

// The approval card shows more than a step label does: a file keeps its full path, "a/b.txt",
// where chat::target would give just the name. Repeated http prefixes are all stripped but ftp
// stays, and a command that is not a string, such as 5, gives an empty detail. A tool without its
// own wording falls back to "Use" and its name.
TEST(AskWords, Table) {
    struct Case {
        std::string tool;
        json input;
        // Title and detail. The patch row takes its detail from transcript::tool_summary, so it
        // checks that the two agree and does not fix the text itself.
        chat::Ask want;
    } cases[] = {
        {"shell", {{"command", "cd x\nmake"}}, {"Run a command", "cd x make"}},
        {"shell", {{"command", 5}}, {"Run a command", ""}},
        {"web_fetch", {{"url", "https://https://a.io/x"}}, {"Open a web page", "a.io/x"}},
        {"web_fetch", {{"url", "http://b.io"}}, {"Open a web page", "b.io"}},
        {"web_fetch", {{"url", "ftp://c.io"}}, {"Open a web page", "ftp://c.io"}},
        {"edit_file", {{"path", "a/b.txt"}}, {"Edit a file", "a/b.txt"}},
        {"write_file", json::object(), {"Create a file", ""}},
        {"browser_open", {{"url", "https://x.org"}}, {"Open a page in the browser", "x.org"}},
        {"browser_type", {{"text", "two\nlines"}}, {"Type on the page", "\"two lines\""}},
        {"browser_click", json::object(), {"Click on the page", "Element null"}},
        {"browser_click", {{"id", 12}}, {"Click on the page", "Element 12"}},
        {"browser_click", {{"id", "b3"}}, {"Click on the page", "Element \"b3\""}},
        {"grep", {{"pattern", "foo"}}, {"Use grep", "foo"}},
        {"patch",
         {{"patch", "*** Begin Patch\n*** Update File: a.txt\n@@\n-x\n+y\n*** End Patch"}},
         {"Change files", transcript::tool_summary("patch", {{"patch", "*** Begin Patch\n*** Update File: a.txt\n@@\n-x\n+y\n*** End Patch"}}).detail}},
    };
    // Several rows share a tool name, so the input is printed too, to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(chat::ask_words(c.tool, c.input), c.want) << c.tool << " " << c.input.dump();
}

// ---- rows -----------------------------------------------------------------------------------------

// The rows as a compact text: "e3" an entry row, "T" the todo card, "g[1,2]*" a (live) group.
std::string shape(const std::vector<Entry>& entries, bool busy, bool todos = false) {
    chat::Rows rows;
    chat::build_rows(entries, busy, todos, rows);
    std::string out;
    for (const Row& r : rows.rows) {
        if (!out.empty()) out += " ";
        if (r.kind == Row::Kind::entry) out += "e" + std::to_string(r.entry);
        if (r.kind == Row::Kind::todo) out += "T";
        if (r.kind == Row::Kind::group) {
            out += "g[";
            // Groups keep their members in one shared array, and a row holds the slice of count
            // items that starts at first. Reading rows.members from 0 would print another group's
            // members as soon as there are two groups.
            for (std::size_t i = 0; i < r.count; ++i)
                out += (i ? "," : "") + std::to_string(rows.members[r.first + i]);
            out += r.live ? "]*" : "]";
            // A group row must also carry its first member's index as its entry. Checking it here
            // covers each group that any folding case produces.
            EXPECT_EQ(r.entry, rows.members[r.first]);
        }
    }
    return out;
}

// A user entry starts a new turn, and the steps of a turn fold into one group placed where the
// first step stood. With a user message, two calls, an approval and another call, the calls 1, 2
// and 4 fold together and the approval at 3 drops below them: "e0 g[1,2,4]* e3".
TEST(TranscriptRows, Folding) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool busy;
        bool todos;
        std::string want;
    } cases[] = {
        {"one step: preamble above, answer below", {user(), said("pre"), tool("grep"), said("final")}, false, false,
         "e0 e1 g[2] e3"},
        {"a second text before the first step joins the group",
         {user(), said("one"), said("two"), tool("glob"), tool("grep")}, false, false, "e0 e1 g[2,3,4]"},
        {"an approval between steps shows below the group",
         {user(), tool("read_file"), running("shell"), ask(), running("grep")}, true, false, "e0 g[1,2,4]* e3"},
        {"the final answer streams below a live group", {user(), tool("grep"), said("answer so far")}, true, false,
         "e0 g[1]* e2"},
        {"text between steps ends the live label", {user(), tool("grep"), said("x"), running("shell")}, true, false,
         "e0 g[1,2,3]"},
        {"an empty answer after the steps joins only while busy", {user(), tool("grep"), said("", "hmm")}, true,
         false, "e0 g[1,2]*"},
        {"... and stands alone once done", {user(), tool("grep"), said("")}, false, false, "e0 g[1] e2"},
        {"the todo card sits between the preamble and the group", {user(), said("pre"), tool("todo_list")}, true,
         true, "e0 e1 T g[2]*"},
        {"no todo card without a step in the last turn", {user(), tool("grep"), user(), said("x")}, true, true,
         "e0 g[1] e2 e3"},
        {"no todo card in an earlier turn", {user(), tool("grep"), user(), tool("glob")}, true, true,
         "e0 g[1] e2 T g[3]*"},
        {"entries before the first message are a turn", {said("hello"), tool("grep"), user()}, false, false,
         "e0 g[1] e2"},
        {"an earlier turn is never live", {user(), running("grep"), user()}, true, false, "e0 g[1] e2"},
        {"notices and errors are never members", {user(), tool("grep"), Entry::Notice{"n"}, tool("glob"),
                                                    Entry::Error{"e"}},
         false, false, "e0 g[1,3] e2 e4"},
    };
    // The description goes into the failure message because the shape strings alone do not say
    // which rule was broken.
    for (const auto& c : cases) EXPECT_EQ(shape(c.entries, c.busy, c.todos), c.want) << c.what;
}

TEST(TranscriptRows, FinalAnswerMarks) {
    // Three turns, starting at 0, 3 and 7. The second ends with an empty text at 6, so its mark
    // must fall back to "c" at 4, even though a tool call follows that text.
    const std::vector<Entry> e{user(), said("a"), said("b"), user(), said("c"), tool("grep"), said(""), user(),
                               said("d")};
    std::vector<std::uint8_t> marks;
    chat::answer_marks(e, true, marks);
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0, 0, 0, 0}));  // the running turn: none yet
    // The same vector is passed again without clearing, so the function has to replace the old
    // marks; appending would leave 18 instead of 9. Entry 8 gains its mark now that the last turn
    // is over.
    chat::answer_marks(e, false, marks);
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0, 0, 0, 1}));
}

TEST(TranscriptRows, TodoFlag) {
    using Todos = std::vector<transcript::TodoRow>;
    // The rows differ in nothing but their status, so status and the second argument alone decide
    // the results below.
    auto todos = [](std::initializer_list<const char*> statuses) {
        Todos out;
        for (const char* s : statuses) out.push_back({"1", "x", s, std::nullopt});
        return out;
    };
    // One unfinished item is enough, whatever the others say; a list that is wholly completed, or
    // empty, gives false.
    EXPECT_TRUE(chat::todo_flag(todos({"completed", "in_progress"}), true));
    EXPECT_TRUE(chat::todo_flag(todos({"cancelled", "pending"}), true));
    EXPECT_FALSE(chat::todo_flag(todos({"completed", "completed"}), true));
    // Unfinished work does not count once the second argument is false.
    EXPECT_FALSE(chat::todo_flag(todos({"pending"}), false));
    EXPECT_FALSE(chat::todo_flag({}, true));
}

}  // namespace
