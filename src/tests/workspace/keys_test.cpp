// Keys the frame handles itself: shortcuts, tab cycling, Escape's order, dictated text, the rename
// field; and the search overlay over real session files.
#include <algorithm>
#include <chrono>
#include <thread>

#include "desk/settings/texts.hpp"
#include "desk/texts.hpp"
#include "platform/audio_input.hpp"
#include "kit/fs.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"
#include "support.hpp"

using desk::Desk;
using ui::Key;
using ui::Mods;
namespace kind = desk::kind;

namespace {

// A test drives the desk by pushing keys, clicks and events through f, which runs frames on d, and
// then reads d's fields or the text shown. The members are built in order and destroyed in
// reverse, so the home exists before the desk and outlives it. The constructor draws one frame, so
// a desk has been through a frame before a test's first input. SearchTest builds on this fixture
// by adding session files and a wait for the content search.
struct KeysTest : ::testing::Test {
    ws_test::Home home;
    ws_test::Frames f;
    Desk d;
    KeysTest() {
        d.sky = false;
        d.first_frame_done = true;
        f.frame(d);
    }
};

// One desk carries through all the steps, so each starts from the view, drafts and tabs the step
// before left behind.
TEST_F(KeysTest, Shortcuts) {
    f.key(d, Key::K, Mods::Ctrl());
    EXPECT_TRUE(d.search_open);
    // Closed by hand, so that the last check can tell a plain K from the Ctrl+K that opened it.
    d.search_open.reset();

    d.go(kind::SESSION, 0);  // past the list: the frame falls back to the code home
    d.code_text = "code draft";
    d.chat_text = "chat draft";
    // Ctrl+N acts on the side in view: on the code side it empties the code draft and leaves the
    // chat draft alone.
    f.key(d, Key::N, Mods::Ctrl());
    EXPECT_EQ(d.view.kind, kind::CODE_HOME);
    EXPECT_TRUE(d.code_text.empty());
    EXPECT_EQ(d.chat_text, "chat draft");

    f.key(d, Key::Comma, Mods::Ctrl());
    EXPECT_EQ(d.view.kind, kind::SETTINGS);
    EXPECT_EQ(d.view.arg, 0u);

    f.key(d, Key::B, Mods::Ctrl());
    EXPECT_FALSE(d.sidebar_open);
    f.key(d, Key::B, Mods::Ctrl());
    EXPECT_TRUE(d.sidebar_open);

    // The desk begins with one tab, so two more make three. A new tab becomes the active one,
    // hence index 2.
    f.key(d, Key::T, Mods::Ctrl());
    f.key(d, Key::T, Mods::Ctrl());
    ASSERT_EQ(d.tabs.size(), 3u);
    EXPECT_EQ(d.active, 2u);
    f.key(d, Key::Tab, Mods::Ctrl());  // from the last to the first
    EXPECT_EQ(d.active, 0u);
    f.key(d, Key::Tab, Mods::Ctrl());
    EXPECT_EQ(d.active, 1u);
    // Ctrl+W closes one tab of the three; the invariants are checked here because the list has
    // just shrunk under the active index.
    f.key(d, Key::W, Mods::Ctrl());
    EXPECT_EQ(d.tabs.size(), 2u);
    ws_test::expect_invariants(d);

    f.key(d, Key::K);  // without Ctrl: nothing
    EXPECT_FALSE(d.search_open);
}

// All three are open at once and one Escape closes exactly one of them, so the checks after each
// press also assert that the layers below are untouched.
TEST_F(KeysTest, EscapeClosesThePopupThenTheSearchThenTheRename) {
    d.popup.id = desk::popup::EFFORT;
    d.search_open = d.now;
    d.rename = "draft";
    f.key(d, Key::Escape);
    EXPECT_EQ(d.popup.id, desk::popup::NONE);
    EXPECT_TRUE(d.search_open);
    EXPECT_TRUE(d.rename);
    f.key(d, Key::Escape);
    EXPECT_FALSE(d.search_open);
    EXPECT_TRUE(d.rename);
    f.key(d, Key::Escape);
    EXPECT_FALSE(d.rename);
}

TEST_F(KeysTest, DictatedTextJoinsItsComposerWithOneSpaceWhenNeeded) {
    struct Case {
        const char* before;
        const char* want;
    };
    const Case cases[] = {{"", "hello"},
                          {"note", "note hello"},
                          {"note ", "note hello"},
                          {"line\n", "line\nhello"},
                          {"caf\u00E9", "caf\u00E9 hello"},
                          {"gap\u3000", "gap\u3000hello"}};
    for (const auto& c : cases) {
        for (bool code : {false, true}) {
            // Both drafts are set afresh for each round, so text joined in one round cannot carry
            // into the next, and the composer not chosen must stay empty.
            d.chat_text = code ? "" : c.before;
            d.code_text = code ? c.before : "";
            d.dictation.for_code = code;
            // The text is handed over through a shared slot; the next frame picks it up and
            // appends it to the composer that for_code names.
            d.dictation.text->set(std::string("hello"));
            f.frame(d);
            EXPECT_EQ(code ? d.code_text : d.chat_text, c.want) << c.before;
            EXPECT_EQ(code ? d.chat_text : d.code_text, "");
        }
    }
    // A failed dictation reaches the user through the frame: it turns the error into a toast and
    // sets the phase back to Idle.
    d.dictation.phase->set(desk::dictation::Phase::error("No speech heard"));
    f.frame(d);
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, "No speech heard");
    EXPECT_EQ(d.dictation.phase->get().kind, desk::dictation::Phase::Kind::Idle);
}

// The push-to-talk keys the General page names are the ones that start a recording: holding them in a chat
// view calls for a recording (here: the toast that a credential is missing); the other combination does not.
TEST_F(KeysTest, PushToTalkLabelNamesTheKeysThatStartDictation) {
    // Every request fails here, so the test opens no real device and gives the same result on a
    // machine with or without a microphone.
    struct NoMicrophone : platform::AudioInput {
        std::optional<platform::InputDevice> default_device() override { return std::nullopt; }
        kit::Result<platform::InputConfig> default_config(const platform::InputDevice&) override {
            return kit::err(std::string("none"));
        }
        kit::Result<std::unique_ptr<platform::InputStream>> open(const platform::InputDevice&,
                                                                 const platform::InputConfig&, platform::OnInput,
                                                                 platform::OnInputError) override {
            return kit::err(std::string("none"));
        }
    };
    d.dictation.audio = std::make_shared<NoMicrophone>();
    d.go(kind::CHAT_HOME, 0);
    f.frame(d);
    // The label's keys, read back: modifiers joined by "+", then the key.
    auto hold = [&](std::string_view label) {
        Mods m;
        Key key = Key::None;
        // With no further "+", find gives npos, which min clamps to the length. For "Ctrl+Space"
        // the first part ends at 4 and the second at 10; at then becomes 11, past the length, and
        // the loop ends.
        for (size_t at = 0; at <= label.size();) {
            size_t plus = std::min(label.find('+', at), label.size());
            std::string_view part = label.substr(at, plus - at);
            at = plus + 1;
            if (part == "Ctrl") m.ctrl = true;
            else if (part == "Alt") m.alt = true;
            else if (part == "Shift") m.shift = true;
            else if (part == "Space") key = Key::Space;
        }
        // A label whose key is not Space leaves None and fails here, instead of passing on a press
        // that names no key.
        EXPECT_NE(key, Key::None) << label;
        // Cleared first, so a toast seen below can only come from this hold.
        d.current_toast.reset();
        // The modifiers go in before the key, as on a keyboard, so they are already held when the
        // press arrives.
        f.h.push(ui::event::ModsChanged{m});
        f.h.push(ui::event::KeyChanged{key, true, false, m});
        f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
        // Either a toast or an open stream shows that the keys asked for a recording. It is read
        // before the release below.
        bool started = d.current_toast.has_value() || d.dictation.stream;
        // Key and modifiers are let go again, so the next hold starts with nothing pressed.
        f.h.push(ui::event::KeyChanged{key, false, false, m});
        f.h.push(ui::event::ModsChanged{Mods{}});
        f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
        return started;
    };
    EXPECT_TRUE(hold(desk::settings::labels::TALK_SHORTCUT));
    // The other combination is picked by comparing with the label, so the test holds whichever of
    // the two the label names.
    EXPECT_FALSE(hold(desk::settings::labels::TALK_SHORTCUT == "Ctrl+Space" ? "Alt+Space" : "Ctrl+Space"));
}

TEST_F(KeysTest, APastedImageOrDroppedFilesAttachOnlyInTheComposerViews) {
    ui::Image img(2, 1);
    img.set_pixel(0, 0, ui::Color{100, 50, 0, 128});  // premultiplied
    img.set_pixel(1, 0, ui::Color{10, 20, 30, 255});
    f.h.clipboard().set_image(img);
    f.key(d, Key::V, Mods::Ctrl());
    f.key(d, Key::V, Mods::Ctrl());  // whether or not the first has landed yet
    // Attachments are prepared off the frame, so they are waited for before counting. The two
    // names must differ even if the second paste came while the first was pending.
    ws_test::land_attachments(d);
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[0].first, "pasted-1.png");
    EXPECT_EQ(d.attachments[1].first, "pasted-2.png");
    // One attachment is left as the base for the counts below: a failed paste keeps 1, and two
    // dropped files make 3.
    d.attachments.pop_back();

    // A 4 by 4 image needs 64 bytes of RGBA. With only 10 it must be refused with a toast, not
    // read past its end.
    ui::Image short_one(4, 4);
    short_one.rgba.resize(10);
    f.h.clipboard().set_image(short_one);
    f.key(d, Key::V, Mods::Ctrl());
    EXPECT_EQ(d.attachments.size(), 1u);
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, desk::texts::PASTE_FAILED);

    const auto a = home.dir.write("a.txt", "a"), b = home.dir.write("b.txt", "b"), c = home.dir.write("c.txt", "c");
    f.h.push(ui::event::DroppedFiles{{a.string(), b.string()}});
    f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
    ws_test::land_attachments(d);
    EXPECT_EQ(d.attachments.size(), 3u);

    // This view has no composer, so both paste and drop are ignored. The check on attach_batches
    // shows that nothing is still pending, which the count alone could not tell.
    d.go(kind::PROJECTS);
    f.h.clipboard().set_image(img);
    f.key(d, Key::V, Mods::Ctrl());
    f.h.push(ui::event::DroppedFiles{{c.string()}});
    f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
    EXPECT_TRUE(d.attach_batches.empty());
    EXPECT_EQ(d.attachments.size(), 3u);
}

// ---- rename field -----------------------------------------------------------------------------------

TEST_F(KeysTest, RenameStoresTheTrimmedTitleAndWhiteSpaceKeepsTheOldOne) {
    d.chats.push_back(ws_test::thread("Old title", "1-a"));
    d.go(kind::CHAT, 0);
    f.frame(d);
    struct Case {
        const char* draft;
        const char* title;
    };
    // The blank draft comes first, while the old title is still there to be kept. U+3000 is
    // trimmed like an ordinary space, so that draft counts as empty.
    const Case cases[] = {{" \u3000 ", "Old title"}, {"  New title\t", "New title"}};
    for (const auto& c : cases) {
        d.rename = c.draft;
        f.frame(d);
        EXPECT_TRUE(d.rename);  // the open field keeps its draft from frame to frame
        f.key(d, Key::Enter);
        EXPECT_FALSE(d.rename);
        EXPECT_EQ(d.chats[0].title, c.title);
    }
    // The index is written in the background; only after the wait can a second desk, reading from
    // the same home, be expected to find the new title.
    ASSERT_TRUE(d.index_writer.wait(60));
    Desk reread;
    reread.load_index();
    ASSERT_EQ(reread.chats.size(), 1u);
    EXPECT_EQ(reread.chats[0].title, "New title");
}

TEST_F(KeysTest, ATabSwitchDropsTheRenameDraft) {
    d.chats.push_back(ws_test::thread("First", "1-a"));
    d.go(kind::CHAT, 0);
    // The second tab is made before the draft is set, because a tab switch would drop it.
    d.new_tab();
    d.switch_tab(0);
    d.rename = "Half typed";
    f.frame(d);
    EXPECT_TRUE(f.shows("Half typed"));
    // Two tabs, so two presses lead from 0 to 1 and back to 0. Enter then lands on the thread
    // whose rename was begun, and its title must not change.
    f.key(d, Key::Tab, Mods::Ctrl());
    f.key(d, Key::Tab, Mods::Ctrl());
    f.key(d, Key::Enter);
    EXPECT_FALSE(d.rename);
    EXPECT_EQ(d.chats[0].title, "First");
}

// ---- search overlay ---------------------------------------------------------------------------------

struct SearchTest : KeysTest {
    // Writes a session of one user message. The id ties the file to the thread given the same id
    // in a list; a file without such a thread must yield no hit.
    void session(const std::string& id, const std::string& text) {
        (void)kit::fs::write_whole(home.path() / "sessions" / (id + ".jsonl"),
                                   kit::dump(kit::json{{"role", "user"}, {"content", text}}) + "\n");
    }
    // Frames until the content search for the current query has come back (it runs off the frame).
    void until_searched() {
        // The cache keeps the folded query its results belong to, so results of an earlier query
        // do not end the wait. It gives up after 500 rounds of 5 ms, at least 2.5 seconds.
        for (int i = 0; i < 500 && d.search_cache.first != kit::fold::fold(d.search_query); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            f.frame(d);
        }
        // A failed assertion here leaves only this helper; the test itself goes on to its own
        // checks.
        ASSERT_EQ(d.search_cache.first, kit::fold::fold(d.search_query));
        f.frame(d);
    }
    std::vector<std::string> hit_titles() {
        std::vector<std::string> out;
        // Title and tag are joined into one string, so a single comparison checks both what was
        // found and whether a title or the content matched.
        for (const auto& h : desk::search_hits(d, d.search_query))
            out.push_back(h.title + "|" + std::string(h.tag));
        return out;
    }
};

TEST_F(SearchTest, TitlesThenContentMatchesWithDuplicatesMerged) {
    d.chats.push_back(ws_test::thread("Whale songs", "1-a"));
    d.chats.push_back(ws_test::thread("Shopping", "1-b"));
    d.chats.push_back(ws_test::thread("Unsent whale notes"));
    d.sessions.push_back(ws_test::thread("Build the site", "1-c", runner::Kind::code));
    session("1-a", "tell me about whale songs");  // also a title hit: listed once
    session("1-b", "buy a whale-shaped kite");
    session("1-c", "whale of a bug");
    session("9-z", "a whale in a session nobody lists");
    d.search_open = d.now;
    d.search_query = "Wh";  // two bytes: titles only
    f.frame(d);
    using V = std::vector<std::string>;
    EXPECT_EQ(hit_titles(), (V{"Whale songs|Chat", "Unsent whale notes|Chat"}));
    EXPECT_TRUE(d.search_cache.first.empty());

    d.search_query = "WHALE";
    until_searched();
    const auto hits = hit_titles();
    ASSERT_EQ(hits.size(), 4u) << testing::PrintToString(hits);
    EXPECT_EQ(hits[0], "Whale songs|Chat");
    EXPECT_EQ(hits[1], "Unsent whale notes|Chat");
    // The content matches are counted rather than looked up by position, so the test fixes no
    // order between the two. Both come after the title hits.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "buy a whale-shaped kite|Match"), 1);
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "whale of a bug|Match"), 1);
    EXPECT_TRUE(f.shows("buy a whale-shaped kite"));

    f.key(d, Key::Enter);
    EXPECT_FALSE(d.search_open);
    EXPECT_EQ(d.view.kind, kind::CHAT);
    EXPECT_EQ(d.view.arg, 0u);
}

// Titles and contents are found however they were typed: an accent composed or not, full-width letters,
// case; the row shows the title as it is stored.
TEST_F(SearchTest, TitlesAndContentsAreFoundHoweverTheyWereTyped) {
    d.chats.push_back(ws_test::thread("Cafe\u0301 plans", "1-a"));  // decomposed
    d.chats.push_back(ws_test::thread("Hello world"));
    d.chats.push_back(ws_test::thread("\uFF33\uFF28\uFF2F\uFF30 list"));  // full width
    d.sessions.push_back(ws_test::thread("Build", "1-c", runner::Kind::code));
    session("1-c", "the na\u00EFve parser");
    d.search_open = d.now;
    const struct {
        std::string query, hit;
    } cases[] = {
        {"caf\u00E9", "Cafe\u0301 plans|Chat"},
        {"CAF\u00C9 PLANS", "Cafe\u0301 plans|Chat"},
        {"\uFF37\uFF2F\uFF32\uFF2C\uFF24", "Hello world|Chat"},
        {"shop", "\uFF33\uFF28\uFF2F\uFF30 list|Chat"},
        {"naI\u0308ve", "the na\u00EFve parser|Match"},
    };
    for (const auto& c : cases) {
        d.search_query = c.query;
        until_searched();
        EXPECT_EQ(hit_titles(), std::vector<std::string>{c.hit}) << c.query;
    }
    d.search_query = "cafe plans";  // an accent is not ignored
    until_searched();
    EXPECT_TRUE(hit_titles().empty());
}

TEST_F(SearchTest, EmptyQueryListsEverythingAndTheEmptyTexts) {
    d.search_open = d.now;
    f.frame(d);
    EXPECT_TRUE(f.shows(desk::texts::NOTHING_TO_SEARCH));
    // The session is added before the chat, yet Enter below opens the chat: chats are listed ahead
    // of sessions.
    d.sessions.push_back(ws_test::thread("Only session", "1-c", runner::Kind::code));
    d.chats.push_back(ws_test::thread("Only chat", "1-a"));
    f.frame(d);
    EXPECT_EQ(desk::search_hits(d, "").size(), 2u);
    f.key(d, Key::Enter);  // the empty query's first hit is the first chat
    EXPECT_FALSE(d.search_open);
    EXPECT_EQ(d.view.kind, kind::CHAT);
    EXPECT_TRUE(desk::search_hits(d, "zz").empty());
}

// A query that many titles hold finds the rows the overlay shows, in list order, and stops there; the
// rows stay those of the whole list.
TEST_F(SearchTest, AQueryManyTitlesHoldFindsTheRowsShown) {
    for (int i = 0; i < 30; ++i) d.chats.push_back(ws_test::thread("note " + std::to_string(i)));
    d.sessions.push_back(ws_test::thread("note in a session", "1-c", runner::Kind::code));
    d.search_open = d.now;
    d.search_query = "NOTE 1";
    f.frame(d);
    using V = std::vector<std::string>;
    // Eleven titles hold "note 1": note 1 itself and 10 to 19. Only the first seven come back, so
    // note 16 is neither a hit nor shown.
    EXPECT_EQ(hit_titles(), (V{"note 1|Chat", "note 10|Chat", "note 11|Chat", "note 12|Chat", "note 13|Chat",
                               "note 14|Chat", "note 15|Chat"}));
    for (const char* t : {"note 1", "note 15"}) EXPECT_TRUE(f.shows(t)) << t;
    EXPECT_FALSE(f.shows("note 16"));
    // The one match lies behind all 30 chats, so the search must go through to the sessions when
    // the chats give nothing.
    d.search_query = "in a";
    f.frame(d);
    EXPECT_EQ(hit_titles(), (V{"note in a session|Session"}));
}

// A long list's titles are prepared a slice a frame: a title far down the list is found once its slice
// is in, and a content match is placed once every title is.
TEST_F(SearchTest, ALongListIsSearchedAsItsTitlesComeIn) {
    for (int i = 0; i < 70000; ++i) d.chats.push_back(ws_test::thread("chat " + std::to_string(i), "1-" + std::to_string(i)));
    // The last title, at index 69999, is the farthest a slice can have to reach; the content match
    // belongs to the chat just before it, at 69998.
    d.chats.back().title = "The far one";
    session("1-69998", "about a faraway whale");
    using V = std::vector<std::string>;
    d.search_open = d.now;
    d.search_query = "FA";  // titles only
    f.frame(d);
    EXPECT_FALSE(f.shows("The far one")) << "not in the first slice";
    for (int i = 0; i < 4; ++i) f.frame(d);
    EXPECT_TRUE(f.shows("The far one"));
    EXPECT_EQ(hit_titles(), (V{"The far one|Chat"}));
    // "The far one" does not hold this word, so the only hit comes from the session file.
    d.search_query = "faraway";
    until_searched();
    EXPECT_EQ(hit_titles(), (V{"about a faraway whale|Match"}));
    f.key(d, Key::Enter);
    EXPECT_EQ(d.view.kind, kind::CHAT);
    // The hit is the first row, but it must open the chat at its place in the full list.
    EXPECT_EQ(d.view.arg, 69998u);
}

TEST_F(SearchTest, AClickOutsideTheBlockCloses) {
    d.search_open = d.now;
    f.frame(d);
    f.click(d, {600, 120});  // inside the block
    EXPECT_TRUE(d.search_open);
    f.click(d, {20, 780});
    EXPECT_FALSE(d.search_open);
}

}  // namespace
