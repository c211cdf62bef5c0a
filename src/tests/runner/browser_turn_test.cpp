// One agent turn through a conversation thread that drives the real browser panel: the model opens a
// fixture page, reads it and clicks a link; the calls that act on the page wait for the user's approval.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "desk/browser/browser.hpp"
#include "support.hpp"
#include "tests/support/bridge_panel.hpp"
#include "tests/support/shot_window.hpp"

namespace {

using namespace runner_test;

// Fixture that joins a conversation thread to a live web view inside a test window. SetUp opens
// the window, builds the web host on it, serves two linked pages from a local HTTP server on its
// own thread, and lends the panel out through `loan_`. The test body then has to pump window and
// panel itself, because nothing else here drives them while the worker runs.
class BrowserTurn : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.env.set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
        ShotWindowTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it must be
        // checked here before `window_` is used.
        if (HasFatalFailure()) return;
        open([](ui::Ui&) {});
        if (HasFatalFailure()) return;
        host_ = platform::webkit_host(*window_, env_.dir / "browser");
        pages_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Start</title><h1>Start</h1><a href='/next'>Next page</a>",
                            "text/html");
        });
        pages_.Get("/next", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Next</title><p>Arrived at the next page.</p>",
                            "text/html");
        });
        // Binding comes before the listener thread starts, so `port_` is already valid for
        // `url()`; a failed bind gives a negative port.
        port_ = pages_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { pages_.listen_after_bind(); });
        loan_.emplace(panel_);
        panel_.frame_rect = ui::Rect({0, 0}, {880, 550});
    }
    // Takes things down in reverse order of dependence: loan, web view, host, and finally the
    // window the host was built on. It also runs after a SetUp that stopped early, hence the
    // `joinable` check.
    void TearDown() override {
        loan_.reset();
        panel_.web_view.reset();
        host_.reset();
        // Makes `listen_after_bind` return; without it the join would wait forever.
        pages_.stop();
        if (listener_.joinable()) listener_.join();
        ShotWindowTest::TearDown();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    Env env_;
    std::unique_ptr<platform::WebHost> host_;
    browser::Browser panel_;
    std::optional<testsupport::BridgeLoan> loan_;
    httplib::Server pages_;
    std::thread listener_;
    int port_ = 0;
};

TEST_F(BrowserTurn, OpensReadsAndClicksWithApprovalForTheCallsThatAct) {
    // One scripted reply per model request: three tool calls, then the text that ends the turn.
    // The click's id 1 is the link listed as `[1]` in the page text.
    env_.server.push(tool_reply("toolu_open", "browser_open", {{"url", url("/")}}));
    env_.server.push(tool_reply("toolu_read", "browser_read", json::object()));
    env_.server.push(tool_reply("toolu_click", "browser_click", {{"id", 1}}));
    env_.server.push(text_reply("Followed the link."));

    auto t = env_.thread();
    t.send("follow the first link", {}, FABLE, "high", 1, 0);  // ask mode
    ASSERT_TRUE(t.worker);

    // The workspace's part: pump the window and the panel, answer approvals, until the turn ends.
    std::vector<std::string> asked;
    std::optional<kit::Result<std::string>> result;
    bool ended = window_->pump_until(
        [&] {
            panel_.pump(*host_);
            // Drains whatever has queued up in each round; messages other than approvals and the
            // finish are dropped.
            while (auto m = t.worker->messages.try_recv()) {
                if (auto* a = m->get<runner::ApprovalRequest>()) {
                    asked.push_back(a->tool);
                    a->reply.send(runner::Decision::Allow);
                } else if (auto* f = m->get<runner::TurnFinished>()) {
                    result = std::move(f->result);
                }
            }
            return result.has_value();
        },
        testkit::ceiling(120));
    ASSERT_TRUE(ended) << "the turn did not finish";
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_EQ(**result, "Followed the link.");
    // `browser_read` is missing because it ran without asking.
    EXPECT_EQ(asked, (std::vector<std::string>{"browser_open", "browser_click"}));
    EXPECT_EQ(panel_.page_url, url("/next"));

    // What the model got back from each call.
    const auto bodies = env_.bodies();
    ASSERT_EQ(bodies.size(), 4u);
    // Request 0 holds only the prompt, so request n carries the result of call n: `result_of(2)`
    // is what `browser_read` returned.
    const auto result_of = [&](std::size_t request) {
        json content = last_message(bodies[request])["content"][0];
        EXPECT_EQ(content["type"], "tool_result");
        EXPECT_FALSE(content.value("is_error", false)) << content;
        return kit::dump(content["content"]);
    };
    EXPECT_NE(result_of(1).find("[1] a Next page"), std::string::npos) << result_of(1);
    EXPECT_NE(result_of(2).find("Title: Start"), std::string::npos) << result_of(2);
    EXPECT_NE(result_of(3).find("clicked Next page"), std::string::npos) << result_of(3);
    EXPECT_NE(result_of(3).find("Arrived at the next page."), std::string::npos) << result_of(3);
    const auto names = tool_names(bodies[0]);
    for (const char* n :
         {"browser_open", "browser_read", "browser_click", "browser_type", "browser_scroll", "browser_back"})
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
}

}  // namespace
