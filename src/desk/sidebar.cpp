// The sidebar: product mark, section switch, navigation entries, the history of the current section
// grouped under collapsible headers, the usage ring and the user's row; a rail of icons when collapsed.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "desk/chat/chat.hpp"
#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "kit/utf8.hpp"
#include "platform/keys.hpp"

namespace desk {

namespace {

// ---- look -----------------------------------------------------------------------------------------
const ui::Color kFill = ui::Color::grey(33);
const ui::Color kEdge = ui::Color::grey(52);
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kDim = ui::Color::grey(105);
const ui::Color kAmber = ui::Color::rgb(251, 191, 36);
const ui::Color kAccent = ui::Color::rgb(150, 172, 255);
const ui::Color kAvatar = ui::Color::rgb(43, 89, 255);
const ui::FontId kName{glass::kInterfaceStrong, 17};
const ui::FontId kSegment{glass::kInterface, 13.5f};
const ui::FontId kNav{glass::kInterface, 14};
const ui::FontId kShortcut{glass::kInterface, 11.5f};
const ui::FontId kEmpty{glass::kInterface, 13};
const ui::FontId kHeader{glass::kInterfaceStrong, 12.5f};
const ui::FontId kTitle{glass::kInterface, 14};
const ui::FontId kInitial{glass::kInterfaceStrong, 13.5f};
const ui::FontId kUser{glass::kInterfaceStrong, 14};
// Tested against the opening value t in sidebar(). The fade of the labels starts from the same
// 0.6, so the two numbers must be changed together.
constexpr float kWideAbove = 0.6f;  // wider than this is the open layout

// An entry without a target opens no view of its own: sidebar() runs an action for it, picked by
// its position in the table. The label isn't stored here because the first one depends on the
// section.
struct NavEntry {
    std::optional<std::uint32_t> target;
    glass::Icon icon;
    std::string_view shortcut;
};
// The order is part of the contract: sidebar() picks labels by index, treats 0 as "new" and 1 as
// "search", and dereferences the target from 2 on. A new entry without a target needs its own
// branch there.
const NavEntry kNavEntries[] = {
    {std::nullopt, glass::Icon::Edit, texts::NEW_SHORTCUT},
    {std::nullopt, glass::Icon::Search, texts::SEARCH_SHORTCUT},
    {kind::PROJECTS, glass::Icon::Folder, {}},
    {kind::PLUGINS, glass::Icon::Plug, {}},
};

// The components of a folder that name it, so "a/b" and "a/b/" are one folder.
std::vector<std::string> components(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& c : folder)
        if (!c.empty()) out.push_back(c.string());
    return out;
}

// Ends each component with a NUL, which no file name can contain, so different splits can't
// collide: "ab/c" and "a/bc" get different keys. An empty folder gives an empty key.
std::string folder_key(const std::filesystem::path& folder) {
    std::string key;
    for (const auto& c : components(folder)) {
        key += c;
        key += '\0';
    }
    return key;
}

// The folder's last ordinary name, else the whole path.
std::string folder_title(const std::filesystem::path& folder) {
    // Roots and the empty part after a trailing slash are passed over, so "/work/app/" gives
    // "app". With nothing left, as for "/", or with ".." at the end, the name would say too little
    // and the full path is used.
    std::string last;
    for (const auto& c : folder) {
        if (c.empty() || c == folder.root_name() || c == folder.root_directory()) continue;
        last = c.string();
    }
    if (last.empty() || last == "..") last = folder.string();
    // Folder names are raw bytes on some systems, so the title is made valid UTF-8 before it is
    // measured and drawn.
    return kit::utf8::make_valid(last);
}

// The id does two jobs: it identifies the header for clicks and stores its collapsed flag. The
// section is part of it, so folding a folder's group in one section can't fold one in the other.
ui::Id group_key(bool code, const std::string& folder) {
    return ui::id("side_group", code, folder);
}
ui::Id starred_key(bool code) {
    return ui::id("side_starred", code);
}
// Built from the session id rather than the row's position, so a folded parent stays folded when
// the list is reordered.
ui::Id sub_key(bool code, const std::string& session) {
    return ui::id("side_sub", code, session);
}

}  // namespace

// Cuts off the first whole character, not the first byte, so a multi-byte letter stays intact. The
// minimum of 1 still takes a byte if decoding reports a length of zero.
std::string initial(std::string_view name) {
    if (name.empty()) return {};
    std::size_t len = 0;
    kit::utf8::decode(name, 0, &len);
    return kit::utf8::to_upper(name.substr(0, std::max<std::size_t>(len, 1)));
}

// ---- rows -------------------------------------------------------------------------------------------

SideIndex side_index(const runner::Threads& threads, bool code_section, std::size_t limit) {
    // Sorts positions in threads into three sets: children under their parents, starred threads,
    // and groups of recent ones. The result holds indexes, not threads, so it is valid only for
    // the list it was built from.
    SideIndex out;
    // One pass over a long list notes the sub-chats and the starred threads; only the sessions some
    // sub-chat names are looked up, in a second pass made only when there are any.
    std::unordered_set<std::string_view> named;
    // The sets and maps keyed by string_view point into the strings of threads. They live no
    // longer than this call, and the result keeps none of them.
    std::vector<std::size_t> subs, starred;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const auto& t = threads[i];
        if (t.parent) {
            named.insert(*t.parent);
            subs.push_back(i);
        }
        if (t.starred) starred.push_back(i);
    }
    // Maps a session id to a list of positions because several threads may carry the same session.
    std::unordered_map<std::string_view, std::vector<std::size_t>> parent_at;
    if (!named.empty())
        for (std::size_t i = 0; i < threads.size(); ++i)
            if (threads[i].session && named.count(*threads[i].session)) parent_at[*threads[i].session].push_back(i);
    // A sub-chat is tucked under a parent only if that parent is in the list. One whose parent is
    // missing counts as an ordinary thread, otherwise it would appear nowhere.
    auto sub_on_display = [&](const runner::Thread& t) { return t.parent && parent_at.count(*t.parent) > 0; };

    // Sub-chats by their parent's session id, then by the parent's position.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_parent;
    for (std::size_t c : subs)
        if (sub_on_display(threads[c])) by_parent[*threads[c].parent].push_back(c);
    // Threads sharing a session get the same children and the same key, so folding one of them
    // folds the others too.
    for (const auto& [session, members] : by_parent)
        for (std::size_t i : parent_at[session])
            out.children.emplace(i, SideIndex::Children{sub_key(code_section, std::string(session)), members});

    // A starred sub-chat with its parent in the list is left out here; it belongs to the parent's
    // children.
    for (std::size_t i : starred)
        if (!sub_on_display(threads[i])) out.starred.push_back(i);

    // Maps a folder key to its place in out.groups. Groups appear in the order of their first
    // thread: folders A, B, A give A with 0 and 2, then B with 1. Chats all have the empty key and
    // share one group.
    std::unordered_map<std::string, std::size_t> group_of;
    // Counts threads put into groups, so starred ones and tucked-away sub-chats don't use up the
    // limit. With a limit of 2, the list starred, x, y, z gives x and y.
    std::size_t taken = 0;
    for (std::size_t i = 0; i < threads.size() && taken < limit; ++i) {
        const auto& t = threads[i];
        if (t.starred || sub_on_display(t)) continue;
        ++taken;
        std::string key = code_section ? folder_key(t.folder) : std::string();
        // The size read here is the index the new group will get if the key is fresh. emplace
        // copies the key, which is why it can still be moved into the group below.
        auto [at, fresh] = group_of.emplace(key, out.groups.size());
        if (fresh)
            out.groups.push_back(
                {std::move(key), code_section ? folder_title(t.folder) : std::string(texts::RECENTS), {}});
        out.groups[at->second].members.push_back(i);
    }
    return out;
}

// Flattens the index into the rows to draw, from top to bottom, leaving out what is folded. It
// stops at max_rows, so a long history costs no more than the part that fits.
std::vector<SideRow> sidebar_rows(const SideIndex& index, bool code_section,
                                  const std::function<bool(ui::Id)>& collapsed, std::size_t max_rows) {
    std::vector<SideRow> out;
    auto full = [&] { return out.size() >= max_rows; };
    // Adds a thread and, unless it is folded, its children. The caller has already checked that
    // there is room for the first row; the children check for themselves.
    auto thread_rows = [&](std::size_t i) {
        auto kids = index.children.find(i);
        if (kids == index.children.end()) {
            out.push_back({SideRow::Type::thread, {}, ui::Id{}, i, false});
            return;
        }
        // A key on a thread row marks it as a parent: the painter draws a chevron and allows
        // folding just for rows that have one.
        out.push_back({SideRow::Type::thread, {}, kids->second.key, i, false});
        if (!collapsed(kids->second.key))
            for (std::size_t c : kids->second.members) {
                if (full()) return;
                out.push_back({SideRow::Type::thread, {}, ui::Id{}, c, true});
            }
    };
    auto group = [&](const std::string& title, ui::Id key, const std::vector<std::size_t>& members) {
        if (full()) return;
        out.push_back({SideRow::Type::header, title, key, 0, false});
        // A folded group keeps its header, as that is what the user clicks to open it again.
        if (!collapsed(key))
            for (std::size_t i : members) {
                if (full()) return;
                thread_rows(i);
            }
        if (!full()) out.push_back({});
    };
    if (!index.starred.empty()) group(std::string(texts::STARRED), starred_key(code_section), index.starred);
    for (const auto& g : index.groups) group(g.title, group_key(code_section, g.key), g.members);
    return out;
}

std::vector<SideRow> sidebar_rows(const runner::Threads& threads, bool code_section,
                                  std::size_t limit, const std::function<bool(ui::Id)>& collapsed) {
    // Builds a new index on every call. The painter uses the other overload with its cached index
    // instead.
    return sidebar_rows(side_index(threads, code_section, limit), code_section, collapsed);
}

// ---- painting ---------------------------------------------------------------------------------------

void Desk::sidebar(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, float t) {
    // Draws the sidebar and handles its input in one pass: each part is laid out, painted and
    // tested for clicks, and a click acts at once on the view, search or popup state. The cursor y
    // carries the layout downwards from the navigation entries through the history; the ring and
    // user row hang from the bottom edge.
    const float L = rect.min.x, R = rect.max.x, C = rect.center().x, B = rect.max.y;
    const float H = rect.min.y + 24 + 28;
    const bool wide = t > kWideAbove;
    // Opacity of the labels: 0 up to t = 0.6, 0.5 at t = 0.8 and 1 when fully open. As the wide
    // layout also begins at 0.6, its text starts invisible and fades in rather than popping up.
    const float a = std::clamp((t - 0.6f) / 0.4f, 0.0f, 1.0f);
    auto at = [a](ui::Color c) { return c.gamma_multiply(a); };

    p.rect_filled(rect, 0, kFill);
    // Set half a point inside the edge so that the one-point stroke lies wholly within the
    // sidebar.
    p.line({R - 0.5f, rect.min.y}, {R - 0.5f, B}, {1, kEdge});
    glass::mark(p, kInk, {L + 32, H}, 20);
    if (wide) p.text_aligned({L + 54, H}, ui::Align::Min, ui::Align::Center, kName, texts::PRODUCT, at(kInk));

    // Beside the mark when wide; the rail has no room there, so the button sits 40 points below
    // it.
    if (icon_btn(ui, p, glass::Icon::Sidebar, "side_toggle", wide ? R - 26 : C, wide ? H : H + 40, 15, false,
                 sidebar_open ? texts::names::SIDEBAR_HIDE : texts::names::SIDEBAR_SHOW)
            .clicked)
        sidebar_open = !sidebar_open;

    // Section switch.
    if (wide) {
        const ui::Rect track({L + 12, H + 34}, {R - 12, H + 68});
        p.rect_filled(track, 11, ui::Color::black_alpha(60));
        float v = std::clamp(ui.animate_value(ui::id("side_section"), code_section ? 1.0f : 0.0f, 0.3f), 0.0f,
                             1.0f);
        // Eases out: the knob starts fast and settles slowly. Halfway through the animation, v =
        // 0.5 gives e = 0.875, so it has covered most of its way.
        const float e = 1 - (1 - v) * (1 - v) * (1 - v);
        // Half of the track without its 3-point margins. Moving the knob by exactly this much at e
        // = 1 lands it on the second segment.
        const float half = (track.width() - 6) / 2;
        const ui::Rect knob({track.min.x + 3 + e * half, track.min.y + 3},
                            {track.min.x + 3 + e * half + half, track.min.y + 31});
        p.rect(knob, 9, ui::Color::grey(46), {1, kEdge});
        const float ky = knob.center().y;
        for (int s = 0; s < 2; ++s) {
            const bool code = s == 1;
            const ui::Rect seg({track.min.x + 3 + half * float(s), track.min.y + 3},
                               {track.min.x + 3 + half * float(s + 1), track.min.y + 31});
            const ui::Color c = code == code_section ? kInk : kGrey;
            const std::string_view label = code ? texts::CODE_SEGMENT : texts::CHAT_SEGMENT;
            const float w = glass::text_w(ui, label, kSegment);
            const float sx = seg.center().x;
            p.text_aligned({sx + 6, ky}, ui::Align::Center, ui::Align::Center, kSegment, label, c);
            glass::icon(p, code ? glass::Icon::Code : glass::Icon::Chat, c, {sx - w / 2 - 6, ky}, 6);
            const ui::Response sr = ui.interact(seg, ui::id("mode", s), ui::Sense::clicks());
            ui::Access tab{ui::Role::Tab, label};
            tab.selected = code == code_section;
            ui.describe(sr.id, tab);
            if (sr.clicked && code != code_section)
                go(code ? kind::CODE_HOME : kind::CHAT_HOME, 0);
        }
    } else {
        if (icon_btn(ui, p, glass::Icon::Chat, "rail_chat", C, H + 80, 18,
                     !view.code() && view.kind != kind::SETTINGS, texts::names::NEW_CHAT_RAIL)
                .clicked)
            go(kind::CHAT_HOME, 0);
    }

    // Navigation entries.
    float y = wide ? H + 80 : H + 104;
    for (std::size_t n = 0; n < std::size(kNavEntries); ++n) {
        const NavEntry& entry = kNavEntries[n];
        // The rail already has its chat button above, so the "new" entry is skipped there.
        if (!wide && n == 0) continue;
        const bool is_active = entry.target && view.kind == *entry.target;
        bool clicked = false;
        // Chosen by position, in step with kNavEntries. The first label follows the section, just
        // as its click does below.
        const std::string_view label = n == 0   ? (code_section ? texts::NEW_SESSION : texts::NEW_CHAT)
                                       : n == 1 ? texts::SEARCH
                                       : n == 2 ? texts::PROJECTS
                                                : texts::PLUGINS;
        if (wide) {
            const ui::Rect row({L + 8, y}, {R - 8, y + 32});
            auto r = ui.interact(row, ui::id("nav", n), ui::Sense::clicks());
            row_bg(ui, p, row, r.hovered, is_active, {"nav", static_cast<std::int64_t>(n + 1000)});
            const ui::Color c = is_active ? kInk : kSoft;
            const float cy = row.center().y;
            glass::icon(p, entry.icon, c, {L + 26, cy}, 6.5f);
            p.text_aligned({L + 44, cy}, ui::Align::Min, ui::Align::Center, kNav, label, at(c));
            if (!entry.shortcut.empty())
                p.text_aligned({R - 18, cy}, ui::Align::Max, ui::Align::Center, kShortcut,
                               platform::keys(entry.shortcut), at(kDim));
            clicked = r.clicked;
            y += 36;
        } else {
            if (is_active) p.circle_filled({C, y + 16}, 17, ui::Color::grey(46));
            clicked =
                icon_btn(ui, p, entry.icon, "nav_" + std::to_string(n), C, y + 16, 16, is_active, label).clicked;
            y += 40;
        }
        if (!clicked) continue;
        // Empties the section's draft and opens its home view, as Ctrl+N does in shortcuts().
        if (n == 0) {
            (code_section ? code_text : chat_text).clear();
            go(code_section ? kind::CODE_HOME : kind::CHAT_HOME, 0);
        } else if (n == 1) {
            // The opening time doubles as the flag that search is open; Escape in shortcuts()
            // resets it.
            search_open = now;
            search_query.clear();
        } else {
            go(*entry.target, 0);
        }
    }

    // History list.
    if (wide) {
        y += 10;
        // Leaves the lowest 70 points free for the user row, which starts 58 above the bottom
        // edge.
        const float bottom = B - 70;
        // A row may begin inside the band and run past its end, so drawing goes through the
        // clipped painter lp. The ui clip is kept in a variable to hold until this block ends.
        auto clip = ui.clip(ui::Rect({L, y}, {R, bottom}));
        ui::Painter lp = p.with_clip(ui::Rect({L, y}, {R, bottom}));
        const auto& list = section_threads();
        if (list.empty()) {
            // While the index is still being read, an empty list proves nothing, so the "none yet"
            // text is held back.
            if (!index_reading)
                lp.text_aligned({L + 22, y + 12}, ui::Align::Min, ui::Align::Center, kEmpty,
                            code_section ? texts::NO_SESSIONS : texts::NO_CHATS, at(kDim));
        } else {
            // Values of recent above 3 use the fourth limit instead of reading past it.
            const std::size_t limit = RECENT_LIMITS[std::min<std::size_t>(recent, 3)];
            SideCache& c = side_cache;
            // The index is rebuilt only when one of these differs. Code that reorders threads or
            // changes their star, parent, session or folder must also change lists_changed, as the
            // size alone wouldn't show it. Titles and busy states are read from the list itself
            // while drawing and need no rebuild.
            if (!c.built || c.changed != lists_changed || c.size != list.size() ||
                c.limit != limit || c.code != code_section) {
                c = SideCache{lists_changed, list.size(), limit, code_section, true,
                              side_index(list, code_section, limit)};
            }
            // Gaps are the shortest rows: the band holds at most this many.
            const auto fit = static_cast<std::size_t>(std::max(0.0f, bottom - y) / 10) + 2;
            // A key with no stored flag counts as open, so groups start unfolded. The row cap
            // comes from the band's height: 500 points allow 500 / 10 + 2 = 52 rows.
            auto rows = sidebar_rows(c.index, code_section,
                                     [&](ui::Id k) {
                                         const bool* v = ui.get_temp<bool>(k);
                                         return v && *v;
                                     },
                                     fit);
            // The rows were built from the current flags, so a fold is only noted here and applied
            // after the loop. The next call builds its rows from the new flag.
            std::optional<ui::Id> toggled;
            for (const auto& row : rows) {
                if (y > bottom) break;
                if (row.type == SideRow::Type::gap) {
                    // The 10 is also the divisor in fit above. With a smaller gap there, fit could
                    // come out too low and leave the end of the band empty.
                    y += 10;
                } else if (row.type == SideRow::Type::header) {
                    const ui::Rect hr({L + 8, y}, {R - 8, y + 28});
                    auto r = ui.interact(hr, row.key, ui::Sense::clicks());
                    // Shortened before it is measured, because the chevron is placed right after
                    // the text. The 56 covers the 20-point inset on the left and room for the
                    // chevron on the right.
                    const std::string title = elide(ui, row.title, kHeader, R - L - 56);
                    const float cy = hr.center().y;
                    lp.text_aligned({L + 20, cy}, ui::Align::Min, ui::Align::Center, kHeader, title,
                                    at(r.hovered ? kSoft : kGrey));
                    const bool* closed = ui.get_temp<bool>(row.key);
                    glass::icon(lp, closed && *closed ? glass::Icon::ChevronRight : glass::Icon::ChevronDown,
                                at(kGrey), {L + 20 + glass::text_w(ui, title, kHeader) + 9, cy}, 3);
                    ui::Access header{ui::Role::Button, row.title};
                    header.expanded = !(closed && *closed);
                    ui.describe(r.id, header);
                    if (r.clicked) toggled = row.key;
                    y += 30;
                } else {
                    const runner::Thread& th = list[row.index];
                    const float indent = row.child ? 18 : 0;
                    const ui::Rect tr({L + 8 + indent, y}, {R - 8, y + 32});
                    auto r =
                        ui.interact(tr, ui::id("hist_row", code_section, row.index), ui::Sense::clicks());
                    // view.arg is a position in the section's list, so the kind has to match too:
                    // the same number means another thread in the other section.
                    const bool selected =
                        view.kind == (code_section ? kind::SESSION : kind::CHAT) && view.arg == row.index;
                    // The offset keeps the hover ids of the sections apart: chat row 3 uses 3,
                    // session row 3 uses 10003.
                    row_bg(ui, lp, tr, r.hovered, selected,
                           {"hist_row_h", static_cast<std::int64_t>(row.index + (code_section ? 10000 : 0))});
                    const bool waiting = th.pending.has_value();
                    const bool dot = th.busy || waiting;
                    const float tx = tr.min.x + 12 + (dot ? 14 : 0);
                    const float cy = tr.center().y;
                    // Width left for the title after its inset, the status dot and the chevron. In
                    // a 240-point sidebar at L = 0, a plain row has tx = 20 and 232 - 20 - 10 =
                    // 202 points; a parent row has 184.
                    const float room = (R - 8) - tx - (row.key ? 28 : 10);
                    const std::string title = elide(ui, th.title, kTitle, room);
                    {
                        // The whole title, the current thread selected; a group's parent says whether it is open.
                        ui::Access item{ui::Role::ListItem, th.title};
                        item.selected = selected;
                        if (row.key) {
                            const bool* closed = ui.get_temp<bool>(row.key);
                            item.expanded = !(closed && *closed);
                        }
                        // Waiting wins over working when both hold, and the dot's colour below
                        // follows the same order.
                        if (waiting) item.description = texts::names::WAITING;
                        else if (th.busy) item.description = texts::names::WORKING;
                        ui.describe(r.id, item);
                    }
                    lp.text_aligned({tx, cy}, ui::Align::Min, ui::Align::Center, kTitle, title,
                                    at(selected ? kInk : kSoft));
                    if (dot) {
                        // Centres the dot at 56% of the line height, slightly below the row's
                        // middle, and it scales with the font: a height of 20 puts it 1.2 points
                        // lower.
                        const float th_h = ui.text_size(kTitle, "Ag").y;
                        const ui::Vec2 at_pt{tx - 11, cy - th_h / 2 + 0.56f * th_h};
                        if (waiting)
                            lp.circle_filled(at_pt, 3.5f, kAmber);
                        else
                            lp.circle_filled(
                                at_pt, 3.5f,
                                kAccent.gamma_multiply(0.55f + 0.45f * std::fabs(std::sin(4 * float(now)))));
                    }
                    // The chevron is no control of its own; the row's single click is split by
                    // where the pointer was. A click without a pointer position opens the thread.
                    bool on_toggle = false;
                    if (row.key) {
                        const ui::Vec2 cp{tx + glass::text_w(ui, title, kTitle) + 12, cy};
                        const bool* closed = ui.get_temp<bool>(row.key);
                        glass::icon(lp,
                                    closed && *closed ? glass::Icon::ChevronRight : glass::Icon::ChevronDown,
                                    at(kGrey), cp, 3.2f);
                        if (r.pointer) on_toggle = ui::Rect::from_center(cp, {22, 22}).contains(*r.pointer);
                    }
                    if (r.clicked) {
                        if (on_toggle)
                            toggled = row.key;
                        else
                            go(code_section ? kind::SESSION : kind::CHAT,
                               static_cast<std::uint32_t>(row.index));
                    }
                    // The menu key and Shift+F10 open the row's menu, as in the desktop's own lists.
                    const bool menu_key = r.has_focus && (ui.consume_key({}, ui::Key::Menu) ||
                                                          ui.consume_key(ui::Mods::Shift(), ui::Key::F10));
                    if (menu_key) r.pointer.reset();  // hangs from the row, not from the pointer
                    if (r.secondary_clicked || menu_key) {
                        const std::uint8_t sub = code_section ? 1 : 0;
                        // Asking again on the row whose menu is open closes it; on another row the
                        // menu moves there. The section is compared as well, since both sections
                        // number their rows from 0.
                        if (popup.id == popup::THREAD_CONTEXT && popup.sub == sub && popup.arg == row.index) {
                            popup.id = popup::NONE;
                        } else {
                            // The menu hangs from a 1 by 1 rectangle at the pointer, or from the
                            // middle of the row's lower edge when there is no pointer.
                            const ui::Vec2 pt = r.pointer.value_or(ui::Vec2{tr.center().x, tr.max.y});
                            popup = Popup{popup::THREAD_CONTEXT, sub, static_cast<std::uint32_t>(row.index),
                                          ui::Rect(pt, pt + ui::Vec2{1, 1}), now};
                        }
                    }
                    y += 34;
                }
            }
            // With no flag stored yet the group was open, so its first toggle stores true, meaning
            // closed.
            if (toggled) {
                if (bool* v = ui.get_temp<bool>(*toggled))
                    *v = !*v;
                else
                    ui.insert_temp(*toggled, true);
            }
        }
    }

    // Usage ring.
    const ui::Vec2 P = wide ? ui::Vec2{R - 32, B - 34} : ui::Vec2{C, B - 84};
    // When wide, this box starts at R - 50 and the user row ends at R - 52, so their click areas
    // don't overlap. In the rail the ring sits above the avatar instead.
    const ui::Rect ring_btn = ui::Rect::from_center(P, {36, 36});
    auto ring = ui.interact(ring_btn, ui::id("usage_ring"), ui::Sense::clicks());
    ui.describe(ring.id, {ui::Role::Button, texts::names::USAGE});
    const float hover = ui.animate_bool(ui::id("usage_ring_h"), ring.hovered, 0.15f);
    if (hover > 0.01f)
        p.circle_filled(P, 18, ui::Color::white_alpha(static_cast<std::uint8_t>(std::floor(14 * hover))));
    // Bar and name are copied out in one call, so they come from the same reading and don't refer
    // to the shared value afterwards.
    const auto snapshot = usage->update([](const std::optional<system::Usage>& u) {
        return std::pair{u ? u->bar : std::nullopt, u ? u->name : std::string()};
    });
    // No reading counts as 0 and leaves just the faint track; values above 1 stop at a full
    // circle. A share of 0.25 draws a quarter turn.
    const float f = std::clamp(snapshot.first.value_or(0.0f), 0.0f, 1.0f);
    p.circle_stroke(P, 8.5f, {2.6f, ui::Color::white_alpha(30)});
    if (f > 0.002f) chat::arc(p, chat::context_colour(f), P, 8.5f, 2.6f, f * 2 * std::numbers::pi_v<float>);
    if (ring.clicked) {
        if (popup.id == popup::USAGE)
            popup.id = popup::NONE;
        else
            popup = Popup{popup::USAGE, 0, 0, ring_btn, now};
    }

    // User row.
    const ui::Rect user =
        wide ? ui::Rect({L + 8, B - 58}, {R - 52, B - 10}) : ui::Rect::from_center({C, B - 34}, {44, 44});
    auto ur = ui.interact(user, ui::id("user_row"), ui::Sense::clicks());
    const float uh = ui.animate_bool(ui::id("user_row_h"), ur.hovered, 0.15f);
    if (uh > 0.01f)
        p.rect_filled(user, 14, ui::Color::white_alpha(static_cast<std::uint8_t>(std::floor(12 * uh))));
    const float ucy = user.center().y;
    const ui::Vec2 avatar{wide ? user.min.x + 24 : C, ucy};
    p.circle_filled(avatar, 15, kAvatar);
    // Until a reading brings a name, or if that name is empty, greeting supplies both the initial
    // and the label.
    const std::string& name = snapshot.second.empty() ? greeting : snapshot.second;
    p.text_aligned(avatar, ui::Align::Center, ui::Align::Center, kInitial, initial(name),
                   ui::Color::grey(255));
    if (wide) {
        // Of the 70 points taken off, 48 are the avatar's side on the left and 22 are kept for the
        // chevron.
        p.text_aligned({user.min.x + 48, ucy}, ui::Align::Min, ui::Align::Center, kUser,
                       elide(ui, name, kUser, user.width() - 70), at(kInk));
        glass::icon(p, glass::Icon::ChevronDown, kGrey, {user.max.x - 14, ucy}, 4);
    }
    if (ur.clicked) {
        if (popup.id == popup::USER)
            popup.id = popup::NONE;
        else
            popup = Popup{popup::USER, 0, 0, user, now};
    }
}

}  // namespace desk
