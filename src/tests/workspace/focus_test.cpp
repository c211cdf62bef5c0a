// Where the keyboard focus goes in the workspace: an approval never takes it, and when the focused
// control goes away (a view left, a field closed, a tab closed) it lands where the user works next.
#include "desk/chat/texts.hpp"
#include "desk/threads.hpp"
#include "support.hpp"

#include <functional>

using desk::Desk;
using runner::Msg;
namespace kind = desk::kind;

namespace {

const ui::AccessNode* focused(ui::Ui& ui) {
    for (const ui::AccessNode& n : ui.access_nodes())
        if (n.focused) return &n;
    return nullptr;
}

bool in_composer(ui::Ui& ui) {
    const ui::AccessNode* n = focused(ui);
    return n && n->role == ui::Role::TextField &&
           (n->label == desk::chat::texts::CHAT_HINT || n->label == desk::chat::texts::CODE_HINT);
}

struct Workspace {
    ws_test::Home home;
    ws_test::Frames f;
    Desk d;
    Workspace() {
        d.sky = false;
        d.first_frame_done = true;
        f.h.ui().set_access_output(true);
    }
    void settle() {
        f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
        f.run(d, 3);
    }
    // Tabs until the focused control's name is `name`; false when it never comes.
    bool tab_to(std::string_view name, ui::Mods m = {}) {
        for (int i = 0; i < 80; ++i) {
            if (const ui::AccessNode* n = focused(f.h.ui()); n && n->label == name) return true;
            f.key(d, ui::Key::Tab, m);
            f.frame(d);
        }
        return false;
    }
};

TEST(WorkspaceFocus, AnApprovalAfterSendingLeavesTheFocusInTheComposerAndOnlyAPressOnAllowAnswers) {
    Workspace t;
    auto& d = t.d;
    auto& f = t.f;
    auto settle = [&] { t.settle(); };
    d.chats.push_back(ws_test::thread("chat 0", "s0"));
    auto w = ws_test::FakeWorker::attach(d.chats[0]);
    d.go(kind::CHAT, 0);
    d.composer_wants_focus = true;
    settle();
    ASSERT_TRUE(in_composer(f.h.ui()));

    f.h.type("hello");
    settle();
    f.key(d, ui::Key::Enter);
    settle();
    ASSERT_TRUE(w.commands.try_recv()) << "Enter sent the message";
    auto [reply, answer] = runner::channel<runner::Decision>();
    w.send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "touch /tmp/marker"}}, std::move(reply)}});
    settle();

    // Announced with what it asks; the keyboard stays in the composer.
    bool announced = false;
    for (const ui::AccessNode& n : f.h.ui().access_nodes())
        announced = announced || (n.role == ui::Role::Alert && n.text == "Run a command \u00B7 touch /tmp/marker");
    EXPECT_TRUE(announced);
    EXPECT_TRUE(in_composer(f.h.ui()));

    // The keys right after the card appeared: text and Enter.
    f.h.type("xyz");
    settle();
    f.key(d, ui::Key::Enter);
    settle();
    EXPECT_FALSE(answer.try_recv()) << "a stray Enter answered the approval";
    EXPECT_EQ(d.chats[0].entries.back().get<runner::Entry::Approval>()->state, 2);
    EXPECT_EQ(d.chat_text, "xyz");

    // Tab or Shift+Tab from the composer reaches the card's buttons, which say what they answer.
    const bool forward = t.tab_to("Allow run a command touch /tmp/marker");
    ASSERT_TRUE(forward || t.tab_to("Allow run a command touch /tmp/marker", ui::Mods::Shift()));
    f.key(d, ui::Key::Enter);
    settle();
    EXPECT_EQ(answer.try_recv(), std::optional(runner::Decision::Allow));
    EXPECT_TRUE(in_composer(f.h.ui())) << "after Allow the focus lands back in the composer";
    EXPECT_EQ(d.chat_text, "xyz");
}

// Each action takes away the focused control (or opens a place to type); the focus must land where
// the next key is useful, never nowhere (from where Tab starts over at the sidebar).
TEST(WorkspaceFocus, AfterEachActionTheFocusLandsOnTheNaturalSuccessor) {
    struct Case {
        const char* what;
        std::function<void(Workspace&)> act;
        bool composer;            // else: the Settings section
    };
    const auto ctrl = ui::Mods::Ctrl();
    const std::vector<Case> cases = {
        {"arriving in the workspace", [](Workspace&) {}, true},
        {"Ctrl+N from a thread", [ctrl](Workspace& t) { t.f.key(t.d, ui::Key::N, ctrl); }, true},
        {"Ctrl+T", [ctrl](Workspace& t) { t.f.key(t.d, ui::Key::T, ctrl); }, true},
        {"Ctrl+W closes the tab", [ctrl](Workspace& t) {
             t.f.key(t.d, ui::Key::T, ctrl);
             t.settle();
             t.f.key(t.d, ui::Key::W, ctrl);
         }, true},
        {"a rename ended with Enter", [](Workspace& t) {
             t.d.go(kind::CHAT, 1);
             t.d.rename = "renamed";
             t.settle();
             t.f.key(t.d, ui::Key::Enter);
         }, true},
        {"the shown thread deleted", [](Workspace& t) { t.d.delete_thread(false, 0); }, true},
        {"Ctrl+, opens Settings", [ctrl](Workspace& t) { t.f.key(t.d, ui::Key::Comma, ctrl); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace t;
        auto& d = t.d;
        auto& f = t.f;
        auto settle = [&] { t.settle(); };
        d.chats.push_back(ws_test::thread("chat 0", "s0"));
        d.chats.push_back(ws_test::thread("chat 1", "s1"));
        settle();  // arriving: the composer of the chat home takes the keyboard
        ASSERT_TRUE(in_composer(f.h.ui()));
        if (std::string_view(c.what) != "arriving in the workspace" && std::string_view(c.what) != "Ctrl+T") {
            d.go(kind::CHAT, 0);
            settle();
            // On a thread the user was typing; the composer has the focus after a click.
            if (!in_composer(f.h.ui()) && d.composer_plate) {
                f.click(d, d.composer_plate->max - ui::Vec2(200, 30));
                settle();
            }
        }
        c.act(t);
        settle();
        if (c.composer) {
            EXPECT_TRUE(in_composer(f.h.ui())) << (focused(f.h.ui()) ? focused(f.h.ui())->label : "nothing");
        } else {
            const ui::AccessNode* n = focused(f.h.ui());
            ASSERT_TRUE(n);
            EXPECT_EQ(n->role, ui::Role::Tab);
        }
    }
}

}  // namespace
