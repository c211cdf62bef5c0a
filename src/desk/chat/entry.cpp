// Entry painting: bubbles, answers, the thinking line, approval cards, notices and errors.
#include "desk/chat/entry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desk/chat/look.hpp"
#include "desk/chat/markdown.hpp"
#include "desk/chat/steps.hpp"
#include "desk/chat/style.hpp"
#include "desk/chat/texts.hpp"
#include "desk/glass/glass.hpp"
#include "desk/texts.hpp"
#include "desk/widgets/widgets.hpp"

namespace desk::chat {

thread_local Links LINKS;

namespace {

using transcript::Entry;
using ui::Color;
using ui::Rect;
using ui::Vec2;
using namespace look;

// ---- look -----------------------------------------------------------------------------------------
const ui::FontId kBody{glass::kInterface, 15};
const ui::FontId kThinking{glass::kInterface, 14};
const ui::FontId kNotice{glass::kInterface, 12.5f};
const ui::FontId kError{glass::kInterface, 13.5f};
const ui::FontId kAskTitle{glass::kInterfaceStrong, 14};
const ui::FontId kAskDetail{glass::kInterface, 13};
const ui::FontId kAnswered{glass::kInterface, 13.5f};
const ui::FontId kAllow{glass::kInterfaceStrong, 13.5f};
const ui::FontId kDeny{glass::kInterface, 13.5f};
constexpr Color kErrorText = Color::rgb(0xeb, 0xaf, 0xaf);
constexpr Color kBubble = Color::grey(0x2e);
constexpr Color kCard = Color::grey(0x26);
constexpr float kBubblePad = 36, kBubbleMax = 0.78f;
// A bubble's text is wrapped a little wider than the bubble less its padding: a text exactly as wide as its
// bubble (measured in fractional points) must not wrap because `w + pad - pad` rounded below `w`.
constexpr float kWrapSlack = 0.5f;
constexpr float kAnswerTop = 6;  // an answer's markdown below its row's top
constexpr float kBubbleTextLeft = 18, kBubbleTextTop = 14;

// The width a user's text wraps at in its bubble.
float bubble_wrap(ui::Ui& ui, std::string_view text, float width) {
    return bubble_width(ui, text, width) - kBubblePad + kWrapSlack;
}

// A bubble's text height: an empty message still has its line.
float bubble_text_height(ui::Ui& ui, std::string_view text, float width) {
    return std::max(plain_height(ui, text, bubble_wrap(ui, text, width)), kBody.size);
}

std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// A button's response and its hover fade.
struct Button {
    ui::Response r;
    float t = 0;
};
Button button(ui::Ui& ui, const Rect& area, const Rect& view, ui::Id id) {
    Button b;
    b.r = ui.interact(area.intersect(view), id, ui::Sense::clicks());
    b.t = ui.animate_bool(id, b.r.hovered, look::kHoverFade);
    return b;
}

ui::Id id_of(EntryKey k, std::string_view name) { return ui::id(name, ui::id(k.chat, k.thread, k.entry)); }

// ---- what a reader reads of an answer ----------------------------------------------------------

// A fenced block of more lines than this is read out in parts of this many lines, those near what is
// shown; a shorter one whole.
constexpr size_t kCodePart = 4096;

// The lines first..end of a fenced block as written.
ui::AccessText code_text(const Laid& laid, const Placed& pl, size_t first, size_t end) {
    std::string t;
    for (size_t i = first; i < end; ++i) (i > first ? t += '\n' : t) += code_line(laid, pl, i);
    return ui::AccessText(std::move(t));
}

// The text a reader reads for a laid-out block: what is shown, without the markup.
ui::AccessText shown_text(const Laid& laid, const Placed& pl) {
    if (pl.kind == BlockKind::Code) return code_text(laid, pl, 0, pl.grid->code.size());
    if (pl.kind == BlockKind::Table) {
        std::string t;  // a row's cells, a tab between each
        for (size_t i = 0; i < pl.grid->cells.size(); ++i)
            if (pl.grid->cells[i].galley) (i ? t += '\t' : t) += pl.grid->cells[i].galley->job.text;
        return ui::AccessText(std::move(t));
    }
    ui::AccessText t = ui::access_text(*pl.text.galley);
    if (pl.kind != BlockKind::Numbered) return t;
    // The number is painted apart from the item's words; a reader hears it first.
    const std::string number = std::string(pl.digits()) + ". ";
    std::vector<int> lines = t.lines;
    for (int& l : lines) l += int(number.size());
    return ui::AccessText(number + t.text, std::move(lines));
}

ui::Role role_of(BlockKind k) {
    switch (k) {
        case BlockKind::Heading: return ui::Role::Heading;
        case BlockKind::Numbered:
        case BlockKind::Bullet: return ui::Role::ListEntry;
        case BlockKind::Code: return ui::Role::Code;
        case BlockKind::Quote: return ui::Role::Quote;
        default: return ui::Role::Paragraph;
    }
}

// Publishes the blocks of an answer that are shown, each as what it is: a text made once per laid-out
// block, so neither the answer's length nor a frame without change costs anything here.
void publish_answer(ui::Ui& ui, const Laid& laid, ui::Vec2 pos, const Rect& clip, ui::Id answer) {
    if (!ui.access_output()) return;
    // A last part standing in: what was read from the start comes first; its own blocks are told
    // apart from those by where they start in it.
    if (laid.head) {
        publish_answer(ui, *laid.head, pos, clip, answer);
        answer = ui::id(answer, std::string_view("end"));
    }
    const auto& blocks = laid.blocks;
    auto first = std::lower_bound(blocks.begin(), blocks.end(), clip.min.y - pos.y,
                                  [](const Placed& pl, float y) { return pl.bottom <= y; });
    for (auto it = first; it != blocks.end() && pos.y + it->top <= clip.max.y; ++it) {
        const Placed& pl = *it;
        if (!pl.laid || pl.kind == BlockKind::Blank || pl.kind == BlockKind::Rule) continue;
        const ui::Id block = ui::id(answer, static_cast<std::int64_t>(pl.start));
        if (pl.kind == BlockKind::Code && pl.grid && pl.grid->code.size() > kCodePart) {
            // A long block: only its parts near the clip, each made once, so a million lines cost
            // what a screenful does.
            const float box = pos.y + pl.top + style::kTableAbove + style::kCodeFirstCentre;
            const auto line_at_y = [&](float y) {
                return size_t(std::clamp((y - box) / style::kCodeLineStep, 0.0f, float(pl.grid->code.size())));
            };
            const size_t count = pl.grid->code.size();
            const size_t from = line_at_y(clip.min.y - style::kCodeLineStep) / kCodePart;
            const size_t to = std::min(count, line_at_y(clip.max.y + style::kCodeLineStep) + 1);
            for (size_t part = from; part * kCodePart < to; ++part) {
                const size_t first = part * kCodePart, end = std::min(count, first + kCodePart);
                const float top = box + style::kCodeLineStep * float(first) - style::kCodeLineStep / 2;
                const Rect r({pos.x, top}, {pos.x + laid.width, top + style::kCodeLineStep * float(end - first)});
                ui.publish_text(ui::id(block, static_cast<std::int64_t>(part)), r, ui::Role::Code, pl.grid,
                                [&laid, &pl, first, end] { return code_text(laid, pl, first, end); });
            }
            continue;
        }
        std::shared_ptr<const void> source;
        if (pl.kind == BlockKind::Code || pl.kind == BlockKind::Table)
            source = pl.grid;
        else
            source = pl.text.galley;
        if (!source) continue;
        const Rect r({pos.x, pos.y + pl.top}, {pos.x + laid.width, pos.y + pl.bottom});
        ui.publish_text(
            block, r, role_of(pl.kind), std::move(source),
            [&laid, &pl] { return shown_text(laid, pl); }, pl.kind == BlockKind::Heading ? pl.level : 0);
    }
}

// A round copy button; true when clicked.
bool copy_button(ui::Ui& ui, ui::Painter& p, const Rect& view, EntryKey k, std::string_view name, Vec2 c,
                 float size, Color rest, std::string_view what) {
    auto b = button(ui, Rect::from_center(c, {26, 26}), view, id_of(k, name));
    ui.describe(b.r.id, {ui::Role::Button, std::string(desk::texts::names::COPY) + " " + std::string(what)});
    if (b.r.hovered) p.circle_filled(c, 13, Color::white_alpha(16));
    glass::icon(p, glass::Icon::Copy, b.r.hovered ? kInk : rest, c, size);
    return b.r.clicked;
}

EntryAction copy(std::string text) { return {EntryAction::Kind::copy_text, std::move(text), false}; }

}  // namespace

// ---- heights --------------------------------------------------------------------------------------

float bubble_width(ui::Ui& ui, std::string_view text, float width) {
    const float cap = kBubbleMax * width;
    const bool capped = !std::isnan(cap);
    // Measuring stops at the first line that fills the bubble; a long text of short lines is measured
    // over a few frames, shown at the widest bubble meanwhile.
    const auto widest = widest_line(ui, text, kBody, capped ? cap - kBubblePad : std::numeric_limits<float>::infinity());
    if (!widest) return capped ? cap : kBubblePad;
    return capped ? std::min(*widest + kBubblePad, cap) : *widest + kBubblePad;
}

float entry_height(ui::Ui& ui, const Entry& e, float width, bool live, bool marked) {
    if (const auto* u = e.get<Entry::User>()) return bubble_text_height(ui, u->text, width) + 46;
    if (const auto* a = e.get<Entry::Assistant>()) {
        if (a->text.empty()) return live && !a->thinking.empty() ? 40 : 0;
        return md_height(ui, a->text, width) + kAnswerTop + (marked ? 42.0f : live ? 26.0f : 14.0f);
    }
    if (const auto* ap = e.get<Entry::Approval>()) return ap->state == 2 ? 74 : 34;
    if (const auto* n = e.get<Entry::Notice>()) return glass::para_h(ui, n->text, kNotice, width) + 16;
    if (const auto* er = e.get<Entry::Error>()) return glass::para_h(ui, er->text, kError, width - 30) + 16;
    return 0;
}

Growth reveal_answer(ui::Ui& ui, const Entry& e, float width, float top, float from, float to, float anchor) {
    if (const auto* u = e.get<Entry::User>()) {
        const float at = top + kBubbleTextTop;
        return plain_reveal(ui, u->text, bubble_wrap(ui, u->text, width), from - at, to - at, anchor - at);
    }
    const auto* a = e.get<Entry::Assistant>();
    if (!a || a->text.empty()) return {};
    const float at = top + kAnswerTop;
    return md_reveal(ui, a->text, width, from - at, to - at, anchor - at);
}

// ---- estimates ------------------------------------------------------------------------------------

void RowHeights::follow(bool chat_list, std::size_t index, float w, std::size_t entries, std::uint64_t replacements) {
    if (chat_list != chat || index != thread || w != width || entries < measured.size() || replacements != replaced) {
        chat = chat_list;
        thread = index;
        width = w;
        replaced = replacements;
        measured.clear();
        exact.clear();
        group.clear();
        guess.clear();
        guessed_size.clear();
    }
    measured.resize(entries, 0);
    exact.resize(entries, 0);
    group.resize(entries, std::numeric_limits<float>::quiet_NaN());
    guess.resize(entries, 0);
    guessed_size.resize(entries, static_cast<std::size_t>(-1));
}

float RowHeights::estimate(const Entry& e, std::size_t i, bool live, bool marked) {
    // A text's height from its lines and an average glyph of 0.5 em: the estimate only has to be
    // near enough for the scroll bar, and steady so that nothing moves until the entry is measured.
    auto text_height = [&](std::string_view text, float wrap, float size, float line, float block_gap) {
        if (guessed_size[i] != text.size()) {
            const float per_row = std::max(1.0f, wrap / (0.5f * size));
            const auto lines = static_cast<float>(std::count(text.begin(), text.end(), '\n') + 1);
            const float rows = lines + std::floor(static_cast<float>(text.size()) / per_row);
            guess[i] = rows * line + lines * block_gap;
            guessed_size[i] = text.size();
        }
        return guess[i];
    };
    if (const auto* u = e.get<Entry::User>())
        return text_height(u->text, kBubbleMax * width - kBubblePad, kBody.size, 1.2f * kBody.size, 0) + 46;
    if (const auto* a = e.get<Entry::Assistant>()) {
        if (a->text.empty()) return live && !a->thinking.empty() ? 40 : 0;
        return text_height(a->text, width, kBody.size, 1.5f * kBody.size, 4) + 6 +
               (marked ? 42.0f : live ? 26.0f : 14.0f);
    }
    if (const auto* n = e.get<Entry::Notice>()) return text_height(n->text, width, kNotice.size, 1.2f * kNotice.size, 0) + 16;
    if (const auto* er = e.get<Entry::Error>())
        return text_height(er->text, width - 30, kError.size, 1.2f * kError.size, 0) + 16;
    if (const auto* ap = e.get<Entry::Approval>()) return ap->state == 2 ? 74 : 34;
    return 0;
}

// ---- painting -------------------------------------------------------------------------------------

EntryAction paint_entry(ui::Ui& ui, ui::Painter& p, const Entry& e, const Rect& view, EntryKey k, float x, float y,
                        float width, double now, bool live, bool marked) {
    if (const auto* u = e.get<Entry::User>()) {
        // Laid out once per width and only where shown: a pasted log of megabytes costs what is on screen.
        const float b = bubble_width(ui, u->text, width);
        const float wrap = b - kBubblePad + kWrapSlack;
        const float h = bubble_text_height(ui, u->text, width) + 28;
        const Rect bubble({x + width - b, y}, {x + width, y + h});
        p.rect(bubble, 18, kBubble, {1, kHairline});
        const Vec2 at{bubble.min.x + kBubbleTextLeft, y + kBubbleTextTop};
        plain_paint(p, u->text, at.x, at.y, wrap);
        if (u->text.size() <= kLaidWhole)
            ui.publish_text(id_of(k, "text"), bubble, ui::Role::Paragraph, u->text);
        else if (ui.access_output())  // a reader reads the lines shown, as for an answer
            publish_answer(ui, *plain_laid_out(ui, u->text, wrap), at, p.clip_rect(), id_of(k, "text"));
        // The button sits left of the bubble, so it stays while the pointer travels to it.
        const Vec2 button_at{bubble.min.x - 18, y + 18};
        const Rect button_area = Rect::from_center(button_at, {26, 26});
        const Rect below(bubble.min, {bubble.max.x, bubble.max.y + 18});
        const Rect shown = p.clip_rect().intersect(view);
        const auto pointer = ui.pointer_pos();
        const bool near = pointer && (below.intersect(shown).contains(*pointer) ||
                                      button_area.intersect(shown).contains(*pointer));
        if (near && copy_button(ui, p, view, k, "ucopy", button_at, 6, kMuted, texts::COPY_MESSAGE)) return copy(u->text);
        return {};
    }

    if (const auto* a = e.get<Entry::Assistant>()) {
        if (!a->text.empty()) {
            const float bottom = y + kAnswerTop + md(p, a->text, true, x, y + kAnswerTop, width, &LINKS);
            if (ui.access_output())
                publish_answer(ui, *shown_layout(ui, a->text, width), {x, y + kAnswerTop}, p.clip_rect(), id_of(k, "text"));
            if (marked && copy_button(ui, p, view, k, "acopy", {x + 10, bottom + 18}, 5.6f, kFaint, texts::COPY_ANSWER))
                return copy(a->text);
            if (live) {
                const float s = 0.5f + 0.5f * std::abs(std::sin(6 * static_cast<float>(now)));
                p.circle_filled({x + 6, bottom + 12},
                                3.5f, Color{byte(150 * s), byte(172 * s), byte(255 * s), byte(255 * s)});
            }
            return {};
        }
        if (!live || a->thinking.empty()) return {};
        // Drawn a letter at a time; read as the one word it is.
        ui.publish_text(id_of(k, "thinking"), Rect({x, y}, {x + width, y + 40}), ui::Role::StaticText, texts::THINKING);
        // A bright band sweeps over the word from left to right.
        const float phase = std::fmod(1.4f * static_cast<float>(now), 1.6f) - 0.3f;
        float lx = x + 22;
        const std::string_view word = texts::THINKING;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const float c = std::clamp(1 - 4 * std::abs(static_cast<float>(i) / 8 - phase), 0.0f, 1.0f);
            const std::string_view letter = word.substr(i, 1);
            p.text_aligned({lx, y + 20}, ui::Align::Min, ui::Align::Center, kThinking, letter,
                           Color::grey(byte(150 + 87 * c)));
            lx += glass::text_w(ui, letter, kThinking);
        }
        glass::spinner(p, kAccent, {x + 8, y + 20}, 5.5f, now);
        return {};
    }

    if (const auto* ap = e.get<Entry::Approval>()) {
        const Ask ask = ask_words(ap->tool, ap->input);
        std::string title = ask.title;
        std::transform(title.begin(), title.end(), title.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string what = title + " " + ask.detail;
        if (ap->state != 2) {
            const bool allowed = ap->state == 1;
            glass::icon(p, allowed ? glass::Icon::Check : glass::Icon::Close, allowed ? kMuted : kRed,
                        {x + 8, y + 15}, 5);
            const std::string_view word = allowed ? texts::ALLOWED : texts::DENIED;
            p.text_aligned({x + 24, y + 15}, ui::Align::Min, ui::Align::Center, kAnswered, word, kMuted);
            const float word_end = x + 24 + glass::text_w(ui, word, kAnswered);
            // The line is cut to fit; a reader hears all of it.
            ui.publish_text(id_of(k, "answered"), Rect({x, y}, {x + width, y + 30}), ui::Role::StaticText,
                            std::string(word) + " " + what);
            p.text_aligned({word_end + 6, y + 15}, ui::Align::Min, ui::Align::Center, kAnswered,
                           elide(ui, what, kAnswered, width - (word_end - x) - 20), kFaint);
            return {};
        }
        p.rect(Rect({x, y}, {x + width, y + 60}), 14, kCard, {1, kHairline});
        // Announced as it appears; the focus stays where the user types, so no stray key answers it.
        ui.publish_text(id_of(k, "ask"), Rect({x, y}, {x + width - 160, y + 60}), ui::Role::Alert,
                        ask.title + " \u00B7 " + ask.detail);
        glass::icon(p, glass::Icon::Shield, kSecondary, {x + 22, y + 21}, 6);
        p.text_aligned({x + 38, y + 21}, ui::Align::Min, ui::Align::Center, kAskTitle, ask.title, kInk);
        p.text_aligned({x + 38, y + 40}, ui::Align::Min, ui::Align::Center, kAskDetail,
                       elide(ui, ask.detail, kAskDetail, width - 214), kMuted);
        const Rect deny({x + width - 160, y + 15}, {x + width - 94, y + 45});
        const Rect allow({x + width - 86, y + 15}, {x + width - 14, y + 45});
        // Allow is registered first, so that Deny is the nearer Tab stop to the composer below: a Shift+Tab
        // and Enter from the composer never runs the command.
        auto a = button(ui, allow, view, id_of(k, texts::ALLOW));
        auto d = button(ui, deny, view, id_of(k, texts::DENY));
        // Each button says what it answers, heard on its own when Tab reaches it.
        const std::string deny_name = std::string(texts::DENY) + " " + what;
        const std::string allow_name = std::string(texts::ALLOW) + " " + what;
        ui.describe(d.r.id, {ui::Role::Button, deny_name});
        ui.describe(a.r.id, {ui::Role::Button, allow_name});
        ui.answers(d.r.id);
        ui.answers(a.r.id);
        if (d.t > 0.01f) p.rect_filled(deny, 9, Color::white_alpha(byte(14 * d.t)));
        p.text_aligned(deny.center(), ui::Align::Center, ui::Align::Center, kDeny, texts::DENY, kSecondary);
        p.rect_filled(allow, 9, Color::grey(byte(228 + 27 * a.t)));
        p.text_aligned(allow.center(), ui::Align::Center, ui::Align::Center, kAllow, texts::ALLOW, look::kDarkInk);
        if (a.r.clicked) return {EntryAction::Kind::answer, {}, true};
        if (d.r.clicked) return {EntryAction::Kind::answer, {}, false};
        return {};
    }

    if (const auto* n = e.get<Entry::Notice>()) {
        glass::para(p, n->text, kNotice, kMuted, {x, y + 4}, width);
        ui.publish_text(id_of(k, "text"), Rect({x, y}, {x + width, y + 24}), ui::Role::StaticText, n->text);
        return {};
    }
    if (const auto* er = e.get<Entry::Error>()) {
        glass::icon(p, glass::Icon::Close, kRed, {x + 8, y + 13}, 4.5f);
        glass::para(p, er->text, kError, kErrorText, {x + 24, y + 3}, width - 30);
        ui.publish_text(id_of(k, "text"), Rect({x, y}, {x + width, y + 24}), ui::Role::Alert, er->text);
    }
    return {};
}

}  // namespace desk::chat
