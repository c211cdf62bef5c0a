// The transcript view: a thread's entries folded into rows (step groups, the todo card), measured,
// scrolled (sticking to the end while new content comes), the visible rows painted, then what the
// user did applied: a group opened or closed, an approval answered, a text copied, a link opened.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "desk/chat/entry.hpp"
#include "desk/chat/groups.hpp"
#include "desk/chat/look.hpp"
#include "desk/chat/steps.hpp"
#include "desk/chat/texts.hpp"
#include "desk/desk.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

using transcript::Entry;
using ui::Color;
using ui::Rect;
using ui::Vec2;
using namespace chat::look;

// ---- look -----------------------------------------------------------------------------------------
const ui::FontId kTodoFont{glass::kInterface, 14};
constexpr Color kDone = Color::grey(0x78);
constexpr float kTopGap = 14, kSlide = 10, kBottomRoom = 40, kBusyRoom = 30, kPaintMargin = 40;

float todo_height(std::size_t items) { return 28 * static_cast<float>(items) + 36; }

// A ring of ten dashes with rounded ends, for an item not started.
void dashed_ring(ui::Painter& p, Vec2 c) {
    constexpr float kTurn = 2 * std::numbers::pi_v<float>;
    for (int i = 0; i < 10; ++i) {
        const float from = kTurn * static_cast<float>(i) / 10, to = from + 0.32f;
        auto pts = glass::arc_points(c, 6.5f, from, to);
        p.polyline(pts, {1.3f, kFaint});
        p.circle_filled(pts.front(), 0.65f, kFaint);
        p.circle_filled(pts.back(), 0.65f, kFaint);
    }
}

void todo_card(ui::Ui& ui, ui::Painter& p, const std::vector<transcript::TodoRow>& todos, float x, float y,
               float width, double now) {
    p.rect_stroke(Rect({x, y}, {x + width, y + todo_height(todos.size()) - 14}), 12, {1, kHairline});
    // Only the items inside the clip: a long list costs what the view shows. Item i is centred at
    // y + 25 + 28 i and reaches 14 points either side.
    const Rect clip = p.clip_rect();
    auto item_at = [&](float at) {
        return static_cast<std::size_t>(std::clamp((at - (y + 25 - 14)) / 28.0, 0.0, double(todos.size())));
    };
    const std::size_t from = item_at(clip.min.y), to = std::min(todos.size(), item_at(clip.max.y) + 1);
    for (std::size_t i = from; i < to; ++i) {
        const auto& item = todos[i];
        const float cy = y + 25 + 28 * static_cast<float>(i);
        const Vec2 mark{x + 22, cy};
        Color ink = kSecondary;
        if (item.status == "completed") {
            p.circle_filled(mark, 7, kDone);
            glass::icon(p, glass::Icon::Check, chat::look::kDarkInk, mark, 7.6f / 2);  // 7.6 wide
            ink = kMuted;
        } else if (item.status == "in_progress") {
            glass::spinner(p, kAccent, mark, 5.5f, now);
            ink = kInk;
        } else {
            dashed_ring(p, mark);
            if (item.status == "cancelled") ink = kMuted;
        }
        p.text_aligned({x + 40, cy}, ui::Align::Min, ui::Align::Center, kTodoFont,
                       elide(ui, item.content, kTodoFont, width - 60), ink);
    }
}

bool opens_in_panel(std::string_view url) {
    auto lower_starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return lower_starts("https://") || lower_starts("http://");
}

}  // namespace

void Desk::transcript(ui::Ui& ui, ui::Painter& p, const ui::Rect& view_rect, std::uint8_t mode, std::size_t index,
                      float width, float progress) {
    const bool chat_list = mode == 1;
    auto& list = chat_list ? chats : sessions;
    if (index >= list.size()) return;
    runner::Thread& t = list[index];
    auto& entries = t.entries;
    const bool todos = chat::todo_flag(t.todos, t.busy);
    chat::build_rows(entries, t.busy, todos, conv_rows);
    const auto& rows = conv_rows.rows;
    const std::size_t n = entries.size();
    auto live_entry = [&](std::size_t i) { return t.busy && i + 1 == n; };
    auto group_key = [&](const chat::Row& r) { return std::tuple{chat_list, index, r.entry}; };
    auto group_open = [&](const chat::Row& r) {
        auto it = step_groups.find(group_key(r));
        return it != step_groups.end() && it->second;
    };

    // Measure the rows. Each keeps the height it had when last measured (an entry never measured has
    // an estimate); only the rows of the last turn, which the running agent changes, and below the rows
    // near the view are measured again, so a frame's work follows what is shown, not the history.
    chat::RowHeights& heights = conv_heights;
    heights.follow(chat_list, index, width, n, t.replaced);
    auto exact = [&](const chat::Row& r) {
        switch (r.kind) {
            case chat::Row::Kind::entry:
                return chat::entry_height(ui, entries[r.entry], width, live_entry(r.entry), conv_rows.marks[r.entry] != 0);
            case chat::Row::Kind::todo:
                return todo_height(t.todos.size());
            case chat::Row::Kind::group:
                return chat::group_height(ui, entries, conv_rows.of(r), group_open(r), width);
        }
        return 0.0f;
    };
    auto measure = [&](const chat::Row& r) {
        const float h = exact(r);
        if (r.kind == chat::Row::Kind::entry) {
            heights.measured[r.entry] = 1;
            heights.exact[r.entry] = h;
        } else if (r.kind == chat::Row::Kind::group) {
            heights.group[r.entry] = h;
        }
        return h;
    };
    auto last_known = [&](const chat::Row& r) {
        switch (r.kind) {
            case chat::Row::Kind::entry:
                return heights.measured[r.entry] ? heights.exact[r.entry]
                                                 : heights.estimate(entries[r.entry], r.entry, live_entry(r.entry),
                                                                    conv_rows.marks[r.entry] != 0);
            case chat::Row::Kind::group:
                return std::isnan(heights.group[r.entry]) ? measure(r) : heights.group[r.entry];
            case chat::Row::Kind::todo:
                break;
        }
        return exact(r);
    };
    // The last turn: from the last user entry's row to the end.
    std::size_t last_turn = rows.size();
    while (last_turn > 0) {
        const chat::Row& r = rows[last_turn - 1];
        if (r.kind == chat::Row::Kind::entry && entries[r.entry].get<Entry::User>()) break;
        --last_turn;
    }
    heights.rows.resize(rows.size());
    heights.tops.resize(rows.size() + 1);
    bool live_group = false;
    double content = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const chat::Row& r = rows[k];
        live_group |= r.kind == chat::Row::Kind::group && r.live;
        const float h = k + 1 >= last_turn ? measure(r) : last_known(r);
        heights.rows[k] = h;
        heights.tops[k] = content;
        content += h;
    }
    heights.tops[rows.size()] = content;
    const float extra = kBottomRoom + (t.busy ? kBusyRoom : 0);
    content += extra;

    double offset = scroll;
    scroll_area(ui, view_rect, offset, stick_bottom, content);
    const float slide = kTopGap + (1 - progress) * kSlide;
    // Row k's top on screen. Offsets and tops are doubles: at ten million points a float would move
    // what is shown by a point or two.
    auto screen_y = [&](std::size_t k) { return static_cast<float>(heights.tops[k] - offset + view_rect.min.y) + slide; };
    // The first row whose bottom is below screen y.
    auto first_below = [&](float y) {
        const double at = static_cast<double>(y - slide - view_rect.min.y) + offset;
        const auto it = std::upper_bound(heights.tops.begin() + 1, heights.tops.end(), at);
        return static_cast<std::size_t>(it - heights.tops.begin()) - 1;
    };
    // Entries within a view's height of the viewport are measured now, and so are the blocks of a
    // long answer there. A correction above the view's top moves the scroll offset with it, so what
    // is on screen stays where it was.
    const float reach = view_rect.height();
    for (int pass = 0; pass < 8; ++pass) {
        double above = 0, change = 0;
        const std::size_t from = first_below(view_rect.min.y - reach);
        for (std::size_t k = from; k < rows.size() && screen_y(k) < view_rect.max.y + reach; ++k) {
            const chat::Row& r = rows[k];
            const float h = heights.rows[k], y = screen_y(k);
            float d = k + 1 >= last_turn ? 0 : measure(r) - h;
            float grown_above = y + h <= view_rect.min.y ? d : 0;
            if (r.kind == chat::Row::Kind::entry) {
                const chat::Growth g = chat::reveal_answer(ui, entries[r.entry], width, y, view_rect.min.y - reach,
                                                           view_rect.max.y + reach, view_rect.min.y);
                d += g.all;
                grown_above += g.above;
                heights.exact[r.entry] += g.all;
            }
            heights.rows[k] += d;
            change += d;
            above += grown_above;
        }
        if (change == 0) break;
        for (std::size_t j = from; j < rows.size(); ++j) heights.tops[j + 1] = heights.tops[j] + heights.rows[j];
        content += change;
        const double largest = std::max(0.0, content - view_rect.height());
        offset = stick_bottom ? largest : std::clamp(offset + above, 0.0, largest);
    }
    scroll = offset;

    ui::Painter cp = p.with_clip(p.clip_rect().intersect(view_rect));
    const Rect clip = cp.clip_rect();
    // The rows' controls belong to the scrolling content, so the keys that scroll it reach it while one
    // of them has the keyboard. Under them the transcript itself takes the keyboard when clicked, as a
    // reader's view does (the composer hands it over on Escape and takes typing back).
    auto rows_clip = ui.clip(clip);
    const ui::Id reader = chat::transcript_id();
    ui.interact(view_rect, reader, ui::Sense::focusable());
    ui.describe(reader, {ui::Role::Document, texts::names::TRANSCRIPT});
    const float x = view_rect.center().x - width / 2;

    chat::LINKS.clear();
    std::optional<std::size_t> clicked_group;
    chat::EntryAction action;
    for (std::size_t k = rows.empty() ? 0 : first_below(clip.min.y - kPaintMargin);
         k < rows.size() && screen_y(k) < clip.max.y + kPaintMargin; ++k) {
        const chat::Row& r = rows[k];
        const float y = screen_y(k);
        switch (r.kind) {
            case chat::Row::Kind::entry: {
                auto a = chat::paint_entry(ui, cp, entries[r.entry], view_rect, {chat_list, index, r.entry}, x, y, width,
                                           now, live_entry(r.entry), conv_rows.marks[r.entry] != 0);
                if (a.kind != chat::EntryAction::Kind::none) action = std::move(a);
                break;
            }
            case chat::Row::Kind::todo:
                todo_card(ui, cp, t.todos, x, y, width, now);
                break;
            case chat::Row::Kind::group: {
                chat::GroupPaint g{conv_rows.of(r), r.live, group_open(r), t.last_send, now,
                                   ui::id("group", chat_list, index, r.entry)};
                if (chat::paint_group(ui, cp, view_rect, entries, g, x, y, width)) clicked_group = k;
                break;
            }
        }
    }
    const float y = screen_y(rows.size());

    // The busy spinner, unless something else already shows the work going on.
    if (t.busy && !live_group && !t.pending) {
        const auto* last = n ? entries.back().get<Entry::Assistant>() : nullptr;
        if (!(last && (!last->text.empty() || !last->thinking.empty())))
            glass::spinner(cp, kAccent, {x + 10, y + 12}, 6, now);
    }

    // Links: the pointing hand over one, and a completed click opens it in the browser panel.
    if (auto pointer = ui.pointer_pos(); pointer && clip.contains(*pointer)) {
        if (const chat::Link* link = chat::link_at(chat::LINKS, *pointer)) {
            ui.set_cursor(ui::Cursor::Pointer);
            const auto pressed = ui.press_pos(ui::Button::Primary);
            // Only web addresses: the panel is readable by the agent, so no local file goes there.
            if (ui.button_released(ui::Button::Primary) && pressed && link->rect.contains(*pressed) &&
                opens_in_panel(link->url)) {
                browser.panel_open = true;
                browser.navigate(link->url);
            }
        }
    }

    // What the user did, applied now that every row is painted.
    if (clicked_group) {
        bool& open = step_groups[group_key(rows[*clicked_group])];
        open = !open;
    }
    if (action.kind == chat::EntryAction::Kind::answer) t.answer(action.allow);
    if (action.kind == chat::EntryAction::Kind::copy_text) {
        // Handed to other programs when they ask: the one copy is the action's own.
        const size_t size = action.text.size();
        ui.offer_text(false, {std::make_shared<const std::string>(std::move(action.text)), 0, size});
        toast(chat::texts::COPIED);
    }
}

}  // namespace desk
