// A reply that breaks off, end to end through the harness with each backend: the parts shown stay in the
// session, a restart shows them again with the notice, and the next turn sends them to the model.
#include <algorithm>

#include "agent/texts.hpp"
#include "chatgpt/auth.hpp"
#include "kit/fs.hpp"
#include "model/anthropic.hpp"
#include "harness_run.hpp"
#include "transcript/texts.hpp"
#include "transcript/transcript.hpp"

namespace {

using namespace agent_test;
using testkit::Reply;
using transcript::Entry;

const std::vector<std::string> kParts = {"Part 1. ", "Part 2. ", "Part 3. ", "Part 4. ", "Part 5. ", "Part 6."};
const std::string kShown = "Part 1. Part 2. Part 3. Part 4. Part 5. Part 6.";

std::string data(const json& payload) { return "data: " + kit::dump(payload) + "\n\n"; }

json openai_chunk(const json& delta, const json& finish = nullptr) {
    return {{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

// One backend as the harness reaches it: its options, its six parts without the reply's end, and a
// whole answer.
struct Backend {
    const char* name;
    std::vector<std::string> (*options)(const testkit::TempDir& dir, const testkit::FakeServer& server);
    std::string (*six_parts)();
    std::string (*answer)(const std::string& text);
};

const Backend kBackends[] = {
    {"anthropic",
     [](const testkit::TempDir&, const testkit::FakeServer&) { return std::vector<std::string>{}; },
     [] {
         std::string out = data({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 9}}}}}}) +
                           data({{"type", "content_block_start"}, {"index", 0},
                                 {"content_block", {{"type", "text"}, {"text", ""}}}});
         for (const auto& p : kParts)
             out += data({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", p}}}});
         return out;
     },
     [](const std::string& text) { return text_reply(text).chunks.front(); }},
    {"openai",
     [](const testkit::TempDir&, const testkit::FakeServer& server) {
         return std::vector<std::string>{"--provider", "openai", "--base-url", server.url("/v1"), "--key-env",
                                         "PELLARY_TEST_KEY", "--model", "m"};
     },
     [] {
         std::string out;
         for (const auto& p : kParts) out += data(openai_chunk({{"content", p}}));
         return out;
     },
     [](const std::string& text) {
         return data(openai_chunk({{"content", text}}, "stop")) + "data: [DONE]\n\n";
     }},
    {"chatgpt",
     [](const testkit::TempDir& dir, const testkit::FakeServer& server) {
         return std::vector<std::string>{"--provider", "chatgpt", "--auth", (dir / "chatgpt.json").string(),
                                         "--base-url", server.url()};
     },
     [] {
         std::string out;
         for (const auto& p : kParts) out += data({{"type", "response.output_text.delta"}, {"delta", p}});
         return out;
     },
     [](const std::string& text) {
         return data({{"type", "response.output_text.delta"}, {"delta", text}}) +
                data({{"type", "response.completed"}, {"response", {{"usage", {{"input_tokens", 3}}}}}});
     }},
};

// (role, text) of the conversation a request body carries, in each provider's shape; the system prompt
// left out.
std::vector<std::pair<std::string, std::string>> conversation(const json& body) {
    const json& list = body.contains("messages") ? body["messages"] : body["input"];
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : list) {
        const std::string role = kit::str_or(m, "role");
        if (role == "system") continue;
        std::string text;
        if (m["content"].is_string()) text = m["content"];
        else
            for (const auto& part : m["content"]) text += kit::str_or(part, "text");
        out.emplace_back(role, text);
    }
    return out;
}

struct Fixture {
    testkit::TempDir dir;
    testkit::FakeServer server;
    testkit::EnvGuard env;
    Fixture() {
        env.set("ANTHROPIC_API_KEY", "k").unset("ANTHROPIC_AUTH_TOKEN").set("ANTHROPIC_BASE_URL", server.url());
        env.set("PELLARY_TEST_KEY", "k");
        EXPECT_TRUE(chatgpt::save(dir / "chatgpt.json", {"at", "rt", "acct", "me@x", 4'102'444'800, std::nullopt}).ok());
    }
    Ran chat(const Backend& b, const std::string& message, const std::string& resume = "") {
        std::vector<std::string> args = {"chat", "--home", (dir / "home").string(), "--cwd", dir.path().string()};
        for (auto& o : b.options(dir, server)) args.push_back(o);
        if (!resume.empty()) args.insert(args.end(), {"--resume", resume});
        args.push_back(message);
        return harness(args);
    }
    // What a restart shows: the entries rebuilt from the session file.
    std::vector<Entry> restarted(const std::string& session) {
        auto saved = store::Home::at(dir / "home").load(session);
        EXPECT_TRUE(saved.ok()) << saved.error();
        return saved ? transcript::entries_from(*saved) : std::vector<Entry>{};
    }
};

}  // namespace

// The connection breaks after six parts, with the transfer's error or by a body that simply ends before
// the reply's closing event: both are the same broken-off answer.
TEST(BrokenReply, TheSixPartsShownStayAfterARestartAndReachTheNextTurn) {
    for (const auto& b : kBackends) {
        for (const bool transfer_error : {true, false}) {
            SCOPED_TRACE(std::string(b.name) + (transfer_error ? ", transfer error" : ", body ended early"));
            Fixture f;
            Reply broken = Reply::sse({b.six_parts()});
            if (transfer_error) broken.headers.emplace_back("Content-Length", "1000000");
            f.server.push(broken);

            auto first = f.chat(b, "Tell me in six parts");
            ASSERT_EQ(first.status, 1) << first.out << first.err;
            auto lines = first.lines();
            ASSERT_GE(lines.size(), 3u);
            const std::string session = kit::str_or(lines.back(), "session");
            const std::string error = kit::str_or(lines[lines.size() - 2], "failed");
            EXPECT_TRUE(error.starts_with("stream: ")) << error;
            std::string streamed;
            for (const auto& l : lines)
                if (kit::str_or(l, "event") == "text") streamed += kit::str_or(l, "text");
            EXPECT_EQ(streamed, kShown);

            // The restart shows what the user saw: the question, the six parts and the notice.
            EXPECT_EQ(f.restarted(session),
                      (std::vector<Entry>{Entry::User{"Tell me in six parts"}, Entry::Assistant{kShown, ""},
                                          Entry::Error{std::string(transcript::texts::kBrokeOff)}}));

            // The next turn's context holds them as the assistant's reply, and nothing of the mark.
            f.server.push(Reply::sse({b.answer("Done.")}));
            auto second = f.chat(b, "Go on", session);
            ASSERT_EQ(second.status, 0) << second.out << second.err;
            auto reqs = f.server.requests();
            ASSERT_EQ(reqs.size(), 2u);
            EXPECT_EQ(conversation(json::parse(reqs[1].body)),
                      (std::vector<std::pair<std::string, std::string>>{
                          {"user", "Tell me in six parts"}, {"assistant", kShown}, {"user", "Go on"}}));
            EXPECT_EQ(reqs[1].body.find("broken_off"), std::string::npos);
            EXPECT_EQ(f.restarted(session).back(), Entry(Entry::Assistant{"Done.", ""}));
        }
    }
}

// A rate limit shows a notice and nothing of an answer: the notice is there after a restart too, and the
// next request is still well formed: the empty reply is not sent, and the message sent again goes with the
// one it repeats, so roles alternate as every provider's template wants.
TEST(BrokenReply, ARateLimitNoticeStaysAfterARestartAndTheRetryAlternates) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Fixture f;
        Reply limited = Reply::json(429, R"({"error":{"message":"Slow down"}})");
        limited.headers.emplace_back("x-should-retry", "false");
        f.server.push(limited);
        auto first = f.chat(b, "Hello");
        ASSERT_EQ(first.status, 1) << first.out << first.err;
        const std::string session = kit::str_or(first.lines().back(), "session");
        if (std::string_view(b.name) == "anthropic") {
            EXPECT_EQ(f.restarted(session),
                      (std::vector<Entry>{Entry::User{"Hello"},
                                          Entry::Error{"Slow down. " + std::string(transcript::texts::kUpgradeHint)}}));
        }

        f.server.push(Reply::sse({b.answer("Hi.")}));
        auto second = f.chat(b, "Hello again", session);
        ASSERT_EQ(second.status, 0) << second.out << second.err;
        EXPECT_EQ(conversation(json::parse(f.server.requests()[1].body)),
                  (std::vector<std::pair<std::string, std::string>>{{"user", "Hello\n\nHello again"}}));
    }
}

// A long task finished and shown whole, then the hidden reflection after it breaks off: the run still
// succeeds with the answer, nothing of the reflection the user never saw is kept, and the next message
// is answered without the task being asked for again.
TEST(BrokenReply, AReflectionThatBreaksOffLeavesTheFinishedTaskFinished) {
    Fixture f;
    const Backend& anthropic = kBackends[0];
    for (int i = 0; i < 8; ++i) f.server.push(tool_reply("c" + std::to_string(i), "glob", {{"pattern", "*.md"}}));
    f.server.push(text_reply("All good."));
    Reply broken = Reply::sse({anthropic.six_parts()});
    broken.headers.emplace_back("Content-Length", "1000000");
    f.server.push(broken);

    auto first = f.chat(anthropic, "Tidy the notes");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    auto lines = first.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(kit::str_or(lines[lines.size() - 2], "final"), "All good.");
    std::vector<std::string> said;
    for (const auto& l : lines)
        if (auto kind = kit::get_str(l, "event"); kind && (*kind == "error" || *kind == "notice"))
            said.push_back(*kind + ": " + kit::str_or(l, "text"));
    EXPECT_EQ(said, std::vector<std::string>{"notice: " + std::string(agent::texts::REFLECTION_FAILED)});
    const std::string session = kit::str_or(lines.back(), "session");
    EXPECT_EQ(f.server.requests().size(), 10u);

    const auto saved = kit::fs::read(f.dir / "home" / "sessions" / (session + ".jsonl"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->find("Part 1."), std::string::npos);
    EXPECT_EQ(f.restarted(session).back(), Entry(Entry::Assistant{"All good.", ""}));

    f.server.push(text_reply("You're welcome."));
    auto second = f.chat(anthropic, "Thanks", session);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const std::string body = f.server.requests().back().body;
    const auto sent = conversation(json::parse(body));
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::pair<std::string, std::string>{"user", "Tidy the notes"}), 1);
    EXPECT_EQ(sent[sent.size() - 2], (std::pair<std::string, std::string>{"assistant", "All good."}));
    EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"user", "Thanks"}));
    EXPECT_EQ(body.find("[Reflection]"), std::string::npos);
    EXPECT_EQ(second.out.find("\"tool_call\""), std::string::npos);
}

// An answer the program ends at its bound is kept as far as it was shown, and the notice says it was too
// long rather than that the connection broke; the model is sent only its beginning again.
TEST(BrokenReply, AnAnswerEndedAtTheBoundIsKeptAndSaidToBeTooLong) {
    Fixture f;
    const std::string piece(testkit::kEndlessPiece, 'x');
    f.server.push(Reply::endless_sse(
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})" "\n\n",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + piece + "\"}}\n\n"));
    auto backend = std::make_shared<model::Anthropic>(model::Anthropic::create("m", "low", "k", f.server.url()));
    const std::filesystem::path work = f.dir / "work";
    std::filesystem::create_directories(work);
    auto a = agent::Agent::create(backend, store::Home::at(f.dir / "home"), work.string(), {});
    std::atomic<bool> stop{false};
    RecordingApprover approver;
    std::size_t shown = 0;
    auto out = a.turn("Write forever", approver, stop, [&](agent::Event e) {
        if (auto* t = e.get<agent::Event::Text>()) shown += t->text.size();
    });
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "stream: answer longer than 16 MiB");
    EXPECT_GT(shown, model::MAX_ANSWER_BYTES - 2 * piece.size());

    auto entries = f.restarted(*a.session);
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_NE(entries[1].get<Entry::Assistant>(), nullptr);
    EXPECT_EQ(entries[1].get<Entry::Assistant>()->text.size(), shown);
    EXPECT_EQ(entries[2], Entry(Entry::Error{std::string(transcript::texts::kTooLong)}));

    f.server.push(text_reply("Sorry."));
    ASSERT_TRUE(a.turn("Shorter, please", approver, stop, [](agent::Event) {}).ok());
    const json sent = json::parse(f.server.requests().back().body)["messages"][1];
    ASSERT_EQ(sent["content"].size(), 2u);
    EXPECT_EQ(sent["content"][0]["text"], std::string(model::MAX_RESENT_BYTES, 'x'));
    EXPECT_EQ(sent["content"][1]["text"],
              "[the rest of this answer, " + std::to_string(shown - model::MAX_RESENT_BYTES) + " bytes, is left out here]");
}
