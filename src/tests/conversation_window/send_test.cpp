// A chat sent through the real window on a private Xvfb, against a fake model server on 127.0.0.1 that
// streams a markdown answer around a shell call needing approval; the approval is clicked with the
// real pointer, and the finished answer is kept as a picture of the screen gallery.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stb_image_write.h>
#include <thread>

#include "account/account.hpp"
#include "anthropic_replies.hpp"
#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

namespace {

using kit::json;
using testkit::anthropic::sse;
using transcript::Entry;

constexpr const char* kFirstHalf = "## Found it\nThe folder holds **two files**:\n";
constexpr const char* kSecondHalf = "- `notes.txt`\n- `plan.md`\n\nSee [the guide](https://example.org/guide).";

json text_event(const std::string& text) {
    return {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
}

class ConversationWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.set("PELLARY_HOME", (dir_ / "home").string()).set("HOME", (dir_ / "user").string());
        for (const char* v : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "PELLARY_URL"}) env_.unset(v);
        account::forget_token();
        server_.Post(R"(.*)", [this](const httplib::Request&, httplib::Response& res) { reply(res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        env_.set("ANTHROPIC_AUTH_TOKEN", "test-token")
            .set("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port_));
        ShotWindowTest::SetUp();
    }
    void TearDown() override {
        release();
        server_.stop();
        if (listener_.joinable()) listener_.join();
        ShotWindowTest::TearDown();
    }

    // First call: a sentence, then the shell call. Second call: the answer in two halves, the second
    // held back until the test has seen the first one on screen.
    void reply(httplib::Response& res) {
        const int n = calls_++;
        res.set_chunked_content_provider("text/event-stream", [this, n](size_t, httplib::DataSink& sink) {
            auto send = [&](const std::vector<json>& events) {
                const std::string s = sse(events);
                sink.write(s.data(), s.size());
            };
            const json start = {{"type", "message_start"},
                                {"message", {{"usage", {{"input_tokens", 50}, {"output_tokens", 1}}}}}};
            if (n == 0) {
                send({start,
                      {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                      text_event("Let me look "), text_event("at the folder."),
                      {{"type", "content_block_stop"}, {"index", 0}},
                      {{"type", "content_block_start"}, {"index", 1},
                       {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "shell"}, {"input", json::object()}}}},
                      {{"type", "content_block_delta"}, {"index", 1},
                       {"delta", {{"type", "input_json_delta"}, {"partial_json", R"({"command": "ls"})"}}}},
                      {{"type", "content_block_stop"}, {"index", 1}},
                      {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 9}}}},
                      {{"type", "message_stop"}}});
            } else {
                send({start,
                      {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                      text_event(kFirstHalf)});
                {
                    std::unique_lock lk(mu_);
                    cv_.wait_for(lk, testkit::within(60), [this] { return released_; });
                }
                send({text_event(kSecondHalf), {{"type", "content_block_stop"}, {"index", 0}},
                      {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 9}}}},
                      {{"type", "message_stop"}}});
            }
            sink.done();
            return true;
        });
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }

    // Moves the real pointer to a point of the window (in points) and clicks.
    void click_at(const std::string& wid, ui::Vec2 p) {
        const auto x = std::to_string(static_cast<int>(p.x)), y = std::to_string(static_cast<int>(p.y));
        ASSERT_TRUE(x_.run({"xdotool", "mousemove", "--window", wid, "--sync", x, y}).ok());
        ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
    }

    testkit::TempDir dir_;
    testkit::EnvGuard env_;
    httplib::Server server_;
    std::thread listener_;
    int port_ = 0;
    std::atomic<int> calls_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST_F(ConversationWindow, AChatWithAnApprovalClickedThroughTheRealPointer) {
    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    desk::Desk d;
    d.first_frame_done = true;  // no usage fetch or connector check
    d.sky = false;
    d.model = 5;  // an Anthropic row, served by the fake server
    d.chat_free_browse = true;

    // Where the widgets the test clicks were in the latest frame.
    std::optional<ui::Rect> field, allow;
    std::optional<std::string> streamed;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        field = ui.widget_rect(ui::id("chat_text", d.view.kind == desk::kind::CHAT ? "conv" : "home"));
        allow.reset();
        if (d.chats.empty()) return;
        const auto& entries = d.chats[0].entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (auto* a = entries[i].get<Entry::Approval>(); a && a->state == 2)
                allow = ui.widget_rect(ui::id("Allow", ui::id(true, std::size_t{0}, i)));
        if (!entries.empty())
            if (auto* a = entries.back().get<Entry::Assistant>()) streamed = a->text;
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return field.has_value(); }, testkit::ceiling(10)));

    const std::string wid = active_window();
    ASSERT_FALSE(wid.empty());

    click_at(wid, field->center());
    ASSERT_TRUE(x_.run({"xdotool", "type", "--delay", "15", "What is in this folder?"}).ok());
    ASSERT_TRUE(window_->pump_until([&] { return d.chat_text == "What is in this folder?"; }, testkit::ceiling(10))) << d.chat_text;
    ASSERT_TRUE(x_.run({"xdotool", "key", "Return"}).ok());

    // Sent from the home view: a new chat at the top, its worker asking to run the command.
    ASSERT_TRUE(window_->pump_until([&] { return allow.has_value(); }, testkit::ceiling(60))) << "no approval card";
    ASSERT_EQ(d.chats.size(), 1u);
    EXPECT_EQ(d.chats[0].title, "What is in this folder?");
    EXPECT_TRUE(d.chat_text.empty());
    EXPECT_EQ(d.chats[0].entries.front(), Entry(Entry::User{"What is in this folder?"}));
    click_at(wid, allow->center());

    // The answer streams in: its first half shows while the second is held back.
    ASSERT_TRUE(window_->pump_until([&] { return streamed == std::string(kFirstHalf); }, testkit::ceiling(60)))
        << streamed.value_or("(none)");
    EXPECT_TRUE(d.chats[0].busy);
    release();
    ASSERT_TRUE(window_->pump_until([&] { return !d.chats[0].busy; }, testkit::ceiling(60))) << "the turn did not end";

    const auto& entries = d.chats[0].entries;
    const auto* approval = std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
                               return e.get<Entry::Approval>() != nullptr;
                           })->get<Entry::Approval>();
    EXPECT_EQ(approval->state, 1);
    const auto tool = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.get<Entry::Tool>(); });
    ASSERT_NE(tool, entries.end());
    EXPECT_TRUE(tool->get<Entry::Tool>()->result.has_value());
    EXPECT_FALSE(tool->get<Entry::Tool>()->is_error) << *tool->get<Entry::Tool>()->result;
    EXPECT_EQ(entries.back(), Entry(Entry::Assistant{std::string(kFirstHalf) + kSecondHalf, ""}));
    EXPECT_EQ(calls_.load(), 2);

    // The picture of the finished conversation, kept with the gallery's.
    keep_screenshot("conversation_end_to_end");
}

}  // namespace
