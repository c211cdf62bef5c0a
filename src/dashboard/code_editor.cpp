// The studio's code editor: caret, selection, editing and history over a text coloured line by line. The
// text's segments (starts, widths, colouring states) follow each edit from the first changed byte to the last,
// and only the rows inside the clip are laid out, each only where it reaches into the clip, so an idle frame
// costs a comparison of the text and an edit in a long line the few pieces it touches.
#include "dashboard/code_editor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Key;
using ui::Rect;
using ui::Vec2;

constexpr size_t kHistory = 1000;  // edits kept for undo
// A line whose width changes whenever the font's advances do (baked at last, another display scale).
constexpr std::string_view kProbe = "MWil0 .{<\"\t\u00e9\u4e2d";

// ---- the text's lines ---------------------------------------------------------------------------

size_t common_prefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    constexpr size_t kBlock = 4096;
    size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t common_suffix(std::string_view a, std::string_view b, size_t limit) {
    constexpr size_t kBlock = 4096;
    size_t i = 0;
    while (i + kBlock <= limit &&
           std::memcmp(a.data() + a.size() - i - kBlock, b.data() + b.size() - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

// The segments of a text: a line, or a piece of at most kSegment bytes of a long line.
constexpr size_t kSegment = 2048;

struct Segments {
    const CodeEditorState& s;
    std::string_view t;

    size_t count() const { return s.starts.size(); }
    size_t of(size_t pos) const {
        return size_t(std::upper_bound(s.starts.begin(), s.starts.end(), uint32_t(pos)) - s.starts.begin()) - 1;
    }
    size_t start(size_t j) const { return s.starts[j]; }
    size_t end(size_t j) const { return j + 1 < count() ? s.starts[j + 1] - (s.soft[j + 1] ? 0 : 1) : t.size(); }
    std::string_view text(size_t j) const { return t.substr(start(j), end(j) - start(j)); }
    size_t line_of(size_t j) const {
        return size_t(std::upper_bound(s.lines.begin(), s.lines.end(), uint32_t(j)) - s.lines.begin()) - 1;
    }
    // Where the segment starts, in points from its line's start.
    double x(size_t j) const {
        double x = 0;
        for (size_t i = s.lines[line_of(j)]; i < j; ++i) x += s.widths[i];
        return x;
    }
};

// The same text seen as lines.
struct Lines {
    Segments S;

    size_t count() const { return S.s.lines.size(); }
    size_t of(size_t pos) const { return S.line_of(S.of(pos)); }
    size_t first_segment(size_t k) const { return S.s.lines[k]; }
    size_t end_segment(size_t k) const { return k + 1 < count() ? S.s.lines[k + 1] : S.count(); }
    size_t start(size_t k) const { return S.start(first_segment(k)); }
    size_t end(size_t k) const { return S.end(end_segment(k) - 1); }
};

uint32_t colour_state(const CodeEditorOptions& o, std::string_view piece, uint32_t state, ui::LayoutJob& scratch) {
    if (!o.colour_line) return 0;
    scratch.text.clear();
    scratch.sections.clear();
    return o.colour_line(piece, state, scratch);
}

// Where segments of `now` start within [from, to), a span that begins a segment and ends where the next kept
// segment begins (or at the text's end, `last`): after each line feed, and inside a long line every kSegment
// bytes at a character boundary.
void cut(std::string_view now, size_t from, size_t to, bool last, std::vector<uint32_t>& starts,
         std::vector<uint8_t>& soft) {
    for (size_t q = from;;) {
        const size_t window = std::min(to, q + kSegment + 1);
        const void* f = q < window ? std::memchr(now.data() + q, '\n', window - q) : nullptr;
        size_t next;
        bool continues = false;
        if (f) {
            next = size_t(static_cast<const char*>(f) - now.data()) + 1;
        } else if (to - q > kSegment) {
            next = kit::utf8::ceil_boundary(now, q + kSegment);
            continues = true;
        } else {
            return;
        }
        if (next > to || (next == to && !last)) return;
        starts.push_back(uint32_t(next));
        soft.push_back(continues);
        q = next;
    }
}

// Brings the segments up to `now`: only the segments between the first and the last changed byte are cut,
// measured and coloured again, and colouring states are carried forward until they meet the old ones.
void update_lines(ui::Ui& ui, CodeEditorState& s, std::string_view now, const CodeEditorOptions& o, float lh,
                  bool changed) {
    const double probe = ui::text_width(ui.fonts(), o.font, kProbe);
    const bool refont = !s.fresh || s.font != o.font || s.line_height != lh || s.probe != probe;
    if (!refont && !changed) return;
    if (now.size() >= UINT32_MAX) return;  // kept as 32-bit offsets, as the layout does
    size_t p = 0, old_end = 0, new_end = now.size();
    if (refont) {
        s.starts = {0}, s.states = {0}, s.soft = {0}, s.widths = {0};
    } else {
        std::string_view old = s.seen;
        p = common_prefix(old, now);
        size_t same = common_suffix(old, now, std::min(old.size(), now.size()) - p);
        old_end = old.size() - same;
        new_end = now.size() - same;
    }
    const long long delta = (long long)new_end - (long long)old_end;
    const size_t a = Segments{s, s.seen}.of(p), b_old = Segments{s, s.seen}.of(old_end);
    const bool last = b_old + 1 == s.starts.size();
    const size_t to = last ? now.size() : size_t((long long)s.starts[b_old + 1] + delta);

    std::vector<uint32_t> fresh_starts;
    std::vector<uint8_t> fresh_soft;
    cut(now, s.starts[a], to, last, fresh_starts, fresh_soft);
    for (size_t j = b_old + 1; j < s.starts.size(); ++j) s.starts[j] = uint32_t((long long)s.starts[j] + delta);
    auto splice = [&](auto& v, size_t at, size_t erase, const auto& with) {
        v.erase(v.begin() + std::ptrdiff_t(at), v.begin() + std::ptrdiff_t(at + erase));
        v.insert(v.begin() + std::ptrdiff_t(at), with.begin(), with.end());
    };
    splice(s.starts, a + 1, b_old - a, fresh_starts);
    splice(s.soft, a + 1, b_old - a, fresh_soft);
    const size_t b_new = a + fresh_starts.size();

    Segments S{s, now};
    std::vector<double> fresh_widths;
    for (size_t j = a; j <= b_new; ++j) fresh_widths.push_back(ui::text_width(ui.fonts(), o.font, S.text(j)));
    splice(s.widths, a, b_old - a + 1, fresh_widths);

    splice(s.states, a + 1, b_old - a, std::vector<uint32_t>(b_new - a, 0));
    ui::LayoutJob scratch;
    for (size_t j = a; j + 1 < S.count(); ++j) {
        uint32_t end = colour_state(o, S.text(j), s.states[j], scratch);
        if (j >= b_new && s.states[j + 1] == end) break;  // the old states hold from here on
        s.states[j + 1] = end;
    }

    s.lines.clear();
    s.widest = 0;
    double width = 0;
    for (size_t j = 0; j < s.starts.size(); ++j) {
        if (!s.soft[j]) s.lines.push_back(uint32_t(j)), width = 0;
        width += s.widths[j];
        s.widest = std::max(s.widest, width);
    }
    s.seen.assign(now);
    s.font = o.font;
    s.line_height = lh;
    s.probe = probe;
    s.fresh = true;
    s.rows_fresh = false;
}

// Lays out lines [first, first + count), each only as far as its segments reach into [x_lo, x_hi) (points
// from the lines' start), unless those are laid out already.
void lay_out_rows(ui::Ui& ui, CodeEditorState& s, std::string_view text, const CodeEditorOptions& o, float lh,
                  size_t first, size_t count, double x_lo, double x_hi) {
    const Lines L{{s, text}};
    std::vector<CodeEditorState::Row> rows;
    for (size_t k = first; k < first + count; ++k) {
        CodeEditorState::Row row;
        row.from = row.to = uint32_t(L.first_segment(k));
        double x = 0;
        for (size_t j = L.first_segment(k), e = L.end_segment(k); j < e && x < x_hi; ++j) {
            const double w = s.widths[j];
            if (x + w > x_lo || (w == 0 && x >= x_lo)) {
                if (row.to == row.from) row.from = uint32_t(j), row.x = x;
                row.to = uint32_t(j + 1);
            }
            x += w;
        }
        rows.push_back(row);
    }
    if (s.rows_fresh && s.first == first && s.count == count && rows == s.rows) return;
    const Segments& S = L.S;
    ui::TextFormat plain{o.font, ui::Color::grey(194), lh};
    for (auto& row : rows) {
        ui::LayoutJob job;
        for (size_t j = row.from; j < row.to; ++j) {
            if (o.colour_line)
                o.colour_line(S.text(j), s.states[j], job);
            else
                job.append(S.text(j), plain);
        }
        if (!job.empty()) row.galley = ui.layout(std::move(job));
    }
    s.first = first;
    s.count = count;
    s.rows = std::move(rows);
    s.rows_fresh = true;
}

// A segment laid out plainly, for positions in it (colours do not move characters).
std::shared_ptr<const ui::Galley> segment_galley(ui::Ui& ui, const Segments& S, const CodeEditorOptions& o, size_t j) {
    ui::LayoutJob job;
    job.append(S.text(j), {o.font});
    return ui.layout(std::move(job));
}

// The caret's x for a byte of the text, in points from its line's start.
double caret_x(ui::Ui& ui, const Segments& S, const CodeEditorOptions& o, size_t pos) {
    const size_t j = S.of(pos);
    return S.x(j) + ui::text_width(ui.fonts(), o.font, S.t.substr(S.start(j), pos - S.start(j)));
}

// The byte of the line nearest to x.
size_t byte_at_x(ui::Ui& ui, const Lines& L, const CodeEditorOptions& o, size_t line, double x) {
    const Segments& S = L.S;
    size_t j = L.first_segment(line);
    double left = 0;
    for (const size_t e = L.end_segment(line); j + 1 < e && x >= left + S.s.widths[j]; ++j) left += S.s.widths[j];
    const auto g = segment_galley(ui, S, o, j);
    if (!g->rows.empty()) {
        const auto& r = g->rows[0];
        for (size_t i = r.begin; i < r.end; ++i)
            if (x - left < g->glyphs[i].x + g->advance(r, i) / 2) return S.start(j) + g->glyphs[i].byte;
    }
    return S.end(j);
}

// ---- editing ------------------------------------------------------------------------------------

std::string typed_text(std::string_view in) {
    std::string out;
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

struct Edit {
    std::string& text;
    CodeEditorState& s;
    bool changed = false;

    size_t lo() const { return std::min(s.cursor, s.anchor); }
    size_t hi() const { return std::max(s.cursor, s.anchor); }
    void replace(std::string_view with, bool typing = false) {
        size_t a = lo(), b = hi();
        if (a == b && with.empty()) return;
        CodeEdit* last = s.undo.empty() ? nullptr : &s.undo.back();
        if (typing && a == b && last && last->typing && last->at + last->inserted.size() == a) {
            last->inserted.append(with);
        } else {
            s.undo.push_back({a, text.substr(a, b - a), std::string(with), s.cursor, s.anchor, typing && a == b});
            if (s.undo.size() > kHistory) s.undo.erase(s.undo.begin());
        }
        s.redo.clear();
        text.replace(a, b - a, with);
        s.cursor = s.anchor = a + with.size();
        changed = true;
    }
    void move(size_t to, bool extend) {
        s.cursor = to;
        if (!extend) s.anchor = to;
        if (!s.undo.empty()) s.undo.back().typing = false;  // typing after a move starts a new step
    }
    // Undo (or redo, the inverse) of the last step.
    void step_back(bool redo) {
        auto& from = redo ? s.redo : s.undo;
        auto& to = redo ? s.undo : s.redo;
        if (from.empty()) return;
        CodeEdit e = std::move(from.back());
        from.pop_back();
        if (redo) {
            text.replace(e.at, e.removed.size(), e.inserted);
            s.cursor = s.anchor = e.at + e.inserted.size();
        } else {
            text.replace(e.at, e.inserted.size(), e.removed);
            s.cursor = e.cursor_before, s.anchor = e.anchor_before;
        }
        e.typing = false;
        to.push_back(std::move(e));
        changed = true;
    }
};
}  // namespace

std::vector<uint32_t> CodeEditorState::line_starts() const {
    std::vector<uint32_t> out;
    for (uint32_t j : lines) out.push_back(starts[j]);
    return out;
}

double CodeEditorState::line_width(size_t line) const {
    double w = 0;
    for (size_t j = lines[line], e = line + 1 < lines.size() ? lines[line + 1] : starts.size(); j < e; ++j) w += widths[j];
    return w;
}

std::string code_paste(std::string_view pasted) {
    std::string out;
    out.reserve(pasted.size());
    for (char c : pasted)
        if (c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) out += c;
    return out;
}

CodeEditorResponse code_editor(ui::Ui& ui, const Rect& rect, ui::Id id, std::string& text, const CodeEditorOptions& o) {
    CodeEditorState& st = ui.temp<CodeEditorState>(id);
    const float lh = o.line_height > 0 ? o.line_height : o.font.size;
    const Vec2 origin = rect.min + o.margin;

    // A text changed by its owner invalidates the history.
    const bool same = st.fresh && text == st.seen;
    if (st.fresh && !same) {
        st.undo.clear(), st.redo.clear();
        if (o.end_after_change) st.cursor = st.anchor = text.size();
    }
    update_lines(ui, st, text, o, lh, !same);
    // The text may move as it is edited: each use sees it as it is now.
    auto L = [&] { return Lines{{st, text}}; };
    st.cursor = kit::utf8::floor_boundary(text, std::min(st.cursor, text.size()));
    st.anchor = kit::utf8::floor_boundary(text, std::min(st.anchor, text.size()));

    const Vec2 content{float(st.widest) + 2 * o.margin.x + lh * 0.3f, float(L().count()) * lh + 2 * o.margin.y};
    const Rect area{rect.min, {std::max(rect.max.x, rect.min.x + content.x), std::max(rect.max.y, rect.min.y + content.y)}};
    CodeEditorResponse r;
    const Rect clip = ui.clip_rect();
    static_cast<ui::Response&>(r) = ui.interact(o.whole_area ? area : area.intersect(clip), id, {true, true, true});

    // The rows inside the clip.
    auto visible = [&] {
        long first = long(std::floor((clip.min.y - origin.y) / lh)), last = long(std::ceil((clip.max.y - origin.y) / lh));
        first = std::clamp(first, 0L, long(L().count()) - 1);
        last = std::clamp(last, first + 1, long(L().count()));
        lay_out_rows(ui, st, text, o, lh, size_t(first), size_t(last - first), clip.min.x - origin.x,
                     clip.max.x - origin.x);
    };
    visible();
    auto row_at = [&](float y) {
        long row = long(std::floor((y - origin.y) / lh));
        return size_t(std::clamp(row, 0L, long(L().count()) - 1));
    };
    auto at_x = [&](size_t line, double x) { return byte_at_x(ui, L(), o, line, x); };
    auto x_of = [&](size_t pos) { return caret_x(ui, L().S, o, pos); };

    // Pointer: a press places the caret (Shift extends), a drag selects.
    if (r.pressed || r.dragged) {
        if (auto p = ui.pointer_pos()) {
            size_t at = at_x(row_at(p->y), p->x - origin.x);
            bool extend = r.dragged || ui.mods().shift;
            st.cursor = at;
            if (!extend) st.anchor = at;
            if (!st.undo.empty()) st.undo.back().typing = false;
        }
        if (r.pressed) ui.request_focus(id);
    } else if (r.has_focus && ui.button_pressed(ui::Button::Primary) && !r.contains_pointer) {
        ui.surrender_focus(id);
        r.has_focus = false;
    }
    if (r.hovered) ui.set_cursor(ui::Cursor::Text);

    Edit e{text, st};
    bool moved = false;
    if (r.has_focus) {
        // After each edit the lines follow the text, so the next key sees where the caret went.
        auto settle = [&] {
            update_lines(ui, st, text, o, lh, true);
            visible();
        };
        // A frame gives its typed text and its keys apart; typing usually comes before the key that ends it.
        // Typed text, without control characters (the keys below handle those).
        std::string typed = typed_text(ui.text_input());
        if (!typed.empty()) e.replace(typed, true), settle();
        const size_t page = std::max<size_t>(1, size_t(clip.height() / lh) - 1);
        std::vector<ui::KeyPress> presses = ui.key_presses();
        for (const auto& k : presses) {
            if (k.consumed) continue;
            const bool shift = k.mods.shift, ctrl = k.mods.ctrl;
            const bool was_changed = e.changed;
            const size_t cursor_before = st.cursor, anchor_before = st.anchor;
            e.changed = false;
            bool handled = true;
            switch (k.key) {
                case Key::Enter: e.replace("\n"); break;
                case Key::Tab:
                    if (ctrl || !o.tabs) handled = false;
                    else e.replace("\t");
                    break;
                case Key::Backspace:
                    if (e.lo() == e.hi() && st.cursor > 0)
                        st.anchor = kit::utf8::floor_boundary(text, st.cursor - 1);
                    e.replace("");
                    break;
                case Key::Delete:
                    if (e.lo() == e.hi() && st.cursor < text.size())
                        st.anchor = kit::utf8::ceil_boundary(text, st.cursor + 1);
                    e.replace("");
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
                case Key::ArrowDown:
                    if (!o.vertical_keys) {
                        handled = false;
                        break;
                    }
                    [[fallthrough]];
                case Key::PageUp:
                case Key::PageDown: {
                    const size_t line = L().of(st.cursor), last = L().count() - 1;
                    const size_t by = k.key == Key::PageUp || k.key == Key::PageDown ? page : 1;
                    const bool up = k.key == Key::ArrowUp || k.key == Key::PageUp;
                    const double x = x_of(st.cursor);
                    if (up)
                        e.move(line == 0 ? 0 : at_x(line - std::min(line, by), x), shift);
                    else
                        e.move(line >= last ? text.size() : at_x(std::min(last, line + by), x), shift);
                    break;
                }
                case Key::Home: e.move(ctrl ? 0 : L().start(L().of(st.cursor)), shift); break;
                case Key::End: e.move(ctrl ? text.size() : L().end(L().of(st.cursor)), shift); break;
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
                    else e.replace(code_paste(ui.clipboard()->text()));
                    break;
                case Key::Z:
                    if (!ctrl) handled = false;
                    else e.step_back(shift);
                    break;
                case Key::Y:
                    if (!ctrl || shift) handled = false;
                    else e.step_back(true);
                    break;
                default: handled = false;
            }
            if (!handled) {
                e.changed = was_changed;
                continue;
            }
            ui.consume_key(k.mods, k.key);
            if (e.changed) settle();
            if (k.key != Key::A) moved |= e.changed || st.cursor != cursor_before || st.anchor != anchor_before;
            e.changed |= was_changed;
        }
    }
    r.changed = e.changed;
    moved |= e.changed;

    // Selection, text, caret.
    ui::Painter p = ui.painter();
    if (r.has_focus && e.lo() != e.hi()) {
        const size_t a = e.lo(), b = e.hi();
        const size_t top = std::max(L().of(a), st.first), bottom = std::min(L().of(b), st.first + st.count - 1);
        for (size_t line = top; line <= bottom; ++line) {
            size_t from = std::max(a, L().start(line)), to = std::min(b, L().end(line));
            float x0 = float(x_of(from)), x1 = float(x_of(to));
            if (to < b) x1 += lh * 0.3f;  // the line feed itself
            float y = origin.y + float(line) * lh;
            p.rect_filled({{origin.x + x0, y}, {origin.x + x1, y + lh}}, 0, o.selection);
        }
    }
    for (size_t k = 0; k < st.rows.size(); ++k)
        if (const auto& row = st.rows[k]; row.galley)
            p.galley({float(origin.x + row.x), origin.y + float(st.first + k) * lh}, *row.galley);
    const size_t caret_line = L().of(st.cursor);
    const float cx = float(origin.x + x_of(st.cursor)), cy = origin.y + float(caret_line) * lh;
    if (r.has_focus && std::fmod(ui.time(), 1.0) < 0.6)
        p.line({cx, cy + lh * 0.15f}, {cx, cy + lh * 0.85f}, {1.2f, o.caret});
    if (r.has_focus) ui.request_repaint_after(0.5);
    if (moved) {
        r.reveal = Rect{{cx - 1, cy}, {cx + 1, cy + lh}};
        ui.request_repaint();
    }
    r.content = {float(st.widest) + 2 * o.margin.x + lh * 0.3f, float(L().count()) * lh + 2 * o.margin.y};
    r.lines = L().count();
    return r;
}

}  // namespace dashboard
