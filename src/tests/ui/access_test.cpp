// Keyboard focus (Tab and Shift+Tab in paint order, Enter and Space activate) and what the toolkit
// tells assistive technologies about a frame's controls.
#include <gtest/gtest.h>

#include <map>

#include "ui/harness.hpp"

namespace {

using ui::Harness;
using ui::Key;
using ui::Mods;
using ui::Rect;
using ui::Role;
using ui::Sense;

// A small screen: a page of controls of every kind and, when open, a dialog layer over part of it.
struct Screen {
    Harness h;
    // The three flags are inputs a test sets before a frame; draw() reads them afresh on each
    // call, so a change shows from the next frame on.
    bool dialog = false;
    bool send_enabled = false;
    bool checked = true;
    std::string text;
    // Clicks counted per control name over the life of the screen. Nothing resets them, so the
    // tests compare running totals.
    std::map<std::string, int> clicks;

    // The order of the calls here is the paint order, so it fixes both the Tab order and the order
    // of the access nodes that the tests list. Moving or adding a control means updating those
    // lists.
    void draw(ui::Ui& ui) {
        auto p = ui.painter();
        auto click = [&](const char* name, Rect r, Sense s) {
            auto resp = ui.interact(r, ui::id(name), s);
            // The bool adds 0 or 1, and the subscript creates the entry at zero the first time a
            // control is drawn.
            clicks[name] += resp.clicked;
            return resp;
        };
        // It takes clicks like a button, yet Role::None below keeps it out of the Tab order and
        // the access nodes. It is drawn first so that the other controls lie over it.
        click("backdrop", Rect::from_xywh(0, 0, 884, 552), Sense::clicks());
        ui.describe(ui::id("backdrop"), {Role::None});
        click("open", Rect::from_xywh(10, 10, 80, 30), Sense::clicks());
        p.text({14, 16}, {ui::kSans, 13}, "Open", ui::Color::grey(200));
        click("hover only", Rect::from_xywh(100, 10, 80, 30), Sense::hover());
        click("handle", Rect::from_xywh(190, 10, 6, 300), Sense::drags());
        // Disabled, it only senses hovering, so Tab passes it by. It is still described, so a
        // reader finds it as a button that is not enabled.
        auto send = click("send", Rect::from_xywh(200, 10, 30, 30), send_enabled ? Sense::focusable() : Sense::hover());
        ui.describe(send.id, {Role::Button, "Send message", send_enabled});
        ui.text_field(p, Rect::from_xywh(10, 60, 300, 30), ui::id("field"), text,
                      [] {
                          ui::TextFieldOptions o;
                          o.hint = "Search files…";
                          return o;
                      }());
        // A row holding a button: each takes only its own words.
        click("row", Rect::from_xywh(10, 100, 300, 30), Sense::clicks());
        // No label is given, so the name has to come from the words painted inside the row,
        // "index.html". The "x" painted in the check box on top of it must not join that name.
        ui.describe(ui::id("row"), {Role::ListItem});
        p.text({16, 106}, {ui::kSans, 13}, "index.html", ui::Color::grey(200));
        auto check = click("check", Rect::from_xywh(260, 104, 40, 22), Sense::clicks());
        // This label is explicit and wins over the "x" painted inside the box.
        ui::Access a{Role::CheckBox, "Wrap lines"};
        a.checked = checked;
        ui.describe(check.id, a);
        p.text({264, 108}, {ui::kSans, 13}, "x", ui::Color::grey(200));
        if (dialog) {
            Rect frame = Rect::from_xywh(400, 200, 300, 200);
            // The layer object lives to the end of this block, so both buttons belong to the
            // dialog, while "covered" is drawn after it and belongs to the page. The 3 is what the
            // "ok" node later reports as its layer.
            auto layer = ui.layer("dialog", {frame, true, 3});
            auto lp = layer.painter();
            click("ok", Rect::from_xywh(420, 250, 80, 30), Sense::clicks());
            lp.text({430, 256}, {ui::kSans, 13}, "OK", ui::Color::grey(200));
            click("cancel", Rect::from_xywh(520, 250, 80, 30), Sense::clicks());
            lp.text({530, 256}, {ui::kSans, 13}, "Cancel", ui::Color::grey(200));
        }
        // Under the dialog: not reachable while it covers it.
        click("covered", Rect::from_xywh(540, 300, 40, 30), Sense::clicks());
    }
    void frame() {
        h.frame([this](ui::Ui& ui) { draw(ui); });
    }
    void settle() {
        h.settle([this](ui::Ui& ui) { draw(ui); });
        frame();
    }
    // Gives the name of the focused control, or an empty string when none of the listed ones has
    // the focus. "hover only" and "handle" are not in the list, so a focus landing there would
    // read as empty too.
    std::string focused() {
        for (const char* n : {"open", "send", "field", "row", "check", "ok", "cancel", "covered", "backdrop"})
            if (h.ui().has_focus(ui::id(n))) return n;
        return "";
    }
    // The focused control after each press of Tab (with these modifiers).
    std::vector<std::string> tabs(int n, Mods m = {}) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            // One press per settle, so that each stop on the way is recorded and not just the
            // last.
            h.key(Key::Tab, m);
            settle();
            out.push_back(focused());
        }
        return out;
    }
};

TEST(KeyboardFocus, TabAndShiftTabWalkTheFocusableControlsInPaintOrder) {
    struct Case {
        const char* name;
        bool dialog, send_enabled;
        Mods mods;
        std::vector<std::string> want;
    };
    using V = std::vector<std::string>;
    // Each list also sets how often the key is pressed. The first has five stops and a sixth press
    // that must wrap round to "open"; the dialog case presses seven times, leaves out "covered"
    // and ends back on "ok".
    const Case cases[] = {
        {"page only: buttons, field, row; not hover-only, drag handles, backdrops or a disabled send", false, false,
         {}, V{"open", "field", "row", "check", "covered", "open"}},
        {"an enabled send is a stop", false, true, {}, V{"open", "send", "field"}},
        {"shift goes backwards from the last", false, false, Mods::Shift(), V{"covered", "check", "row", "field"}},
        {"ctrl+tab also moves, for fields that keep Tab", false, false, Mods::Ctrl(), V{"open", "field"}},
        {"an open dialog is entered first and covers what lies under it", true, false, {},
         V{"ok", "cancel", "open", "field", "row", "check", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so the walk starts with nothing focused and no clicks
        // carried over.
        Screen s;
        s.dialog = c.dialog;
        s.send_enabled = c.send_enabled;
        // The controls must have been drawn once before the first Tab, or there would be nothing
        // to walk to.
        s.frame();
        EXPECT_EQ(s.tabs(int(c.want.size()), c.mods), c.want);
    }
}

TEST(KeyboardFocus, EnterAndSpaceActivateTheFocusedButtonOnce) {
    Screen s;
    s.frame();
    s.tabs(1);
    ASSERT_EQ(s.focused(), "open");
    s.h.key(Key::Enter);
    s.settle();
    s.h.key(Key::Space);
    s.settle();
    // One click for each key: a key that fired in two frames, or on both press and settle, would
    // push the total past 2.
    EXPECT_EQ(s.clicks["open"], 2);
    EXPECT_EQ(s.focused(), "open");
    // With a modifier the keys belong to the view's shortcuts.
    s.h.key(Key::Enter, Mods::Ctrl());
    s.settle();
    EXPECT_EQ(s.clicks["open"], 2);
    EXPECT_EQ(s.clicks["row"] + s.clicks["check"] + s.clicks["covered"], 0);
}

TEST(KeyboardFocus, TabLeavesATextFieldAndTypingFollowsTheFocus) {
    Screen s;
    s.frame();
    s.tabs(2);
    ASSERT_EQ(s.focused(), "field");
    s.h.type("ab");
    s.settle();
    EXPECT_EQ(s.text, "ab");
    // Space in a field is typing, not activation.
    s.h.key(Key::Space);
    // The key press and the text are sent separately, and the result must hold a single space: the
    // text inserts it, the key adds nothing.
    s.h.type(" ");
    s.settle();
    EXPECT_EQ(s.text, "ab ");
    EXPECT_EQ(s.clicks["open"], 0);
    s.tabs(1);
    EXPECT_EQ(s.focused(), "row");
    s.h.type("cd");
    s.settle();
    EXPECT_EQ(s.text, "ab ") << "the field let go of the keyboard";
    // Back into the field with Shift+Tab: typing goes there again.
    s.tabs(1, Mods::Shift());
    ASSERT_EQ(s.focused(), "field");
    s.h.type("e");
    s.settle();
    // Checks only that the letter arrived, not where, so the caret's place or a selection on
    // coming back is left open.
    EXPECT_NE(s.text.find('e'), std::string::npos) << s.text;
}

TEST(KeyboardFocus, TheAssistiveActionClicksOnlyAnEnabledClickTarget) {
    Screen s;
    s.frame();
    // Four requests are made with no frame between them, and only the last, for "row", becomes a
    // click. That gives "row" 1 here and 2 after the separate request below.
    for (const char* n : {"open", "send", "hover only", "row"}) s.h.ui().activate(ui::id(n));
    s.frame();
    s.h.ui().activate(ui::id("row"));
    s.frame();
    EXPECT_EQ(s.clicks["open"], 0) << "a later activation replaces an earlier one";
    EXPECT_EQ(s.clicks["row"], 2);
    EXPECT_EQ(s.clicks["send"] + s.clicks["hover only"], 0);
    s.frame();
    EXPECT_EQ(s.clicks["row"], 2) << "an activation clicks once";
}

TEST(AccessTree, RolesLabelsAndStatesOfTheFrame) {
    Screen s;
    // Has to be on before the frame whose nodes are read; the screen at the end of this test never
    // turns it on and gets none.
    s.h.ui().set_access_output(true);
    s.dialog = true;
    s.frame();
    s.tabs(1);  // into the dialog
    struct Want {
        const char* id;
        Role role;
        std::string label;
        bool enabled, focusable, focused;
    };
    // Listed in the expected node order, and the checks after the loop rely on the positions: 0 is
    // "open", 4 is "check", 6 is "ok". "covered" stays in the list while the dialog is over it,
    // enabled but not focusable.
    const Want want[] = {
        {"open", Role::Button, "Open", true, true, false},
        {"send", Role::Button, "Send message", false, false, false},
        {"field", Role::TextField, "Search files…", true, true, false},
        {"row", Role::ListItem, "index.html", true, true, false},
        {"check", Role::CheckBox, "Wrap lines", true, true, false},
        {"covered", Role::Button, "", true, false, false},
        {"ok", Role::Button, "OK", true, true, true},
        {"cancel", Role::Button, "Cancel", true, true, false},
    };
    const auto& nodes = s.h.ui().access_nodes();
    // Must stop the test on a mismatch, since the loop below indexes the expected rows by the node
    // count.
    ASSERT_EQ(nodes.size(), std::size(want)) << "backdrops, hover areas and drag handles are no controls";
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(nodes[i].id, ui::id(want[i].id)) << "paint order, the dialog last";
        EXPECT_EQ(nodes[i].role, want[i].role);
        EXPECT_EQ(nodes[i].label, want[i].label);
        EXPECT_EQ(nodes[i].enabled, want[i].enabled);
        EXPECT_EQ(nodes[i].focusable, want[i].focusable);
        EXPECT_EQ(nodes[i].focused, want[i].focused);
    }
    EXPECT_EQ(nodes[4].checked, std::optional<bool>(true));
    EXPECT_EQ(nodes[0].rect, Rect::from_xywh(10, 10, 80, 30));
    EXPECT_EQ(nodes[6].layer, 3);

    // Without the output the frame keeps no names.
    Screen quiet;
    quiet.frame();
    EXPECT_TRUE(quiet.h.ui().access_nodes().empty());
}

// A text published again unchanged is the same object: nothing is copied or counted per frame,
// whatever its length; a change makes one new text.
TEST(Access, PublishedTextsAreSharedUntilTheyChange) {
    Harness h;
    h.ui().set_access_output(true);
    std::string answer(1 << 20, 'a');
    int made = 0;
    // Stands for the source of a text. Only which object it is matters here; the number in it is
    // never read.
    auto galley = std::make_shared<int>(1);
    // Captures by reference, so the later changes to the answer and the galley reach the next
    // frame.
    auto draw = [&](ui::Ui& ui) {
        ui.publish_text(ui::id("answer"), Rect::from_xywh(0, 0, 300, 40), Role::Paragraph, answer);
        // The callback builds the text only when the source is a new one, and the counter in it
        // shows how often that happens. The final 2 comes back as the node's level.
        ui.publish_text(ui::id("block"), Rect::from_xywh(0, 50, 300, 40), Role::Heading, galley, [&] {
            ++made;
            return ui::AccessText("Title");
        }, 2);
    };
    h.frame(draw);
    // Taken by value, because it is compared with the nodes of later frames.
    const auto first = h.ui().access_nodes();
    h.frame(draw);
    const auto second = h.ui().access_nodes();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0].text.p, second[0].text.p);
    EXPECT_EQ(second[0].text.chars(), 1 << 20);
    EXPECT_EQ(made, 1) << "the same source is not made into a text again";
    EXPECT_EQ(second[1].level, 2);

    answer += "b";
    // The new int is made while the old one is still held, so the two cannot share an address and
    // the source surely differs.
    galley = std::make_shared<int>(2);
    h.frame(draw);
    const auto third = h.ui().access_nodes();
    EXPECT_NE(third[0].text.p, second[0].text.p);
    // The appended letter makes 1,048,576 characters into 1,048,577.
    EXPECT_EQ(third[0].text.chars(), (1 << 20) + 1);
    EXPECT_EQ(made, 2);
}

// Words painted outside every control and published text are read as texts of their own, a line's
// pieces together, in the order painted among the controls; texts inside a control name it.
TEST(Access, LooseTextsAreReadInPaintOrder) {
    Harness h;
    h.ui().set_access_output(true);
    auto draw = [](ui::Ui& ui) {
        auto p = ui.painter();
        const ui::FontId f{ui::kSans, 13};
        p.text({10, 10}, f, "Keyboard shortcuts", ui::Color::grey(200));
        // A line painted in pieces: a label, then its keys far to the right.
        p.text({10, 40}, f, "New ", ui::Color::grey(200));
        // Starts exactly where "New " ends, so the two pieces read as "New chat". "Ctrl+N" on the
        // same line starts at 300, far past them, and stays a text of its own.
        p.text({10 + ui.text_size(f, "New ").x, 40}, f, "chat", ui::Color::grey(200));
        p.text({300, 40}, f, "Ctrl+N", ui::Color::grey(200));
        ui.interact(Rect::from_xywh(10, 70, 80, 30), ui::id("open"), Sense::clicks());
        p.text({14, 76}, f, "Open", ui::Color::grey(200));
        ui.publish_text(ui::id("para"), Rect::from_xywh(10, 110, 300, 30), Role::Paragraph, "An answer");
        // Lies inside the published paragraph's rectangle, so these words are not read a second
        // time as a loose text.
        p.text({14, 116}, f, "An answer", ui::Color::grey(200));
        p.text({10, 150}, f, "Ctrl+N", ui::Color::grey(200));
    };
    h.frame(draw);
    const auto nodes = h.ui().access_nodes();
    struct Want {
        Role role;
        std::string label, text;
    } want[] = {
        {Role::StaticText, "", "Keyboard shortcuts"},
        {Role::StaticText, "", "New chat"},
        {Role::StaticText, "", "Ctrl+N"},
        {Role::Button, "Open", ""},
        {Role::Paragraph, "", "An answer"},
        {Role::StaticText, "", "Ctrl+N"},
    };
    // Seven painted texts, a button and a paragraph come to six nodes: two pieces join into one,
    // "Open" becomes the button's label and "An answer" is already published.
    ASSERT_EQ(nodes.size(), std::size(want));
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].role, want[i].role);
        EXPECT_EQ(nodes[i].label, want[i].label);
        EXPECT_EQ(nodes[i].text, want[i].text);
    }
    EXPECT_NE(nodes[2].id, nodes[5].id) << "the same words twice are two objects";
    h.frame(draw);
    EXPECT_EQ(h.ui().access_nodes()[5].id, nodes[5].id) << "and keep their identities from frame to frame";
    // The line joined from two pieces also keeps its text object when the same frame is drawn
    // again.
    EXPECT_EQ(h.ui().access_nodes()[1].text.p, nodes[1].text.p);
}

}  // namespace
