// The regions of a crowded window: at the window's minimum size, with the browser panel and a session's
// side pane open, nothing overlaps and every region keeps its least width; many tabs keep the active one
// and the new-tab button in the strip.
#include "desk/layout.hpp"

#include <gtest/gtest.h>

namespace {

namespace layout = desk::layout;

bool overlap(const ui::Rect& a, const ui::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TEST(CrowdedLayout, RegionsKeepTheirLeastWidthsWithoutOverlap) {
    struct Case {
        float w, h;
        bool sidebar, browser, pane;
    } cases[] = {
        {884, 552, true, true, true},    {884, 552, true, true, false}, {884, 552, true, false, true},
        {884, 552, false, true, true},   {1024, 700, true, true, true}, {1280, 800, true, true, true},
        {1600, 1000, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sidebar " << c.sidebar << " browser " << c.browser
                                        << " pane " << c.pane);
        const ui::Rect window({0, 0}, {c.w, c.h});
        const bool folds = layout::sidebar_folds(c.w, c.browser);
        const auto r = layout::regions(window, c.sidebar && !folds ? 1.0f : 0.0f, c.browser ? 1.0f : 0.0f);
        EXPECT_FALSE(overlap(r.side, r.card));
        EXPECT_LE(r.card.max.x, c.w);
        if (c.browser) {
            EXPECT_FALSE(overlap(r.card, r.panel));
            EXPECT_FALSE(overlap(r.side, r.panel));
            EXPECT_LE(r.panel.max.x, c.w);
            EXPECT_GE(r.panel.width(), layout::kMinPanel);
            EXPECT_GE(r.card.width(), layout::kMinCard);
        }
        // The chat column (card less 60) and the settings column fit their areas.
        EXPECT_GE(r.card.width() - 60, 300);
        const float rail = layout::settings_rail(r.card.width());
        const float column = layout::settings_column(r.card.width() - rail);
        EXPECT_LE(column, r.card.width() - rail - 2 * 16) << "the settings column slides under the rail";
        if (c.pane) {
            const auto split = layout::session_split(r.card.width(), 1);
            EXPECT_GE(split.pane, layout::kMinPane);
            if (!split.covers) EXPECT_GE(r.card.width() - split.pane - 14, layout::kMinColumn);
            EXPECT_LE(split.pane, r.card.width());
        }
    }
    // Wide enough, nothing gives way: the panel takes its usual share and the sidebar stays open.
    EXPECT_FALSE(layout::sidebar_folds(1600, true));
    const auto wide = layout::regions(ui::Rect({0, 0}, {1600, 1000}), 1, 1);
    EXPECT_FLOAT_EQ(wide.panel.width(), std::max((1600 - 264 - 12) * 0.46f, 420.0f));
}

TEST(CrowdedLayout, ManyTabsShrinkThenShowARunHoldingTheActiveTab) {
    const float start = 326, end = 1472 - 44 - 36;  // 15 tabs at 1,472 points, sidebar open
    struct Case {
        std::size_t n, active, first;
        bool follow;
        std::size_t want_first;
    } cases[] = {
        {15, 14, 0, true, 15 - 11},  // the last tab, just opened: the run of 11 ends with it
        {15, 0, 5, true, 0},
        {15, 7, 3, true, 3},         // already shown: the run stays
        {15, 14, 2, false, 2},       // scrolled by the wheel: the run stays where the user put it
        {15, 14, 40, false, 4},      // never past the end
        {3, 2, 0, true, 0},
    };
    for (const auto& c : cases) {
        const auto row = layout::tab_row(start, end, 1472 - 60 - start, c.n, c.active, c.first, c.follow);
        SCOPED_TRACE(testing::Message() << c.n << " tabs, active " << c.active);
        EXPECT_GE(row.w, 90);
        EXPECT_LE(start + row.count * (row.w + 6) - 6, end) << "the row runs under the new-tab button";
        EXPECT_EQ(row.first, c.want_first);
        if (c.follow) EXPECT_TRUE(c.active >= row.first && c.active < row.first + row.count);
    }
    // A few tabs keep the usual width.
    EXPECT_FLOAT_EQ(layout::tab_row(start, end, 1472 - 60 - start, 3, 0, 0, true).w, 230);
}

}  // namespace
