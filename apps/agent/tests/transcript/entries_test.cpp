// Display entries folded from live agent events and rebuilt from saved messages, and the todo rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "print.hpp"
#include "transcript/transcript.hpp"

namespace {

using agent::Event;
using transcript::Entry;
using transcript::TodoRow;
using Entries = std::vector<Entry>;
using Rows = std::vector<TodoRow>;

kit::json js(const char* text) {
    // The parse result is dereferenced without a check, so the text passed in must be valid JSON.
    return *kit::parse(text);
}

Entry user(std::string text) {
    return Entry::User{std::move(text)};
}
// The visible text comes first and the thinking second, so an entry with thinking alone is written
// said("", "t").
Entry said(std::string text, std::string thinking = "") {
    return Entry::Assistant{std::move(text), std::move(thinking)};
}
// The defaults describe a card whose tool has only been started: null input, no result, no error,
// folded. A missing result and an empty one are different values, so a case expecting an empty
// result must pass "".
Entry tool(std::string id, std::string name, kit::json input = nullptr,
           std::optional<std::string> result = {}, bool is_error = false, bool open = false) {
    return Entry::Tool{std::move(id), std::move(name), std::move(input), std::move(result), is_error, open};
}
Entry notice(std::string text) {
    return Entry::Notice{std::move(text)};
}
Entry error(std::string text) {
    return Entry::Error{std::move(text)};
}

TodoRow row(std::string id, std::string status, std::string content) {
    return TodoRow{std::move(id), std::move(content), std::move(status), std::nullopt};
}

// Feeds the events in order into an entry list that starts empty and returns it. Rows given by
// pointer are updated in place, so a test can carry them from one call to the next; without them,
// changes go to a scratch list that is thrown away. The provider number only has to be passed when
// the wording of an error depends on it.
Entries fold(std::vector<Event> events, Rows* todos = nullptr, std::uint64_t provider = 0) {
    Entries entries;
    Rows scratch;
    // Each event is moved into apply. That is fine because fold owns its vector and does not read
    // the events again.
    for (Event& e : events) transcript::apply(entries, todos ? *todos : scratch, std::move(e), provider);
    return entries;
}

// ---- live events ---------------------------------------------------------------------------------------

TEST(Apply, EventSequencesToEntries) {
    // Two different inputs are needed to see whether a later call for the same id replaces the
    // earlier input.
    const kit::json path = js(R"({"path":"a.txt"})");
    const kit::json other = js(R"({"path":"b.txt"})");
    // Text and thinking go into the last entry while it is an assistant entry, except that
    // thinking after text opens a new one, so thinking always precedes the text it belongs to. A
    // tool card in between also ends the entry. Calls and results search for the newest card with
    // their id. A call that finds none adds a card, but a result that finds none is dropped.
    struct Case {
        const char* name;
        std::vector<Event> events;
        // A card keeps the name it was created with: a later call named write_file changes only
        // the input, and the name in a result is not used. An error result opens the card, and a
        // later good result clears the error flag without folding it again.
        Entries want;
    } cases[] = {
        {"nothing", {}, {}},
        {"text extends, thinking after text opens a new entry",
         {Event::Text{"Hel"}, Event::Text{"lo"}, Event::Thinking{"hmm"}, Event::Thinking{" more"}},
         {said("Hello"), said("", "hmm more")}},
        {"thinking then text share one entry",
         {Event::Thinking{"plan"}, Event::Thinking{"ning"}, Event::Text{"an"}, Event::Text{"swer"}},
         {said("answer", "planning")}},
        {"text after a tool starts a new entry",
         {Event::Text{"a"}, Event::ToolStart{"c1", "read_file"}, Event::Text{"b"}},
         {said("a"), tool("c1", "read_file"), said("b")}},
        {"thinking after a tool starts a new entry",
         {Event::ToolStart{"c1", "shell"}, Event::Thinking{"t"}},
         {tool("c1", "shell"), said("", "t")}},
        {"a start then its call fills the input",
         {Event::ToolStart{"c1", "read_file"}, Event::ToolCall{path, "c1", "read_file"}},
         {tool("c1", "read_file", path)}},
        {"a call without a start still makes a card",
         {Event::Text{"x"}, Event::ToolCall{path, "c1", "read_file"}},
         {said("x"), tool("c1", "read_file", path)}},
        {"a second call for the id only replaces the input",
         {Event::ToolCall{path, "c1", "read_file"}, Event::ToolCall{other, "c1", "write_file"}},
         {tool("c1", "read_file", other)}},
        {"a call reaches the latest card of a reused id",
         {Event::ToolStart{"c1", "glob"}, Event::ToolStart{"c1", "grep"},
          Event::ToolCall{path, "c1", "grep"}},
         {tool("c1", "glob"), tool("c1", "grep", path)}},
        {"a result for an unknown id is dropped",
         {Event::ToolStart{"c1", "shell"}, Event::ToolResult{"c2", "shell", "out", false}},
         {tool("c1", "shell")}},
        {"a result reaches only the latest card of a reused id",
         {Event::ToolStart{"c1", "glob"}, Event::ToolStart{"c1", "grep"},
          Event::ToolResult{"c1", "other name", "found", false}},
         {tool("c1", "glob"), tool("c1", "grep", nullptr, "found")}},
        {"an error result opens the card",
         {Event::ToolStart{"c1", "shell"}, Event::ToolResult{"c1", "shell", "boom", true}},
         {tool("c1", "shell", nullptr, "boom", true, true)}},
        {"a later result replaces the text and flag, the card stays open",
         {Event::ToolStart{"c1", "shell"}, Event::ToolResult{"c1", "shell", "boom", true},
          Event::ToolResult{"c1", "shell", "ok", false}},
         {tool("c1", "shell", nullptr, "ok", false, true)}},
        {"an empty result is still a result",
         {Event::ToolStart{"c1", "shell"}, Event::ToolResult{"c1", "shell", "", false}},
         {tool("c1", "shell", nullptr, "")}},
        {"notices and errors are their own entries; usage and stop change nothing",
         {Event::Text{"a"}, Event::Usage{js(R"({"input_tokens":5})")},
          Event::Notice{"Context compacted: 4 earlier messages summarized."}, Event::Stop{"end_turn"},
          Event::Text{"b"}, Event::Error{"could not save session: disk full"}},
         {said("a"), notice("Context compacted: 4 earlier messages summarized."), said("b"),
          error("could not save session: disk full")}},
        {"backend errors are made readable",
         {Event::Error{R"(API 429: {"error":{"message":"Rate limited"}})"}, Event::Error{"API 401: nope"}},
         {error("Rate limited. You can upgrade or check usage in Settings > Plan & Usage."),
          error("Your Pellary sign-in expired. Sign in again from Settings > Account.")}},
    };
    // The loop variable is not const because the events are moved out of each case; afterwards
    // only want and name may be read.
    for (auto& c : cases) EXPECT_EQ(fold(std::move(c.events)), c.want) << c.name;
}

TEST(Apply, RejectedKeyOfAnotherProviderShowsTheProvidersMessage) {
    // The same 401 text is folded under two provider numbers, so any difference in the entry comes
    // from the number alone.
    const std::string text = R"(API 401: {"error":{"message":"Incorrect API key provided"}})";
    // Provider 0 is also fold's default. Under it a 401 is worded as an expired sign-in, and the
    // message inside the JSON is not shown.
    EXPECT_EQ(fold({Event::Error{text}}, nullptr, 0),
              Entries{error("Your Pellary sign-in expired. Sign in again from Settings > Account.")});
    // Under provider 3 the text is the "message" member taken from the JSON, without the "API
    // 401:" prefix.
    EXPECT_EQ(fold({Event::Error{text}}, nullptr, 3), Entries{error("Incorrect API key provided")});
}

TEST(Apply, TodoListCallsUpdateTheDisplayedRows) {
    // The row seeded here must vanish, since the first call has no "merge" and so replaces the
    // rows.
    Rows todos = {row("old", "pending", "Old item")};
    // The second item has no status and is expected to show up as pending.
    const kit::json plan = js(R"({"todos":[{"id":"1","status":"in_progress","content":"Read"},
                                         {"id":"2","content":"Write"}]})");
    Entries entries = fold({Event::ToolStart{"c1", "todo_list"}, Event::ToolCall{plan, "c1", "todo_list"},
                            Event::ToolCall{js(R"({"todos":[{"id":"x","content":"X"}]})"), "c2", "memory"},
                            Event::ToolResult{"c1", "todo_list", "{}", false}},
                           &todos);
    EXPECT_EQ(todos, (Rows{row("1", "in_progress", "Read"), row("2", "pending", "Write")}));
    // The two entries are the cards for c1 and c2. The start and the call for c1 share one card,
    // and its result adds none.
    EXPECT_EQ(entries.size(), 2u);  // the todo_list card is still shown

    // This fold starts with an empty entry list and ignores what it returns. The rows are what
    // continues: the merge changes the status of "1" and keeps "Read", because the item brings no
    // content.
    fold({Event::ToolCall{js(R"({"merge":true,"todos":[{"id":"1","status":"completed"}]})"), "c3",
                          "todo_list"}},
         &todos);
    EXPECT_EQ(todos, (Rows{row("1", "completed", "Read"), row("2", "pending", "Write")}));
}

// ---- todo rows -----------------------------------------------------------------------------------------

TEST(MergeTodos, ReplacesOrMergesByIdWithDefaults) {
    // The two rows have different statuses, so a case can tell a row that was left alone from one
    // that was reset to pending.
    const Rows two = {row("a", "in_progress", "Alpha"), row("b", "pending", "Beta")};
    // Merging happens only when "merge" is the boolean true; the string "true" replaces. A matched
    // row always takes the new status, with pending when none is given, but keeps its content when
    // the new one is missing or empty. Rows keep their positions and new ids are added at the end.
    struct Case {
        const char* name;
        Rows start;
        const char* input;
        Rows want;
    } cases[] = {
        {"without merge the rows are replaced",
         two,
         R"({"todos":[{"id":"c","status":"pending","content":"C"}]})",
         {row("c", "pending", "C")}},
        {"an empty list without merge clears", two, R"({"todos":[]})", {}},
        {"merge that is not the boolean true replaces",
         two,
         R"({"merge":"true","todos":[{"id":"a","status":"completed","content":""}]})",
         {row("a", "completed", "")}},
        {"merge keeps content when the new one is empty",
         two,
         R"({"merge":true,"todos":[{"id":"b","status":"completed","content":""}]})",
         {row("a", "in_progress", "Alpha"), row("b", "completed", "Beta")}},
        {"merge replaces content that is given",
         two,
         R"({"merge":true,"todos":[{"id":"a","status":"completed","content":"Alpha 2"}]})",
         {row("a", "completed", "Alpha 2"), row("b", "pending", "Beta")}},
        {"a merged item without status resets the row to pending",
         two,
         R"({"merge":true,"todos":[{"id":"a"}]})",
         {row("a", "pending", "Alpha"), row("b", "pending", "Beta")}},
        {"merge appends new ids in order",
         two,
         R"({"merge":true,"todos":[{"id":"d","content":"D"},{"id":"c","status":"done","content":"C"}]})",
         {row("a", "in_progress", "Alpha"), row("b", "pending", "Beta"), row("d", "pending", "D"),
          row("c", "done", "C")}},
        {"members of the wrong type read as missing; an empty status is kept",
         {},
         R"({"todos":[{"id":7,"status":null,"content":["x"]},{"id":"e","status":""},5]})",
         {row("", "pending", ""), row("e", "", "")}},
        {"a repeated id in one call updates its first row",
         {},
         R"({"todos":[{"id":"a","content":"One"},{"id":"a","status":"completed","content":""}]})",
         {row("a", "completed", "One")}},
        {"todos that is not an array changes nothing, even without merge", two, R"({"todos":{"id":"c"}})",
         two},
        {"no todos member changes nothing", two, R"({"merge":false})", two},
        {"input that is not an object changes nothing", two, R"([1,2])", two},
    };
    for (auto& c : cases) {
        // A copy is changed, so the case's start stays as it was written in the table.
        Rows rows = c.start;
        transcript::merge_todos(rows, js(c.input));
        EXPECT_EQ(rows, c.want) << c.name;
    }
}

// ---- saved messages ------------------------------------------------------------------------------------

Entries rebuild(const char* messages) {
    // The parsed array needs a name here: begin and end must come from the same object, which has
    // to live until the vector is built.
    kit::json list = js(messages);
    // The provider is left out, so errors are worded as for the default one. A test that needs
    // another provider has to call entries_from itself.
    return transcript::entries_from(std::vector<kit::json>(list.begin(), list.end()));
}

TEST(EntriesFrom, SavedMessagesToEntries) {
    // The heading up to its space is 38 characters long, followed by 100 times "x" and a tail with
    // two-byte letters. The tail lies past character 120, so none of it may show.
    const std::string long_line =
        "[CONTEXT COMPACTION - REFERENCE ONLY] " + std::string(100, 'x') + " äöü tail";
    // In the raw string, \n is a backslash and an n. The JSON parser turns it into the line feed
    // that ends the first line.
    const std::string compaction = R"([{"role":"user","content":")" + long_line + R"(\nsecond line"}])";
    // Saved messages are expected to give the same kinds of entries as live events, with some
    // differences the table pins down. Blocks of one assistant message are gathered into one entry
    // until a tool use closes it: thinking "let me " and "see" become "let me see" even with text
    // between them. Nothing is added when no text or thinking was gathered, so two tool uses in a
    // row stand next to each other.
    struct Case {
        const char* name;
        // This is a std::string and not a plain pointer because the compaction case is put
        // together at run time.
        std::string messages;
        // A result goes to the newest card with its id: of the two t1 cards, only the grep one
        // gets "boom", and the first stays without a result. "is_error":"yes" is not a boolean and
        // so counts as no error. A result whose content is missing or a number becomes an empty
        // text, which still marks the tool as finished.
        Entries want;
    } cases[] = {
        {"plain strings",
         R"([{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}])",
         {user("hi"), said("hello")}},
        {"assistant blocks in order, buffers joined without separator",
         R"([{"role":"assistant","content":[
              {"type":"thinking","thinking":"let me "},{"type":"text","text":"Sure"},{"type":"thinking","thinking":"see"},
              {"type":"text","text":", reading."},
              {"type":"tool_use","id":"t1","name":"read_file","input":{"path":"a"}},
              {"type":"text","text":"Done"}]}])",
         {said("Sure, reading.", "let me see"), tool("t1", "read_file", js(R"({"path":"a"})")),
          said("Done")}},
        {"tool uses back to back make no empty assistant entries",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"glob","input":{}},
              {"type":"tool_use","id":"b","name":"grep"},{"type":"redacted_thinking","data":"x"}]}])",
         {tool("a", "glob", kit::json::object()), tool("b", "grep")}},
        {"tool use members of the wrong type read as empty",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":1,"name":null,"input":[1]}]}])",
         {tool("", "", js("[1]"))}},
        {"results fill the latest card; error flag only from a boolean; cards stay folded",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"shell","input":{}},
                                            {"type":"tool_use","id":"t2","name":"shell","input":{}},
                                            {"type":"tool_use","id":"t1","name":"grep","input":{}}]},
             {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":true},
                                       {"type":"tool_result","tool_use_id":"t2","content":"ok","is_error":"yes"},
                                       {"type":"tool_result","tool_use_id":"zz","content":"lost"}]}])",
         {tool("t1", "shell", kit::json::object()), tool("t2", "shell", kit::json::object(), "ok"),
          tool("t1", "grep", kit::json::object(), "boom", true, false)}},
        {"result content arrays join their texts with line feeds",
         R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"x","input":{}},
                                            {"type":"tool_use","id":"b","name":"x","input":{}},
                                            {"type":"tool_use","id":"c","name":"x","input":{}}]},
             {"role":"user","content":[
                {"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"one"},
                    {"type":"image","source":{}},{"type":"text","text":"two"}]},
                {"type":"tool_result","tool_use_id":"b","content":42},
                {"type":"tool_result","tool_use_id":"c"}]}])",
         {tool("a", "x", kit::json::object(), "one\ntwo"), tool("b", "x", kit::json::object(), ""),
          tool("c", "x", kit::json::object(), "")}},
        {"user blocks: text, image, unknown types ignored",
         R"([{"role":"user","content":[{"type":"text","text":"look"},{"type":"image","source":{}},
              {"type":"text"},{"type":"document"}]}])",
         {user("look"), user("[image]"), user("")}},
        {"the compaction summary becomes its first line, at most 120 characters",
         compaction,
         {notice(long_line.substr(0, 38 + 82))}},
        {"a short compaction line loses the carriage return before its line feed",
         R"([{"role":"user","content":"[CONTEXT COMPACTION] done\r\nbody"},
             {"role":"user","content":"[CONTEXT COMPACTION"},
             {"role":"user","content":"[CONTEXT COMPACTIO"}])",
         {notice("[CONTEXT COMPACTION] done"), notice("[CONTEXT COMPACTION"), user("[CONTEXT COMPACTIO")}},
        {"content of other shapes, other roles and non-objects show nothing",
         R"([{"role":"user","content":{"text":"x"}},{"role":"assistant","content":null},{"role":"assistant"},
             {"role":"system","content":"s"},{"content":"no role"},"text",7,{"role":"assistant","content":"kept"}])",
         {said("kept")}},
    };
    // For the long compaction line the expected notice is 38 + 82 = 120 characters. Bytes and
    // characters agree up to there because that part is plain ASCII, so substr can be used to
    // build it.
    for (const auto& c : cases) EXPECT_EQ(rebuild(c.messages.c_str()), c.want) << c.name;
}

// A reply that broke off shows what was kept of it, then its error worded as it was when shown; a
// provider's 401 keeps the provider's own words.
TEST(EntriesFrom, ABrokenOffReplyShowsItsTextThenItsError) {
    // Builds a saved exchange whose reply carries a "broken_off" mark. Dumping the error as JSON
    // adds its quotes and escapes, so any text can be put in without breaking the message around
    // it.
    const auto broken = [](const std::string& error) {
        return R"([{"role":"user","content":"hi"},{"broken_off":)" + kit::json(error).dump() +
               R"(,"content":[{"type":"text","text":"Half "},{"type":"text","text":"an answer"}],"role":"assistant"}])";
    };
    // This is the whole sentence shown for the "answer longer than 16 MiB" error; the stored text
    // itself must not appear.
    const std::string limit = "The answer was longer than Pellary keeps (16 MiB), so it was ended there. Sending "
                              "the same message again would end the same way: ask for a shorter answer, or for it "
                              "in parts.";
    // The two text blocks join into "Half an answer", and the error follows as an entry of its
    // own, after the text it cut off.
    EXPECT_EQ(rebuild(broken("stream: answer longer than 16 MiB").c_str()),
              (Entries{user("hi"), said("Half an answer"), error(limit)}));
    // A stop is what the user did, not an error.
    EXPECT_EQ(rebuild(broken("cancelled").c_str()), (Entries{user("hi"), said("Half an answer"), notice("Stopped")}));
    // The content is an empty array, so there is no assistant entry between the question and the
    // error. Here "error" is a plain string instead of an object with a "message".
    const std::string rejected = R"([{"role":"user","content":"hi"},)"
                                 R"({"broken_off":"API 401: {\"error\":\"bad key\"}","content":[],"role":"assistant"}])";
    // The messages are parsed once and used twice, because the two calls below differ only in the
    // provider.
    const kit::json list = js(rejected.c_str());
    const std::vector<kit::json> messages(list.begin(), list.end());
    // With provider 3 the string "bad key" is taken out of the JSON and shown alone.
    EXPECT_EQ(transcript::entries_from(messages, 3), (Entries{user("hi"), error("bad key")}));
    // Without a provider number the same saved text is worded as an expired sign-in, just as it is
    // for live events under provider 0.
    EXPECT_EQ(transcript::entries_from(messages),
              (Entries{user("hi"), error("Your Pellary sign-in expired. Sign in again from Settings > Account.")}));
    // A mark that is not a text, or is empty, adds nothing.
    EXPECT_EQ(rebuild(R"([{"broken_off":7,"content":"x","role":"assistant"},{"broken_off":"","role":"assistant"}])"),
              (Entries{said("x")}));
}

TEST(EntriesFrom, CompactionNoticeCountsCharactersNotBytes) {
    // These 21 characters count toward the 120 that a notice may hold.
    const std::string head = "[CONTEXT COMPACTION] ";  // 21 characters
    std::string wide;
    // The line has 21 + 120 = 141 characters but 261 bytes, so counting characters and counting
    // bytes would cut it at different places.
    for (int i = 0; i < 120; ++i) wide += "é";
    kit::json message = {{"role", "user"}, {"content", head + wide}};
    Entries got = transcript::entries_from({message});
    std::string want = head;
    // 120 - 21 leaves room for 99 "é". A limit of 120 bytes would leave 99 bytes, enough for 49 of
    // them with half a character left over.
    for (int i = 0; i < 99; ++i) want += "é";
    EXPECT_EQ(got, Entries{notice(want)});
}

TEST(EntriesFrom, ReflectionExchangeHiddenUntilTheNextRealUserMessage) {
    // Hiding starts at a user message that begins with "[Reflection]" and ends at the next user
    // message that shows something. The tool result in between also has the role user, but it must
    // not end the hiding. The image does end it, and the second reflection starts it again until
    // "thanks".
    const char* saved = R"([
        {"role":"user","content":"fix the bug"},
        {"role":"assistant","content":[{"type":"text","text":"On it"},{"type":"tool_use","id":"t1","name":"shell","input":{}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]},
        {"role":"assistant","content":"Fixed."},
        {"role":"user","content":"[Reflection] That task took real work."},
        {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"memory","input":{}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"saved","is_error":true}]},
        {"role":"assistant","content":"Saved a note."},
        {"role":"user","content":[{"type":"image","source":{}}]},
        {"role":"assistant","content":"A cat."},
        {"role":"user","content":"[Reflection] again"},
        {"role":"assistant","content":"Nothing worth keeping."},
        {"content":"no role while hidden"},
        {"role":"user","content":"thanks"},
        {"role":"assistant","content":"You're welcome."}
    ])";
    // The hidden exchange reuses the id t1. Its result, "saved" with an error flag, must not reach
    // the earlier shell card, which still has to read "ok" without an error.
    EXPECT_EQ(
        rebuild(saved),
        (Entries{user("fix the bug"), said("On it"), tool("t1", "shell", kit::json::object(), "ok"),
                 said("Fixed."), user("[image]"), said("A cat."), user("thanks"), said("You're welcome.")}));
}

TEST(EntriesFrom, ReflectionAtTheEndHidesTheRest) {
    // The document block comes from the user but makes no entry, so it does not end the hiding and
    // the reply after it stays hidden too. With no later message that shows something, hiding
    // lasts to the end of the list.
    const char* saved = R"([
        {"role":"user","content":"hi"},
        {"role":"user","content":"[Reflection]"},
        {"role":"assistant","content":"hidden"},
        {"role":"user","content":[{"type":"document"}]},
        {"role":"assistant","content":"still hidden"}
    ])";
    // The reflection message itself is hidden as well, so "hi" is the only entry left.
    EXPECT_EQ(rebuild(saved), Entries{user("hi")});
}

TEST(EntriesFrom, ErrorResultRebuiltStaysFoldedButLiveOpens) {
    // No call event is sent, so the live card keeps its null input. The saved message has
    // "input":null to match, which leaves the open flag as the only difference between the two
    // cards.
    Entries live = fold({Event::ToolStart{"t1", "shell"}, Event::ToolResult{"t1", "shell", "boom", true}});
    Entries saved = rebuild(R"([
        {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"shell","input":null}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":true}]}])");
    // The last argument is the open flag: an error that arrives while the user is watching unfolds
    // its card.
    EXPECT_EQ(live, Entries{tool("t1", "shell", nullptr, "boom", true, true)});
    // Rebuilding keeps the error flag and the text but leaves the card folded, so a reloaded
    // conversation does not start with old failures spread open.
    EXPECT_EQ(saved, Entries{tool("t1", "shell", nullptr, "boom", true, false)});
}

}  // namespace
