// The workspace's region rules for crowded windows.
#include "desk/layout.hpp"

#include <algorithm>
#include <cmath>

namespace desk::layout {

namespace {
constexpr float kGap = 6;
constexpr float kTabGap = 6, kTabMin = 90, kTabMax = 230, kTabPreferred = 90;
constexpr float kSettingsRail = 240, kSettingsRailMin = 190, kColumnMin = 420, kColumnMax = 640, kColumnEdge = 16;
}  // namespace

bool sidebar_folds(float window_w, bool browser_open) {
    return browser_open && window_w - 2 * kGap - (kRail + kSidebarExtra) < kMinCard + kGap + kMinPanel;
}

Regions regions(const ui::Rect& R, float side, float browser) {
    Regions out;
    out.side = ui::Rect(R.min, {R.min.x + kRail + kSidebarExtra * side, R.max.y});
    out.card = ui::Rect({out.side.max.x + kGap, R.min.y + kStrip}, {R.max.x - kGap, R.max.y - kGap});
    const float full = out.card.width();
    // The panel takes its share, but gives way (down to its least width) to keep the card usable.
    const float want = std::min(std::max(full * 0.46f, 420.0f), std::max(full - kGap - kMinCard, kMinPanel));
    const float B = want * browser;
    if (B > 2) {
        out.panel = ui::Rect({R.max.x - kGap - B, out.card.min.y}, {R.max.x - kGap, out.card.max.y});
        out.card.max.x = out.panel.min.x - kGap;
    }
    return out;
}

Split session_split(float card_w, float pane) {
    const float want = std::max(card_w * 0.45f, kMinPane);
    if (card_w - want - 14 < kMinColumn) return {pane * (card_w - 16), true};
    return {pane * want, false};
}

float settings_rail(float view_w) {
    // The rail narrows before the column goes under its least width.
    return std::clamp(view_w - kColumnMin - 2 * kColumnEdge, kSettingsRailMin, kSettingsRail);
}

float settings_column(float area_w) {
    const float w = std::clamp(area_w - 60, kColumnMin, kColumnMax);
    return std::max(0.0f, std::min(w, area_w - 2 * kColumnEdge));
}

TabRow tab_row(float start, float end, float spec_room, std::size_t n, std::size_t active, std::size_t first,
               bool follow) {
    TabRow out;
    if (n == 0) return out;
    const float room = std::max(0.0f, end - start);
    const float fn = static_cast<float>(n);
    // The usual width while the row fits; narrower tabs before any is hidden.
    float w = std::clamp(spec_room / fn - kTabGap, kTabPreferred, kTabMax);
    if (fn * (w + kTabGap) - kTabGap > room) w = std::max((room + kTabGap) / fn - kTabGap, kTabMin);
    out.w = w;
    const auto fits = static_cast<std::size_t>(std::max(1.0f, std::floor((room + kTabGap) / (w + kTabGap))));
    out.count = std::min(n, fits);
    first = std::min(first, n - out.count);
    if (follow && active < first) first = active;
    if (follow && active >= first + out.count) first = active + 1 - out.count;
    out.first = first;
    return out;
}

}  // namespace desk::layout
