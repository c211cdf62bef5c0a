// Single- and multi-line text fields bound to std::string, edited by the toolkit's own editor: the text is
// kept as the bytes it was given (every character, a title with an emoji too) until the user edits it.
#include <algorithm>
#include <utility>

#include "kit/utf8.hpp"
#include "ui/chars.hpp"
#include "ui/editor.hpp"
#include "ui/ui.hpp"

namespace ui {

namespace {

constexpr float kRowFactor = 1.3f;  // a row's height for the font's size
constexpr std::string_view kBullet = "\u2022";

std::string bullets(size_t n) {
    std::string s;
    s.reserve(n * kBullet.size());
    while (n-- > 0) s += kBullet;
    return s;
}

// The byte where character `n` of `t` starts.
size_t byte_of_char(std::string_view t, size_t n) {
    size_t i = 0;
    for (; i < t.size() && n > 0; --n) i = kit::utf8::ceil_boundary(t, i + 1);
    return i;
}

// A password is edited as bullets, one per character; what the editor did to them is done to the text:
// the characters between the unchanged bullets at both ends are replaced with what was typed or pasted.
void apply_to_secret(std::string& text, std::string_view before, std::string_view after, EditorState& st) {
    const size_t w = kBullet.size();
    const size_t head = common_prefix(before, after) / w * w;
    const size_t tail = common_suffix(before, after, std::min(before.size(), after.size()) - head) / w * w;
    const std::string_view inserted = after.substr(head, after.size() - tail - head);
    const size_t a = byte_of_char(text, head / w);
    const size_t b = byte_of_char(text, (before.size() - tail) / w);
    text.replace(a, b - a, inserted);
    // The caret stays after the same characters among the new bullets.
    auto to_bullets = [&](size_t pos) { return count_chars(after.substr(0, std::min(pos, after.size()))) * w; };
    st.cursor = to_bullets(st.cursor);
    st.anchor = to_bullets(st.anchor);
    st.fresh = false;  // the new bullets are the editor's own change, not its owner's: the caret stays
}

}  // namespace

TextFieldResponse Ui::text_field(Painter& painter, const Rect& rect, Id id, std::string& text,
                                 const TextFieldOptions& o) {
    TextFieldResponse r;
    const Rect clip_r = painter.clip_rect().intersect(clip_rect());
    bool edited_from_outside = false;
    if (field_text_ && field_text_->first == id) {  // set by an assistive technology
        if (!o.read_only) text = std::move(field_text_->second), edited_from_outside = true;
        field_text_.reset();
    }
    // Focus asked for elsewhere takes the keyboard from the field before it reads this frame's typing:
    // that is for where the focus goes.
    if (focus_ == id && focus_request_ && focus_request_ != id) focus_ = Id{};

    const float s = painter.opacity();
    const float lh = o.font.size * kRowFactor;
    EditorOptions eo;
    eo.font = o.font;
    eo.line_height = lh;
    eo.text = eo.caret = o.text_color.gamma_multiply(s);
    eo.selection = o.selection_color.gamma_multiply(s);
    eo.tabs = false;
    eo.whole_area = false;
    eo.secret = o.password;
    eo.end_after_change = true;  // a text its owner set (typed before the field had the keyboard, a reset)
    if (o.multiline) {
        eo.margin = o.padding;
        eo.wrap = true;
        eo.enter_breaks = true;
    } else {
        eo.margin = {o.padding.x, (rect.height() - lh) / 2};
        eo.one_line = true;
        eo.enter_breaks = false;
        eo.vertical_keys = false;  // Up and Down are the owner's (a list under a search field)
    }

    // The text scrolls inside the field, sideways in one line, down in several, to keep the caret in view.
    float& scroll = temp<float>(ui::id("text_field_scroll", id));
    // A field not being edited shows its start: the right end of a text that reads right to left.
    if (focus_ != id && focus_request_ != id) {
        scroll = 0;
        if (!o.multiline && !o.password && rtl_paragraph(text)) {
            const EditorState& st = temp<EditorState>(id);
            scroll = std::max(0.0f, float(st.widest) + 2 * o.padding.x + o.font.size * kRowFactor * 0.3f - rect.width());
        }
    }
    const Rect at = o.multiline ? rect.translate({0, -scroll}) : rect.translate({-scroll, 0});

    // What the editor edits: the text itself, bullets for a password, a copy for a read-only field.
    std::string shown;
    std::string* bound = &text;
    if (o.password) shown = bullets(kit::utf8::char_count(text)), bound = &shown;
    else if (o.read_only) shown = text, bound = &shown;
    const std::string before = o.password ? shown : std::string();
    // The keyboard coming to the field (Tab, the program's request) finds the caret at the text's end; a
    // press on it puts the caret where it pressed.
    bool& had = temp<bool>(ui::id("text_field_had", id));
    if (!had && (focus_ == id || focus_request_ == id)) {
        EditorState& st = temp<EditorState>(id);
        if (!st.pressed_unfocused) st.cursor = st.anchor = bound->size();
    }

    EditorResponse er;
    {
        auto scope = clip(clip_r.intersect(rect));
        er = editor(*this, at, id, *bound, eo);
    }
    static_cast<Response&>(r) = static_cast<const Response&>(er);
    r.id = id;
    r.rect = rect;
    r.pointer = pointer_;
    if (o.password && er.changed) apply_to_secret(text, before, shown, temp<EditorState>(id));
    const bool changed = er.changed && !o.read_only;

    if (er.reveal) {
        // The caret's rectangle on the screen, as drawn at the present scroll.
        const Rect c = *er.reveal;
        if (o.multiline) {
            if (c.min.y < rect.min.y) scroll -= rect.min.y - c.min.y;
            else if (c.max.y + eo.margin.y > rect.max.y) scroll += c.max.y + eo.margin.y - rect.max.y;
        } else {
            const float lo = rect.min.x + o.padding.x, hi = rect.max.x - o.padding.x;
            if (c.min.x < lo) scroll -= lo - c.min.x;
            else if (c.max.x > hi) scroll += c.max.x - hi;
        }
        request_repaint();
    }
    scroll = std::clamp(scroll, 0.0f,
                        std::max(0.0f, o.multiline ? er.content.y - rect.height() : er.content.x - rect.width()));

    // Enter lets go of a one-line field; Escape of any field. Neither is taken from the owner, who may act on
    // it too (a rename saved, a dialog closed).
    if (r.has_focus)
        for (const KeyPress& k : presses_)
            if (!k.consumed && !k.mods.ctrl && !k.mods.alt &&
                (k.key == Key::Escape || (k.key == Key::Enter && !o.multiline))) {
                surrender_focus(id);
                break;
            }
    r.has_focus = focus_ == id;
    r.gained_focus = r.has_focus && prev_focus_ != id;
    r.lost_focus = !r.has_focus && prev_focus_ == id;
    r.lost_focus_with_enter = r.lost_focus && enter_pressed_;
    // Let go by a key, not by a click elsewhere or a focus that moved on.
    if (r.lost_focus && !focus_ && !focus_request_ && !any_button_pressed()) released_field_ = id;
    r.changed = changed || edited_from_outside;
    had = r.has_focus;

    // Assistive technologies read the contents; of a password only how many characters it has.
    describe_field(id, o.hint, o.password ? std::string_view(shown) : std::string_view(text), o.multiline);
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
        if (it->id == id) {
            it->password = o.password;
            break;
        }

    const Vec2 text_pos = at.min + eo.margin + Vec2(0, (lh - o.font.size) / 2);
    if (text.empty() && !o.hint.empty() && !composing_in(id)) {
        auto scope = clip(clip_r.intersect(rect));
        Painter(painter).with_clip(rect).text(text_pos, o.font, o.hint, o.hint_color);
    }
    if (opts_.recorder) {
        PaintOp op = PaintOp::make(PaintOp::Text, rect, text.empty() ? o.hint_color.gamma_multiply(s) : o.text_color.gamma_multiply(s));
        op.text = text.empty() ? o.hint : o.password ? std::string(kit::utf8::char_count(text), '*') : text;
        op.font = o.font;
        op.clip = clip_r;
        op.layer = painter.layer();
        opts_.recorder->ops.push_back(std::move(op));
    }
    return r;
}

}  // namespace ui
