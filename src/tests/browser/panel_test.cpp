// The browser panel without WebKit: address-field text to addresses, and the per-frame pump against a
// fake view.
#include <gtest/gtest.h>

#include "desk/browser/browser.hpp"
#include "tests/support/fake_web_view.hpp"

namespace {

using browser::Browser;
using browser::Reply;
using browser::Req;
using testsupport::FakeWebHost;

// ---- addresses -------------------------------------------------------------------------------------------

TEST(BrowserNavigate, TextBecomesAnAddressOrASearch) {
    const std::string google(browser::ENGINES[0].prefix);
    struct Case {
        const char* text;
        std::string url;
    };
    const Case cases[] = {
        {"café au lait", google + "caf%C3%A9+au+lait"},
        {"localhost:3000", google + "localhost%3A3000"},
        {"a.b c", google + "a.b+c"},
        {"", google},
        {"   ", google},
        {"example.com/x", "https://example.com/x"},
        {"  example.com  ", "https://example.com"},
        {"http://x", "http://x"},
        {"HTTPS://Example.com/A", "HTTPS://Example.com/A"},
        {"what? & why=1", google + "what%3F+%26+why%3D1"},
        {"-_.~AZaz09", "https://-_.~AZaz09"},
        // Only web pages load from typed or clicked text; another scheme is searched for.
        {"file:///etc/passwd", google + "file%3A%2F%2F%2Fetc%2Fpasswd"},
        {"javascript://x.y", google + "javascript%3A%2F%2Fx.y"},
    };
    for (const auto& c : cases) {
        Browser b;
        b.navigate(c.text);
        EXPECT_EQ(b.address_text, c.url) << c.text;
    }
}

TEST(BrowserNavigate, UsesTheChosenEngineAndLoadsOnlyWhenTheViewExists) {
    Browser b;
    b.engine_prefix = browser::ENGINES[1].prefix;
    b.navigate("a b");
    EXPECT_EQ(b.address_text, std::string(browser::ENGINES[1].prefix) + "a+b");

    // Without a view the address waits and becomes the start address of the first view.
    FakeWebHost host;
    b.panel_open = true;
    b.pump(host);
    ASSERT_EQ(host.specs.size(), 1u);
    EXPECT_EQ(host.specs[0].url, b.address_text);
    EXPECT_EQ(host.specs[0].init_script, browser::PAGE_SCRIPT);
    EXPECT_EQ(host.state->loads, std::vector<std::string>{b.address_text});  // the view's own start

    b.navigate("example.org");
    EXPECT_EQ(host.state->loads.back(), "https://example.org");
    EXPECT_EQ(host.state->loads.size(), 2u);
}

TEST(BrowserEnc, EveryByteHasOneSpelling) {
    EXPECT_EQ(browser::enc('a'), "a");
    EXPECT_EQ(browser::enc('~'), "~");
    EXPECT_EQ(browser::enc(' '), "+");
    EXPECT_EQ(browser::enc('+'), "%2B");
    EXPECT_EQ(browser::enc('%'), "%25");
    EXPECT_EQ(browser::enc(0x00), "%00");
    EXPECT_EQ(browser::enc(0xFF), "%FF");
    EXPECT_EQ(browser::enc('\n'), "%0A");
}

// ---- the pump
// ----------------------------------------------------------------------------------------------

// A panel with its own request channel, so each test is independent of the process's bridge.
struct Panel {
    Browser b;
    runner::Sender<browser::Request> tx;
    FakeWebHost host;

    Panel() {
        auto [t, r] = runner::channel<browser::Request>();
        tx = std::move(t);
        b.request_rx = std::move(r);
        b.start_page = "http://127.0.0.1:1/start";
    }
    // Posts a request; its reply arrives on the returned receiver.
    runner::Receiver<Reply> post(Req req) {
        auto [rtx, rrx] = runner::channel<Reply>();
        tx.send({std::move(req), std::move(rtx)});
        return std::move(rrx);
    }
    // The reply after one pump.
    std::optional<Reply> run(Req req) {
        auto rx = post(std::move(req));
        b.pump(host);
        return rx.try_recv();
    }
};

std::string error_of(const std::optional<Reply>& r) {
    return r && !r->ok() ? r->error() : "(no error)";
}

TEST(BrowserPump, WithoutAViewRequestsThatDoNotOpenThePanelFail) {
    for (Req req : {Req{Req::Eval{"1"}}, Req{Req::Back{}}}) {
        Panel p;
        auto r = p.run(std::move(req));
        EXPECT_EQ(error_of(r), "The browser couldn't start.");
        EXPECT_TRUE(p.host.specs.empty());  // a closed panel makes no view
        EXPECT_FALSE(p.b.panel_open);
    }
}

// The engine is readied once the workspace's first frames are behind it (its libraries' loading makes
// the main loop wait for the loader), before the panel is wanted, and no view is made before then.
TEST(BrowserPump, TheEngineIsReadiedAfterTheFirstFramesAndAClosedPanelMakesNoView) {
    Panel p;
    const double start = 100;
    for (int i = 0; i + 1 < browser::ENGINE_AFTER_FRAMES; ++i) {
        p.b.pump(p.host);
        const auto later = p.b.ready_engine(p.host, start + browser::ENGINE_AFTER * 2 * i);
        ASSERT_TRUE(later.has_value()) << "frame " << i;  // too few frames, however long
    }
    EXPECT_EQ(p.host.prepared, 0);
    Panel q;  // frames enough, time not
    for (int i = 0; i < 3 * browser::ENGINE_AFTER_FRAMES; ++i) {
        const auto later = q.b.ready_engine(q.host, start + i * 0.01);
        ASSERT_TRUE(later.has_value());
        EXPECT_NEAR(*later, browser::ENGINE_AFTER - i * 0.01, 1e-9);  // the frame to ask for
    }
    EXPECT_EQ(q.host.prepared, 0);
    EXPECT_FALSE(q.b.ready_engine(q.host, start + browser::ENGINE_AFTER).has_value());
    EXPECT_FALSE(q.b.ready_engine(q.host, start + browser::ENGINE_AFTER + 1).has_value());
    EXPECT_EQ(q.host.prepared, 1);  // once
    EXPECT_TRUE(q.host.specs.empty());
    q.b.panel_open = true;
    q.b.pump(q.host);
    EXPECT_EQ(q.host.specs.size(), 1u);
}

TEST(BrowserPump, NavigateWhileClosedOpensCreatesAndLoads) {
    Panel p;
    auto r = p.run(Req{Req::Navigate{"http://127.0.0.1:9/page"}});
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(**r, "");
    EXPECT_TRUE(p.b.panel_open);
    ASSERT_EQ(p.host.specs.size(), 1u);
    // Made on the page asked for, not on the start page and then sent on: one load, so the call that
    // waits for its page cannot take the start page's for it.
    EXPECT_EQ(p.host.specs[0].url, "http://127.0.0.1:9/page");
    EXPECT_EQ(p.host.specs[0].bounds, ui::Rect::from_xywh(0, 0, 1, 1));
    EXPECT_EQ(p.host.state->loads, std::vector<std::string>{"http://127.0.0.1:9/page"});
    EXPECT_EQ(p.b.address_text, "http://127.0.0.1:9/page");  // shown at once
    // With the view there, a navigation loads in it.
    auto next = p.run(Req{Req::Navigate{"http://127.0.0.1:9/next"}});
    ASSERT_TRUE(next && next->ok());
    EXPECT_EQ(p.host.specs.size(), 1u);
    EXPECT_EQ(p.host.state->loads,
              (std::vector<std::string>{"http://127.0.0.1:9/page", "http://127.0.0.1:9/next"}));
    // No rectangle yet (still sliding open): the view stays hidden.
    EXPECT_FALSE(p.host.state->visible);
}

TEST(BrowserPump, AFailedCreationIsStoredAndRetriedOnlyByShowAndNavigate) {
    Panel p;
    p.host.fail = "no display";
    EXPECT_EQ(error_of(p.run(Req{Req::Show{}})), "The browser couldn't start: no display");
    EXPECT_FALSE(p.b.panel_open);
    EXPECT_EQ(p.b.start_error, "The browser couldn't start: no display");
    EXPECT_EQ(p.host.specs.size(), 1u);

    // Eval and Back get the stored text without a new attempt.
    EXPECT_EQ(error_of(p.run(Req{Req::Eval{"1"}})), "The browser couldn't start: no display");
    EXPECT_EQ(error_of(p.run(Req{Req::Back{}})), "The browser couldn't start: no display");
    EXPECT_EQ(p.host.specs.size(), 1u);

    p.host.fail = "still broken";
    EXPECT_EQ(error_of(p.run(Req{Req::Navigate{"http://127.0.0.1:9/"}})),
              "The browser couldn't start: still broken");
    EXPECT_EQ(p.host.specs.size(), 2u);

    p.host.fail.reset();
    auto r = p.run(Req{Req::Show{}});
    ASSERT_TRUE(r && r->ok()) << error_of(r);
    EXPECT_EQ(p.host.specs.size(), 3u);
    EXPECT_TRUE(p.b.panel_open);
    // A navigation that found no view left no address behind: the view starts on the start page.
    EXPECT_EQ(p.host.specs[2].url, "http://127.0.0.1:1/start");
}

TEST(BrowserPump, EvalRepliesWithTheViewsJsonAndDroppedScriptsCloseTheReply) {
    Panel p;
    p.host.state->answer = [](const std::string& script) -> std::optional<std::string> {
        if (script == "'a'") return std::string("\"a\"");
        if (script == "({x: 1})") return std::string("{\"x\":1}");
        if (script == "undefined") return std::string();
        return std::nullopt;  // dropped, as before a first page
    };
    ASSERT_TRUE(p.run(Req{Req::Show{}}));
    EXPECT_EQ(**p.run(Req{Req::Eval{"'a'"}}), "\"a\"");
    EXPECT_EQ(**p.run(Req{Req::Eval{"({x: 1})"}}), "{\"x\":1}");
    EXPECT_EQ(**p.run(Req{Req::Eval{"undefined"}}), "");
    auto rx = p.post(Req{Req::Eval{"early"}});
    p.b.pump(p.host);
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(rx.closed());
}

TEST(BrowserPump, BackRunsHistoryBackAndLoadErrorsAreTheReply) {
    Panel p;
    ASSERT_TRUE(p.run(Req{Req::Show{}}));
    auto r = p.run(Req{Req::Back{}});
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(p.host.state->evals, std::vector<std::string>{"history.back()"});
    p.host.state->load_error = "refused";
    EXPECT_EQ(error_of(p.run(Req{Req::Navigate{"http://127.0.0.1:9/"}})), "refused");
}

TEST(BrowserPump, LoadsRepliesWithTheViewsCountersAndNeedsAView) {
    Panel p;
    EXPECT_EQ(error_of(p.run(Req{Req::Loads{}})), "The browser couldn't start.");
    ASSERT_TRUE(p.run(Req{Req::Show{}}));
    p.host.state->load = {3, 2, 1, true, 1, "file:///etc/passwd"};
    auto r = p.run(Req{Req::Loads{}});
    ASSERT_TRUE(r && r->ok());
    auto back = browser::loads_from(kit::parse(**r).value());
    EXPECT_EQ(back.asked, 3u);
    EXPECT_EQ(back.started, 2u);
    EXPECT_EQ(back.committed, 1u);
    EXPECT_TRUE(back.loading);
    EXPECT_EQ(back.refused, 1u);
    EXPECT_EQ(back.refused_url, "file:///etc/passwd");
}

TEST(BrowserPump, RequestsRunInArrivalOrderInOneFrame) {
    Panel p;
    auto a = p.post(Req{Req::Navigate{"http://127.0.0.1:9/a"}});
    auto b = p.post(Req{Req::Navigate{"http://127.0.0.1:9/b"}});
    p.b.pump(p.host);
    EXPECT_TRUE(a.try_recv());
    EXPECT_TRUE(b.try_recv());
    EXPECT_EQ(p.host.specs.size(), 1u);
    EXPECT_EQ(p.host.state->loads,
              (std::vector<std::string>{"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}));
}

TEST(BrowserPump, AddressTextFollowsThePageButKeepsTypingWhileThePageStays) {
    Panel p;
    p.b.panel_open = true;
    p.b.pump(p.host);
    p.host.state->url = "http://127.0.0.1:9/one";
    p.b.pump(p.host);
    EXPECT_EQ(p.b.page_url, "http://127.0.0.1:9/one");
    EXPECT_EQ(p.b.address_text, "http://127.0.0.1:9/one");

    p.b.address_text = "half-typed";
    p.b.pump(p.host);
    EXPECT_EQ(p.b.address_text, "half-typed");

    p.host.state->url = "http://127.0.0.1:9/two";  // a link, redirect or history step
    p.b.pump(p.host);
    EXPECT_EQ(p.b.address_text, "http://127.0.0.1:9/two");

    // A view that cannot say its address leaves both alone.
    p.b.address_text = "typing";
    p.host.state->url.reset();
    p.b.pump(p.host);
    EXPECT_EQ(p.b.address_text, "typing");
    EXPECT_EQ(p.b.page_url, "http://127.0.0.1:9/two");
}

TEST(BrowserPump, VisibilityBoundsAndRefocusFollowTheFields) {
    Panel p;
    p.b.panel_open = true;
    p.b.pump(p.host);
    EXPECT_FALSE(p.host.state->visible);  // open but no rectangle yet

    p.b.frame_rect = ui::Rect({500, 48}, {900, 600});
    p.b.refocus = true;
    p.b.pump(p.host);
    EXPECT_TRUE(p.host.state->visible);
    EXPECT_EQ(p.host.state->bounds, ui::Rect::from_xywh(500, 48, 400, 552));
    EXPECT_EQ(p.host.state->focus_calls, 1);
    EXPECT_FALSE(p.b.refocus);

    p.b.frame_rect = ui::Rect({500, 48}, {500.5f, 40});  // degenerate: at least one point each way
    p.b.pump(p.host);
    EXPECT_EQ(p.host.state->bounds, ui::Rect::from_xywh(500, 48, 1, 1));
    EXPECT_EQ(p.host.state->focus_calls, 1);

    // Closing hides the view but keeps it, with its page and history.
    p.b.panel_open = false;
    p.b.pump(p.host);
    EXPECT_FALSE(p.host.state->visible);
    EXPECT_TRUE(p.b.web_view);
    p.b.panel_open = true;
    p.b.pump(p.host);
    EXPECT_TRUE(p.host.state->visible);
    EXPECT_EQ(p.host.specs.size(), 1u);
}

TEST(BrowserPump, ToolbarButtonsActOnlyOnAView) {
    Panel p;
    p.b.back();
    p.b.forward();
    p.b.reload();
    EXPECT_TRUE(p.host.specs.empty());
    p.b.panel_open = true;
    p.b.pump(p.host);
    p.b.back();
    p.b.forward();
    p.b.reload();
    EXPECT_EQ(p.host.state->evals, (std::vector<std::string>{"history.back()", "history.forward()"}));
    EXPECT_EQ(p.host.state->reloads, 1);
}

TEST(BrowserBridge, KeepsItsFirstSenderAndReportsAMissingReceiver) {
    browser::Bridge bridge;
    EXPECT_EQ(error_of(browser::ask_via(bridge, Req{Req::Show{}}, 5)), "The browser isn't available.");

    auto [tx1, rx1] = runner::channel<browser::Request>();
    auto [tx2, rx2] = runner::channel<browser::Request>();
    EXPECT_TRUE(bridge.set(std::move(tx1)));
    EXPECT_FALSE(bridge.set(std::move(tx2)));
    EXPECT_TRUE(bridge.is_set());

    // A panel that answers one request, and one that drops its reply without answering.
    std::thread answer([&] {
        auto r = rx1.recv();
        r->second.send(std::string("done"));
        auto dropped = rx1.recv();
    });
    EXPECT_EQ(*browser::ask_via(bridge, Req{Req::Show{}}, 30), "done");
    EXPECT_EQ(error_of(browser::ask_via(bridge, Req{Req::Show{}}, 30)), "The browser didn't respond.");
    answer.join();
    EXPECT_FALSE(rx2.try_recv());

    // No answer in time.
    EXPECT_EQ(error_of(browser::ask_via(bridge, Req{Req::Show{}}, 0.05)), "The browser didn't respond.");

    { auto gone = std::move(rx1); }
    EXPECT_EQ(error_of(browser::ask_via(bridge, Req{Req::Show{}}, 5)), "The browser isn't available.");
}

}  // namespace
