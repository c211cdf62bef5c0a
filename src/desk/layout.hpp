// How the workspace shares a crowded window: the least widths that keep each region usable, and the
// rules by which the sidebar, the browser panel, a session's side pane, the settings column and the
// tab strip give way so that nothing overlaps or is cut, down to the window's minimum size.
#pragma once
#include <cstddef>

#include "ui/geom.hpp"

namespace desk::layout {

inline constexpr float kRail = 64;           // sidebar width when folded
inline constexpr float kSidebarExtra = 200;  // added when open
inline constexpr float kStrip = 46;          // tab strip height
inline constexpr float kMinCard = 400;       // the main card beside the browser panel
inline constexpr float kMinPanel = 340;      // the browser panel's bar and page
inline constexpr float kMinPane = 280;       // a session's side pane with its three tabs
inline constexpr float kMinColumn = 300;     // a conversation beside the side pane

// Whether the open sidebar folds to its rail: with the browser panel open, a narrow window cannot
// hold the sidebar, the card and the panel at their least widths.
bool sidebar_folds(float window_w, bool browser_open);

struct Regions {
    ui::Rect side, card, panel;  // panel: empty while the browser is closed
};
// The window's regions for the eased sidebar (0 folded, 1 open) and browser-panel (0..1) values.
Regions regions(const ui::Rect& window, float side, float browser);

struct Split {
    float pane = 0;       // the side pane's width
    bool covers = false;  // too narrow for both: the pane takes the card and the conversation waits
};
// A code session's card shared between its conversation and its side pane (eased 0..1).
Split session_split(float card_w, float pane);

// The settings view: the page rail's width and the column's, for the view's width.
float settings_rail(float view_w);
float settings_column(float area_w);

struct TabRow {
    float w = 0;            // each tab's width
    std::size_t first = 0;  // the first tab shown
    std::size_t count = 0;  // how many are shown
};
// The tab row from `start` to `end` (where the new-tab button must still fit): tabs shrink to a least
// width, then the row shows a run of them from `first`, moved as little as it can to hold the active
// tab when `follow` (the active tab changed; else the user scrolled the row with the wheel).
TabRow tab_row(float start, float end, float spec_room, std::size_t n, std::size_t active, std::size_t first,
               bool follow);

}  // namespace desk::layout
