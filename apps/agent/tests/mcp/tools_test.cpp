// An MCP server's tools as agent tools: slugs, the records built from a listing, paging, calls through the
// link, and the text of a call's result.
#include <gtest/gtest.h>

#include <functional>

#include "fakes.hpp"
#include "mcp/call.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "store/home.hpp"
#include "tools/tool.hpp"

using kit::json;
using testkit::Reply;

namespace {

// A remote fake whose answers come from `answer(method, params)` (a result, or an "error" object).
struct Remote {
    // Members are destroyed in reverse order, so Remote lets go of its connection in `server`
    // before the temp directory and the HTTP fake go away. Keep `server` below both.
    testkit::FakeServer http;
    testkit::TempDir home;
    std::shared_ptr<mcp::Server> server;
    // The handshake's "initialize" is left out, and so are notifications, which carry no id. A
    // test can therefore compare the whole vector with the exact list of requests it expects.
    std::vector<json> calls;  // params of every request after the handshake
    // Guards the push in the HTTP handler. The tests read `calls` without it, but only after the
    // blocking client call that caused the request has returned.
    std::mutex mu;

    // The handler has to be installed before mcp::connect, because connecting already runs the
    // handshake through it. The handler keeps `this`, so a Remote must stay where it was built;
    // the mutex member already rules out copying and moving.
    Remote(const std::string& name, std::function<json(const std::string&, const json&)> answer) {
        http.on([this, answer](const testkit::Recorded& req) {
            auto msg = kit::parse(req.body);
            // A message without an id is a JSON-RPC notification and gets no reply object, just an
            // empty 202. A body that doesn't parse ends here too.
            if (!msg || !msg->contains("id")) return Reply{202, {}, "", {}, 0, false};
            std::string method = (*msg)["method"];
            if (method == "initialize") return Reply::json(200, R"({"id":1,"jsonrpc":"2.0","result":{}})");
            {
                // The lock covers the push alone, so `answer` runs without it. The params are
                // recorded before the answer is worked out, so a request that is then refused with
                // an error is still counted.
                std::lock_guard lk(mu);
                calls.push_back((*msg)["params"]);
            }
            json out = answer(method, (*msg)["params"]);
            json reply{{"id", (*msg)["id"]}, {"jsonrpc", "2.0"}};
            // A top-level "error" member in the answer turns the whole reply into a JSON-RPC
            // error. A successful result that has a member of that name can't be faked through
            // this class.
            if (out.is_object() && out.contains("error")) reply["error"] = out["error"];
            else reply["result"] = out;
            return Reply::json(200, kit::dump(reply));
        });
        mcp::Config config;
        config.name = name;
        config.url = http.url("/mcp");
        auto s = mcp::connect(config, home / "mcp-auth", mcptest::patient());
        // A constructor can't use the ASSERT macros, since they return from the function. A failed
        // connect is recorded here and leaves `server` null, which is why the tests begin with
        // ASSERT_TRUE(r.server).
        if (!s.ok()) ADD_FAILURE() << s.error();
        else server = *s;
    }
};

json tool_spec(const std::string& name) { return json{{"name", name}, {"inputSchema", {{"type", "object"}}}}; }

// Names run from t<from> to t<from+count-1>, so consecutive pages can be told apart: page(100, 2,
// ...) holds t100 and t101. Without `next` there is no "nextCursor" member at all, which marks the
// last page.
json page(std::size_t from, std::size_t count, std::optional<std::string> next) {
    json tools = json::array();
    for (std::size_t i = from; i < from + count; ++i) tools.push_back(tool_spec("t" + std::to_string(i)));
    json out{{"tools", tools}};
    if (next) out["nextCursor"] = *next;
    return out;
}

}  // namespace

// Letters are lowered, digits, "-" and "_" stay, and whatever else appears becomes one "_" per
// character, not per byte. The three accented letters take six bytes but give three underscores,
// and the four-byte emoji before "x" gives one.
TEST(McpTools, Slugs) {
    struct Case {
        std::string in, want;
    };
    std::vector<Case> cases = {
        {"My Files", "my_files"},
        {"read.File", "read_file"},
        {"a-b_c 9Z", "a-b_c_9z"},
        {"\xc3\xa9\xc3\xa0\xc3\xbc", "___"},  // three accented letters
        {"\xf0\x9f\x98\x80x", "_x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::slug(c.in), c.want) << c.in;
}

TEST(McpTools, RecordsFromTheListing) {
    const std::string long_server(70, 'S');
    const std::string long_text(2000, 'd');
    // Six entries go in and three records come out. The entry without a name, the one whose name
    // is a number and the one that isn't an object are skipped without failing the listing. The
    // three good ones cover a full entry, one with an overlong description and a schema of the
    // wrong type, and one with hardly any members.
    Remote r("My Files", [&](const std::string& method, const json&) -> json {
        if (method != "tools/list") return json::object();
        return json{{"tools", json::array({
                                  {{"name", "read.File"},
                                   {"description", "Reads"},
                                   {"inputSchema", {{"type", "object"}, {"required", {"path"}}}},
                                   {"annotations", {{"readOnlyHint", true}}}},
                                  {{"name", "write"}, {"description", long_text}, {"inputSchema", "object"},
                                   {"annotations", {{"readOnlyHint", false}}}},
                                  {{"name", "odd"}, {"annotations", {{"readOnlyHint", "true"}}}},
                                  {{"description", "no name"}},
                                  {{"name", 5}},
                                  "not an object",
                              })}};
    });
    ASSERT_TRUE(r.server);
    auto tools = r.server->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    ASSERT_EQ(tools->size(), 3u);
    const auto& read = (*tools)[0];
    EXPECT_EQ(read.name, "mcp__my_files__read_file");
    EXPECT_EQ(read.description, "Reads");
    // The extra parentheses are needed: the preprocessor doesn't see braces as grouping, so the
    // commas inside json{...} would split the macro's arguments.
    EXPECT_EQ(read.input_schema, (json{{"type", "object"}, {"required", {"path"}}}));
    // Only a readOnlyHint that is the boolean true gives level 0. The false of "write" and the
    // string "true" of "odd" both end at level 1.
    EXPECT_EQ(read.level, 0);
    ASSERT_TRUE(read.link);
    // The link keeps the name as the server spelled it, while the record's own name is the slugged
    // form. Calls have to use the first.
    EXPECT_EQ(read.link->name, "read.File");
    EXPECT_EQ(read.link->server, r.server);

    const auto& write = (*tools)[1];
    // The 2000 characters are cut to 1024 with no mark to show it.
    EXPECT_EQ(write.description, std::string(1024, 'd'));
    // The listing gave the string "object" as the schema. A schema that isn't a JSON object is
    // replaced by one that takes an object with no declared properties.
    EXPECT_EQ(write.input_schema, (json{{"properties", json::object()}, {"type", "object"}}));
    EXPECT_EQ(write.level, 1);
    const auto& odd = (*tools)[2];
    EXPECT_EQ(odd.description, "odd");  // described by its own name
    EXPECT_EQ(odd.level, 1);
    // The first request sends an empty params object. Leaving the member out would have been
    // recorded as null and would fail here.
    EXPECT_EQ(r.calls.front(), json::object());

    // A record's handler never reaches the server.
    testkit::TempDir dir;
    auto home = store::Home::at(dir.path());
    // The state and the context are here because the handler's signature asks for them; the
    // expected outcome is the fixed error below.
    tools::SharedState state;
    tools::ToolCtx ctx{dir.path().string(), home, state};
    EXPECT_EQ(read.handler(json::object(), ctx).error(), "this tool runs on an MCP server");
    // The one recorded request is the listing from above, so running the handler added none.
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(McpTools, NamesAreCutAt64Characters) {
    const std::string server_name(70, 'S');
    // Every method gets the same listing, the later tool call included. That call still counts as
    // a success, because its result has no "isError".
    Remote r(server_name, [](const std::string&, const json&) -> json {
        return json{{"tools", json::array({tool_spec("Remote.Tool")})}};
    });
    ASSERT_TRUE(r.server);
    auto tools = r.server->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    ASSERT_EQ(tools->size(), 1u);
    // The prefix "mcp__" takes 5 of the 64 characters, which leaves 59 for the slugged server name
    // of 70. The cut falls inside the server's part, so nothing of the tool's name is left in the
    // record's name.
    EXPECT_EQ((*tools)[0].name, "mcp__" + std::string(59, 's'));
    EXPECT_EQ((*tools)[0].link->name, "Remote.Tool");
    // The link still calls the tool by its full remote name.
    ASSERT_TRUE((*tools)[0].link->run(json{{"a", 1}}).ok());
    EXPECT_EQ(r.calls.back(), (json{{"arguments", {{"a", 1}}}, {"name", "Remote.Tool"}}));
}

// Covers how pages are joined, the limit of 500 tools, and when the listing stops asking. Each
// case fixes the exact requests as well as the result, so one page too many fails the test even if
// the tools are right.
TEST(McpTools, Paging) {
    struct Case {
        const char* what;
        std::vector<json> pages;  // the answer to the n-th "tools/list"
        std::size_t want_tools;   // 0 with want_error
        bool want_more;           // whether the server offered more tools than were kept
        std::string want_error;
        std::vector<json> want_params;
    };
    // In the second case 300 + 300 = 600 tools are cut to 500, and the page behind "c2" is never
    // asked for. With exactly 500 tools and a cursor, one more page is fetched just to learn
    // whether anything was left out: a page with one tool sets `more`, an empty one doesn't, even
    // though it offers another cursor.
    std::vector<Case> cases = {
        {"second page carries the cursor", {page(0, 100, "c1"), page(100, 2, std::nullopt)}, 102, false, "",
         {json::object(), json{{"cursor", "c1"}}}},
        {"a page is cut at 500", {page(0, 300, "c1"), page(300, 300, "c2"), page(600, 1, std::nullopt)}, 500, true, "",
         {json::object(), json{{"cursor", "c1"}}}},
        {"one page of 600", {page(0, 600, std::nullopt)}, 500, true, "", {json::object()}},
        {"exactly 500 asks once more", {page(0, 500, "c1"), page(500, 1, "c2"), page(501, 1, std::nullopt)}, 500, true,
         "", {json::object(), json{{"cursor", "c1"}}}},
        {"exactly 500 and an empty page after", {page(0, 500, "c1"), page(500, 0, "c2"), page(500, 1, std::nullopt)},
         500, false, "", {json::object(), json{{"cursor", "c1"}}}},
        {"a non-string cursor ends the listing", {json{{"tools", json::array({tool_spec("t0")})}, {"nextCursor", 2}}}, 1,
         false, "", {json::object()}},
        {"a failing second page fails the listing",
         {page(0, 10, "c1"), json{{"error", {{"code", -1}, {"message", "page gone"}}}}}, 0, false, "page gone",
         {json::object(), json{{"cursor", "c1"}}}},
        {"no tools member", {json::object()}, 0, false, "", {json::object()}},
        {"a cursor that never changes ends after a bounded number of pages",
         std::vector<json>(mcp::kMaxListPages + 5, json{{"tools", json::array()}, {"nextCursor", "same"}}), 0, false,
         "The tool listing did not end", [] {
             // The expected requests number exactly kMaxListPages: the first without a cursor, the
             // rest with "same". The five spare pages in the case keep the cursor coming, so the
             // listing can't end because the fake ran out of answers.
             std::vector<json> asked(mcp::kMaxListPages, json{{"cursor", "same"}});
             asked[0] = json::object();
             return asked;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t n = 0;
        // Each request takes the next page whatever cursor it sends; the cursors are checked
        // afterwards through `r.calls`. Past the last page an empty object is answered, which ends
        // the listing.
        Remote r("s", [&](const std::string&, const json&) { return n < c.pages.size() ? c.pages[n++] : json::object(); });
        ASSERT_TRUE(r.server);
        // Starts as the opposite of the expected value, so a listing that never writes the flag
        // fails the check.
        bool more = !c.want_more;
        auto tools = r.server->tools(nullptr, &more);
        if (c.want_error.empty()) {
            ASSERT_TRUE(tools.ok()) << tools.error();
            EXPECT_EQ(tools->size(), c.want_tools);
            EXPECT_EQ(more, c.want_more);
            if (!tools->empty()) {
                // The names count up from t0, so the last one shows that the first tools were
                // kept, in order: t101 for 102 tools, t499 after a cut at 500.
                EXPECT_EQ(tools->back().name, "mcp__s__t" + std::to_string(c.want_tools - 1));
            }
        } else {
            ASSERT_FALSE(tools.ok());
            EXPECT_EQ(tools.error(), c.want_error);
        }
        EXPECT_EQ(r.calls, c.want_params);
    }
}

// The members of a page as the whole document would hold them, read without building it.
TEST(McpTools, PageMembersReadAsTheDocumentHoldsThem) {
    // The results are raw text because a json value couldn't hold some of them, such as an object
    // with "tools" given twice.
    struct Case {
        const char* what;
        std::string result;  // the "result" member's text, or the whole reply after "id" when it starts with ","
        std::vector<std::string> want;  // remote names
        std::string want_error;
    };
    // Only the "tools" member directly under the result counts, so "x" and "z", which sit deeper,
    // must not turn up. An "error" member wins over a result in the same reply, and a message that
    // isn't a string is replaced by "MCP error".
    const std::vector<Case> cases = {
        {"names and skipped entries",
         R"({"tools":[{"name":"a","inputSchema":{"type":"object","properties":{"x":{"type":"string"}}}},7,["b"],{"title":"no name"},{"name":5},{"name":"c"}]})",
         {"a", "c"}, ""},
        {"tools given twice: the last counts", R"({"tools":[{"name":"a"}],"tools":[{"name":"b"}]})", {"b"}, ""},
        {"nested names are not tools", R"({"other":{"tools":[{"name":"x"}]},"tools":[{"name":"y","meta":{"tools":[{"name":"z"}]}}]})",
         {"y"}, ""},
        {"a result that is not an object", R"([{"name":"a"}])", {}, ""},
        {"an error beside the result", R"({"tools":[{"name":"a"}]},"error":{"message":"bad"})", {}, "bad"},
        {"an error without a message", R"({"tools":[]},"error":{"message":{"text":"x"}})", {}, "MCP error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir home;
        testkit::FakeServer http;
        http.on([&](const testkit::Recorded& req) {
            auto msg = kit::parse(req.body);
            if (!msg || !msg->contains("id")) return Reply{202, {}, "", {}, 0, false};
            const std::string id = kit::dump((*msg)["id"]);
            if ((*msg)["method"] == "initialize") return Reply::json(200, R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
            // The case's text is pasted in unchecked, so it may run past the end of the result.
            // The two error cases close the result themselves and add an "error" member beside it;
            // the final brace then closes the reply.
            return Reply::json(200, R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + c.result + "}");
        });
        mcp::Config config;
        config.name = "s";
        config.url = http.url("/mcp");
        auto server = mcp::connect(config, home / "mcp-auth", mcptest::patient());
        ASSERT_TRUE(server.ok()) << server.error();
        auto tools = (*server)->tools();
        if (!c.want_error.empty()) {
            ASSERT_FALSE(tools.ok());
            EXPECT_EQ(tools.error(), c.want_error);
            continue;
        }
        ASSERT_TRUE(tools.ok()) << tools.error();
        std::vector<std::string> names;
        // Compares the names kept in the links, since the records' own names carry the server
        // prefix and the slug rules.
        for (const auto& t : *tools) names.push_back(t.link->name);
        EXPECT_EQ(names, c.want);
    }
}

// A call can fail in two ways, and both come back as the error of the same Result: a normal result
// with "isError" set to the boolean true, whose text becomes the error, and a JSON-RPC error
// reply, whose message does. The string "true" doesn't count as a failure.
TEST(McpTools, CallOutcomes) {
    struct Case {
        const char* what;
        json answer;
        kit::Result<std::string> want;
    };
    std::vector<Case> cases = {
        {"text", json{{"content", {{{"type", "text"}, {"text", "hi"}}}}}, std::string("hi")},
        {"isError true", json{{"content", {{{"type", "text"}, {"text", "bad path"}}}}, {"isError", true}},
         kit::err("bad path")},
        {"isError not a boolean", json{{"content", {{{"type", "text"}, {"text", "fine"}}}}, {"isError", "true"}},
         std::string("fine")},
        {"error reply", json{{"error", {{"code", -32602}, {"message", "Invalid params"}}}}, kit::err("Invalid params")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Remote r("s", [&](const std::string& method, const json&) -> json {
            // The listing has to succeed first, as the link that makes the call comes out of its
            // record. The case's answer is served to the call itself.
            if (method == "tools/list") return json{{"tools", json::array({tool_spec("t")})}};
            return c.answer;
        });
        ASSERT_TRUE(r.server);
        auto tools = r.server->tools();
        ASSERT_TRUE(tools.ok() && tools->size() == 1u);
        auto got = (*tools)[0].link->run(json{{"x", "y"}});
        // Must stay an ASSERT: the next line picks value or error separately for each side, so the
        // comparison only means something once both are known to be of the same kind.
        ASSERT_EQ(got.ok(), c.want.ok()) << (got.ok() ? *got : got.error());
        EXPECT_EQ(got.ok() ? *got : got.error(), c.want.ok() ? *c.want : c.want.error());
        EXPECT_EQ(r.calls.back(), (json{{"arguments", {{"x", "y"}}}, {"name", "t"}}));
    }
}

// Shows that a tool's link owns a share of the server: a record can outlive the listing and the
// Remote it came from, and the server goes away with the last such record.
TEST(McpTools, ToolsKeepTheirServerAlive) {
    std::weak_ptr<mcp::Server> weak;
    std::vector<tools::Tool> kept;
    {
        Remote r("s", [](const std::string&, const json&) -> json {
            return json{{"tools", json::array({tool_spec("a"), tool_spec("b")})}};
        });
        ASSERT_TRUE(r.server);
        auto tools = r.server->tools();
        ASSERT_TRUE(tools.ok());
        weak = r.server;
        kept.push_back((*tools)[1]);  // a copy shares the link
        r.server.reset();
        EXPECT_FALSE(weak.expired());
    }
    // The block's end has dropped the listing and the HTTP fake as well, so the copy in `kept`
    // alone holds the server now. When it is cleared, the server is destroyed with its remote
    // already gone.
    EXPECT_FALSE(weak.expired());
    kept.clear();
    EXPECT_TRUE(weak.expired());
}

TEST(McpTools, ResultText) {
    struct Case {
        const char* what;
        json result;
        std::string want;
    };
    // Parts are joined by one newline, and a text part without text still takes its place, hence
    // the two newlines in "[audio ]\n\nz". A resource shows its text if it has one, otherwise its
    // address, left blank when that is missing or not a string. Unknown parts are printed as
    // compact JSON with sorted keys. Structured content is used only when there are no parts, and
    // malformed results give an empty text rather than an error.
    std::vector<Case> cases = {
        {"text, image and link",
         json{{"content",
               {{{"type", "text"}, {"text", "a"}},
                {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
                {{"type", "resource_link"}, {"uri", "file:///x"}}}}},
         "a\n[image image/png]\n[link file:///x]"},
        {"audio without mime type and text without text",
         json{{"content", {{{"type", "audio"}, {"data", "x"}}, {{"type", "text"}}, {{"type", "text"}, {"text", "z"}}}}},
         "[audio ]\n\nz"},
        {"resources", json{{"content", {{{"type", "resource"}, {"resource", {{"uri", "u:1"}, {"text", "body"}}}},
                                        {{"type", "resource"}, {"resource", {{"uri", "u:2"}, {"blob", "AAAA"}}}},
                                        {{"type", "resource"}, {"resource", {{"uri", 3}}}},
                                        {{"type", "resource"}}}}},
         "body\n[resource u:2]\n[resource ]\n[resource ]"},
        {"unknown parts as JSON", json{{"content", {{{"type", "video"}, {"b", 1}, {"a", 2}}, 5, {{"type", 1}}}}},
         "{\"a\":2,\"b\":1,\"type\":\"video\"}\n5\n{\"type\":1}"},
        {"structured content when there are no parts",
         json{{"content", json::array()}, {"structuredContent", {{"b", 2}, {"a", [] { return json{1, 2}; }()}}}},
         R"({"a":[1,2],"b":2})"},
        {"structured content ignored next to parts",
         json{{"content", {{{"type", "text"}, {"text", "t"}}}}, {"structuredContent", {{"a", 1}}}}, "t"},
        {"null structured content", json{{"structuredContent", nullptr}}, ""},
        {"content not an array", json{{"content", "text"}}, ""},
        {"not an object", json("text"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::result_text(c.result), c.want) << c.what;
}

// The limit counts characters, not bytes: 40,000 two-byte letters are 80,000 bytes and pass uncut.
// One more character brings the cut, and the note gives the length before it. The note comes on
// top of the 40,000 characters that are kept.
TEST(McpTools, ResultTextCutsAt40000Characters) {
    auto text_result = [](const std::string& text) { return json{{"content", {{{"type", "text"}, {"text", text}}}}}; };
    std::string e_acute = "\xc3\xa9";
    std::string exact;
    for (int i = 0; i < 40'000; ++i) exact += e_acute;
    EXPECT_EQ(mcp::result_text(text_result(exact)), exact);
    EXPECT_EQ(mcp::result_text(text_result(exact + "\xe2\x82\xac")), exact + "\n... (cut, 40001 chars total)");
    // The parts' separators count too.
    auto two = json{{"content", {{{"type", "text"}, {"text", std::string(20'000, 'a')}},
                                 {{"type", "text"}, {"text", std::string(20'000, 'b')}}}}};
    // 20,000 + 1 + 20,000 = 40,001 characters, one too many because of the newline between the
    // parts, so the last "b" is dropped.
    EXPECT_EQ(mcp::result_text(two), std::string(20'000, 'a') + "\n" + std::string(19'999, 'b') +
                                         "\n... (cut, 40001 chars total)");
}
