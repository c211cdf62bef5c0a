// Remote-control exports: entry objects, conversation summaries and the phone's message helpers.
#include "transcript/exports.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using transcript::Entry;

// Dereferences the parse result without checking it, so each literal passed in must be valid JSON.
kit::json js(const std::string& text) {
    return *kit::parse(text);
}

// Here n counts pieces, not bytes: chars(2001, "ü") is 2001 characters but 4002 bytes in UTF-8.
// The limits tested below count characters, so a cut made by bytes would fail the cases with
// non-ASCII text.
std::string chars(std::size_t n, std::string_view piece = "x") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Text over its limit keeps exactly that many characters and then gains "…", so a user text of
// 8001 comes out as 8000 plus the marker, while one of 8000 stays untouched. The limit depends on
// the kind and the field: the same shell command is cut to 300 as a tool's detail but to 1000 in
// an approval, where the user has to judge it. The tool's id and open flag appear in no expected
// object.
TEST(EntryJson, EachKindWithItsLimits) {
    // At 10000 characters the reply is longer than the user limit of 8000, yet it is expected back
    // whole; only the thinking beside it is cut.
    const std::string reply = chars(10000, "é");
    // One character over the approval limit of 1000, which also puts it well over the 300 of a
    // tool's detail, so a single command serves both cases.
    const kit::json command = {{"command", chars(1001)}};
    struct Case {
        const char* name;
        Entry entry;
        // Compared as a JSON value, so the order of keys doesn't matter here. An approval's state
        // maps to answer as 0 to false, 1 to true and 2, still pending, to null.
        kit::json want;
    } cases[] = {
        {"user", Entry::User{"hi"}, js(R"({"t":"user","text":"hi"})")},
        {"user at the limit", Entry::User{chars(8000)}, {{"t", "user"}, {"text", chars(8000)}}},
        {"user over the limit", Entry::User{chars(8001)}, {{"t", "user"}, {"text", chars(8000) + "…"}}},
        {"assistant reply whole, thinking cut",
         Entry::Assistant{reply, chars(2001, "ü")},
         {{"t", "assistant"}, {"text", reply}, {"thinking", chars(2000, "ü") + "…"}}},
        {"assistant without thinking", Entry::Assistant{"ok", ""},
         js(R"({"t":"assistant","text":"ok","thinking":""})")},
        {"tool still running",
         Entry::Tool{"c1", "read_file", js(R"({"path":"a.txt"})"), std::nullopt, false, false},
         js(R"({"t":"tool","name":"read_file","title":"Read","detail":"a.txt","output":null,"error":false})")},
        {"tool after an error result, open flag not exported",
         Entry::Tool{"c1", "shell", command, chars(1501), true, true},
         {{"t", "tool"},
          {"name", "shell"},
          {"title", "Run"},
          {"detail", chars(300) + "…"},
          {"output", chars(1500) + "…"},
          {"error", true}}},
        {"tool without a summary rule",
         Entry::Tool{"c2", "github__list", js(R"({"q":"x"})"), "[]", false, false},
         js(R"({"t":"tool","name":"github__list","title":"github__list","detail":"","output":"[]","error":false})")},
        {"approval pending",
         Entry::Approval{"shell", command, 2},
         {{"t", "approval"},
          {"tool", "shell"},
          {"title", "Run"},
          {"detail", chars(1000) + "…"},
          {"answer", nullptr}}},
        {"approval allowed", Entry::Approval{"write_file", js(R"({"path":"p"})"), 1},
         js(R"({"t":"approval","tool":"write_file","title":"Write","detail":"p","answer":true})")},
        {"approval denied", Entry::Approval{"write_file", js(R"({"path":"p"})"), 0},
         js(R"({"t":"approval","tool":"write_file","title":"Write","detail":"p","answer":false})")},
        {"notice", Entry::Notice{chars(501)}, {{"t", "notice"}, {"text", chars(500) + "…"}}},
        {"error", Entry::Error{chars(1001)}, {{"t", "error"}, {"text", chars(1000) + "…"}}},
        {"error at the limit", Entry::Error{chars(1000)}, {{"t", "error"}, {"text", chars(1000)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::entry_json(c.entry), c.want) << c.name;
}

// Compares the written text, because comparing values can't notice a change in key order. A tool
// without a result still writes "output":null instead of leaving the key out.
TEST(EntryJson, WrittenWithSortedKeys) {
    Entry tool = Entry::Tool{"c1", "grep", js(R"({"pattern":"main"})"), std::nullopt, false, false};
    EXPECT_EQ(kit::dump(transcript::entry_json(tool)),
              R"({"detail":"main","error":false,"name":"grep","output":null,"t":"tool","title":"Search"})");
}

// The last flag comes out as waiting, and the two before it decide kind ("code" or "chat") and
// busy. Expected texts are exact, so a new key in the summary has to be added here at its sorted
// place.
TEST(Meta, SummaryOfAConversation) {
    // Only content and status reach the expected JSON; the row ids "1" and "2" do not.
    const std::vector<transcript::TodoRow> rows = {{"1", "Read the code", "completed", std::nullopt},
                                                   {"2", "Fix it", "in_progress", std::nullopt}};
    EXPECT_EQ(
        kit::dump(transcript::meta("Fix the build", true, true, false, rows, 12345)),
        R"({"busy":true,"kind":"code","title":"Fix the build","todos":[{"content":"Read the code",)"
        R"("status":"completed"},{"content":"Fix it","status":"in_progress"}],"tokens":12345,"waiting":false})");
    kit::json chat = transcript::meta("", false, false, true, {}, 0);
    EXPECT_EQ(kit::dump(chat),
              R"({"busy":false,"kind":"chat","title":"","todos":[],"tokens":0,"waiting":true})");
    // A signed and an unsigned zero are both written as 0, so the text above can't show the
    // number's type and it is checked separately.
    EXPECT_TRUE(chat["tokens"].is_number_unsigned());
}

// An image counts when its data is a string starting with "data:image/". The bare prefix passes,
// while "data:image" without the slash does not. Entries that aren't objects are skipped without
// failing the rest, and a message of the wrong shape gives an empty list. A missing or non-text
// name becomes "image".
TEST(Images, AcceptedImagesOfAMessage) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    struct Case {
        const char* name;
        kit::json message;
        // Pairs of name and data, in message order. Long names are cut to 100 characters with no
        // "…", unlike the texts of entry_json.
        Pairs want;
    } cases[] = {
        {"no images member", js(R"({"text":"hi"})"), {}},
        {"images not an array", js(R"({"images":{"data":"data:image/png;base64,AA"}})"), {}},
        {"message not an object", js(R"("hi")"), {}},
        {"name kept, missing name is image",
         {{"images", {{{"name", "shot.png"}, {"data", png}}, {{"data", png}}, {{"name", 7}, {"data", png}}}}},
         {{"shot.png", png}, {"image", png}, {"image", png}}},
        {"other data skipped and not counted",
         {{"images",
           {{{"name", "url"}, {"data", "https://example.com/a.png"}},
            {{"name", "short"}, {"data", "data:image"}},
            {{"name", "bare"}, {"data", "data:image/"}},
            {{"name", "number"}, {"data", 5}},
            "data:image/png;base64,AA",
            {{"name", "ok"}, {"data", png}}}}},
         {{"bare", "data:image/"}, {"ok", png}}},
        {"names cut to 100 characters without a marker",
         {{"images", {{{"name", chars(101, "ñ")}, {"data", png}}}}},
         {{chars(100, "ñ"), png}}},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::images(c.message), c.want) << c.name;

    kit::json six = {{"images", kit::json::array()}};
    // The rejected image goes first on purpose: if it used up a place, i4 would be missing from
    // the result below.
    six["images"].push_back({{"name", "bad"}, {"data", "data:text/plain,x"}});
    for (int i = 1; i <= 6; ++i) six["images"].push_back({{"name", "i" + std::to_string(i)}, {"data", png}});
    // At most four images are accepted, so of the seven entries i5 and i6 are dropped. The
    // parentheses around Pairs{...} are needed because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(transcript::images(six), (Pairs{{"i1", png}, {"i2", png}, {"i3", png}, {"i4", png}}));
}

// The prefix is added only if the mode is exactly "plan", the text isn't empty and it doesn't
// start with a slash, so commands such as /review still work in plan mode. The text isn't trimmed:
// " leading space" ends up with two spaces after /plan.
TEST(WithPlan, PlanModeRoutesPlainTextThroughThePlanCommand) {
    struct Case {
        const char* mode;
        const char* text;
        const char* want;
    } cases[] = {
        {"plan", "add a cache", "/plan add a cache"}, {"plan", " leading space", "/plan  leading space"},
        {"plan", "/review now", "/review now"},       {"plan", "", ""},
        {"ask", "add a cache", "add a cache"},        {"auto", "add a cache", "add a cache"},
        {"Plan", "add a cache", "add a cache"},       {"", "x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcript::with_plan(c.mode, c.text), c.want) << c.mode << " " << c.text;
}

// "ask" and "plan" both give 0, so the number alone can't tell them apart; with_plan therefore
// works from the mode's name.
TEST(ModeOf, ExactNamesOnly) {
    struct Case {
        const char* name;
        // Since 0 is a real mode, an unknown name has to be nullopt, and callers must check for a
        // value before using it.
        std::optional<std::uint8_t> want;
    } cases[] = {
        {"ask", 0},
        {"plan", 0},
        {"auto-edit", 1},
        {"auto", 2},
        {"Auto", std::nullopt},
        {" auto", std::nullopt},
        {"auto ", std::nullopt},
        {"ASK", std::nullopt},
        {"", std::nullopt},
        {"auto_edit", std::nullopt},
    };
    // The quotes make the empty name and those with a leading or trailing space visible in a
    // failure message.
    for (const auto& c : cases) EXPECT_EQ(transcript::mode_of(c.name), c.want) << "'" << c.name << "'";
}

}  // namespace
