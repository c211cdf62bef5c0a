// The sidebar's history rows as tables, and collapsing, right-clicks and the rail in headless frames.
#include "desk/texts.hpp"
#include "desk/threads.hpp"
#include "support.hpp"

using desk::Desk;
using desk::SideRow;
using Type = desk::SideRow::Type;
namespace kind = desk::kind;

namespace {

const auto kNothingCollapsed = [](ui::Id) { return false; };

// "H:title", "T:index", "C:index" (indented child) or "-" per row.
std::vector<std::string> shape(const std::vector<SideRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (r.type == Type::header) out.push_back("H:" + r.title);
        if (r.type == Type::gap) out.push_back("-");
        if (r.type == Type::thread) out.push_back((r.child ? "C:" : "T:") + std::to_string(r.index));
    }
    return out;
}

runner::Threads chats(int n) {
    runner::Threads out;
    for (int i = 0; i < n; ++i)
        out.push_back(ws_test::thread("chat " + std::to_string(i), "s" + std::to_string(i)));
    return out;
}

using V = std::vector<std::string>;

TEST(SidebarRows, RecentLimitAndStarredExtra) {
    auto list = chats(9);
    list[1].starred = true;
    list[6].starred = true;
    list[2].session.reset();  // not sent yet: still listed
    EXPECT_EQ(shape(desk::sidebar_rows(list, false, 5, kNothingCollapsed)),
              (V{"H:Starred", "T:1", "T:6", "-", "H:Recents", "T:0", "T:2", "T:3", "T:4", "T:5", "-"}));
    EXPECT_EQ(shape(desk::sidebar_rows(list, false, desk::UNLIMITED, kNothingCollapsed)).size(), 13u);
    EXPECT_TRUE(desk::sidebar_rows({}, false, 5, kNothingCollapsed).empty());
}

TEST(SidebarRows, SubChatsNestUnderTheirParent) {
    auto list = chats(6);
    list[0].parent = "s3";   // child of 3, listed before it
    list[0].starred = true;  // a sub-chat on display never shows among the starred
    list[2].parent = "s3";
    list[4].parent = "gone";  // parent deleted: an ordinary thread
    list[5].parent = "s0";    // a sub-chat of a sub-chat is not followed
    const auto rows = desk::sidebar_rows(list, false, 5, kNothingCollapsed);
    EXPECT_EQ(shape(rows), (V{"H:Recents", "T:1", "T:3", "C:0", "C:2", "T:4", "-"}));
    const ui::Id key = rows[2].key;
    EXPECT_TRUE(key);
    EXPECT_FALSE(rows[1].key);
    // Collapsing the parent's key hides its children.
    EXPECT_EQ(shape(desk::sidebar_rows(list, false, 5, [&](ui::Id k) { return k == key; })),
              (V{"H:Recents", "T:1", "T:3", "T:4", "-"}));
    // A parent beyond the limit takes its sub-chats out of view with it.
    EXPECT_EQ(shape(desk::sidebar_rows(list, false, 1, kNothingCollapsed)), (V{"H:Recents", "T:1", "-"}));
}

TEST(SidebarRows, CodeSessionsGroupByFolder) {
    runner::Threads list;
    auto add = [&](const char* folder) {
        list.push_back(ws_test::thread("s", "c" + std::to_string(list.size()), runner::Kind::code, folder));
    };
    add("/work/app");
    add("/work/tools");
    add("/work/app/");  // the same folder as the first
    add("/");
    add("");
    add("/work/..");
    const auto rows = desk::sidebar_rows(list, true, desk::UNLIMITED, kNothingCollapsed);
    EXPECT_EQ(shape(rows), (V{"H:app", "T:0", "T:2", "-", "H:tools", "T:1", "-", "H:/", "T:3", "-",
                              "H:", "T:4", "-", "H:/work/..", "T:5", "-"}));
    // Keys are per section: the same folder in the chats section would be another group.
    const auto chat_rows = desk::sidebar_rows(list, false, desk::UNLIMITED, kNothingCollapsed);
    EXPECT_NE(chat_rows[0].key, rows[0].key);
}

TEST(SidebarRows, ACollapsedGroupKeepsItsHeaderAndGap) {
    auto list = chats(3);
    list[2].starred = true;
    const auto open = desk::sidebar_rows(list, false, 5, kNothingCollapsed);
    const ui::Id recents = open[3].key, starred = open[0].key;
    EXPECT_EQ(
        shape(desk::sidebar_rows(list, false, 5, [&](ui::Id k) { return k == recents || k == starred; })),
        (V{"H:Starred", "-", "H:Recents", "-"}));
}

TEST(SidebarRows, BuildingStopsAtTheRowsThatFit) {
    auto list = chats(8);
    list[0].parent = "s5";
    list[3].starred = true;
    const desk::SideIndex index = desk::side_index(list, false, desk::UNLIMITED);
    const V all = shape(desk::sidebar_rows(index, false, kNothingCollapsed));
    EXPECT_EQ(all, (V{"H:Starred", "T:3", "-", "H:Recents", "T:1", "T:2", "T:4", "T:5", "C:0", "T:6", "T:7", "-"}));
    EXPECT_EQ(all, shape(desk::sidebar_rows(list, false, desk::UNLIMITED, kNothingCollapsed)));
    for (std::size_t fit : {0u, 1u, 3u, 8u, 9u, 11u, 12u, 40u}) {
        const V some = shape(desk::sidebar_rows(index, false, kNothingCollapsed, fit));
        EXPECT_EQ(some, V(all.begin(), all.begin() + std::ptrdiff_t(std::min(fit, all.size())))) << fit;
    }
}

// ---- headless frames --------------------------------------------------------------------------------

struct SidebarFrames : ::testing::Test {
    ws_test::Home home;
    ws_test::Frames f;
    Desk d;
    SidebarFrames() {
        d.sky = false;
        d.first_frame_done = true;
        d.chats = chats(3);
        d.chats[1].busy = true;
        f.run(d, 2);
    }
    const ui::PaintOp& text(std::string_view t) {
        const ui::PaintOp* op = f.h.recorder().find_text(t);
        EXPECT_TRUE(op) << t;
        static ui::PaintOp none{};
        return op ? *op : none;
    }
};

TEST_F(SidebarFrames, ClickingAHeaderCollapsesAndExpandsItsGroup) {
    f.click(d, text("Recents").rect.center());
    EXPECT_FALSE(f.shows("chat 0"));
    EXPECT_TRUE(f.shows("Recents"));
    f.click(d, text("Recents").rect.center());
    EXPECT_TRUE(f.shows("chat 0"));
}

TEST_F(SidebarFrames, ARowClickOpensTheThreadAndARightClickTogglesItsMenu) {
    const ui::Vec2 row = text("chat 2").rect.center();
    f.click(d, row);
    EXPECT_EQ(d.view.kind, kind::CHAT);
    EXPECT_EQ(d.view.arg, 2u);
    f.click(d, row, ui::Button::Secondary);
    EXPECT_EQ(d.popup.id, desk::popup::THREAD_CONTEXT);
    EXPECT_EQ(d.popup.sub, 0);
    EXPECT_EQ(d.popup.arg, 2u);
    EXPECT_EQ(d.popup.anchor.width(), 1);
    f.click(d, row, ui::Button::Secondary);
    EXPECT_EQ(d.popup.id, desk::popup::NONE);
}

// The rows are built from an index kept between frames: every way the list changes shows at once.
TEST_F(SidebarFrames, RowsFollowEveryChangeOfTheList) {
    d.chats[2].starred = true;  // as the thread menu does: flip, then save the index
    d.save_index();
    f.frame(d);
    EXPECT_TRUE(f.shows(desk::texts::STARRED));

    desk::insert_thread(d, false, ws_test::thread("a new one", "s9"));
    f.frame(d);
    EXPECT_TRUE(f.shows("a new one"));

    d.delete_thread(false, 0);
    f.frame(d);
    EXPECT_FALSE(f.shows("a new one"));

    d.chats.push_back(ws_test::thread("pushed straight in", "s10"));
    f.frame(d);
    EXPECT_TRUE(f.shows("pushed straight in"));

    d.chats[0].parent = "s2";  // made a sub-chat of the starred thread, then saved
    d.save_index();
    f.frame(d);
    EXPECT_EQ(f.h.recorder().find_text("chat 0")->rect.min.x - f.h.recorder().find_text("chat 2")->rect.min.x, 18)
        << "indented under its parent";
}

TEST_F(SidebarFrames, TheRailShowsIconsOnly) {
    EXPECT_TRUE(f.shows(desk::texts::PRODUCT));
    EXPECT_TRUE(f.shows(desk::texts::SEARCH));
    d.sidebar_open = false;
    f.h.advance(0.5);
    f.run(d, 3);
    for (auto t : {desk::texts::PRODUCT, desk::texts::SEARCH, desk::texts::RECENTS, desk::texts::CHAT_SEGMENT,
                   std::string_view("chat 0"), std::string_view("Sam")})
        EXPECT_FALSE(f.shows(t)) << t;
}

TEST_F(SidebarFrames, TheUserRowNamesTheAccountOrTheGreeting) {
    d.greeting = "\u00DFam";  // ß upper-cases to two letters
    f.frame(d);
    EXPECT_TRUE(f.shows("SS"));
    EXPECT_TRUE(f.shows("\u00DFam"));
    desk::system::Usage u;
    u.name = "robin";
    d.usage->set(u);
    f.frame(d);
    EXPECT_TRUE(f.shows("R"));
    EXPECT_TRUE(f.shows("robin"));
}

}  // namespace
