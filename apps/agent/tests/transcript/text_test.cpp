// Tool card summaries, readable backend errors and character clipping.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transcript/transcript.hpp"

namespace {

// The text must be valid JSON because the result is dereferenced unchecked. A quoted string such
// as "not an object" qualifies: it is a valid JSON value, just not an object.
kit::json js(const char* text) {
    return *kit::parse(text);
}

// Counts pieces, so repeat("ü", 350) is 350 characters but 700 bytes.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// The tool's name picks the title and the argument shown as detail. Tools with two arguments join
// them with a space even when one is missing or not text, hence "list " and the lone " " for
// process. An argument of the wrong type leaves the detail empty but keeps the title. A name
// without a rule, web_search included, becomes its own title with no detail.
TEST(ToolSummary, TitleAndDetailByToolName) {
    struct Case {
        const char* name;
        const char* input;
        const char* title;
        const char* detail;
    } cases[] = {
        {"read_file", R"({"path":"src/a.rs","offset":3})", "Read", "src/a.rs"},
        {"write_file", R"({"path":"b.txt","content":"x"})", "Write", "b.txt"},
        {"edit_file", R"({"path":"c.txt"})", "Edit", "c.txt"},
        {"glob", R"({"pattern":"**/*.cpp"})", "Glob", "**/*.cpp"},
        {"grep", R"({"pattern":"TODO","path":"src"})", "Search", "TODO"},
        {"shell", R"({"command":"make -j4"})", "Run", "make -j4"},
        {"process", R"({"action":"kill","id":"p2"})", "Process", "kill p2"},
        {"process", R"({"action":"list"})", "Process", "list "},
        {"process", R"({"id":3})", "Process", " "},
        {"todo_list", R"({"todos":[{"id":"1","content":"x"}]})", "Plan", ""},
        {"web_fetch", R"({"url":"https://example.com"})", "Fetch", "https://example.com"},
        {"memory", R"({"action":"add","file":"user"})", "Memory", "add user"},
        {"memory", R"({"file":"memory"})", "Memory", " memory"},
        {"skill_manage", R"({"name":"deploy"})", "Skill", "deploy"},
        {"skill_view", R"({"name":"review"})", "Skill", "review"},
        {"session_search", R"({"query":"flaky test"})", "Search sessions", "flaky test"},
        {"delegate", R"({"task":"find callers"})", "Delegate", "find callers"},
        {"read_file", R"({"path":["not","text"]})", "Read", ""},
        {"shell", R"("not an object")", "Run", ""},
        {"web_search", R"({"query":"x"})", "web_search", ""},
        {"github__create_issue", R"({"title":"t"})", "github__create_issue", ""},
        {"", R"({})", "", ""},
    };
    for (const auto& c : cases) {
        transcript::Summary got = transcript::tool_summary(c.name, js(c.input));
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // comma inside the braces.
        EXPECT_EQ(got, (transcript::Summary{c.title, c.detail})) << c.name << " " << c.input;
    }
}

// A path is whatever follows "*** Add File: " or "*** Update File: " at the very start of a line,
// and the paths are joined with ", ". Delete and Move headers add nothing. Only the one space
// after the colon belongs to the header, so "*** Add File:  y" gives " y", and a header with an
// empty path followed by b gives ", b".
TEST(ToolSummary, PatchNamesAddedAndUpdatedFilesInOrder) {
    struct Case {
        const char* name;
        std::string patch;
        const char* detail;
    } cases[] = {
        {"add and update",
         "*** Begin Patch\n*** Add File: new.txt\n+hi\n*** Update File: src/old.cpp\n@@\n-a\n+b\n*** End "
         "Patch\n",
         "new.txt, src/old.cpp"},
        {"update then add, carriage returns dropped",
         "*** Begin Patch\r\n*** Update File: a b.txt\r\n*** Move to: c.txt\r\n*** Add File: d.txt\r\n*** "
         "End Patch",
         "a b.txt, d.txt"},
        {"only a delete header", "*** Begin Patch\n*** Delete File: gone.txt\n*** End Patch\n", ""},
        {"headers must start the line and keep their spacing",
         " *** Add File: x\n*** Add File:  y\n***  Add File: z\n+*** Update File: w\n", " y"},
        {"a header with an empty path still takes its place", "*** Add File: \n*** Add File: b\n", ", b"},
        {"a last line without a line feed counts", "*** Update File: last", "last"},
        {"empty patch", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcript::tool_summary("patch", kit::json{{"patch", c.patch}}),
                  (transcript::Summary{"Patch", c.detail}))
            << c.name;
    }
    // A patch that isn't text is handled like an empty one: the title stays and the detail is
    // empty.
    EXPECT_EQ(transcript::tool_summary("patch", js(R"({"patch":5})")), (transcript::Summary{"Patch", ""}));
}

// The start of the text decides the route. After "API " the rest is split at the first ": " into
// code and body; the message is the body's error string or its error.message, or else the raw body
// cut to 300 characters. Codes 401 and 429 then get extra treatment that depends on the provider.
// Texts starting with "stream: ", "stream error: ", "bad event: ", "network: " or the HTTP
// client's loading failure are reworded as full sentences, and other text comes back unchanged.
TEST(Friendly, ReadableTextsForBackendErrors) {
    // Replaces the backend's message entirely, but only for a 401 with provider 0. A 401 from
    // another provider shows that provider's own message, since signing in again here wouldn't
    // mend a rejected key.
    const std::string signin = "Your Pellary sign-in expired. Sign in again from Settings > Account.";
    // Starts with a space because it is appended to the message. A message without closing
    // punctuation first gets a full stop, so "Rate limit reached" becomes "Rate limit reached."
    // plus this hint.
    const std::string hint = " You can upgrade or check usage in Settings > Plan & Usage.";
    // Builds the 429 advice for users who bring their own key, naming the provider that bills
    // them. It also starts with a space, to follow the backend's message.
    auto own_key = [](const std::string& who) {
        return " Your API key's limits are set and billed by " + who +
               ": wait a moment and send your message again, or check the key's plan with " + who + ".";
    };
    // Two-byte characters make the unit of the limit visible: 300 characters are 600 bytes, while
    // a cut at byte 300 would leave only 150 of them.
    const std::string long_body = repeat("ü", 350);
    struct Case {
        const char* name;
        // The wording of these prefixes is the contract with the code that raises the errors: a
        // changed prefix there would miss its rule here and show the raw text. Matching is
        // case-sensitive, so "api 401: x" passes through untouched.
        std::string text;
        // Says who pays for the model, which chooses the 429 advice: 0 gets the upgrade hint, 1
        // the text on the subscription's limit, and 2, 4 and 7 the advice naming their key's
        // provider. An unknown kind such as 42 gets a plain request to wait. For broken streams
        // and network failures the expected texts name no provider.
        std::uint64_t provider;
        // Advice follows the cause. A dropped connection suggests sending the message again, but
        // an answer over the 16 MiB bound does not, because the same message would end the same
        // way. For a 429 without a body, a stock sentence stands in for the missing message, and
        // trailing space is removed first, so "per minute. " doesn't end up with two full stops.
        std::string want;
    } cases[] = {
        {"not a backend error", "could not save session: disk full", 0, "could not save session: disk full"},
        {"short texts", "API", 0, "API"},
        {"empty", "", 0, ""},
        {"prefix is case-sensitive", "api 401: x", 0, "api 401: x"},
        {"error string", R"(API 500: {"error":"server exploded"})", 0, "server exploded"},
        {"error object message", R"(API 400: {"error":{"type":"invalid","message":"bad request"}})", 0,
         "bad request"},
        {"error message of the wrong type falls back to the body", R"(API 400: {"error":{"message":5}})", 0,
         R"({"error":{"message":5}})"},
        {"JSON without an error member", R"(API 503: {"message":"overloaded"})", 0,
         R"({"message":"overloaded"})"},
        {"a body that is not JSON", "API 502: <html>Bad Gateway</html>", 0, "<html>Bad Gateway</html>"},
        {"split at the first separator", "API 500: upstream: timeout", 0, "upstream: timeout"},
        {"long bodies cut to 300 characters, no marker", "API 500: " + long_body, 0, repeat("ü", 300)},
        {"no separator: the rest is the code", "API 500", 0, ""},
        {"429 gains the upgrade hint as a sentence of its own",
         R"(API 429: {"error":{"message":"Rate limit reached"}})", 0, "Rate limit reached." + hint},
        {"429 of an xAI key: no upgrade here, the provider bills it", "API 429: slow down", 4,
         "slow down." + own_key("xAI")},
        {"429 of an OpenRouter key", R"(API 429: {"error":"busy"})", 7, "busy." + own_key("OpenRouter")},
        {"429 that ends a sentence already", R"(API 429: {"error":{"message":"Too many tokens per minute. "}})", 2,
         "Too many tokens per minute." + own_key("Anthropic")},
        {"429 without a message", "API 429", 2, "The model's rate limit was reached." + own_key("Anthropic")},
        {"429 of the ChatGPT plan", "API 429: slow down", 1,
         "slow down. Your ChatGPT plan sets this limit: try again later, or switch model."},
        {"429 of a kind without a known payer", "API 429: slow down", 42,
         "slow down. Wait a moment, then send your message again."},
        {"the client's words for a broken stream",
         "stream: transfer closed with outstanding read data remaining", 2,
         "The answer broke off: the connection to the model's server ended before it was complete. Send your "
         "message again to retry."},
        {"a body that ended before the reply's end", "stream: the answer ended before its closing event", 0,
         "The answer broke off: the connection to the model's server ended before it was complete. Send your "
         "message again to retry."},
        {"the program's own bound on an answer", "stream: answer longer than 16 MiB", 2,
         "The answer was longer than Pellary keeps (16 MiB), so it was ended there. Sending the same message "
         "again would end the same way: ask for a shorter answer, or for it in parts."},
        {"the program's own bound on a line", "stream: line longer than 16 MiB", 3,
         "The answer was longer than Pellary keeps (16 MiB), so it was ended there. Sending the same message "
         "again would end the same way: ask for a shorter answer, or for it in parts."},
        {"bytes that are not text", "stream: stream did not contain valid UTF-8", 2,
         "The answer broke off: the model's server sent something that is not text (invalid UTF-8). Send your "
         "message again to retry; if it happens again, choose another model."},
        {"an error event with a message", R"(stream error: {"message":"Overloaded","type":"overloaded_error"})", 2,
         "The model's server reported an error while answering: Overloaded. Send your message again to retry."},
        {"a ChatGPT error event, worded as the other backends'", R"(stream error: {"message":"Overloaded"})", 1,
         "The model's server reported an error while answering: Overloaded. Send your message again to retry."},
        {"an error event without one", "stream error: null", 3,
         "The model's server reported an error while answering: no reason was given. Send your message again to "
         "retry."},
        {"a part that could not be read", "bad event: syntax error at byte 3", 2,
         "The answer broke off: the model's server sent a part of it that could not be read. Send your message "
         "again to retry; if it happens again, choose another model."},
        {"no HTTP client",
         "the HTTP client could not be loaded: libcurl.so.4: cannot open shared object file: No such file or directory",
         0,
         "Pellary couldn't load libcurl, the library it reaches the network with (libcurl.so.4: cannot open shared "
         "object file: No such file or directory). Install it (the libcurl4 package), then start Pellary again."},
        {"no connection", "network: Could not resolve host: api.anthropic.com", 2,
         "Couldn't reach the model's server: the address api.anthropic.com could not be found. Check your internet "
         "connection, then send your message again."},
        {"nothing listening", "network: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         0,
         "Couldn't reach the model's server: no connection could be made. Check your internet connection, then "
         "send your message again."},
        {"a proxy that refused the tunnel", "network: CONNECT tunnel failed, response 502", 3,
         "Couldn't reach the model's server: the proxy could not connect to the server (it answered 502). Check "
         "your internet connection, then send your message again."},
        {"codes are compared whole", "API 4290: x", 0, "x"},
        {"401 of the account's model asks to sign in again", R"(API 401: {"error":"token expired"})", 0,
         signin},
        {"401 without a body", "API 401", 0, signin},
        {"401 of a plain body", "API 401: Unauthorized", 0, signin},
        {"401 of a provider key shows the provider's message",
         R"(API 401: {"error":{"message":"Incorrect API key provided"}})", 3, "Incorrect API key provided"},
        {"401 of the ChatGPT subscription", "API 401: token revoked", 1, "token revoked"},
        {"401 of OpenRouter", R"(API 401: {"error":"No auth credentials found"})", 7,
         "No auth credentials found"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::friendly(c.text, c.provider), c.want) << c.name;
    // Leaving out the provider must act like passing 0, so a 401 leads to the sign-in text and not
    // to the body "x".
    EXPECT_EQ(transcript::friendly("API 401: x"), signin) << "the account's model unless told otherwise";
}

// The marker comes on top of the limit, so a cut text is max + 1 characters long: "abcd" with 3
// gives "abc…". Text that just fits is returned as it is. With a limit of 0, "a" becomes the
// marker alone, while the empty text stays empty because nothing was cut.
TEST(Clip, CutsByCharactersWithAnEllipsis) {
    struct Case {
        std::string text;
        // Counted in characters, whatever their size in UTF-8: "a😀b" with 2 keeps the four-byte
        // emoji whole and gives "a😀…". Cutting by bytes could split it and leave invalid text.
        std::size_t max;
        std::string want;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…"},
        {"", 0, ""},
        {"a", 0, "…"},
        {"äöü", 3, "äöü"},
        {"äöüß", 3, "äöü…"},
        {"日本語テキスト", 3, "日本語…"},
        {"a😀b", 2, "a😀…"},
        {"a😀", 2, "a😀"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::clip(c.text, c.max), c.want) << c.text << " " << c.max;
}

}  // namespace
