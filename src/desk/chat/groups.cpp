// Step groups: measuring, the header, the open card with its step rows, and a step's output card.
#include "desk/chat/groups.hpp"

#include <algorithm>

#include "desk/chat/look.hpp"
#include "desk/chat/steps.hpp"
#include "desk/chat/texts.hpp"
#include "desk/code/code.hpp"
#include "desk/glass/glass.hpp"
#include "desk/widgets/widgets.hpp"
#include "kit/utf8.hpp"

namespace desk::chat {

namespace {

using transcript::Entry;
using ui::Color;
using ui::Rect;
using ui::Vec2;
using namespace chat::look;

// ---- look (icon sizes are whole widths; glass::icon takes half of one) --------------------------
const ui::FontId kHeader{glass::kInterface, 14};
const ui::FontId kVerb{glass::kInterface, 13.5f};
const ui::FontId kTarget{glass::kInterfaceStrong, 13.5f};
const ui::FontId kTag{glass::kInterfaceStrong, 12.5f};
const ui::FontId kFailed{glass::kInterface, 12.5f};
const ui::FontId kText{glass::kInterface, 13.5f};
const ui::FontId kCode{glass::kCode, 11.5f};
const ui::FontId kMore{glass::kInterface, 11.5f};
constexpr Color kFailedTarget = Color::rgb(0xf0, 0x96, 0x96);
// The output card paints at most this many lines, while its height comes from shown_lines. The two
// have to agree, or lines would run past the card's edge.
constexpr std::size_t kMaxLines = 40;
constexpr float kLineStep = 18;

bool is_todo(const Entry::Tool& t) { return t.name == texts::TODO_TOOL; }

// Used both for measuring and for painting, so a text of nothing but white space takes no row and
// draws nothing.
std::string_view trimmed(const Entry::Assistant& a) { return kit::utf8::trim(a.text); }

// The output card: the call's one-line description, numbered result lines, the rest counted.
void output_card(ui::Ui& ui, ui::Painter& p, const Entry::Tool& t, float x, float top, float width) {
    // The result is read without a check, so callers must make sure the step has one.
    const std::string& result = *t.result;
    const std::size_t total = line_count(result);
    // card_row_h has to follow this sum. With 3 shown lines the card is 92 high and starts 37
    // below the row's top, so it ends at 129; the row measures 136 and leaves 7 beneath it.
    const float h = 38 + kLineStep * static_cast<float>(shown_lines(total));
    const Rect card({x + 34, top + 37}, {x + width - 8, top + 37 + h});
    p.rect(card, 10, Color::black_alpha(80), {1, kHairline});
    const auto s = transcript::tool_summary(t.name, t.input);
    std::string about = s.detail.empty() ? s.title : s.detail;
    std::replace(about.begin(), about.end(), '\n', ' ');
    p.text_aligned({card.min.x + 12, card.min.y + 14}, ui::Align::Min, ui::Align::Center, kCode,
                   elide(ui, about, kCode, card.width() - 24), kMuted);
    const Rect clip = p.clip_rect();
    std::size_t i = 0;
    for (std::string_view line : first_lines(result, kMaxLines)) {
        const float cy = card.min.y + 36 + kLineStep * static_cast<float>(i);
        // Lines outside the clip are skipped, but `i` still counts them, so numbers and positions
        // hold while scrolling.
        if (cy > clip.min.y - kLineStep && cy < clip.max.y + kLineStep) {
            p.text_aligned({card.min.x + 36, cy}, ui::Align::Max, ui::Align::Center, kCode, std::to_string(i + 1),
                           kFaint);
            code::code_line(p, line, card.min.x + 46, cy, 12);
        }
        ++i;
    }
    if (total > kMaxLines)
        p.text_aligned({card.min.x + 46, card.max.y - 10}, ui::Align::Min, ui::Align::Max, kMore,
                       std::to_string(total - kMaxLines) + std::string(texts::MORE_LINES), kMuted);
}

// One step of the open card; flips the step's open flag when its row is clicked.
void step_row(ui::Ui& ui, ui::Painter& p, const Rect& view, Entry::Tool& t, ui::Id id, float x, float top,
              float width, double now) {
    const float cy = top + 18;
    const Rect strip({x + 30, top + 3}, {x + width - 16, top + 33});
    // Cut to the view, so the part of a row scrolled out of sight takes no clicks.
    auto r = ui.interact(strip.intersect(view), id, ui::Sense::clicks());
    if (r.hovered) p.rect_filled(strip, 8, Color::white_alpha(8));
    const Verbs v = verbs(t.name);
    const Outcome o = outcome(t);
    // A step that was denied counts as run here, since only not_run is excluded; it gets the
    // finished verb and, as an error, the red target.
    const bool ran = t.result && o != Outcome::not_run;
    const std::string_view verb = ran ? v.done : v.doing;
    float end = x + 38;
    p.text_aligned({end, cy}, ui::Align::Min, ui::Align::Center, kVerb, verb, kMuted);
    end += glass::text_w(ui, verb, kVerb);
    // Keeps 90 free at the right for the tags and the chevron. In a 600 wide row whose verb ends
    // at x + 80, the target may take 424.
    const std::string aim = elide(ui, target(t.name, t.input), kTarget, x + width - 90 - (end + 6));
    if (!aim.empty()) {
        end += 6;
        p.text_aligned({end, cy}, ui::Align::Min, ui::Align::Center, kTarget, aim,
                       t.is_error && ran ? kFailedTarget : kInk);
        end += glass::text_w(ui, aim, kTarget);
    }
    // The count comes from the call's input, not its result, so it shows while the write is still
    // running.
    if (t.name == "write_file" && o != Outcome::not_run)
        if (auto content = kit::get_str(t.input, "content")) {
            const std::string added = "+" + std::to_string(line_count(*content));
            p.text_aligned({end + 6, cy}, ui::Align::Min, ui::Align::Center, kTag, added, kGreen);
            end += 6 + glass::text_w(ui, added, kTag);
        }
    if (t.is_error) {
        const std::string_view tag = o == Outcome::denied    ? texts::DENIED_TAG
                                     : o == Outcome::not_run ? texts::NOT_RUN_TAG
                                                             : texts::FAILED;
        p.text_aligned({end + 6, cy}, ui::Align::Min, ui::Align::Center, kFailed, tag,
                       o == Outcome::not_run ? kMuted : kRed);
        end += 6 + glass::text_w(ui, tag, kFailed);
    }
    // Until there is a result the spinner stands in for the chevron. A click still flips the flag,
    // so the output appears opened once the result arrives.
    if (!t.result) {
        glass::spinner(p, kAccent, {end + 12, cy}, 4, now);
    } else {
        glass::icon(p, t.open ? glass::Icon::ChevronDown : glass::Icon::ChevronRight, kMuted, {end + 10, cy}, 6.8f / 2);
        if (t.open) output_card(ui, p, t, x, top, width);
    }
    // Flipped only after painting, so this frame keeps to the heights it was measured with.
    if (r.clicked) t.open = !t.open;
}

}  // namespace

// ---- measuring ------------------------------------------------------------------------------------

float card_row_h(ui::Ui& ui, const Entry& member, float width) {
    // A height of 0 means the member is not shown: to-do steps, blank texts and other kinds of
    // entry. An open step without a result stays at 36, as there is no card to make room for.
    if (const auto* t = member.get<Entry::Tool>()) {
        if (is_todo(*t)) return 0;
        if (!t->open || !t->result) return 36;
        return 82 + kLineStep * static_cast<float>(shown_lines(line_count(*t->result)));
    }
    if (const auto* a = member.get<Entry::Assistant>()) {
        const std::string_view text = trimmed(*a);
        // `width` is the column less 24 here, so the text wraps at the column less 52, exactly as
        // paint_group draws it. The 18 is split into 9 above and 9 below.
        return text.empty() ? 0 : glass::para_h(ui, text, kText, width - 28) + 18;
    }
    return 0;
}

// The open card begins 38 below the group's top and 16 stay free beneath it, hence 54. Two closed
// steps give 72 + 54 = 126. The 24 taken off the width must match `inner` in paint_group, or rows
// would overlap or drift apart.
float group_height(ui::Ui& ui, const std::vector<Entry>& entries, std::span<const std::size_t> members, bool open,
                   float width) {
    if (!open) return 42;
    float sum = 0;
    for (std::size_t i : members) sum += card_row_h(ui, entries[i], width - 24);
    return sum + 54;
}

// ---- painting -------------------------------------------------------------------------------------

bool paint_group(ui::Ui& ui, ui::Painter& p, const Rect& view, std::vector<Entry>& entries, const GroupPaint& g,
                 float x, float y, float width) {
    const float cy = y + 18;
    // The 120 held back leaves room for the running time and the chevron after the label.
    const std::string label = elide(ui, group_label(entries, g.members, g.live), kHeader, width - 120);
    const float label_end = x + 26 + glass::text_w(ui, label, kHeader);
    std::string time;
    float end = label_end;
    if (g.live) {
        time = running_time(g.now - g.run_start);
        end = label_end + 8 + glass::text_w(ui, time, kHeader);
    }
    const Rect strip({x - 6, y + 3}, {end + (g.live ? 28.0f : 26.0f), y + 33});
    auto r = ui.interact(strip.intersect(view), g.key, ui::Sense::clicks());
    if (r.hovered) p.rect_filled(strip, 8, Color::white_alpha(9));
    // The order decides the icon: a live group spins whatever its steps report, a failure outranks
    // a step that was not run, and the check mark needs both to be absent.
    if (g.live)
        glass::spinner(p, kAccent, {x + 9, cy}, 5.5f, g.now);
    else if (any_failed(entries, g.members))
        glass::icon(p, glass::Icon::Close, kRed, {x + 9, cy}, 10 / 2.0f);
    else if (any_not_run(entries, g.members))
        glass::icon(p, glass::Icon::Close, kMuted, {x + 9, cy}, 10 / 2.0f);
    else
        glass::icon(p, glass::Icon::Check, kMuted, {x + 9, cy}, 10 / 2.0f);
    p.text_aligned({x + 26, cy}, ui::Align::Min, ui::Align::Center, kHeader, label,
                   r.hovered || g.live ? kInk : kSecondary);
    if (g.live) p.text_aligned({label_end + 8, cy}, ui::Align::Min, ui::Align::Center, kHeader, time, kMuted);
    glass::icon(p, g.open ? glass::Icon::ChevronDown : glass::Icon::ChevronRight, kMuted, {end + 10, cy}, 7.2f / 2);
    if (!g.open) return r.clicked;

    // The open card: members at their heights, hairlines between the shown ones.
    const float inner = width - 24;
    float top = y + 38;
    float sum = 0;
    // Summed up front because the outline is drawn before the members and needs the full height.
    for (std::size_t i : g.members) sum += card_row_h(ui, entries[i], inner);
    p.rect_stroke(Rect({x + 24, top}, {x + width, top + sum}), 10, {1, kHairline});
    const Rect clip = p.clip_rect();
    bool shown_before = false;
    for (std::size_t i : g.members) {
        const float h = card_row_h(ui, entries[i], inner);
        // Skipped before `shown_before` is touched, so a hidden member causes neither a doubled
        // hairline nor one above the first shown row.
        if (h <= 0) continue;
        if (shown_before) p.line({x + 25, top}, {x + width - 1, top}, {1, kHairline});
        shown_before = true;
        // Rows more than 40 outside the clip are not painted and take no input, yet `top` still
        // moves on by their height.
        if (top < clip.max.y + 40 && top + h > clip.min.y - 40) {
            if (auto* t = entries[i].get<Entry::Tool>()) {
                // The id uses the index in `entries`, not the place within the group, so hidden
                // members before a step do not matter to it.
                step_row(ui, p, view, *t, ui::id("step", g.key, i), x, top, width, g.now);
            } else if (const auto* a = entries[i].get<Entry::Assistant>()) {
                glass::para(p, trimmed(*a), kText, kMuted, {x + 38, top + 9}, width - 52);
            }
        }
        // Uses the height measured before step_row ran. Measuring again here would pick up a flag
        // just flipped by a click and push the later rows out of the outline.
        top += h;
    }
    return r.clicked;
}

}  // namespace desk::chat
