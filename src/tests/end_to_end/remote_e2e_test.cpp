// The real program under a private Xvfb, signed in, with a fake account server that hands it a phone's
// "new" chat command: the chat appears, its worker answers from a fake model, and the pushes carry the
// thread and its transcript.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../remote/fake_account.hpp"
#include "anthropic_replies.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/run.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

fs::path desktop_binary() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "pellary_desktop";
}

TEST(EndToEnd, NewChatFromThePhone) {
    const fs::path binary = desktop_binary();
    ASSERT_TRUE(fs::exists(binary)) << "build pellary_desktop first: " << binary;
    platform::XServer x;
    ASSERT_TRUE(x.start(1400, 900).ok());

    testkit::TempDir tmp;
    testkit::FakeServer model;
    const std::string answer = "Answered from the fake model for the phone.";
    model.on([&](const testkit::Recorded&) { return testkit::anthropic::text_reply(answer); });

    // The account server: the first poll brings the command; later ones hold briefly and ask to watch
    // the new thread once a push has named it.
    fake::Server account;
    account.serve_memory();
    std::mutex mu;
    std::string watched;
    int polls = 0;
    account.on(std::string(remote::POLL_PATH), [&](const fake::Seen&) {
        std::lock_guard lock(mu);
        kit::json reply = {{"epoch", "e1"}, {"phones", 1}, {"watch", kit::json::array()}};
        if (polls++ == 0)
            reply["commands"] = {{{"id", 1},
                                  {"type", "new"},
                                  {"session", "req-e2e"},
                                  {"text", "hello from the phone"},
                                  {"paired", true}}};
        if (!watched.empty()) reply["watch"].push_back(watched);
        fake::Answer a = fake::Answer::of(reply);
        a.delay_ms = polls == 1 ? 0 : 200;
        return a;
    });
    account.on(std::string(remote::PUSH_PATH), [&](const fake::Seen& s) {
        const kit::json body = s.json();
        if (const auto* sessions = kit::member(body, "sessions"))
            for (const auto& item : *sessions)
                if (kit::str_or(item, "req") == "req-e2e") {
                    std::lock_guard lock(mu);
                    watched = kit::str_or(item, "id");
                }
        return fake::Answer::of(kit::json::object());
    });

    tmp.write("home/.pellary/settings.json", R"({"model":8})");
    tmp.write("home/.pellary/account.json", R"({"token":"pd_e2e-token"})");
    testkit::EnvGuard env;
    env.set("HOME", (tmp / "home").string())
        .unset("PELLARY_HOME")
        .set("XDG_CONFIG_HOME", (tmp / "home/.config").string())
        .set("SHELL", "/bin/sh")
        .set("PELLARY_START", "desk")
        .set("ANTHROPIC_BASE_URL", model.url(""))
        .set("ANTHROPIC_AUTH_TOKEN", "test-token")
        .unset("ANTHROPIC_API_KEY")
        .set("PELLARY_URL", account.url())
        .set("NO_PROXY", "127.0.0.1");

    // What the account server has seen so far: the thread listed with its request id, a patch with the
    // model's answer, and a poll carrying the new chat in the published list.
    const fs::path home = tmp / "home/.pellary";
    struct Seen {
        std::string id;
        bool listed = false, answered = false, polled = false;
    };
    auto seen = [&] {
        Seen out;
        auto index = kit::parse(kit::fs::read_or_empty(home / "desk.json"));
        if (index && index->is_array() && !index->empty()) out.id = kit::str_or((*index)[0], "id");
        if (out.id.empty()) return out;
        for (const auto& s : account.seen(std::string(remote::PUSH_PATH))) {
            const kit::json body = s.json();
            if (const auto* sessions = kit::member(body, "sessions"))
                for (const auto& item : *sessions)
                    out.listed |= kit::str_or(item, "id") == out.id && kit::str_or(item, "req") == "req-e2e" &&
                                  kit::str_or(item, "kind") == "chat";
            if (const auto* patches = kit::get_arr(body, "patches"))
                for (const auto& p : *patches)
                    out.answered |= kit::str_or(p, "session") == out.id && p.dump().find(answer) != std::string::npos;
        }
        for (const auto& s : account.seen(std::string(remote::POLL_PATH)))
            out.polled |= s.body.find(out.id) != std::string::npos;
        return out;
    };

    kit::proc::Job job;
    job.argv = {binary.string()};
    job.own_group = true;
    job.limit = testkit::ceiling(60);  // the window never closes by itself: it ends once everything was seen
    job.stop = [&] {
        const Seen s = seen();
        return s.listed && s.answered && s.polled &&
               kit::fs::read_or_empty(home / "sessions" / (s.id + ".jsonl")).find(answer) != std::string::npos;
    };
    kit::proc::Finished done = kit::proc::run(job);
    ASSERT_TRUE(done.started());
    EXPECT_TRUE(done.stopped) << done.err;

    // The chat exists on the desktop, with the phone's words and the model's answer.
    auto index = kit::parse(kit::fs::read_or_empty(home / "desk.json"));
    ASSERT_TRUE(index && index->is_array() && index->size() == 1) << kit::fs::read_or_empty(home / "desk.json");
    EXPECT_EQ(kit::str_or((*index)[0], "title"), "hello from the phone");
    const std::string id = kit::str_or((*index)[0], "id");
    const std::string session = kit::fs::read_or_empty(home / "sessions" / (id + ".jsonl"));
    EXPECT_NE(session.find(answer), std::string::npos) << session;

    // The pushes carried the thread, matched to the request, and its transcript with the answer; a poll
    // carried the published list with the new chat.
    const Seen s = seen();
    EXPECT_EQ(s.id, id);
    EXPECT_TRUE(s.listed);
    EXPECT_TRUE(s.answered);
    EXPECT_TRUE(s.polled);
}

}  // namespace
