// Tool record: input validation, the wire definition, the object-schema builder and the MCP link.
#include "tools/tool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/call.hpp"
#include "tools/builtin.hpp"

using kit::json;

namespace {

// The reference points into the caller's vector, so that vector must outlive it and must not be
// resized meanwhile. An unknown name throws with the name in the message, because there is no tool
// to return.
const tools::Tool& find(const std::vector<tools::Tool>& all, const std::string& name) {
    for (const auto& t : all)
        if (t.name == name) return t;
    throw std::runtime_error("no tool " + name);
}

// Turns the result of validate into an optional so that a table can hold both outcomes: nullopt
// means accepted, a string is the exact error.
std::optional<std::string> check(const tools::Tool& t, const std::string& input) {
    auto st = t.validate(json::parse(input));
    if (st) return std::nullopt;
    return st.error();
}

}  // namespace

TEST(Validate, ReportsTheFirstFailureInOrder) {
    // This vector must stay alive for the whole test: the references below and those in the table
    // point into it.
    const auto all = tools::builtin();
    const auto& read = find(all, "read_file");
    const auto& write = find(all, "write_file");
    const auto& todo = find(all, "todo_list");
    const auto& process = find(all, "process");
    const auto& edit = find(all, "edit_file");
    struct Case {
        const tools::Tool& tool;
        std::string input;
        std::optional<std::string> error;
    };
    // The checks run in a fixed order: the input must be an object, then the required names are
    // looked up in schema order, then the types are checked. An integer field refuses 2.0 and 1e3,
    // since JSON parsing makes both floating-point values, but it takes 18446744073709551615, the
    // largest unsigned 64-bit number. Ranges are not checked, so -3 passes as an offset.
    const std::vector<Case> cases = {
        {read, "null", "input must be a JSON object"},
        {read, "\"path\"", "input must be a JSON object"},
        {todo, "[]", "input must be a JSON object"},
        {read, "{}", "missing required field 'path'"},
        {write, "{}", "missing required field 'path'"},
        {write, R"({"path":"a"})", "missing required field 'content'"},
        // a missing name wins over a wrong type
        {write, R"({"content":5})", "missing required field 'path'"},
        {read, R"({"path":"a","offset":2.0})", "field 'offset' has the wrong type"},
        {read, R"({"path":"a","offset":1e3})", "field 'offset' has the wrong type"},
        {read, R"({"path":"a","offset":-3})", std::nullopt},
        {read, R"({"path":"a","offset":18446744073709551615})", std::nullopt},
        {read, R"({"path":"a","offset":null})", "field 'offset' has the wrong type"},
        // two wrong members: the one whose name sorts first
        {read, R"({"path":7,"limit":"x"})", "field 'limit' has the wrong type"},
        {edit, R"({"path":"a","old_string":"x","new_string":"y","replace_all":"yes"})",
         "field 'replace_all' has the wrong type"},
        {todo, R"({"todos":{}})", "field 'todos' has the wrong type"},
        // members the schema does not list, enums and nested items are not enforced
        {read, R"({"path":"a","extra":[1]})", std::nullopt},
        {process, R"({"action":"stop"})", std::nullopt},
        {todo, "{}", std::nullopt},
        {todo, R"({"todos":[{"status":5}]})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.tool, c.input), c.error) << c.tool.name << " " << c.input;
}

TEST(Validate, ToleratesOddSchemas) {
    // Only input_schema is set on this tool, as validation here depends on nothing else.
    tools::Tool t;
    struct Case {
        std::string schema;
        std::string input;
        std::optional<std::string> error;
    };
    // A schema part of an unexpected shape is skipped, not reported. "required" as a string
    // demands nothing, and in [1,"b"] the 1 is passed over while "b" is still demanded. A "type"
    // given as an array is not checked, nor are "number" and "object", so "x" passes as a number.
    const std::vector<Case> cases = {
        {"null", "{}", std::nullopt},
        {R"({"required":"a"})", "{}", std::nullopt},
        {R"({"required":[1,"b"]})", R"({"a":1})", "missing required field 'b'"},
        {R"({"properties":[]})", R"({"a":1})", std::nullopt},
        {R"({"properties":{"a":{"type":["string"]}}})", R"({"a":1})", std::nullopt},
        {R"({"properties":{"a":{"type":"number"},"b":{"type":"object"}}})", R"({"a":"x","b":2})",
         std::nullopt},
        {R"({"properties":{"a":{"type":"string"}}})", R"({"a":"x"})", std::nullopt},
        {R"({"properties":{"a":{"type":"boolean"}}})", R"({"a":0})", "field 'a' has the wrong type"},
        {R"({"properties":{"a":{"type":"array"}}})", R"({"a":"[]"})", "field 'a' has the wrong type"},
    };
    for (const auto& c : cases) {
        // The same tool is reused, so its whole schema is replaced for each case and nothing
        // carries over.
        t.input_schema = json::parse(c.schema);
        EXPECT_EQ(check(t, c.input), c.error) << c.schema << " " << c.input;
    }
}

TEST(Validate, NeverChangesTheInput) {
    const auto all = tools::builtin();
    // All three members have the wrong type, so validation fails, and no value may be converted or
    // dropped on the way.
    const json input = json::parse(R"({"path":7,"limit":"x","offset":2.5})");
    json copy = input;
    (void)find(all, "read_file").validate(copy);
    EXPECT_EQ(copy, input);
}

TEST(Obj, KeepsRequiredOrderAndSortsProperties) {
    // "required" is an array and keeps the order b, a, which decides which missing field is
    // reported first. "properties" is a JSON object whose keys are sorted on output, so a comes
    // before b.
    json schema = tools::obj({{"b", {{"type", "string"}}}, {"a", {{"type", "integer"}}}}, {"b", "a"});
    EXPECT_EQ(kit::dump(schema),
              R"({"additionalProperties":false,"properties":{"a":{"type":"integer"},"b":{"type":"string"}},)"
              R"("required":["b","a"],"type":"object"})");
}

TEST(Api, WrapsTheRecord) {
    tools::Tool t;
    t.name = "x";
    t.description = "does x";
    // Three fields are set, yet the output has four members: api() adds eager_input_streaming
    // itself.
    t.input_schema = json::parse(R"({"type":"object"})");
    EXPECT_EQ(
        kit::dump(t.api()),
        R"({"description":"does x","eager_input_streaming":true,"input_schema":{"type":"object"},"name":"x"})");
}

namespace {

// Stands in for a connected server: records what it was asked and answers with a fixed outcome.
class FakeCall : public mcp::Call {
  public:
    // The base class gets the remote name and a null second argument, which is enough here because
    // the run below uses only its input and answer_.
    FakeCall(std::string name, tools::Outcome answer)
        : Call(std::move(name), nullptr), answer_(std::move(answer)) {}
    // The atomic flag is left unnamed and ignored, so the answer is the same however the call is
    // made.
    tools::Outcome run(const json& input, const std::atomic<bool>*) const override {
        seen.push_back(input);
        return answer_;
    }
    // It has to be mutable because run is const and still records each input.
    mutable std::vector<json> seen;

  private:
    tools::Outcome answer_;
};

}  // namespace

TEST(McpLink, CopiesShareTheLinkAndOwnTheirSchema) {
    // The test keeps the concrete FakeCall type, because seen cannot be reached through the tool's
    // link.
    auto link = std::make_shared<FakeCall>("remote_name", tools::Outcome(std::string("ok")));
    tools::Tool t;
    t.name = "mcp__srv__remote_name";
    t.input_schema = json::parse(R"({"type":"object"})");
    t.link = link;
    t.level = 1;

    tools::Tool copy = t;
    // The schema is held by value, so adding a member to the copy must leave the first tool's
    // schema as it was.
    copy.input_schema["changed"] = true;
    EXPECT_FALSE(t.input_schema.contains("changed"));
    EXPECT_EQ(copy.link.get(), t.link.get());
    // The three owners are link, t.link and copy.link. A higher or lower count would mean that
    // copying a tool does not simply share the pointer.
    EXPECT_EQ(link.use_count(), 3);

    // The call goes through the copy, and the record is then read through the test's own pointer;
    // finding one entry there shows that both reach the same object.
    auto out = copy.link->run(json{{"q", 1}});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "ok");
    ASSERT_EQ(link->seen.size(), 1u);
    EXPECT_EQ(link->seen[0], (json{{"q", 1}}));
    EXPECT_EQ(link->name, "remote_name");
}
