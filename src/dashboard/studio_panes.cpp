// The studio's three panes: the coloured code view with its line numbers, the mock assistant that
// collects drafts, and the mock terminal that echoes commands without running them.
#include <algorithm>

#include "dashboard/look.hpp"
#include "dashboard/studio.hpp"
#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"
#include "ui/editor.hpp"

namespace studio {

namespace {
// The colouring state between characters: inside a tag, and the quote of an open string (0: none). Packed
// into a number so the editor can keep it per line.
struct Scanner {
    bool in_tag = false;
    char32_t quote = 0;

    // Undoes packed(): the lowest bit is the tag flag and the rest is the quote character, so
    // state 0 means plain text outside any tag or string.
    static Scanner from(uint32_t packed) { return {(packed & 1) != 0, char32_t(packed >> 1)}; }
    // The quote is shifted up one bit to leave room for the flag. An open double quote (34) inside
    // a tag packs to 34 * 2 + 1 = 69. Code points stay well below 31 bits, so nothing is lost.
    uint32_t packed() const { return uint32_t(in_tag) | uint32_t(quote) << 1; }
    // Classifies one character and advances the state, so characters must be fed in text order. In
    // <a b="x"> the brackets are Tag, a b= is InTag and "x" with both its quotes is String.
    CodeClass step(char32_t c) {
        // An open string is tested first, so a < or > inside it leaves in_tag alone. Only the same
        // quote character closes it: the apostrophe in "it's" does not.
        if (quote) {
            if (c == quote) quote = 0;
            return CodeClass::String;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            return CodeClass::String;
        }
        if (c == '<') {
            in_tag = true;
            return CodeClass::Tag;
        }
        if (c == '>') {
            in_tag = false;
            return CodeClass::Tag;
        }
        // Tested before punctuation, so # and braces inside a tag take the tag's colour.
        if (in_tag) return CodeClass::InTag;
        if (c == '#' || c == '{' || c == '}') return CodeClass::Punctuation;
        return CodeClass::Plain;
    }
};
}  // namespace

// Gives one class per decoded character, not per byte, so an index into the result is a character
// index. Reserving the byte count is enough because a character takes at least one byte.
std::vector<CodeClass> classify(std::string_view text) {
    std::vector<CodeClass> out;
    out.reserve(text.size());
    Scanner sc;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        out.push_back(sc.step(kit::utf8::decode(text, i, &len)));
        i += len;
    }
    return out;
}

ui::Color colour(CodeClass k) {
    switch (k) {
        case CodeClass::Punctuation: return ui::Color::rgb(193, 161, 207);
        case CodeClass::Tag: return dashboard::look::kAccent;
        case CodeClass::InTag: return ui::Color::rgb(137, 185, 195);
        case CodeClass::String: return ui::Color::rgb(199, 172, 130);
        // Plain leaves the switch for the grey below, and so would a class that has no case here.
        case CodeClass::Plain: break;
    }
    return ui::Color::grey(194);
}

// Appends the line to `out` as runs of equal class and returns the packed state to pass in for the
// next line. That is how a tag or string left open on one line still colours the one after it.
uint32_t colour_line(std::string_view text, uint32_t state, float size, ui::LayoutJob& out) {
    ui::TextFormat f;
    f.font = {desk::glass::kCode, size};
    f.line_height = line_height(size);
    Scanner sc = Scanner::from(state);
    size_t run = 0;  // where the current run of one class began
    CodeClass kind = CodeClass::Plain;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        CodeClass k = sc.step(kit::utf8::decode(text, i, &len));
        // Flushes the finished run when the class changes. At the first character i equals run, so
        // nothing empty is added and the starting Plain is simply replaced. For "a <b>" the runs
        // are "a ", "<", "b" and ">".
        if (k != kind && i > run) {
            f.color = colour(kind);
            out.append(text.substr(run, i - run), f);
            run = i;
        }
        kind = k;
        i += len;
    }
    // The last run has no class change after it to flush it, so it is added here. For an empty
    // line this passes an empty piece that still carries the font and line height.
    f.color = colour(kind);
    out.append(text.substr(run), f);
    return sc.packed();
}

ui::LayoutJob code_layout(std::string_view text, float size) {
    ui::LayoutJob job;  // no wrap width: long lines run on and the area scrolls to them
    // Starts from state 0 and treats the whole text as one piece; line breaks go through the
    // scanner like other characters, so open tags and strings carry across them.
    colour_line(text, 0, size, job);
    return job;
}

size_t gutter_lines(std::string_view text) {
    // Empty text still has one row, and a final line break opens another, empty row that needs a
    // number too.
    size_t n = std::max<size_t>(1, kit::utf8::lines(text).size());
    if (text.ends_with('\n')) ++n;
    return n;
}

}  // namespace studio

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
namespace wui = workspace_ui;

using namespace look;

constexpr Color kDefaultText = Color::grey(210);  // the toolkit's default text colour in these panes
constexpr float kGutterW = 54;

ui::FontId mono(float s) {
    return {desk::glass::kCode, s};
}

// Scroll offsets that survive from frame to frame under a fixed identity.
struct Scroll {
    Vec2 offset;
    Vec2 content;  // the content's size in the previous frame
    // Whether the view is held at the end of its content. It only matters to callers that pass
    // stick_to_end, and starting as true makes such a view open at its end.
    bool stick = true;
};

// Applies the wheel to a scroll area and returns its offset; `stick_to_end` follows new content.
Vec2 scroll(ui::Ui& ui, Scroll& s, const Rect& view, bool both_axes, bool stick_to_end) {
    // The largest offset on each axis, 0 when the content fits. It relies on the previous frame's
    // size, so the caller must store the new content size after drawing.
    Vec2 most{std::max(0.0f, s.content.x - view.width()), std::max(0.0f, s.content.y - view.height())};
    Vec2 d = ui.scroll_delta();
    if ((d.x != 0 || d.y != 0) && ui.pointer_reaches(view)) {
        s.offset.y -= d.y;
        if (both_axes) s.offset.x -= d.x;
        // Only the wheel changes this. Scrolling back lets go of the end and coming within 2 of it
        // takes hold again: with content 500 high in a view of 300 the limit is 200, so 197 lets
        // go and 198 holds.
        s.stick = s.offset.y >= most.y - 2;
    }
    if (stick_to_end && s.stick) s.offset.y = most.y;
    // Runs even without wheel input, so an offset left too large by shrinking content or a growing
    // view is pulled back.
    s.offset = {std::clamp(s.offset.x, 0.0f, most.x), std::clamp(s.offset.y, 0.0f, most.y)};
    return s.offset;
}

// Draws a text wrapped at `width` with its top-left at `at`; its height.
float wrapped(ui::Ui& ui, ui::Painter& p, Vec2 at, const ui::FontId& font, std::string_view text, Color c,
              float width) {
    // Empty text still takes the height of one line, so what follows keeps its place.
    if (text.empty()) return ui.text_size(font, " ").y;
    return p.text(at, font, text, c, width).y;
}
}  // namespace

// ---- code view ----------------------------------------------------------------------------------

void Studio::code(ui::Ui& ui, const Rect& W) {
    if (active >= documents.size()) return;
    Document& doc = documents[active];
    ui::Painter p = ui.painter();
    p.text_aligned({W.min.x + 20, W.min.y + 17}, ui::Align::Min, ui::Align::Center, plain(11),
                   "Starter workspace   ›   " + doc.name, kFaint);
    p.line({W.min.x, W.min.y + 34}, {W.max.x, W.min.y + 34}, {1, kRule});

    Rect view{{W.min.x, W.min.y + 42}, W.max};
    const float size = code_font_size, lh = studio::line_height(size);
    // A reference to state kept between frames, so writes to `sc` below carry over to the next
    // call. The id is the same for all documents, so they share one scroll position, while the
    // editor's id includes the document index.
    Scroll& sc = ui.temp<Scroll>(ui::id("studio-code-scroll"), Scroll{{}, {}, false});
    Vec2 off = scroll(ui, sc, view, true, false);
    auto clip = ui.clip(view);
    ui::Painter cp = ui.painter();
    // The screen position of the content's top-left corner. The gutter and editor are both placed
    // from it and so scroll together.
    Vec2 origin = view.min - off;

    // Editor: at least 30 rows and as wide as the W width less 80 (600 at least); past that it grows with
    // its text, and the area (not the editor) scrolls.
    const float w = std::max(W.width() - 80, 600.0f), h = 30 * lh + 8;
    ui::EditorOptions o;
    o.colour_line = [size](std::string_view line, uint32_t state, ui::LayoutJob& out) {
        return studio::colour_line(line, state, size, out);
    };
    o.font = mono(size);
    o.line_height = lh;
    ui::EditorResponse r = ui::editor(ui, Rect::from_xywh(origin.x + kGutterW, origin.y, w, h),
                                       ui::id("code-document", int64_t(active)), doc.text, o);

    // Gutter: the numbers share the editor's line height so they stay level with their lines; only the
    // numbers inside the view are drawn.
    const size_t n = r.lines;
    const float gutter_h = float(n) * lh + 40;
    // Row tops start 4 below the origin. Scrolled down by 104 with a line height of 20, the first
    // row is (104 - 4) / 20 = 5, which shows number 6. The clamp comes before the cast because the
    // value is negative at the top, and a negative float can't be converted to size_t.
    size_t first = size_t(std::clamp((view.min.y - origin.y - 4) / lh, 0.0f, float(n)));
    for (size_t i = first; i < n; ++i) {
        float top = origin.y + 4 + float(i) * lh;
        if (top > view.max.y) break;
        // Centred in the line's height, as the editor's rows centre their text.
        cp.text_aligned({origin.x + kGutterW - 14, top + (lh - size) / 2}, ui::Align::Max, ui::Align::Min, mono(size),
                        std::to_string(i + 1), kFaint);
    }
    const Vec2 content{kGutterW + std::max(w, r.content.x + 24), std::max({gutter_h, h, r.content.y + 8})};
    // scroll() limits the offset by the stored size, so a changed size needs another frame before
    // the new range can be used.
    if (content != sc.content) ui.request_repaint();
    sc.content = content;

    // Keys that moved the caret or edited bring it into view (a line's margin above and below).
    if (r.reveal) {
        // The caret's rectangle is on screen, already shifted by the offset; adding `off` removes
        // that shift, and view.min is subtracted below. `off` must be the value this frame was
        // drawn with.
        Rect c = r.reveal->translate(off);  // in content coordinates from the view's top-left
        Vec2 v{view.width(), view.height()};
        float left = c.min.x - view.min.x - 8, right = c.max.x - view.min.x + 8;
        float top = c.min.y - view.min.y - lh, bottom = c.max.y - view.min.y + lh;
        if (left < sc.offset.x) sc.offset.x = std::max(0.0f, left);
        else if (right > sc.offset.x + v.x) sc.offset.x = right - v.x;
        // Moves no further than needed. With line height 20, a view 200 high and offset 0, a caret
        // at 300 to 320 has its bottom at 340 with the margin, so the offset becomes 140. If both
        // edges stick out, the top wins.
        if (top < sc.offset.y) sc.offset.y = std::max(0.0f, top);
        else if (bottom > sc.offset.y + v.y) sc.offset.y = bottom - v.y;
        // Uses this frame's content size, so a line just added can be reached, and the margin
        // can't push the view past the end.
        sc.offset = {std::clamp(sc.offset.x, 0.0f, std::max(0.0f, content.x - v.x)),
                     std::clamp(sc.offset.y, 0.0f, std::max(0.0f, content.y - v.y))};
    }
}

// ---- assistant ----------------------------------------------------------------------------------

void Studio::assistant_ui(ui::Ui& ui, const Rect& A, const ui::Texture& mark) {
    ui::Painter p = ui.painter();
    p.rect_filled(A, 0, Color::grey(26));
    p.line({A.min.x, A.min.y}, {A.min.x, A.max.y}, {1, kRule});
    if (mark) p.image(mark.id(), Rect::from_xywh(A.min.x + 18, A.min.y + 16, 19, 19), Rect({0, 0}, {1, 1}), kBright);
    p.text_aligned({A.min.x + 46, A.min.y + 25}, ui::Align::Min, ui::Align::Center, strong(13), "Pellary", kBright);
    if (wui::icon_button(ui, Rect::from_xywh(A.max.x - 41, A.min.y + 10, 29, 29), "assistant-clear",
                         "New assistant draft", wui::Icon::Plus, false)
            .clicked) {
        // Empties the conversation as well as the draft, which brings the heading and suggestions
        // back.
        assistant_draft.clear();
        briefs.clear();
    }
    p.line({A.min.x, A.min.y + 49}, {A.max.x, A.min.y + 49}, {1, kRule});

    // Messages.
    Rect view{{A.min.x + 18, A.min.y + 64}, {A.max.x - 18, A.max.y - 168}};
    const float w = view.width();
    Scroll& sc = ui.temp<Scroll>(ui::id("studio-assistant-scroll"));
    Vec2 off = scroll(ui, sc, view, false, true);
    {
        // The clip belongs to this block, so the composer, which lies below the view, is drawn
        // outside it.
        auto clip = ui.clip(view);
        ui::Painter cp = ui.painter();
        float y = view.min.y - off.y, x = view.min.x;
        // Kept so that the height stored at the end, y - top, doesn't depend on the scroll offset.
        const float top = y;
        if (briefs.empty()) {
            y += 18;
            y += wrapped(ui, cp, {x, y}, strong(20), studio_text::kAssistantHeading, kBright, w);
            y += 8;
            y += wrapped(ui, cp, {x, y}, plain(13), studio_text::kAssistantIntro, kDim, w);
            y += 28;
            // A click only fills the draft, replacing what was there; it still has to be sent.
            // kSuggestions must hold at least three entries.
            for (int i = 0; i < 3; ++i) {
                if (wui::button(ui, Rect::from_xywh(x, y, w, 39), ui::id("suggestion", i),
                                studio_text::kSuggestions[i], wui::Icon::ArrowUp, false)
                        .clicked)
                    assistant_draft = studio_text::kSuggestions[i];
                y += 39 + 4;
            }
        } else {
            for (const std::string& b : briefs) {
                // Measured at the same width it is drawn with, the bubble less 12 on each side;
                // the two must stay equal or the text won't fit its bubble.
                float th = ui.text_size(plain(13), b, w - 24).y;
                Rect bubble = Rect::from_xywh(x, y, w, th + 24);
                if (bubble.max.y >= view.min.y && bubble.min.y <= view.max.y) {
                    cp.rect_filled(bubble, 10, Color::grey(37));
                    cp.text({x + 12, y + 12}, plain(13), b, kDefaultText, w - 24);
                }
                // Advances for bubbles outside the view too, so the positions and the stored
                // content height stay right when drawing is skipped.
                y += bubble.height() + 12;
            }
            y += wrapped(ui, cp, {x, y}, {ui::kSans, 11}, studio_text::kDraftAdded, kFaint, w);
        }
        sc.content = {w, y - top};
    }

    // Composer.
    Rect box{{A.min.x + 14, A.max.y - 154}, {A.max.x - 14, A.max.y - 34}};
    p.rect(box, 12, Color::grey(36), {1, Color::grey(58)});
    ui::Id draft_id = ui::id("studio-assistant-draft");
    bool send = false;
    // Must run before the text field below, which would otherwise see Enter first and put a line
    // break into the draft. Enter with Ctrl or Alt sends as well, unless Shift is also held.
    if (ui.has_focus(draft_id)) {
        // Plain Enter sends and types nothing; Shift+Enter is left to the editor as a line break.
        for (const auto& k : ui.key_presses())
            if (k.key == ui::Key::Enter && !k.consumed && !k.mods.shift) send = true;
        if (send) ui.consume_all(ui::Key::Enter, {ui::Mods{}, ui::Mods::Ctrl(), ui::Mods::Alt()});
    }
    ui::TextFieldOptions to;
    to.font = plain(13);
    to.multiline = true;
    to.hint = studio_text::kAssistantHint;
    to.text_color = kDefaultText;
    ui.text_field(p, Rect::from_xywh(box.min.x + 12, box.min.y + 11, box.width() - 24, 65), draft_id,
                  assistant_draft, to);
    p.text_aligned({box.min.x + 14, box.max.y - 21}, ui::Align::Min, ui::Align::Center, plain(11), "+    Agent   ⌄",
                   kDim);
    if (wui::icon_button(ui, Rect::from_xywh(box.max.x - 38, box.max.y - 36, 28, 28), "studio-send",
                         "Add to conversation", wui::Icon::ArrowUp, false)
            .clicked)
        send = true;
    // Enter and the button meet here, after the field has run, so the draft includes what was
    // typed this frame. The new brief shows from the next frame, as the messages are already
    // drawn.
    if (send) send_brief();
    p.text_aligned({A.center().x, A.max.y - 17}, ui::Align::Center, ui::Align::Center, plain(10),
                   "UI preview · no model connected", kFaint);
}

// Moves the trimmed draft to the end of the briefs. A blank draft returns false and is left as it
// is.
bool Studio::send_brief() {
    std::string_view t = kit::utf8::trim(assistant_draft);
    if (t.empty()) return false;
    // `t` points into assistant_draft, so it must be copied before the draft is cleared.
    briefs.emplace_back(t);
    assistant_draft.clear();
    return true;
}

// ---- tools --------------------------------------------------------------------------------------

void Studio::tools_ui(ui::Ui& ui, const Rect& T) {
    ui::Painter p = ui.painter();
    p.rect_filled(T, 0, Color::grey(23));
    p.line({T.min.x, T.min.y}, {T.max.x, T.min.y}, {1, kRule});
    static constexpr const char* kTabs[] = {"Terminal", "Output"};
    for (int i = 0; i < 2; ++i) {
        Rect r = Rect::from_xywh(T.min.x + 13 + 80.0f * i, T.min.y + 6, 74, 28);
        if (wui::button(ui, r, ui::id("tool-tab", i), kTabs[i], std::nullopt, false).clicked) tools_tab = uint8_t(i);
        // Any value other than 0 counts as the second tab, matching the test further down that
        // picks the content.
        if ((tools_tab == 0) == (i == 0))
            p.line({r.min.x + 7, T.min.y + 34}, {r.max.x - 7, T.min.y + 34}, {1.5f, kAccent});
    }
    p.text_aligned({T.max.x - 18, T.min.y + 20}, ui::Align::Max, ui::Align::Center, strong(9), "UI PREVIEW", kFaint);

    Rect view{{T.min.x + 20, T.min.y + 47}, {T.max.x - 18, T.max.y - 9}};
    // Both tabs share this scroll state, and each stores its own content size while it is shown.
    Scroll& sc = ui.temp<Scroll>(ui::id("studio-tools-scroll"));
    Vec2 off = scroll(ui, sc, view, false, true);
    auto clip = ui.clip(view);
    ui::Painter cp = ui.painter();
    float y = view.min.y - off.y;
    const float top = y, row = ui.text_size(mono(12), "0").y + 4;
    if (tools_tab != 0) {
        cp.text({view.min.x, y}, mono(12), studio_text::kNoTasks, kDim);
        // The size must be stored before this early return too, or the terminal's height would
        // remain as the scroll range.
        sc.content = {view.width(), row};
        return;
    }
    cp.text({view.min.x, y}, mono(12), studio_text::kTerminalHeader, kFaint);
    y += row;
    for (const std::string& line : terminal_lines) {
        if (y + row >= view.min.y && y <= view.max.y) cp.text({view.min.x, y}, mono(12), line, kDim);
        y += row;
    }
    // The drawn size places the input field just after the prompt, with a gap of 8.
    Vec2 prompt = cp.text({view.min.x, y + 3}, mono(12), "pellary  ›", kAccent);
    float x = view.min.x + prompt.x + 8;
    ui::Id input_id = ui::id("studio-terminal-input");
    ui::TextFieldOptions to;
    to.font = mono(12);
    to.text_color = kDefaultText;
    auto r = ui.text_field(cp, {{x, y}, {view.max.x, y + row + 6}}, input_id, terminal_input, to);
    y += row + 6;
    // A command submitted below is not counted yet; its line enters the height on the next draw,
    // and a view held at the end then follows it.
    sc.content = {view.width(), y - top};
    // Enter takes the focus from the field, so it is asked for again to let the next command be
    // typed at once. Blank input makes submit_command() return false, and the focus is not taken
    // back.
    if (r.lost_focus_with_enter && submit_command()) ui.request_focus(input_id);
}

bool Studio::submit_command() {
    std::string_view t = kit::utf8::trim(terminal_input);
    if (t.empty()) return false;
    // Builds its own string before the input is cleared, since `t` points into it. An input of "
    // ls  " is stored as "› ls".
    terminal_lines.push_back("› " + std::string(t));
    terminal_input.clear();
    return true;
}

}  // namespace dashboard
