// The workspace with the keyboard alone: Tab reaches a control and Enter activates it, as a click does.
#include "support.hpp"

namespace {

// The focused control's name as assistive technologies get it ("" when none).
std::string focused_name(ui::Ui& ui) {
    for (const ui::AccessNode& n : ui.access_nodes())
        if (n.focused) return n.label;
    return "";
}

TEST(WorkspaceKeyboard, TabReachesASidebarRowAndEnterOpensItsThread) {
    ws_test::Home home;
    ws_test::Frames f;
    desk::Desk d;
    d.sky = false;
    d.first_frame_done = true;
    for (int i = 0; i < 3; ++i) d.chats.push_back(ws_test::thread("chat " + std::to_string(i), "s" + std::to_string(i)));
    f.h.ui().set_access_output(true);
    f.run(d, 2);
    ASSERT_NE(d.view.arg, 2u);

    // The row is named by what it shows: its title first.
    auto on_row = [&] { return focused_name(f.h.ui()).rfind("chat 2", 0) == 0; };
    std::vector<std::string> passed;
    for (int i = 0; i < 80 && !on_row(); ++i) {
        f.key(d, ui::Key::Tab);
        f.frame(d);
        passed.push_back(focused_name(f.h.ui()));
    }
    ASSERT_TRUE(on_row()) << "Tab never reached the row; it passed " << passed.size() << " stops";
    EXPECT_EQ(d.view.arg == 2u && d.view.kind == desk::kind::CHAT, false) << "focus alone opens nothing";

    f.key(d, ui::Key::Enter);
    f.frame(d);
    EXPECT_EQ(d.view.kind, desk::kind::CHAT);
    EXPECT_EQ(d.view.arg, 2u);
    ws_test::expect_invariants(d);
}

}  // namespace
