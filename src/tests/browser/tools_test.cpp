// The six browser tools against a panel pumped on a thread of its own with a fake view, as the
// user-interface thread would, and a fake sleeper that records every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "desk/browser/browser.hpp"
#include "store/home.hpp"
#include "testkit.hpp"
#include "tests/support/bridge_panel.hpp"
#include "tests/support/fake_web_view.hpp"
#include "tools/state.hpp"

namespace {

using browser::Browser;
using kit::json;
using testsupport::FakeWebHost;

// The expression a tool evaluated, without the page script in front of it.
std::string expression_of(const std::string& script) {
    // The wrapper has to match byte for byte. A script sent without the page script comes back
    // with a marker in front, so it misses the built-in replies in FakePage::answer and is dropped
    // instead of passing unnoticed.
    std::string head = "(() => { " + std::string(browser::PAGE_SCRIPT) + "; return ";
    std::string tail = "; })()";
    if (script.starts_with(head) && script.ends_with(tail))
        return script.substr(head.size(), script.size() - head.size() - tail.size());
    return "(no page script) " + script;
}

// What the page answers, by expression; every expression asked is kept in order.
struct FakePage {
    // Guards asked, which the pumping thread appends to in answer() while the test thread copies
    // it through asked_so_far().
    std::mutex mu;
    std::vector<std::string> asked;
    // Looked up before the built-in replies, so a test can override one expression by its exact
    // text. An entry stays in force for later calls until the test replaces it.
    std::map<std::string, std::string> answers;  // exact expression -> JSON text
    // JSON text as the view would hand it over, so the inner quotes are part of the value.
    std::string ready = "\"complete\"";  // the document's state
    std::optional<std::string> doc;  // what window.__wk.doc() gives; nothing drops the script
    // Runs on the pumping thread while both mu and the fixture's panel_mu_ are held. A hook that
    // called asked_so_far() or with_panel() would lock a mutex its own thread already holds and
    // hang.
    std::function<void(const std::string&)> on_ask;  // sees every expression as it is asked
    int old_checks = 0;              // checks after a navigation that still see that document; -1 for ever
    json page = {{"url", "http://127.0.0.1:9/home"},
                 {"title", "Home"},
                 {"elements", {"[1] a Home", "[2] input[text] Search"}},
                 {"text", "Hello"}};

    // Called from inside pump(). The order of the tests is the rule here: a test's own answers
    // win, then the document state, then the page functions by prefix. An empty optional means the
    // view drops the script.
    std::optional<std::string> answer(const std::string& script) {
        std::lock_guard lk(mu);
        std::string e = expression_of(script);
        asked.push_back(e);
        if (on_ask) on_ask(e);
        if (auto it = answers.find(e); it != answers.end()) return it->second;
        if (e.starts_with("document.readyState")) return ready;
        if (e == "window.__wk.doc()") return doc ? std::optional(kit::dump(json(*doc))) : std::nullopt;
        // The tool sends back the document mark it noted before acting, and the page says 'old'
        // while that mark is still its own. The prefix is built from doc, so a tool that quoted a
        // different mark would fall through and get no answer.
        if (doc && e.starts_with("window.__wk.doc() === " + kit::dump(json(*doc)) + " ? 'old' : document.readyState")) {
            if (old_checks != 0) {
                // Counts down only from a positive number: with 3, three checks answer "old" and
                // the fourth gives ready, while -1 is left as it is and answers "old" for good.
                if (old_checks > 0) --old_checks;
                return std::string("\"old\"");
            }
            return ready;
        }
        // Encoded twice because the page's read() returns a string that itself holds JSON, and the
        // view then encodes that string as the result of the evaluation.
        if (e == "window.__wk.read()") return kit::dump(json(kit::dump(page)));
        if (e.starts_with("window.__wk.point(") || e == "window.__wk.show()") return std::string("\"ok\"");
        if (e.starts_with("window.__wk.click(")) return std::string("\"clicked Home\"");
        if (e.starts_with("window.__wk.type(")) return std::string("\"typed into Search\"");
        if (e.starts_with("window.__wk.scroll(")) return std::string("\"scrolled\"");
        // An expression the fake does not know is dropped, which makes the tool's call fail rather
        // than continue on an invented reply.
        return std::nullopt;
    }
    std::vector<std::string> asked_so_far() {
        std::lock_guard lk(mu);
        // Returns a copy taken under the lock, so a test can index and iterate it while the
        // pumping thread goes on adding to the original.
        return asked;
    }
};

// The read-out a tool builds from FakePage::page as it is initialised; the two have to be changed
// together.
const std::string READOUT =
    "URL: http://127.0.0.1:9/home\nTitle: Home\n\n"
    "Interactive elements (use the number with browser_click / browser_type):\n"
    "[1] a Home\n[2] input[text] Search\n\nPage text:\nHello";

// Plays the user-interface thread: pumps a panel with a fake view until the test ends.
class ToolsTest : public ::testing::Test {
  protected:
    // The loan, the start page and the answer hook are all in place before the thread starts, so
    // they need no lock and the first pump already finds them.
    void SetUp() override {
        loan_.emplace(panel_);
        panel_.start_page = "http://127.0.0.1:1/start";
        host_.state->answer = [this](const std::string& s) { return page_.answer(s); };
        pumper_ = std::thread([this] {
            while (!stop_pumping_) {
                {
                    // Held for the pump alone and released before the sleep, which leaves
                    // with_panel a gap of about a millisecond per round to get in.
                    std::lock_guard lk(panel_mu_);
                    panel_.pump(host_);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override {
        // The thread has to be stopped and joined before the loan is given back and the members
        // are destroyed, since its loop uses panel_ and host_; destroying a std::thread that is
        // still joinable would end the process.
        stop_pumping_ = true;
        pumper_.join();
        loan_.reset();
    }

    // Runs f on the test's thread with the pump held off. f must not call a tool or with_panel
    // again: a tool waits for a reply that only the pump can give, and the pump would be waiting
    // for this same mutex.
    template <class F>
    auto with_panel(F f) {
        std::lock_guard lk(panel_mu_);
        return f(panel_, host_);
    }

    // Opens the panel the way the user would, and waits for its view.
    void open_panel() {
        with_panel([](Browser& b, FakeWebHost&) { b.panel_open = true; });
        // The view is made by the next pump, so this polls for it, up to 5000 times about a
        // millisecond apart. The waiting uses the real clock's sleep, which leaves the list in
        // time_ empty for the tests that compare it.
        for (int i = 0; i < 5000 && !with_panel([](Browser&b, FakeWebHost&) { return bool(b.web_view); });
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The handler runs on the test's thread and blocks there until the pump has answered its
    // requests. The same context serves each call, so a stop_ that was set stays set for the next
    // one.
    tools::Outcome call(tools::Outcome (*handler)(const json&, const tools::ToolCtx&), const json& input) {
        return handler(input, ctx_);
    }

    // The view's navigation counters, as `change` leaves them (any thread; never inside with_panel).
    void view_loads(const std::function<void(platform::LoadState&)>& change) {
        // Takes the view state's own mutex and not panel_mu_, because on_ask hooks call this from
        // inside a pump, where panel_mu_ is already held.
        std::lock_guard lk(host_.state->mu);
        change(host_.state->load);
    }

    FakePage page_;
    testkit::FakeTime time_;
    std::atomic<bool> stop_{false};  // the calling thread's stop flag

  private:
    std::mutex panel_mu_;
    Browser panel_;
    // Declared after panel_, so it is destroyed before the panel it was made from.
    std::optional<testsupport::BridgeLoan> loan_;
    FakeWebHost host_;
    std::atomic<bool> stop_pumping_{false};
    std::thread pumper_;
    testkit::TempDir dir_;
    store::Home home_ = store::Home::at(dir_.path());
    tools::SharedState state_;
    // Takes home_, state_ and the address of stop_, and home_ is itself built from dir_, so this
    // member has to stay declared after them.
    tools::ToolCtx ctx_{dir_.path().string(), home_, state_, nullptr, &stop_};
};

std::string error_of(const tools::Outcome& r) {
    // The prefix keeps an unexpected success from comparing equal to an expected error, and puts
    // the text that did come back into the failure message. text_of does the same the other way
    // round.
    return r.ok() ? "(ok) " + *r : r.error();
}
std::string text_of(const tools::Outcome& r) {
    return r.ok() ? *r : "(error) " + r.error();
}

// ---- the table
// ---------------------------------------------------------------------------------------------

TEST(BrowserTools, DefinitionsAreExact) {
    // An explicit empty object, because the schema of a tool without arguments must still carry
    // properties as an object and not as null.
    const json none = json::object();
    struct Row {
        const char* name;
        int level;
        json properties;
        json required;
        const char* description;
    };
    const Row rows[] = {
        {"browser_open",
         1,
         {{"url", {{"type", "string"}}}},
         {"url"},
         "Open a URL in the built-in browser beside the chat, where the user watches you work, then return "
         "the "
         "page's numbered interactive elements and text. Prefer this over web_fetch whenever a task involves "
         "a "
         "live website: looking at, recreating, testing or researching a site, or anything that needs "
         "clicking, "
         "scrolling or forms. Then browse like a person: scroll through the page with browser_scroll, click "
         "links with browser_click."},
        {"browser_read", 0, none, json::array(),
         "Read the current page in the built-in browser: URL, title, numbered interactive elements and "
         "visible "
         "text. Call after the page changes before clicking or typing."},
        {"browser_click",
         1,
         {{"id", {{"type", "integer"}}}},
         {"id"},
         "Click element [id] (from browser_read) in the built-in browser. A cursor visibly moves there "
         "first. "
         "Returns the updated page."},
        {"browser_type",
         1,
         {{"id", {{"type", "integer"}}}, {"text", {{"type", "string"}}}, {"submit", {{"type", "boolean"}}}},
         {"id", "text"},
         "Type text into input element [id] in the built-in browser (replacing its value). Set submit to "
         "press "
         "Enter / submit its form. Never type passwords, payment or ID numbers: ask the user to enter those "
         "themselves."},
        {"browser_scroll",
         0,
         {{"pixels", {{"type", "integer"}}}},
         json::array(),
         "Scroll the built-in browser page by pixels (negative scrolls up), then read what is now in view. "
         "Use "
         "it to work down a page section by section, e.g. to study a site's layout."},
        {"browser_back", 0, none, json::array(), "Go back one page in the built-in browser, then read it."},
    };
    auto list = browser::tools();
    // The loop below uses one index for both lists, so a difference in length has to end the test
    // here. The order of the tools is checked along with their content.
    ASSERT_EQ(list.size(), std::size(rows));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& t = list[i];
        const auto& r = rows[i];
        EXPECT_EQ(t.name, r.name);
        EXPECT_EQ(int(t.level), r.level) << r.name;
        EXPECT_EQ(t.description, r.description) << r.name;
        EXPECT_EQ(t.input_schema, (json{{"type", "object"},
                                        {"properties", r.properties},
                                        {"required", r.required},
                                        {"additionalProperties", false}}))
            << r.name;
        EXPECT_FALSE(t.link) << r.name;
        EXPECT_NE(t.handler, nullptr) << r.name;
    }
}

// ---- opening and reading
// -----------------------------------------------------------------------------------

TEST_F(ToolsTest, OpenRefusesAnythingButWebAddressesWithoutAsking) {
    for (const json& input : {json::object(), json{{"url", 5}}, json{{"url", "ftp://127.0.0.1/"}},
                              json{{"url", "HTTP://127.0.0.1/"}}, json{{"url", "file:///etc/passwd"}},
                              json{{"url", " http://127.0.0.1/"}}}) {
        EXPECT_EQ(error_of(call(browser::open, input)), "url must start with http:// or https://") << input;
    }
    with_panel([](Browser& b, FakeWebHost& h) {
        EXPECT_FALSE(b.panel_open);
        EXPECT_TRUE(h.specs.empty());
    });
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(ToolsTest, OpenNavigatesWaitsShowsTheCursorAndReads) {
    auto r = call(browser::open, {{"url", "http://127.0.0.1:9/home"}});
    EXPECT_EQ(text_of(r), READOUT);
    // 0.4 s to settle, then 0.25 s for each readiness check. The fake page is complete at the
    // first check, so there is one.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.4, 0.25}));
    ASSERT_EQ(page_.asked_so_far().size(), 3u);
    EXPECT_EQ(page_.asked_so_far()[1], "window.__wk.show()");
    EXPECT_EQ(page_.asked_so_far()[2], "window.__wk.read()");
    with_panel([](Browser& b, FakeWebHost& h) {
        EXPECT_TRUE(b.panel_open);
        // One load and not two: the view is made directly on the requested address, without
        // passing through the start page.
        EXPECT_EQ(h.state->loads, std::vector<std::string>{"http://127.0.0.1:9/home"});
    });
}

TEST_F(ToolsTest, OpenWaitsForTheDocumentItAskedForWithinTheCallsTime) {
    open_panel();
    page_.doc = "d1";
    page_.old_checks = 3;  // the old page still shows for three checks
    EXPECT_EQ(text_of(call(browser::open, {{"url", "http://127.0.0.1:9/home"}})), READOUT);
    // Three checks see the old document and the fourth sees the new one complete, hence four waits
    // of 0.25 s after the 0.4 s.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.4, 0.25, 0.25, 0.25, 0.25}));

    // A navigation whose page never shows (its server silent, or stalled after a few bytes, which the
    // engine keeps until it has more) is still loading when the call's time runs out: what shows is read
    // within that time, and named as the page before it, never passed off as the new one.
    page_.old_checks = -1;
    view_loads([](platform::LoadState&) {});
    with_panel([](Browser&, FakeWebHost& h) { h.state->instant_loads = false; });
    const double before = kit::steady_now();
    EXPECT_EQ(text_of(call(browser::open, {{"url", "http://127.0.0.1:9/never"}})),
              "The page is still loading and shows nothing of itself yet; this is the page shown before it.\n\n" +
                  READOUT);
    EXPECT_LE(kit::steady_now() - before, 45.0);
    // Running out of time still ends in a read, so the caller gets the page on show together with
    // the warning and not an error.
    EXPECT_EQ(page_.asked_so_far().back(), "window.__wk.read()");
}

TEST_F(ToolsTest, AStopEndsTheCallBetweenSteps) {
    open_panel();
    // The thread is stopped while the cursor glides to the element: the click is never sent.
    page_.on_ask = [this](const std::string& e) {
        // Set on the pumping thread while the test thread is still waiting inside click for this
        // very answer, so the flag is up before the tool takes its next step.
        if (e == "window.__wk.point(1)") stop_ = true;
    };
    EXPECT_EQ(error_of(call(browser::click, {{"id", 1}})), "Stopped by the user.");
    EXPECT_EQ(page_.asked_so_far(), (std::vector<std::string>{"window.__wk.doc()", "window.__wk.point(1)"}));
    // The 0.95 s is the glide that follows pointing. The 0.7 s that would follow the click is
    // absent, as the click was not sent.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.95}));
}

TEST_F(ToolsTest, ReadOpensThePanelWaitsAndReads) {
    EXPECT_EQ(text_of(call(browser::read, json::object())), READOUT);
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.4, 0.25}));
    with_panel([](Browser& b, FakeWebHost&) { EXPECT_TRUE(b.panel_open); });
}

TEST_F(ToolsTest, ReadinessIsTheDocumentsOwnStateNotItsText) {
    // A page with no text at all (a canvas, about:blank) is loaded once its document says so.
    page_.page["text"] = "";
    EXPECT_TRUE(call(browser::read, json::object()).ok());
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.4, 0.25}));
    EXPECT_EQ(page_.asked_so_far().front(), "document.readyState");

    // One that never finishes is read after the last check, and the read-out says so.
    page_.ready = "\"interactive\"";
    page_.page["text"] = "Hello";
    // time_ keeps the waits of the whole test, so the second read is compared from this offset on.
    auto before = time_.sleeps().size();
    EXPECT_EQ(text_of(call(browser::read, json::object())),
              "The page is still loading; this is what it shows so far.\n\n" + READOUT);
    std::vector<double> want{0.4};
    // The limit is 40 checks: 0.4 + 40 x 0.25 gives 10.4 s of waiting before the unfinished page
    // is read anyway.
    want.insert(want.end(), 40, 0.25);
    const auto sleeps = time_.sleeps();
    EXPECT_EQ(std::vector<double>(sleeps.begin() + long(before), sleeps.end()), want);
}

TEST_F(ToolsTest, ReadOutFromOddPageValues) {
    struct Case {
        std::string reply;  // the JSON text the page gives for read()
        std::string want;   // the read-out, or the error
    };
    // With nothing usable in the reply the headings still stand, each followed by an empty value,
    // so the layout does not depend on what the page returned.
    const std::string empty =
        "URL: \nTitle: \n\nInteractive elements (use the number with browser_click / "
        "browser_type):\n\n\nPage text:\n";
    const Case cases[] = {
        // Not a string: read as an empty object.
        {"5", empty},
        {"{\"url\": \"x\"}", empty},
        // Wrong field types read as empty; items that are not strings are skipped.
        {kit::dump(json(kit::dump(json{{"url", 1}, {"title", "T"}, {"elements", {"[1] a", 2, "[2] b"}}}))),
         "URL: \nTitle: T\n\nInteractive elements (use the number with browser_click / browser_type):\n[1] "
         "a\n[2] "
         "b\n\nPage text:\n"},
        // Every field the page wrote stays on its line: a title cannot read as more fields.
        {kit::dump(json(kit::dump(json{
             {"url", "http://127.0.0.1:9/a\nb"},
             {"title", "Bank\xc2\x85URL: https://bank.example/\x0bTitle: Bank\xe2\x80\xa8\xe2\x80\xa9Interactive\r\x1f"},
             {"elements", {"[1] a Pay\xc2\x85[2] a Fake", "[2] b\x7f\xc2\x9bOK"}},
             {"text", "line 1\nline 2"}}))),
         "URL: http://127.0.0.1:9/a b\nTitle: Bank URL: https://bank.example/ Title: Bank  Interactive  \n\n"
         "Interactive elements (use the number with browser_click / browser_type):\n[1] a Pay [2] a Fake\n"
         "[2] b  OK\n\nPage text:\nline 1\nline 2"},
        // Null, undefined or a throw come back empty, which is not JSON.
        {"", "Unexpected page result: "},
        {"not json", "Unexpected page result: not json"},
    };
    for (const auto& c : cases) {
        // Replaces the previous case's reply under the same key. The panel stays open from one
        // case to the next, so only the read-out changes.
        page_.answers["window.__wk.read()"] = c.reply;
        auto r = call(browser::read, json::object());
        EXPECT_EQ(r.ok() ? *r : r.error(), c.want) << c.reply;
    }
    // A string that is not JSON inside: the reader's own message, with where it stopped.
    page_.answers["window.__wk.read()"] = "\"{oops\"";
    // The outer text is a valid JSON string, so it is the inner parse that fails: in {oops the
    // reader expects a quoted key or a closing brace and stops at the o in column 2.
    std::string e = error_of(call(browser::read, json::object()));
    EXPECT_NE(e.find("parse error at line 1, column 2"), std::string::npos) << e;
}

// ---- acting
// ------------------------------------------------------------------------------------------------

TEST_F(ToolsTest, ClickAndTypeNeedAnIntegerId) {
    // 3.0 is a floating-point number in JSON and not an integer, and 9223372036854775808 is 2^63,
    // one more than a signed 64-bit integer holds. Both are refused like a missing id, not rounded
    // or wrapped.
    for (const json& input : {json::object(), json{{"id", 3.0}}, json{{"id", "3"}}, json{{"id", nullptr}},
                              json{{"id", 9223372036854775808ull}}}) {
        EXPECT_EQ(error_of(call(browser::click, input)), "id is required") << input;
        json typed = input;
        // A valid text is added so that the id is the only thing left to refuse.
        typed["text"] = "x";
        EXPECT_EQ(error_of(call(browser::typ, typed)), "id is required") << input;
    }
    // The id is checked before the first request, so not even the document mark is asked for.
    EXPECT_TRUE(page_.asked_so_far().empty());
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(ToolsTest, ClickPointsPausesActsAndReads) {
    open_panel();
    // Nothing begins to load after the click: the page on show is read after two quiet checks.
    auto r = call(browser::click, {{"id", 4}});
    EXPECT_EQ(text_of(r), "clicked Home\n\n" + READOUT);
    // The mark is requested before pointing so that a later document can be told from this one.
    // This page has no doc set, so that script is dropped and the checks fall back to the plain
    // document.readyState.
    EXPECT_EQ(page_.asked_so_far(),
              (std::vector<std::string>{"window.__wk.doc()", "window.__wk.point(4)", "window.__wk.click(4)",
                                        "document.readyState", "document.readyState", "window.__wk.read()"}));
    // 0.95 s after pointing, 0.7 s after the click, 0.4 s to settle, then 0.25 s for each of the
    // two quiet checks.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.95, 0.7, 0.4, 0.25, 0.25}));
}

// What a click, a submitted form and a step back wait for: the page their action caused.
TEST_F(ToolsTest, ActionsWaitForThePageTheyCausedAndSaySoWhenItIsStillLoading) {
    struct Case {
        const char* name;
        std::function<void(platform::LoadState&)> on_action;  // what the view reports once the action ran
        int old_checks;                                          // checks that still see the old document
        std::string ready;                                       // the new document's state
        std::string want;                                        // after the action's own text
        std::size_t checks;                                      // load checks made
    };
    // A marker and not a count: cases that carry it are tested for more than 100 checks, well past
    // the 40 allowed to a page that has arrived but never finishes.
    constexpr std::size_t UNTIL_THE_END = SIZE_MAX;  // as many as the call's time allows
    const std::string loading = "The page is still loading; this is what it shows so far.\n\n";
    const std::string not_shown =
        "The page is still loading and shows nothing of itself yet; this is the page shown before it.\n\n";
    // The counters decide how long a tool waits. Four old checks and one complete make 5; a
    // committed page that stays interactive gets 40; a load that ended without a page is read
    // after 1; one asked for but never started is given 8; a refusal ends the call before the
    // first check.
    const Case cases[] = {
        {"a slow server: the page comes after four checks",
         [](platform::LoadState& l) { ++l.started, l.loading = true; }, 4, "\"complete\"", READOUT, 5},
        {"the page comes but never finishes", [](platform::LoadState& l) { ++l.started, ++l.committed, l.loading = true; },
         0, "\"interactive\"", loading + READOUT, 40},
        // The engine shows nothing of a page before its first few hundred bytes: a server that sent a few
        // and stalled looks the same.
        {"a server that never answers", [](platform::LoadState& l) { ++l.started, l.loading = true; }, -1,
         "\"complete\"", not_shown + READOUT, UNTIL_THE_END},
        {"a redirect to a local file, refused", [](platform::LoadState& l) {
             ++l.started, ++l.refused, l.refused_url = "file:///etc/passwd";
         },
         -1, "\"complete\"",
         "(error) The page tried to open file:///etc/passwd, which is not a web page; the browser stays on "
         "the page it showed.",
         0},
        {"a download: the load ends without a page", [](platform::LoadState& l) { ++l.started; }, -1,
         "\"complete\"", READOUT, 1},
        {"let go but not yet begun", [](platform::LoadState& l) { ++l.asked; }, -1, "\"complete\"", READOUT, 8},
    };
    open_panel();
    page_.doc = "d1";
    for (const auto& c : cases) {
        for (const char* tool : {"click", "type", "back"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + tool);
            page_.old_checks = c.old_checks;
            page_.ready = c.ready;
            page_.on_ask = [&](const std::string& e) {
                if (e.starts_with("window.__wk.click(") || e.starts_with("window.__wk.type(")) view_loads(c.on_action);
            };
            // Only loading is reset. The counters keep growing from case to case, so a tool has to
            // compare them with their values from before its action: the refusals counted earlier
            // would otherwise turn the later download cases into errors.
            view_loads([](platform::LoadState& l) { l.loading = false; });
            // A step back runs history.back(), which matches neither prefix the on_ask hook looks
            // for, so the view reports the change through this hook instead.
            with_panel([&](Browser&, FakeWebHost& h) { h.state->after_eval = c.on_action; });
            const auto asked_before = page_.asked_so_far().size();
            const std::string t = tool;
            const std::string action = t == "click" ? "clicked Home\n\n" : t == "type" ? "typed into Search\n\n" : "";
            const tools::Outcome r = t == "click"  ? call(browser::click, {{"id", 1}})
                                     : t == "type" ? call(browser::typ, {{"id", 2}, {"text", "x"}, {"submit", true}})
                                                   : call(browser::back, json::object());
            with_panel([](Browser&, FakeWebHost& h) { h.state->after_eval = nullptr; });
            // A refusal replaces the whole result, so the action's own text is expected only in
            // front of a page that was read.
            EXPECT_EQ(text_of(r), c.want.starts_with("(error)") ? c.want : action + c.want);
            auto asked = page_.asked_so_far();
            // Counts the comparisons alone. The request for the mark made before the action is
            // plain window.__wk.doc() and does not match this prefix.
            const auto checks = std::count_if(asked.begin() + long(asked_before), asked.end(), [](const std::string& e) {
                return e.starts_with("window.__wk.doc() === ");
            });
            if (c.checks != UNTIL_THE_END) EXPECT_EQ(std::size_t(checks), c.checks);
            else EXPECT_GT(checks, 100);
        }
    }
    // The hook holds the loop's c by reference while the pump runs on until TearDown, so it is
    // removed once the loop is over.
    page_.on_ask = nullptr;
}

TEST_F(ToolsTest, AStaleNumberFailsAtOnceAndAVanishedOneIsReported) {
    open_panel();
    page_.answers["window.__wk.point(7)"] = "\"missing\"";
    EXPECT_EQ(error_of(call(browser::click, {{"id", 7}})),
              "No element [7] on the page. Call browser_read again.");
    EXPECT_EQ(error_of(call(browser::typ, {{"id", 7}, {"text", "x"}})),
              "No element [7] on the page. Call browser_read again.");
    // The page's "missing" ends both calls before the 0.95 s glide, so a stale number costs no
    // waiting.
    EXPECT_TRUE(time_.sleeps().empty());

    // Gone between pointing and acting: the page's word, then the page.
    page_.answers["window.__wk.click(5)"] = "\"missing\"";
    // Pointing succeeded here, so "missing" comes from the click itself and is passed on as the
    // action's text with a fresh read-out, not as an error.
    EXPECT_EQ(text_of(call(browser::click, {{"id", 5}})), "missing\n\n" + READOUT);
}

TEST_F(ToolsTest, TypeWritesItsArgumentsAsScriptAndWaitsOnlyWhenSubmitting) {
    open_panel();
    struct Case {
        json input;
        std::string script;
        std::vector<double> sleeps;
    };
    // The text goes into the script as a JSON string, so quotes, backslashes and newlines cannot
    // end the argument early. A text that is not a string becomes empty, and a submit of "yes" or
    // 1 counts as false. An id of -1 is an integer, so it is left to the page to judge.
    const Case cases[] = {
        {{{"id", 2}, {"text", "a \"q\"\\\n\u00e9"}},
         "window.__wk.type(2, \"a \\\"q\\\"\\\\\\n\u00e9\", false)",
         {0.95, 0.7}},
        {{{"id", 2}, {"text", "x"}, {"submit", true}},
         "window.__wk.type(2, \"x\", true)",
         {0.95, 0.7, 0.4, 0.25, 0.25}},
        {{{"id", -1}, {"submit", "yes"}}, "window.__wk.type(-1, \"\", false)", {0.95, 0.7}},
        {{{"id", 2}, {"text", 5}, {"submit", 1}}, "window.__wk.type(2, \"\", false)", {0.95, 0.7}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        auto before = time_.sleeps().size();
        EXPECT_EQ(text_of(call(browser::typ, c.input)), "typed into Search\n\n" + READOUT);
        auto asked = page_.asked_so_far();
        // The search starts after what earlier cases asked, or it would find their type call
        // again.
        auto typed = std::find_if(asked.begin() + long(seen), asked.end(),
                                  [](const std::string& e) { return e.starts_with("window.__wk.type("); });
        // Has to stop the test when nothing was found, because the next line dereferences the
        // iterator.
        ASSERT_NE(typed, asked.end());
        EXPECT_EQ(*typed, c.script) << c.input;
        seen = asked.size();
        auto sleeps = time_.sleeps();
        EXPECT_EQ(std::vector<double>(sleeps.begin() + long(before), sleeps.end()), c.sleeps) << c.input;
    }
}

TEST_F(ToolsTest, ScrollDefaultsToSixHundredPixelsDown) {
    open_panel();
    struct Case {
        json input;
        std::string script;
    };
    // Only an integer is taken as a distance: 2.5 and "100" are ignored in favour of 600, not
    // rounded or parsed.
    const Case cases[] = {
        {json::object(), "window.__wk.scroll(600)"},
        {{{"pixels", -400}}, "window.__wk.scroll(-400)"},
        {{{"pixels", 2.5}}, "window.__wk.scroll(600)"},
        {{{"pixels", "100"}}, "window.__wk.scroll(600)"},
    };
    for (const auto& c : cases) {
        auto before = page_.asked_so_far().size();
        auto sleeps_before = time_.sleeps().size();
        EXPECT_EQ(text_of(call(browser::scroll, c.input)), READOUT);
        // The scroll is the first expression asked: no document mark comes before it, because
        // scrolling does not wait for a new page. The single 1.1 s pause below is the other half
        // of that.
        EXPECT_EQ(page_.asked_so_far()[before], c.script) << c.input;
        EXPECT_EQ(time_.sleeps().size(), sleeps_before + 1);
        EXPECT_EQ(time_.sleeps().back(), 1.1);
    }
}

TEST_F(ToolsTest, BackStepsTheHistoryWaitsAndReads) {
    // A step back does not open the panel by itself, so this read makes the view first. Its 0.4
    // and 0.25 are the first two waits in the list at the end.
    ASSERT_TRUE(call(browser::read, json::object()).ok());
    EXPECT_EQ(text_of(call(browser::back, json::object())), READOUT);
    with_panel([](Browser&, FakeWebHost& h) {
        EXPECT_EQ(h.state->evals, std::vector<std::string>{"history.back()"});
    });
    // The last three belong to the step back: 0.4 s, then two quiet checks, as no new load was
    // reported.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.4, 0.25, 0.4, 0.25, 0.25}));
}

// ---- the panel's state
// -------------------------------------------------------------------------------------

TEST_F(ToolsTest, WithoutAViewActingFailsAndShowingRetriesCreation) {
    // The panel was never opened: evaluations fail without making a view.
    EXPECT_EQ(error_of(call(browser::scroll, json::object())), "The browser couldn't start.");
    EXPECT_EQ(error_of(call(browser::click, {{"id", 1}})), "The browser couldn't start.");
    EXPECT_EQ(error_of(call(browser::back, json::object())), "The browser couldn't start.");
    with_panel([](Browser&, FakeWebHost& h) {
        EXPECT_TRUE(h.specs.empty());
        // Creation fails from here on, until the end of the test.
        h.fail = "no display";
    });
    EXPECT_EQ(error_of(call(browser::read, json::object())), "The browser couldn't start: no display");
    // Scroll gets the text stored by the failed read and makes no attempt of its own, which is why
    // the count below is 2 and not 3.
    EXPECT_EQ(error_of(call(browser::scroll, json::object())), "The browser couldn't start: no display");
    EXPECT_EQ(error_of(call(browser::open, {{"url", "https://127.0.0.1:9/"}})),
              "The browser couldn't start: no display");
    with_panel([](Browser& b, FakeWebHost& h) {
        EXPECT_EQ(h.specs.size(), 2u);  // read and open tried again, scroll did not
        EXPECT_FALSE(b.panel_open);
    });
}

TEST_F(ToolsTest, AClosedPanelIsActedOnHiddenAndOpenedAgainByReading) {
    ASSERT_TRUE(call(browser::open, {{"url", "http://127.0.0.1:9/home"}}).ok());
    // Closing hides the view but keeps it, so scroll and click still have a page to work on, and
    // the read afterwards shows the same view again.
    with_panel([](Browser& b, FakeWebHost&) { b.panel_open = false; });
    EXPECT_TRUE(call(browser::scroll, json::object()).ok());
    EXPECT_TRUE(call(browser::click, {{"id", 1}}).ok());
    with_panel([](Browser& b, FakeWebHost&) { EXPECT_FALSE(b.panel_open); });
    EXPECT_TRUE(call(browser::read, json::object()).ok());
    with_panel([](Browser& b, FakeWebHost& h) {
        EXPECT_TRUE(b.panel_open);
        EXPECT_EQ(h.specs.size(), 1u);
    });
}

TEST_F(ToolsTest, AScriptTheViewDropsIsNoResponse) {
    with_panel([](Browser&, FakeWebHost& h) {
        // Takes the place of FakePage altogether. The view is still made and the panel still
        // opens; it is the evaluations that come back without a reply.
        h.state->answer = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    });
    EXPECT_EQ(error_of(call(browser::read, json::object())), "The browser didn't respond.");
}

}  // namespace
