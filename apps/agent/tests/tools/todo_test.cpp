// The todo_list tool: replace and merge rules, the list's limits, its rendering and the reminder text.
#include "tools/todo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "kit/utf8.hpp"

using kit::json;

namespace {

struct Todos : CtxFixture {
    tools::Outcome run(const std::string& input) { return call(tools::todo_list, json::parse(input)); }
    // "id:status[^parent]" per item, for compact expectations.
    std::string list() {
        // The space goes before every item but the first, so an empty list gives "" with no stray
        // separator. The "[]" case of ReplaceMode compares against exactly that.
        std::string out;
        for (const auto& t : state.value.todos) {
            if (!out.empty()) out += ' ';
            // An item "2" in progress under parent "1" prints as "2:in_progress^1". Content is
            // left out, so tests that care about it must check it separately.
            out += t.id + ":" + t.status + (t.parent ? "^" + *t.parent : "");
        }
        return out;
    }
};

}  // namespace

TEST(TodoList, RendersSortedCompactJson) {
    Todos f;
    auto empty = f.run("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(
        *empty,
        R"({"summary":{"cancelled":0,"completed":0,"in_progress":0,"pending":0,"total":0},"todos":[]})");

    // The content is stored trimmed, and "parent" is written only for the item that has one.
    // Members come out sorted by name, so the expected text can be compared byte for byte.
    auto out = f.run(R"({"todos":[{"id":"1","content":"  Write tests ","status":"completed"},
                                  {"id":"2","content":"Ship","status":"pending","parent":"1"}]})");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out,
              R"({"summary":{"cancelled":0,"completed":1,"in_progress":0,"pending":1,"total":2},"todos":[)"
              R"({"content":"Write tests","id":"1","status":"completed"},)"
              R"({"content":"Ship","id":"2","parent":"1","status":"pending"}]})");
    // reading without "todos" (or with a non-array) changes nothing
    EXPECT_EQ(*f.run(R"({"merge":true})"), *out);
    EXPECT_EQ(*f.run(R"({"todos":"x"})"), *out);
}

TEST(TodoList, ReplaceMode) {
    struct Case {
        std::string todos;
        std::string list;
    };
    // Each row replaces a list that holds one item, "old". Array order matters here: without
    // parents, the item in progress is moved ahead of the pending ones but stays behind completed
    // ones, as in 0, 2, 1, 3 of the second row.
    const std::vector<Case> cases = {
        // the item in progress moves before the first pending one
        {R"([{"id":"1","content":"A","status":"pending"},{"id":"2","content":"B","status":"in_progress"}])",
         "2:in_progress 1:pending"},
        {R"([{"id":"0","content":"Z","status":"completed"},{"id":"1","content":"A","status":"pending"},
             {"id":"3","content":"C","status":"pending"},{"id":"2","content":"B","status":"in_progress"}])",
         "0:completed 2:in_progress 1:pending 3:pending"},
        // any parent keeps the order as given
        {R"([{"id":"1","content":"A","status":"pending"},
             {"id":"2","content":"B","status":"in_progress","parent":"1"}])",
         "1:pending 2:in_progress^1"},
        // statuses are lower-cased; unknown ones become pending
        {R"([{"id":"1","content":"A","status":"Completed"},{"id":"2","content":"B","status":"done"},
             {"id":"3","content":"C"}])",
         "1:completed 2:pending 3:pending"},
        // ids are trimmed; unusable ids become "?" and never match one another
        {R"([{"id":" a ","content":"A"},{"id":1,"content":"B"},{"id":"  ","content":"C"},{"content":"D"}])",
         "a:pending ?:pending ?:pending ?:pending"},
        // a later element with the same id takes the earlier one's place
        {R"([{"id":"1","content":"A"},{"id":"2","content":"B"},{"id":"1","content":"C","status":"completed"}])",
         "1:completed 2:pending"},
        // parents naming the item itself or no item are cleared; a later item is a fine parent
        {R"([{"id":"1","content":"A","parent":"1"},{"id":"2","content":"B","parent":"9"},
             {"id":"3","content":"C","parent":" 4 "},{"id":"4","content":"D","parent":""}])",
         "1:pending 2:pending 3:pending^4 4:pending"},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        Todos f;
        // The seeded item appears in no expected list, so a row passes only if the old list is
        // gone. For "[]" this tells clearing the list from ignoring the call.
        f.run(R"({"todos":[{"id":"old","content":"old"}]})");
        auto out = f.run(R"({"todos":)" + c.todos + "}");
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(f.list(), c.list) << c.todos;
    }
}

TEST(TodoList, MatchingIsByTheExactIdText) {
    Todos f;
    f.run(R"({"todos":[{"id":"1","content":"A"},{"id":"2","content":"B"}]})");
    // a numeric id never matches "1"; an untrimmed " 2" is not "2"
    f.run(R"({"merge":true,"todos":[{"id":1,"content":"N"},{"id":" 2","content":"T"}]})");
    // The numeric id is unusable, so its item is appended as "?". " 2" is compared before
    // trimming, finds nothing and is appended too, but is stored trimmed. That leaves two items
    // whose id reads "2".
    EXPECT_EQ(f.list(), "1:pending 2:pending ?:pending 2:pending");
    // the string "?" matches the first "?" item
    f.run(R"({"merge":true,"todos":[{"id":"?","status":"completed"}]})");
    EXPECT_EQ(f.list(), "1:pending 2:pending ?:completed 2:pending");
}

TEST(TodoList, MergeMode) {
    Todos f;
    // Item "1" names a parent that comes later in the same call. Having a parent in the list also
    // keeps the given order, so "1" stays at index 0 for the checks below.
    ASSERT_TRUE(f.run(R"({"todos":[{"id":"1","content":"A","status":"in_progress","parent":"2"},
                                   {"id":"2","content":"B"}]})")
                    .ok());
    // content1 is the content expected in the first item after the step, since list() does not
    // show content.
    struct Step {
        std::string todos;
        std::string list;
        std::string content1;
    };
    // The steps share one list and build on each other, so their order matters. An existing item
    // ignores the status "Pending" and stays completed, while the new item "3" has "Completed"
    // lower-cased. A null parent or one of the wrong type, such as 7, clears the link; a missing
    // "parent" leaves it, as the first step shows with "^2".
    const std::vector<Step> steps = {
        {R"([{"id":"1","status":"completed"}])", "1:completed^2 2:pending", "A"},
        // case-sensitive status in merge; blank content keeps the old one
        {R"([{"id":"1","status":"Pending","content":"  "}])", "1:completed^2 2:pending", "A"},
        {R"([{"id":"1","content":"  A2  ","parent":null}])", "1:completed 2:pending", "A2"},
        {R"([{"id":"1","parent":" 2 "}])", "1:completed 2:pending", "A2"},  // no item " 2 "
        {R"([{"id":"2","parent":"1"},{"id":"3","content":"C","status":"Completed"}])",
         "1:completed 2:pending^1 3:completed", "A2"},
        {R"([{"id":"2","parent":7}])", "1:completed 2:pending 3:completed", "A2"},
    };
    for (const auto& s : steps) {
        auto out = f.run(R"({"merge":true,"todos":)" + s.todos + "}");
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(f.list(), s.list) << s.todos;
        EXPECT_EQ(f.state.value.todos[0].content, s.content1) << s.todos;
    }
}

TEST(TodoList, ReaderErrorsLeaveTheListAlone) {
    // The merge case fails because "1" is not in the list: it would be a new item, and a new item
    // needs content. In the second case one bad element rejects the whole call, so the good "x" is
    // not stored either. The message uses the trimmed id, or "?" when there is none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"merge":true,"todos":[{"id":"1","status":"completed"}]})",
         "todo '1' has empty content; every item needs a description"},
        {R"({"todos":[{"id":"x","content":"ok"},{}]})",
         "todo '?' has empty content; every item needs a description"},
        {R"({"todos":[{"id":" y ","content":" \n "}]})",
         "todo 'y' has empty content; every item needs a description"},
        {R"({"todos":[5]})", "todo '?' has empty content; every item needs a description"},
    };
    for (const auto& [input, error] : cases) {
        Todos f;
        f.run(R"({"todos":[{"id":"a","content":"A"}]})");
        auto out = f.run(input);
        ASSERT_FALSE(out.ok()) << input;
        EXPECT_EQ(out.error(), error);
        // The seeded item must survive unchanged, which shows that a failing call stores no part
        // of its input.
        EXPECT_EQ(f.list(), "a:pending");
    }
}

TEST(TodoList, Limits) {
    Todos f;
    json items = json::array();
    // Ids run from "0" to "299". The first 256 are kept and the rest dropped without an error, so
    // the last id is "255".
    for (int i = 0; i < 300; ++i) items.push_back({{"id", std::to_string(i)}, {"content", "c"}});
    ASSERT_TRUE(f.call(tools::todo_list, {{"todos", items}}).ok());
    ASSERT_EQ(f.state.value.todos.size(), 256u);
    EXPECT_EQ(f.state.value.todos.back().id, "255");

    std::string long_text;
    // Each "é" takes two bytes in UTF-8, so the text has 5000 characters in 10000 bytes. Keeping
    // 4000 characters shows that the limit does not count bytes.
    for (int i = 0; i < 5000; ++i) long_text += "é";
    ASSERT_TRUE(f.call(tools::todo_list, {{"todos", {{{"id", "x"}, {"content", long_text}}}}}).ok());
    EXPECT_EQ(kit::utf8::char_count(f.state.value.todos[0].content), 4000u);
    // Merging into the existing item "x" stores the content at its full 5000 characters; the cut
    // to 4000 is seen only when the list is replaced.
    ASSERT_TRUE(
        f.call(tools::todo_list, {{"merge", true}, {"todos", {{{"id", "x"}, {"content", long_text}}}}}).ok());
    EXPECT_EQ(f.state.value.todos[0].content, long_text);
}

TEST(TodosForInjection, ListsOpenItems) {
    // The members are given in the order id, content, status, parent, which differs from the
    // "id:status" order of the expectations above.
    std::vector<tools::Todo> items = {
        {"1", "Plan", "completed", std::nullopt},
        {"2", "Build", "in_progress", std::nullopt},
        {"3", "Test", "pending", "2"},
        {"4", "Drop", "cancelled", std::nullopt},
    };
    // Completed and cancelled items are left out. "[>]" marks the item in progress and "[ ]" a
    // pending one, and the child of "2" is indented by two spaces.
    EXPECT_EQ(tools::todos_for_injection(items),
              "[Your active task list was preserved across context compression]\n"
              "- [>] 2. Build (in_progress)\n"
              "  - [ ] 3. Test (pending)");
    // This removes indexes 1 and 2, the two open items. With only finished ones left the result is
    // nullopt, the same as for an empty list, and not a bare heading.
    items.erase(items.begin() + 1, items.begin() + 3);
    EXPECT_EQ(tools::todos_for_injection(items), std::nullopt);
    EXPECT_EQ(tools::todos_for_injection({}), std::nullopt);
}
