// Where the keyboard focus can go and how it shows: the focus ring, controls below a scrolling
// area's fold, a layer opened from the keyboard, and the texts published for assistive technologies.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/harness.hpp"

namespace {

using ui::Color;
using ui::Harness;
using ui::Key;
using ui::Mods;
using ui::Rect;
using ui::Role;
using ui::Sense;

double luminance(Color c) {
    auto lin = [](uint8_t v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Color a, Color b) {
    double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The ring's strokes: drawn over every layer.
std::vector<ui::PaintOp> ring_ops(Harness& h) {
    std::vector<ui::PaintOp> out;
    for (const auto& op : h.recorder().ops)
        if (op.layer == INT_MAX && op.kind == ui::PaintOp::RectStroke) out.push_back(op);
    return out;
}

TEST(FocusRing, ShowsOnKeyboardFocusOnlyAndStandsOutThreeToOneOnDarkAndLight) {
    Harness h;
    const Rect button = Rect::from_xywh(40, 40, 100, 30);
    auto draw = [&](ui::Ui& ui) {
        ui.painter().rect_filled(ui.screen_rect(), 0, Color::grey(38));
        ui.interact(button, ui::id("button"), Sense::clicks());
    };
    h.frame(draw);
    EXPECT_TRUE(ring_ops(h).empty()) << "nothing has the focus";

    h.key(Key::Tab);
    h.settle(draw);
    h.frame(draw);
    const auto ring = ring_ops(h);
    ASSERT_FALSE(ring.empty());
    for (const auto& op : ring) EXPECT_TRUE(op.rect.contains(button.min) && op.rect.contains(button.max));
    // Against a dark page and a light control or page, one of the ring's colours keeps 3:1.
    for (Color around : {Color::grey(0), Color::grey(38), Color::rgb(43, 89, 255), Color::grey(228), Color::grey(255)}) {
        double best = 0;
        for (const auto& op : ring) best = std::max(best, contrast(op.color, around));
        EXPECT_GE(best, 3.0) << int(around.r) << "," << int(around.g) << "," << int(around.b);
    }

    // A pointer press elsewhere takes the focus and its ring away.
    h.click({400, 300});
    h.settle(draw);
    h.frame(draw);
    EXPECT_TRUE(ring_ops(h).empty());
}

// A 200-point scrolling list of ten 50-point buttons, and a button clipped away outside it.
struct ScrollingList {
    Harness h{{400, 400}};
    float offset = 0;
    int answering = -1;  // a row that answers for the user
    const Rect viewport = Rect::from_xywh(0, 0, 300, 200);

    void draw(ui::Ui& ui) {
        offset = ui.scroller(viewport, offset, 610 - viewport.height());
        {
            auto clip = ui.clip(viewport);
            for (int i = 0; i < 10; ++i) {
                ui.interact(Rect::from_xywh(10, 10 + 60.0f * float(i) - offset, 200, 50), ui::id("row", i), Sense::clicks());
                if (i == answering) ui.answers(ui::id("row", i));
            }
        }
        auto clip = ui.clip(Rect::from_xywh(320, 0, 0, 0));
        ui.interact(Rect::from_xywh(320, 10, 60, 30), ui::id("hidden"), Sense::clicks());
    }
    void settle() {
        h.settle([this](ui::Ui& ui) { draw(ui); });
        h.frame([this](ui::Ui& ui) { draw(ui); });
    }
    int focused() {
        for (int i = 0; i < 10; ++i)
            if (h.ui().has_focus(ui::id("row", i))) return i;
        return h.ui().has_focus(ui::id("hidden")) ? 100 : -1;
    }
};

TEST(FocusScroll, TabReachesControlsBelowTheFoldAndBringsEachIntoView) {
    ScrollingList s;
    s.settle();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        s.h.key(Key::Tab);
        s.settle();
        ASSERT_EQ(s.focused(), i) << "every row is a stop; the control clipped to nothing is none";
        auto r = s.h.ui().widget_rect(ui::id("row", i));
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->height(), 50, 0.01) << "wholly inside the viewport";
    }
    EXPECT_GT(s.offset, 390) << "scrolled down to the last row";
    // Shift+Tab from the last row back to the first scrolls up again.
    for (int i = 0; i < 9; ++i) {
        s.h.key(Key::Tab, Mods::Shift());
        s.settle();
    }
    EXPECT_EQ(s.focused(), 0);
    EXPECT_LT(s.offset, 1);
}

// The focus never stays behind off-screen: scrolled out of view it moves onto the first row wholly in
// view (the last, scrolling up), passing over a row that answers for the user.
TEST(FocusScroll, PageKeysScrollTheAreaThatHoldsTheFocusAndTheFocusStaysInView) {
    ScrollingList s;
    s.answering = 6;
    s.settle();
    s.h.key(Key::Tab);
    s.settle();
    ASSERT_EQ(s.focused(), 0);
    struct Step {
        Key key;
        float offset;
        int focused;
    };
    const Step steps[] = {{Key::PageDown, 160, 3}, {Key::ArrowDown, 200, 4}, {Key::PageDown, 360, 7},
                          {Key::PageDown, 410, 7}, {Key::ArrowUp, 370, 7},   {Key::Home, 0, 2},
                          {Key::End, 410, 7}};
    for (const Step& st : steps) {
        SCOPED_TRACE(int(st.key));
        s.h.key(st.key);
        s.settle();
        EXPECT_NEAR(s.offset, st.offset, 0.01);
        EXPECT_EQ(s.focused(), st.focused);
        auto r = s.h.ui().widget_rect(ui::id("row", s.focused()));
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->height(), 50, 0.01) << "wholly in view";
    }
}

TEST(FocusLayers, AMenuOpenedFromTheKeyboardTakesTheFocusAndGivesItBackWhenItCloses) {
    Harness h;
    bool open = false;
    auto draw = [&](ui::Ui& ui) {
        if (ui.interact(Rect::from_xywh(10, 10, 80, 30), ui::id("opener"), Sense::clicks()).clicked) open = !open;
        ui.interact(Rect::from_xywh(100, 10, 80, 30), ui::id("other"), Sense::clicks());
        if (!open) return;
        if (ui.consume_key({}, Key::Escape)) {
            open = false;
            return;
        }
        auto layer = ui.layer("menu", {Rect::from_xywh(10, 50, 200, 100), true, 5});
        for (int i = 0; i < 2; ++i) {
            ui.interact(Rect::from_xywh(10, 50 + 40.0f * float(i), 200, 36), ui::id("item", i), Sense::clicks());
            ui.describe(ui::id("item", i), {Role::MenuItem, i == 0 ? "First" : "Second"});
        }
    };
    h.frame(draw);
    h.key(Key::Tab);
    h.settle(draw);
    ASSERT_TRUE(h.ui().has_focus(ui::id("opener")));
    h.key(Key::Enter);
    h.settle(draw);
    h.run(draw, 2);
    ASSERT_TRUE(open);
    EXPECT_TRUE(h.ui().has_focus(ui::id("item", 0)));
    h.key(Key::Escape);
    h.settle(draw);
    h.run(draw, 2);
    EXPECT_FALSE(open);
    EXPECT_TRUE(h.ui().has_focus(ui::id("opener")));

    // Opened with the pointer, the menu leaves the focus alone.
    h.click({50, 25});
    h.settle(draw);
    h.run(draw, 2);
    ASSERT_TRUE(open);
    EXPECT_FALSE(h.ui().has_focus(ui::id("item", 0)));
}

// A page with a row list, a composer the page names as its resting place and, while open, a dialog.
struct LostFocusPage {
    Harness h;
    int rows = 3;
    bool dialog = false, named = true;
    std::string text;

    void draw(ui::Ui& ui) {
        for (int i = 0; i < rows; ++i) ui.interact(Rect::from_xywh(10, 10 + 40.0f * float(i), 100, 36), ui::id("row", i), Sense::clicks());
        auto p = ui.painter();
        if (named) ui.focus_home(ui::id("composer"));
        ui.text_field(p, Rect::from_xywh(200, 400, 300, 30), ui::id("composer"), text, {});
        if (!dialog) return;
        auto layer = ui.layer("dialog", {Rect::from_xywh(150, 100, 300, 200), true, 5});
        ui.interact(Rect::from_xywh(160, 110, 100, 30), ui::id("dialog_ok"), Sense::clicks());
    }
    void settle() {
        h.settle([&](ui::Ui& ui) { draw(ui); });
        h.run([&](ui::Ui& ui) { draw(ui); }, 2);
    }
    void tab_to(ui::Id id) {
        for (int i = 0; i < 10 && !h.ui().has_focus(id); ++i) {
            h.key(Key::Tab);
            settle();
        }
        ASSERT_TRUE(h.ui().has_focus(id));
    }
};

TEST(FocusLost, TheFocusedControlGoingAwayLandsTheFocusOnItsSuccessor) {
    struct Case {
        const char* what;
        std::function<void(LostFocusPage&)> act;
        ui::Id expect;  // empty: nothing has the focus
    };
    const std::vector<Case> cases = {
        {"the focused row is removed: the page's composer", [](LostFocusPage& t) { t.rows = 2; },
         ui::id("composer")},
        {"a dialog is open over the page: the dialog's control",
         [](LostFocusPage& t) { t.dialog = true, t.rows = 2; }, ui::id("dialog_ok")},
        {"the page names no resting place: nothing", [](LostFocusPage& t) { t.named = false, t.rows = 2; }, ui::Id{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LostFocusPage t;
        t.settle();
        t.tab_to(ui::id("row", 2));
        c.act(t);
        t.settle();
        EXPECT_EQ(t.h.ui().focused_id(), c.expect);
    }
}

// A click that leaves the keyboard with nothing (on a control that takes no focus, or on nothing) lands
// it on the page's resting place once the button is up.
TEST(FocusLost, AClickThatLeavesTheFocusNowhereLandsItOnTheRestingPlace) {
    struct Case {
        const char* what;
        ui::Vec2 at;
        std::function<void(LostFocusPage&)> setup;
        ui::Id expect;
    };
    const std::vector<Case> cases = {
        {"a row that takes no focus", {50, 68}, [](LostFocusPage&) {}, ui::id("composer")},
        {"nothing at all", {600, 40}, [](LostFocusPage&) {}, ui::id("composer")},
        {"a page that names no resting place", {600, 40}, [](LostFocusPage& t) { t.named = false; }, ui::Id{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LostFocusPage t;
        c.setup(t);
        t.settle();
        t.h.press(c.at);
        t.h.run([&](ui::Ui& ui) { t.draw(ui); }, 3);
        EXPECT_FALSE(t.h.ui().has_focus(ui::id("composer"))) << "not while the button is held";
        t.h.release(c.at);
        t.settle();
        EXPECT_EQ(t.h.ui().focused_id(), c.expect);
    }
    // Typing after the click goes to the composer.
    LostFocusPage t;
    t.settle();
    t.h.click({50, 68});
    t.settle();
    t.h.type("abc");
    t.settle();
    EXPECT_EQ(t.text, "abc");
}

// A key press whose work moves the focused control out of view (a row added above it) brings it back
// into view; a scroll of the user's own leaves the view where it is.
TEST(FocusScroll, AKeyPressThatMovesTheFocusedControlOutOfViewScrollsToIt) {
    Harness h{{400, 400}};
    float offset = 0;
    int above = 0;  // rows added above the list's first, each 60 points
    const Rect viewport = Rect::from_xywh(0, 0, 300, 200);
    auto draw = [&](ui::Ui& ui) {
        offset = ui.scroller(viewport, offset, 60.0f * float(above + 10) - viewport.height());
        auto clip = ui.clip(viewport);
        for (int i = 0; i < above + 10; ++i) {
            auto r = ui.interact(Rect::from_xywh(10, 10 + 60.0f * float(i) - offset, 200, 50), ui::id("row", i - above),
                                 Sense::clicks());
            if (r.clicked && i - above == 1) above += 3;
        }
    };
    h.settle(draw);
    for (int i = 0; i < 2; ++i) {
        h.key(Key::Tab);
        h.settle(draw);
    }
    ASSERT_TRUE(h.ui().has_focus(ui::id("row", 1)));
    h.key(Key::Enter);
    h.settle(draw);
    h.run(draw, 2);
    ASSERT_EQ(above, 3);
    ASSERT_TRUE(h.ui().has_focus(ui::id("row", 1)));
    auto r = h.ui().widget_rect(ui::id("row", 1));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->height(), 50, 0.01) << "brought wholly into view";
    // Scrolled away with the wheel, the view stays.
    h.move({100, 100});
    h.scroll({0, 300});
    h.settle(draw);
    h.run(draw, 4);
    const float scrolled = offset;
    h.run(draw, 4);
    EXPECT_EQ(offset, scrolled);
}

// The page's own work moving the focused control out of view frames after any key (rows added above it
// when a save lands) scrolls to it as well.
TEST(FocusScroll, ALayoutChangeLongAfterTheKeyThatMovesTheFocusedControlOutOfViewScrollsToIt) {
    Harness h{{400, 400}};
    float offset = 0;
    int above = 0;
    const Rect viewport = Rect::from_xywh(0, 0, 300, 200);
    auto draw = [&](ui::Ui& ui) {
        offset = ui.scroller(viewport, offset, 60.0f * float(above + 10) - viewport.height());
        auto clip = ui.clip(viewport);
        for (int i = 0; i < above + 10; ++i)
            ui.interact(Rect::from_xywh(10, 10 + 60.0f * float(i) - offset, 200, 50), ui::id("row", i - above),
                        Sense::clicks());
    };
    h.settle(draw);
    for (int i = 0; i < 3; ++i) {
        h.key(Key::Tab);
        h.settle(draw);
    }
    ASSERT_TRUE(h.ui().has_focus(ui::id("row", 2)));
    h.run(draw, 10);
    above = 1;
    h.settle(draw);
    h.run(draw, 2);
    ASSERT_TRUE(h.ui().has_focus(ui::id("row", 2)));
    auto r = h.ui().widget_rect(ui::id("row", 2));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->height(), 50, 0.01) << "brought wholly into view";
}

TEST(FocusLost, TheComposerTakingTheLostFocusKeepsWhatIsTypedRightAfter) {
    LostFocusPage t;
    t.settle();
    t.tab_to(ui::id("row", 2));
    t.rows = 2;  // the row goes as the keys arrive
    t.h.type("abc");
    t.settle();
    ASSERT_TRUE(t.h.ui().has_focus(ui::id("composer")));
    t.h.type("def");
    t.settle();
    EXPECT_EQ(t.text, "def") << "keys typed once the composer holds the focus are kept";
}

TEST(FocusLost, AMenuClosedAfterItsOpenerWentGivesTheFocusToTheSuccessor) {
    LostFocusPage t;
    t.rows = 2;
    bool menu = false, deleted = false;
    auto draw = [&](ui::Ui& ui) {
        t.draw(ui);
        if (deleted) return;
        if (ui.interact(Rect::from_xywh(10, 90, 100, 36), ui::id("row", 2), Sense::clicks()).clicked) menu = true;
        if (!menu) return;
        auto layer = ui.layer("menu", {Rect::from_xywh(120, 90, 100, 40), true, 5});
        if (ui.interact(Rect::from_xywh(120, 90, 100, 36), ui::id("delete"), Sense::clicks()).clicked)
            deleted = true, menu = false;  // deletes the row that opened it
    };
    auto settle = [&] {
        t.h.settle(draw);
        t.h.run(draw, 2);
    };
    settle();
    for (int i = 0; i < 10 && !t.h.ui().has_focus(ui::id("row", 2)); ++i) {
        t.h.key(Key::Tab);
        settle();
    }
    t.h.key(Key::Enter);
    settle();
    ASSERT_TRUE(t.h.ui().has_focus(ui::id("delete")));
    t.h.key(Key::Enter);
    settle();
    EXPECT_TRUE(t.h.ui().has_focus(ui::id("composer")));
}

TEST(AccessTree, TextsAndFieldContentsAreReadInOrderAndAPasswordNeverShowsItsCharacters) {
    Harness h;
    h.ui().set_access_output(true);
    std::string draft = "Plan the week", key = "sk-secret";
    auto draw = [&](ui::Ui& ui) {
        auto p = ui.painter();
        ui.publish_text(ui::id("question"), Rect::from_xywh(10, 10, 300, 40), Role::Paragraph, "What is 2 + 2?");
        ui.publish_text(ui::id("answer"), Rect::from_xywh(10, 60, 300, 40), Role::Paragraph, "It is 4.");
        ui.publish_text(ui::id("error"), Rect::from_xywh(10, 110, 300, 20), Role::Alert, "Network error");
        ui.text_field(p, Rect::from_xywh(10, 140, 300, 30), ui::id("draft"), draft, [] {
            ui::TextFieldOptions o;
            o.hint = "Message";
            return o;
        }());
        ui.text_field(p, Rect::from_xywh(10, 180, 300, 30), ui::id("key"), key, [] {
            ui::TextFieldOptions o;
            o.hint = "Paste the key";
            o.password = true;
            return o;
        }());
        auto layer = ui.layer("toast", {Rect::from_xywh(10, 300, 300, 30), false, 20});
        ui.publish_text(ui::id("toast"), Rect::from_xywh(10, 300, 300, 30), Role::Notification, "Key saved");
    };
    h.frame(draw);
    struct Want {
        const char* id;
        Role role;
        std::string label, text;
    };
    const Want want[] = {
        {"question", Role::Paragraph, "", "What is 2 + 2?"},
        {"answer", Role::Paragraph, "", "It is 4."},
        {"error", Role::Alert, "", "Network error"},
        {"draft", Role::TextField, "Message", "Plan the week"},
        {"key", Role::TextField, "Paste the key", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"toast", Role::Notification, "", "Key saved"},
    };
    const auto& nodes = h.ui().access_nodes();
    ASSERT_EQ(nodes.size(), std::size(want));
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(nodes[i].id, ui::id(want[i].id));
        EXPECT_EQ(nodes[i].role, want[i].role);
        EXPECT_EQ(nodes[i].label, want[i].label) << "a text takes no words painted near it as a name";
        EXPECT_EQ(nodes[i].text, want[i].text);
        EXPECT_EQ(nodes[i].focusable, want[i].role == Role::TextField) << "texts are read, not tabbed to";
    }

    // Without the output nothing is published: only the two fields are widgets.
    Harness quiet;
    quiet.frame(draw);
    EXPECT_TRUE(quiet.ui().access_nodes().empty());
    EXPECT_EQ(quiet.recorder().widgets.size(), 2u);
}

}  // namespace
