// The studio's code editor: caret, selection and editing over a text laid out by the caller's layouter.
#include "dashboard/code_editor.hpp"

#include <algorithm>
#include <cmath>

#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Key;
using ui::Rect;
using ui::Vec2;

size_t line_start(std::string_view t, size_t at) {
    size_t nl = at == 0 ? std::string_view::npos : t.rfind('\n', at - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}
size_t line_end(std::string_view t, size_t at) {
    size_t nl = t.find('\n', at);
    return nl == std::string_view::npos ? t.size() : nl;
}
size_t line_index(std::string_view t, size_t at) {
    return size_t(std::count(t.begin(), t.begin() + std::ptrdiff_t(at), '\n'));
}

// The caret's x for a byte offset, from the laid-out row of its line.
float caret_x(const ui::Galley& g, size_t row, size_t byte) {
    if (row >= g.rows.size()) return 0;
    const auto& r = g.rows[row];
    for (size_t i = r.begin; i < r.end; ++i)
        if (g.glyphs[i].byte >= byte) return g.glyphs[i].x;
    return r.rect.width();
}

// The byte offset nearest to x on a line.
size_t byte_at_x(const ui::Galley& g, std::string_view t, size_t row, float x) {
    size_t start = 0;
    for (size_t k = 0; k < row; ++k) start = line_end(t, start) + 1;
    size_t end = line_end(t, std::min(start, t.size()));
    if (row >= g.rows.size()) return std::min(start, t.size());
    const auto& r = g.rows[row];
    for (size_t i = r.begin; i < r.end; ++i) {
        float mid = g.glyphs[i].x + g.advance(r, i) / 2;
        if (x < mid) return g.glyphs[i].byte;
    }
    return end;
}

struct Edit {
    std::string& text;
    CodeEditorState& s;
    bool changed = false;

    size_t lo() const { return std::min(s.cursor, s.anchor); }
    size_t hi() const { return std::max(s.cursor, s.anchor); }
    void replace(std::string_view with) {
        size_t a = lo();
        text.replace(a, hi() - a, with);
        s.cursor = s.anchor = a + with.size();
        changed = true;
    }
    void move(size_t to, bool extend) {
        s.cursor = to;
        if (!extend) s.anchor = to;
    }
};
}  // namespace

ui::Response code_editor(ui::Ui& ui, const Rect& rect, ui::Id id, std::string& text, const CodeEditorOptions& o) {
    ui::Response r = ui.interact(rect, id, {true, true, true});
    CodeEditorState& st = ui.temp<CodeEditorState>(id);
    st.cursor = kit::utf8::floor_boundary(text, std::min(st.cursor, text.size()));
    st.anchor = kit::utf8::floor_boundary(text, std::min(st.anchor, text.size()));
    Vec2 origin = rect.min + o.margin;
    auto galley = ui.layout(o.layouter(text));
    const float lh = o.line_height > 0 ? o.line_height : o.font.size;
    auto row_at = [&](float y) {
        long row = long(std::floor((y - origin.y) / lh));
        long last = long(std::count(text.begin(), text.end(), '\n'));
        return size_t(std::clamp(row, 0L, last));
    };

    // Pointer: a press places the caret (Shift extends), a drag selects.
    if (r.pressed || r.dragged) {
        if (auto p = ui.pointer_pos()) {
            size_t at = byte_at_x(*galley, text, row_at(p->y), p->x - origin.x);
            bool extend = r.dragged || ui.mods().shift;
            st.cursor = at;
            if (!extend) st.anchor = at;
        }
        if (r.pressed) ui.request_focus(id);
    } else if (r.has_focus && ui.button_pressed(ui::Button::Primary) && !r.contains_pointer) {
        ui.surrender_focus(id);
        r.has_focus = false;
    }
    if (r.hovered) ui.set_cursor(ui::Cursor::Text);

    Edit e{text, st};
    if (r.has_focus) {
        // A frame gives its typed text and its keys apart; typing usually comes before the key that ends it.
        // Typed text, without control characters (the keys below handle those).
        std::string typed;
        for (char c : ui.text_input())
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) typed += c;
        if (!typed.empty()) e.replace(typed);
        std::vector<ui::KeyPress> presses = ui.key_presses();
        for (const auto& k : presses) {
            if (k.consumed) continue;
            bool shift = k.mods.shift, ctrl = k.mods.ctrl;
            bool handled = true;
            switch (k.key) {
                case Key::Enter: e.replace("\n"); break;
                case Key::Tab:
                    if (ctrl) handled = false;
                    else e.replace("\t");
                    break;
                case Key::Backspace:
                    if (e.lo() == e.hi() && st.cursor > 0)
                        st.anchor = kit::utf8::floor_boundary(text, st.cursor - 1);
                    if (e.lo() != e.hi()) e.replace("");
                    break;
                case Key::Delete:
                    if (e.lo() == e.hi() && st.cursor < text.size())
                        st.anchor = kit::utf8::ceil_boundary(text, st.cursor + 1);
                    if (e.lo() != e.hi()) e.replace("");
                    break;
                case Key::ArrowLeft:
                    if (!shift && e.lo() != e.hi()) e.move(e.lo(), false);
                    else if (st.cursor > 0) e.move(kit::utf8::floor_boundary(text, st.cursor - 1), shift);
                    break;
                case Key::ArrowRight:
                    if (!shift && e.lo() != e.hi()) e.move(e.hi(), false);
                    else if (st.cursor < text.size()) e.move(kit::utf8::ceil_boundary(text, st.cursor + 1), shift);
                    break;
                case Key::ArrowUp:
                case Key::ArrowDown: {
                    size_t row = line_index(text, st.cursor);
                    float x = caret_x(*galley, row, st.cursor);
                    size_t last = line_index(text, text.size());
                    if (k.key == Key::ArrowUp)
                        e.move(row == 0 ? 0 : byte_at_x(*galley, text, row - 1, x), shift);
                    else
                        e.move(row >= last ? text.size() : byte_at_x(*galley, text, row + 1, x), shift);
                    break;
                }
                case Key::Home: e.move(ctrl ? 0 : line_start(text, st.cursor), shift); break;
                case Key::End: e.move(ctrl ? text.size() : line_end(text, st.cursor), shift); break;
                case Key::A:
                    if (!ctrl) handled = false;
                    else st.anchor = 0, st.cursor = text.size();
                    break;
                case Key::C:
                case Key::X:
                    if (!ctrl) {
                        handled = false;
                    } else if (e.lo() != e.hi()) {
                        ui.copy_text(text.substr(e.lo(), e.hi() - e.lo()));
                        if (k.key == Key::X) e.replace("");
                    }
                    break;
                case Key::V:
                    if (!ctrl || !ui.clipboard()) handled = false;
                    else e.replace(ui.clipboard()->text());
                    break;
                default: handled = false;
            }
            if (handled) ui.consume_key(k.mods, k.key);
        }
        if (e.changed) galley = ui.layout(o.layouter(text));
    }
    r.changed = e.changed;

    // Selection, text, caret.
    ui::Painter p = ui.painter();
    if (r.has_focus && e.lo() != e.hi()) {
        size_t a = e.lo(), b = e.hi(), row = line_index(text, a);
        for (size_t s = line_start(text, a); s <= b && s <= text.size(); s = line_end(text, s) + 1, ++row) {
            size_t from = std::max(a, s), to = std::min(b, line_end(text, s));
            float x0 = caret_x(*galley, row, from), x1 = caret_x(*galley, row, to);
            if (to < b) x1 += lh * 0.3f;  // the line feed itself
            p.rect_filled({{origin.x + x0, origin.y + row * lh}, {origin.x + x1, origin.y + (row + 1) * lh}}, 0,
                          o.selection);
            if (line_end(text, s) >= text.size()) break;
        }
    }
    p.galley(origin, *galley);
    if (r.has_focus && std::fmod(ui.time(), 1.0) < 0.6) {
        size_t row = line_index(text, st.cursor);
        float x = origin.x + caret_x(*galley, row, st.cursor);
        float y = origin.y + row * lh;
        p.line({x, y + lh * 0.15f}, {x, y + lh * 0.85f}, {1.2f, o.caret});
    }
    if (r.has_focus) ui.request_repaint_after(0.5);
    return r;
}

}  // namespace dashboard
