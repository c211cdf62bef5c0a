// The history a session holds, as every backend sends it: what a provider refuses (an unanswered call,
// a result answering nothing, two messages of one role in a row, a line that is no message) never goes.
#include <gtest/gtest.h>

#include "model/model.hpp"

namespace {

using kit::json;

// Turns the text of a JSON array into the vector that model::sendable takes. The elements may be
// any JSON value, which the case with 42, null and a bare string relies on. The parsed array has a
// name because both iterators must come from the same object.
std::vector<json> list(const char* text) {
    const json parsed = json::parse(text);
    return std::vector<json>(parsed.begin(), parsed.end());
}

// Removing one thing can make another invalid, so the cases check the result of the whole chain.
// With a broken-off reply the call c1 goes, which leaves its result answering nothing, so that
// goes too, and only "and then?" remains of the user message. Where a call has no result, just the
// call is removed and the text beside it stays.
TEST(Sendable, EveryHistoryGoesAsOneAProviderAccepts) {
    struct Case {
        const char* what;
        // The history as it was stored, marks and stray lines included. In the retry case the
        // empty reply disappears, which puts two user messages next to each other; they are joined
        // with a blank line between them as "Hello\n\nHello again". When one of the two holds
        // blocks, the plain string becomes a text block after them, as "Finish now." does behind
        // the result.
        const char* stored;
        // The exact list expected. The broken_off key is in none of these, even where the mark
        // changed nothing else about the message. A message left without content is missing
        // altogether: the one that held only the stray result is gone, so the image message
        // directly follows the reply.
        const char* sent;
    } cases[] = {
        {"a well-formed exchange goes unchanged",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Reading.","type":"text"},{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","is_error":false,"tool_use_id":"c1","type":"tool_result"}],"role":"user"},
             {"content":[{"text":"Done.","type":"text"}],"role":"assistant"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Reading.","type":"text"},{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","is_error":false,"tool_use_id":"c1","type":"tool_result"}],"role":"user"},
             {"content":[{"text":"Done.","type":"text"}],"role":"assistant"}])"},
        {"a mark on a reply with a call: its text goes, the call and the result answering it do not",
         R"([{"content":"go","role":"user"},
             {"broken_off":"stream: cut","content":[{"text":"Reading.","type":"text"},{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","tool_use_id":"c1","type":"tool_result"},{"text":"and then?","type":"text"}],"role":"user"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Reading.","type":"text"}],"role":"assistant"},
             {"content":[{"text":"and then?","type":"text"}],"role":"user"}])"},
        {"a mark on tool results or on the user's words changes nothing: they are not a reply",
         R"([{"broken_off":"stream: cut","content":"go","role":"user"},
             {"content":[{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"broken_off":"cancelled","content":[{"content":"a.txt","tool_use_id":"c1","type":"tool_result"}],"role":"user"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","tool_use_id":"c1","type":"tool_result"}],"role":"user"}])"},
        {"lines that are not messages are left out",
         R"([42,"text",null,{"note":"x"},{"content":"sys","role":"system"},{"role":"user"},{"content":7,"role":"user"},
             {"content":"hi","role":"user"}])",
         R"([{"content":"hi","role":"user"}])"},
        {"a failure that showed nothing: the retry joins the message it repeats",
         R"([{"content":"Hello","role":"user"},{"broken_off":"API 429: busy","content":[],"role":"assistant"},
             {"content":"Hello again","role":"user"}])",
         R"([{"content":"Hello\n\nHello again","role":"user"}])"},
        {"a call the process never answered (it ended first) is left out",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Let me look.","type":"text"},{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":"still there?","role":"user"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Let me look.","type":"text"}],"role":"assistant"},
             {"content":"still there?","role":"user"}])"},
        {"results then a note: one message, results first",
         R"([{"content":"go","role":"user"},
             {"content":[{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","tool_use_id":"c1","type":"tool_result"}],"role":"user"},
             {"content":"Finish now.","role":"user"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"id":"c1","input":{},"name":"glob","type":"tool_use"}],"role":"assistant"},
             {"content":[{"content":"a.txt","tool_use_id":"c1","type":"tool_result"},{"text":"Finish now.","type":"text"}],"role":"user"}])"},
        {"a result whose call is not in the message before it is left out",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Hi.","type":"text"}],"role":"assistant"},
             {"content":[{"content":"stray","tool_use_id":"zz","type":"tool_result"}],"role":"user"},
             {"content":[{"type":"image","source":{}},{"text":"look","type":"text"}],"role":"user"}])",
         R"([{"content":"go","role":"user"},
             {"content":[{"text":"Hi.","type":"text"}],"role":"assistant"},
             {"content":[{"type":"image","source":{}},{"text":"look","type":"text"}],"role":"user"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are compared as JSON values, so the order of keys within an object does not
        // matter, but the order of messages and of blocks does. That is what holds results in
        // front of a note.
        EXPECT_EQ(json(model::sendable(list(c.stored))), json::parse(c.sent));
    }
}

}  // namespace
