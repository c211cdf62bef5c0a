// The editor of the studio's code view and of the composers: caret, selection, editing and history over a
// text coloured line by line or wrapped at a width. The text's segments (starts, widths or wrapped rows,
// colouring states) follow each edit from the first changed byte to the last, and only the rows inside the
// clip are laid out, each only where it reaches into the clip, so an idle frame costs a comparison of the text
// and an edit in a long line the few pieces it touches.
#include "ui/editor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/utf8.hpp"
#include "ui/chars.hpp"
#include "ui/words.hpp"

namespace ui {

namespace {

// Removed text this long, when longer than what stays, is kept by keeping the whole text it went from:
// the new text is built from what stays, so no frame copies the long part.
constexpr size_t kKeepWhole = 64 * 1024;
// A line whose width changes whenever the font's advances do (baked at last, another display scale).
constexpr std::string_view kProbe = "MWil0 .{<\"\t\u00e9\u4e2d";

// ---- the text's lines ---------------------------------------------------------------------------

// The segments of a text: a line, or a piece of at most kSegment bytes of a long line.
constexpr size_t kSegment = 2048;
// A long change (a paste) is cut exactly kSlice bytes a frame, and copied into the editor's own copy kCopy
// bytes a frame, so that no frame goes through all of it.
constexpr size_t kSlice = 256 * 1024;
constexpr size_t kCopy = 2 * 1024 * 1024;
constexpr size_t kTail = 256 * 1024;  // the end of a long change cut at once, from a line's start

struct Segments {
    const EditorState& s;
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

uint32_t colour_state(const EditorOptions& o, std::string_view piece, uint32_t state, LayoutJob& scratch) {
    if (!o.colour_line) return 0;
    scratch.text.clear();
    scratch.sections.clear();
    return o.colour_line(piece, state, scratch);
}

// The rows of a line wrapped at `width`, from a row start on, one at a time, broken as the layout breaks
// them: at the row's last line break opportunity by Unicode's rules, else (a word longer than a row) before
// the cluster that overflows; blanks at a row's end hang. Words are measured whole, and as the row is drawn:
// a row that holds shaped text is shaped throughout, others go by the atlas's advances. A row's break is
// decided by characters of the row it starts, so a line wrapped piece by piece from row starts has the rows
// of the line wrapped whole.
// Where a text's lines may break and its clusters, asked by every row wrapped in one update: the iterators
// remember what they found, so a word longer than many rows is read once.
struct Breaks {
    LineBreaks lines;
    Graphemes clusters;
    explicit Breaks(std::string_view t) : lines(t), clusters(t) {}
};

struct Wrap {
    const TextWidths& tw;
    std::string_view t;
    float width;
    size_t i, row;
    double x = 0;
    bool shaped = false;  // the row holds shaped text
    LineBreaks& breaks;
    Graphemes& clusters;
    size_t nl = 0;  // the first line feed at or after `i` (or the text's end), found once per line
    bool nl_known = false;
    // A word longer than this is read only as far as a row reaches: a line without break opportunities is
    // wrapped a row at a time, not measured to its end for every row.
    static constexpr size_t kLongWord = 512;

    Wrap(const TextWidths& tw, Breaks& br, std::string_view t, size_t from, float width)
        : tw(tw), t(t), width(width), i(from), row(from), breaks(br.lines), clusters(br.clusters) {}
    double measure(size_t a, size_t b) const {
        const std::string_view s = t.substr(a, b - a);
        if (shaped && !s.empty())
            if (const auto w = tw.shaped(s)) return *w;
        double w = 0;
        for (size_t k = 0; k < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[k]);
            size_t len = 1;
            w += tw.advance(c < 0x80 ? char32_t(c) : kit::utf8::decode(s, k, &len));
            k += len;
        }
        return w;
    }
    // The width of [a, b), or of a part of it already wider than `limit` for a long word.
    double measure_upto(size_t a, size_t b, double limit) const {
        if (b - a <= kLongWord) return measure(a, b);
        double w = 0;
        for (size_t c = a; c < b;) {
            const size_t n = std::min(b, kit::utf8::ceil_boundary(t, c + kLongWord));
            w += measure(c, n);
            if (w > limit) return w;
            c = n;
        }
        return w;
    }
    bool fits(double w) const { return x + w <= width + 1e-3; }
    size_t start_row(size_t at) {
        row = i = at;
        x = 0;
        shaped = false;
        return row;
    }
    // Where the next row starts; SIZE_MAX at the line's end.
    size_t next() {
        for (;;) {
            if (i >= t.size() || t[i] == '\n') return SIZE_MAX;
            // The word from here to the next break opportunity (or the line's end), its trailing blanks apart.
            if (!nl_known || nl < i) {
                nl_known = true;
                const void* f = std::memchr(t.data() + i, '\n', t.size() - i);
                nl = f ? size_t(static_cast<const char*>(f) - t.data()) : t.size();
            }
            const size_t e = std::min(breaks.after(i), nl);
            size_t w = e;
            while (w > i && (t[w - 1] == ' ' || t[w - 1] == '\t')) --w;
            const size_t look = std::min(e, kit::utf8::ceil_boundary(t, i + kLongWord));
            if (!shaped && needs_shaping(t.substr(i, look - i))) {
                shaped = true;
                x = measure(row, i);  // the row so far, as it is drawn with this word in it
            }
            const double word = measure_upto(i, w, width - x + 1);
            if (!fits(word) && i > row) return start_row(i);  // the word starts the next row
            if (fits(word)) {
                x += word + measure(w, e);
                i = e;
                continue;
            }
            // Longer than a row: cut before the cluster that overflows (the row keeps its first one).
            for (size_t c = i; c < w;) {
                const size_t n = std::min(clusters.next(c), w);
                if (!shaped && needs_shaping(t.substr(c, n - c))) {
                    shaped = true;
                    x = measure(row, c);
                }
                const double cw = measure(c, n);
                if (c > row && !fits(cw)) return start_row(c);
                x += cw;
                c = n;
            }
            x += measure(w, e);
            i = e;
        }
    }
};

// Where segments of `now` start within [from, to), a span that begins a segment and ends where the next kept
// segment begins (or at the text's end, `last`): after each line feed, and inside a long line every kSegment
// bytes at a character boundary (wrapped at `wrap`, at the last row start within kSegment bytes, so that
// pieces wrapped on their own have the rows of their line). From the first of these at or past `exact_to` on,
// the rest of the span is cut only roughly, into soft pieces of `rough` bytes not yet looked at: that place
// is returned (SIZE_MAX when the whole span was cut).
size_t cut(const TextWidths& tw, Breaks& br, float wrap, std::string_view now, size_t from, size_t to, bool last,
           std::vector<uint32_t>& starts, std::vector<uint8_t>& soft, size_t exact_to = SIZE_MAX,
           size_t rough = kSegment) {
    for (size_t q = from;;) {
        if (q >= exact_to && q < to) {
            for (size_t c = q;;) {
                const size_t next = kit::utf8::ceil_boundary(now, c + rough);
                if (next >= to) break;
                starts.push_back(uint32_t(next));
                soft.push_back(1);
                c = next;
            }
            return q;
        }
        const size_t window = std::min(to, q + kSegment + 1);
        const void* f = q < window ? std::memchr(now.data() + q, '\n', window - q) : nullptr;
        size_t next;
        bool continues = false;
        if (f) {
            next = size_t(static_cast<const char*>(f) - now.data()) + 1;
        } else if (to - q > kSegment) {
            next = q;
            if (wrap > 0) {
                Wrap w(tw, br, now, q, wrap);
                for (size_t r = w.next(); r <= q + kSegment; r = w.next()) next = r;
            }
            // A row longer than a piece (characters without width) is cut where the piece ends.
            if (next == q) next = kit::utf8::ceil_boundary(now, q + kSegment);
            continues = true;
        } else {
            return SIZE_MAX;
        }
        if (next > to || (next == to && !last)) return SIZE_MAX;
        starts.push_back(uint32_t(next));
        soft.push_back(continues);
        q = next;
    }
}

// Appends where the shown rows of the segment [from, to) start when wrapped at `width`: `from` itself (a row
// start), then every break before `to`, the line read on past `to` as far as the row that decides them.
void wrap_rows(const TextWidths& tw, Breaks& br, std::string_view t, size_t from, size_t to, float width,
               std::vector<uint32_t>& out) {
    out.push_back(uint32_t(from));
    Wrap w(tw, br, t, from, width);
    for (size_t r = w.next(); r < to; r = w.next()) out.push_back(uint32_t(r));
}

// Widens the segments [a, b_old] to be cut again after a change at `p` in a wrapped text so that every
// piece still starts a row of its line wrapped whole: back to the piece before when the change is in the
// first row of a piece (whose break the row's characters decide), and on over the pieces after until a row
// of the changed text starts where an old piece does, as colouring states are carried. A search that finds
// none within kSlice bytes, or a span longer than that, takes the line to its end, cut roughly past kSlice.
void extend_wrapped(const EditorState& s, const TextWidths& tw, Breaks& br, std::string_view now, float wrap, size_t p,
                    long long delta, bool refining, size_t& a, size_t& b_old) {
    const auto& rows = s.row_starts;
    while (!refining && a > 0 && s.soft[a]) {
        const auto second = std::upper_bound(rows.begin(), rows.end(), s.starts[a]);
        if (second != rows.end() && p >= *second) break;
        --a;
    }
    const size_t n = s.starts.size();
    if (b_old + 1 >= n || !s.soft[b_old + 1]) return;
    const bool pending = s.pending_from < s.pending_to;
    // A change inside what is still rough is cut exactly later, with the pending span.
    if (!refining && pending && s.starts[a] < s.pending_to && s.starts[b_old + 1] > s.pending_from) return;
    const Segments old{s, {}};
    const size_t line = old.line_of(b_old + 1);
    const size_t line_end = line + 1 < s.lines.size() ? s.lines[line + 1] : n;  // the next line's first piece
    const size_t from = s.starts[a], to = size_t((long long)s.starts[b_old + 1] + delta);
    if (to - from <= kSlice) {
        Wrap w(tw, br, now, from, wrap);
        size_t j = b_old + 1;
        for (size_t r = w.next(); r <= from + kSlice; r = w.next()) {
            while (j < line_end && size_t((long long)s.starts[j] + delta) < r) ++j;
            if (j == line_end) break;
            const bool rough = pending && s.starts[j] > s.pending_from && s.starts[j] < s.pending_to;
            if (size_t((long long)s.starts[j] + delta) == r && !rough) {
                b_old = j - 1;
                return;
            }
        }
    }
    b_old = line_end - 1;
}

// Cuts the segments anew where the text [p, old_end) became [p, new_end): the segments holding the change are
// cut, measured (or wrapped) and coloured again, and colouring states are carried forward until they meet the
// old ones. A long span is cut exactly only for kSlice bytes; the rest is left roughly cut and pending, for
// later frames (`refine`). With `whole`, the whole text is cut again, from scratch.
// What one recut builds before splicing it in.
struct Scratch {
    std::vector<uint32_t> starts, rows, states;
    std::vector<uint8_t> soft;
    std::vector<double> widths;
    void clear() {
        // A paste's worth is kept for the next; more than that goes back.
        constexpr size_t kKeep = 1 << 18;
        auto fit = [](auto& v) {
            v.clear();
            if (v.capacity() > kKeep) std::decay_t<decltype(v)>().swap(v);
        };
        fit(starts), fit(rows), fit(states), fit(soft), fit(widths);
    }
};

void recut(EditorState& s, const TextWidths& tw, std::string_view now, const EditorOptions& o, float wrap,
           size_t p, size_t old_end, size_t new_end, bool whole, bool slice, bool refining) {
    if (whole) s.starts = {0}, s.states = {0}, s.soft = {0}, s.widths = {0}, s.row_starts = {0};
    const long long delta = (long long)new_end - (long long)old_end;
    const Segments old{s, {}};
    size_t a = old.of(p), b_old = old.of(old_end);
    Breaks br(now);
    if (wrap > 0 && !whole) extend_wrapped(s, tw, br, now, wrap, p, delta, refining, a, b_old);
    const bool last = b_old + 1 == s.starts.size();
    const size_t from = s.starts[a], to_old = last ? now.size() - delta : s.starts[b_old + 1];
    const size_t to = size_t((long long)to_old + delta);
    // The wrapped rows of the segments being replaced.
    const size_t rows_lo = size_t(std::lower_bound(s.row_starts.begin(), s.row_starts.end(), s.starts[a]) -
                                  s.row_starts.begin());
    const size_t rows_hi =
        last ? s.row_starts.size()
             : size_t(std::lower_bound(s.row_starts.begin(), s.row_starts.end(), s.starts[b_old + 1]) -
                      s.row_starts.begin());

    // Rough pieces of about a shown row, so that the rows not yet cut take about the height they will.
    const size_t rough = wrap > 0 ? std::clamp(size_t(wrap / std::max(1.0f, tw.advance('n'))), size_t(16), kSegment)
                                  : kSegment;
    // Kept between calls: a long paste's pieces are many, and growing new vectors for them every frame
    // costs more than cutting them.
    thread_local Scratch scratch_;
    Scratch& x = scratch_;
    x.clear();
    auto& fresh_starts = x.starts;
    auto& fresh_soft = x.soft;
    size_t rough_from = SIZE_MAX, rough_to = to;
    if (slice && to - from > kSlice) {
        // The lines at the end (where a paste leaves the caret) are cut at once, from a line's start near it.
        const size_t lo = std::max(from + kSlice, to - std::min(to, kTail));
        const void* nl = lo < to && !refining ? memrchr(now.data() + lo, '\n', to - lo) : nullptr;
        if (nl) rough_to = size_t(static_cast<const char*>(nl) - now.data()) + 1;
        rough_from = cut(tw, br, wrap, now, from, rough_to, rough_to == to && last, fresh_starts, fresh_soft,
                         from + kSlice, rough);
        if (rough_to < to) {
            fresh_starts.push_back(uint32_t(rough_to));
            fresh_soft.push_back(0);
            cut(tw, br, wrap, now, rough_to, to, last, fresh_starts, fresh_soft);
        }
    } else {
        cut(tw, br, wrap, now, from, to, last, fresh_starts, fresh_soft);
    }

    // What is still to be cut exactly: the span left rough, with what was pending before (moved by the change,
    // or joined to the span where the change reached into it). Pending spans begin where an exact cut would.
    size_t pf = s.pending_from, pt = s.pending_to;
    if (refining || whole || pf >= pt) {
        pf = pt = 0;
    } else if (pt <= from) {
    } else if (pf >= to_old) {
        pf = size_t((long long)pf + delta), pt = size_t((long long)pt + delta);
    } else {
        pf = std::min(pf, from);
        pt = pt >= to_old ? size_t((long long)pt + delta) : to;
    }
    if (rough_from != SIZE_MAX) {
        if (pf >= pt) pf = rough_from, pt = rough_to;
        else pf = std::min(pf, rough_from), pt = std::max(pt, rough_to);
    }
    s.pending_from = pf, s.pending_to = pt;

    for (size_t j = b_old + 1; j < s.starts.size(); ++j) s.starts[j] = uint32_t((long long)s.starts[j] + delta);
    // Overwrites what it can in place, so the entries after the change move once, if at all.
    auto splice = [&](auto& v, size_t at, size_t erase, const auto& with) {
        const size_t common = std::min(erase, with.size());
        std::copy_n(with.begin(), common, v.begin() + std::ptrdiff_t(at));
        if (erase > common)
            v.erase(v.begin() + std::ptrdiff_t(at + common), v.begin() + std::ptrdiff_t(at + erase));
        else
            v.insert(v.begin() + std::ptrdiff_t(at + common), with.begin() + std::ptrdiff_t(common), with.end());
    };
    splice(s.starts, a + 1, b_old - a, fresh_starts);
    splice(s.soft, a + 1, b_old - a, fresh_soft);
    const size_t b_new = a + fresh_starts.size();

    Segments S{s, now};
    auto& fresh_widths = x.widths;
    auto& fresh_rows = x.rows;
    for (size_t j = a; j <= b_new; ++j) {
        if (S.start(j) >= rough_from && S.start(j) < rough_to) {
            fresh_rows.push_back(uint32_t(S.start(j)));
            fresh_widths.push_back(0);
        } else if (wrap > 0) {
            wrap_rows(tw, br, now, S.start(j), S.end(j), wrap, fresh_rows);
            fresh_widths.push_back(0);
        } else {
            fresh_widths.push_back(tw(S.text(j)));
        }
    }
    splice(s.widths, a, b_old - a + 1, fresh_widths);
    if (wrap > 0) {
        for (size_t k = rows_hi; k < s.row_starts.size(); ++k)
            s.row_starts[k] = uint32_t((long long)s.row_starts[k] + delta);
        splice(s.row_starts, rows_lo, rows_hi - rows_lo, fresh_rows);
    }

    // Colouring states, up to where the text is cut roughly (states there come with the exact cut).
    x.states.assign(b_new - a, 0);
    splice(s.states, a + 1, b_old - a, x.states);
    LayoutJob scratch;
    for (size_t j = a; j + 1 < S.count(); ++j) {
        if (s.pending_from < s.pending_to && S.start(j) >= s.pending_from && S.start(j) < s.pending_to) break;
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
    s.rows_fresh = false;
    ++s.rows_revision;
}

size_t seen_size(const EditorState& s) { return s.seen ? s.seen->size() : 0; }

// The editor's own copy of the text, to change: one still offered as the primary selection stays with the
// offer, and a new one is copied again from the start, kCopy bytes a frame.
std::string& own_seen(EditorState& s) {
    if (!s.seen || s.seen.use_count() > 1) s.seen = std::make_shared<std::string>();
    return *s.seen;
}

// Brings the segments up to `now`: after a change the editor made (`s.change`) only the segments it touched
// are cut again; a text its owner changed, or first seen, is cut again whole, from scratch (the font or the
// line height changed: at once; the width only: a slice a frame, as a long paste). A frame copies kCopy more
// bytes of the text into `seen` (`first`), and at its end cuts kSlice more bytes of what is pending (`refine`).
void update_lines(Ui& ui, EditorState& s, std::string_view now, const EditorOptions& o, float lh, float wrap,
                  bool owner_changed, bool first, bool refine = false) {
    const TextWidths tw(ui.fonts(), o.font);
    const double probe = tw(kProbe);
    const bool refont = s.fresh && (s.font != o.font || s.line_height != lh || s.probe != probe);
    const bool rewidth = s.fresh && s.wrap_width != wrap;
    // Faces found for characters the text holds (a script seen for the first time) change their widths.
    const bool new_faces = s.fresh && s.font_rebuilds != ui.fonts().rebuild_count();
    if (now.size() >= UINT32_MAX) return;  // kept as 32-bit offsets, as the layout does
    if ((rewidth || new_faces) && !refont && !owner_changed && !s.change) {
        // Only the width changed (a resize): the same text, wrapped anew a slice a frame.
        recut(s, tw, now, o, wrap, 0, 0, now.size(), true, true, false);
    } else if (!s.fresh || owner_changed || refont || rewidth || new_faces) {
        recut(s, tw, now, o, wrap, 0, 0, now.size(), true, !refont, false);
        s.chars = count_chars(now);
        own_seen(s).clear();
        s.change.reset();
    } else if (s.change) {
        const EditorState::Change c = *s.change;
        s.change.reset();
        recut(s, tw, now, o, wrap, c.at, c.at + c.removed, c.at + c.inserted, false, true, false);
        s.chars = s.chars + count_chars(now.substr(c.at, c.inserted)) - c.removed_chars;
        // `seen` stays a beginning of the text: a change past it waits for the copy, a long one cuts it short.
        if (c.at < seen_size(s)) {
            std::string& seen = own_seen(s);
            if (c.at + c.removed <= seen.size() && c.inserted <= kCopy &&
                seen.size() - c.removed + c.inserted <= seen.capacity())
                seen.replace(c.at, c.removed, now.substr(c.at, c.inserted));
            else if (c.at < seen.size())
                seen.resize(c.at);
        }
    } else if (refine && s.pending_from < s.pending_to) {
        const size_t pt = s.pending_to;
        recut(s, tw, now, o, wrap, s.pending_from, pt == now.size() ? pt : pt - 1, pt == now.size() ? pt : pt - 1,
              false, true, true);
    }
    if (first && seen_size(s) < now.size()) {
        // A buffer of its own, grown ahead: copying the text into it touches new memory kCopy bytes a frame.
        std::string& seen = own_seen(s);
        if (seen.capacity() < now.size()) {
            std::string grown;
            if (seen.size() <= kCopy) grown = std::move(seen);
            else seen.clear();
            grown.reserve(now.size() + now.size() / 2);
            seen.swap(grown);
        }
        seen.append(now.substr(seen.size(), kCopy));
    }
    s.size = now.size();
    s.font = o.font;
    s.line_height = lh;
    s.probe = probe;
    s.font_rebuilds = ui.fonts().rebuild_count();
    s.wrap_width = wrap;
    s.fresh = true;
}

// The shown rows: lines, or wrapped rows. A byte where a wrapped row breaks belongs to the row it starts.
struct Rows {
    Lines L;
    bool wrap;

    const EditorState& s() const { return L.S.s; }
    std::string_view t() const { return L.S.t; }
    size_t count() const { return wrap ? s().row_starts.size() : L.count(); }
    size_t of(size_t pos) const {
        if (!wrap) return L.of(pos);
        const auto& r = s().row_starts;
        return size_t(std::upper_bound(r.begin(), r.end(), uint32_t(pos)) - r.begin()) - 1;
    }
    size_t start(size_t k) const { return wrap ? s().row_starts[k] : L.start(k); }
    size_t end(size_t k) const {
        if (!wrap) return L.end(k);
        if (k + 1 >= count()) return t().size();
        const size_t next = s().row_starts[k + 1];
        return t()[next - 1] == '\n' ? next - 1 : next;
    }
    // A wrapped row that runs on into the next without a line feed.
    bool runs_on(size_t k) const { return wrap && k + 1 < count() && end(k) == start(k + 1); }
    // Where the caret may stand last in the row: before the blank or cluster it breaks after.
    size_t last(size_t k) const { return runs_on(k) ? std::max(start(k), prev_grapheme(t(), end(k))) : end(k); }
};

// Whether the paragraph a shown row belongs to reads right to left: its first strong character does.
bool row_rtl(const Rows& R, size_t k) {
    return rtl_paragraph(R.t().substr(R.L.start(R.L.of(R.start(k)))));
}

// Lays out rows [first, first + count), each (unwrapped) only as far as its segments reach into [x_lo, x_hi)
// (points from the lines' start), unless those are laid out already.
void lay_out_rows(Ui& ui, EditorState& s, const Rows& R, const EditorOptions& o, float lh, size_t first,
                  size_t count, double x_lo, double x_hi) {
    const Lines& L = R.L;
    std::vector<EditorState::Row> rows;
    for (size_t k = first; k < first + count; ++k) {
        EditorState::Row row;
        if (R.wrap) {
            row.from = uint32_t(R.start(k));
            row.to = uint32_t(R.end(k));
            rows.push_back(row);
            continue;
        }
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
    TextFormat plain{o.font, o.text, lh};
    auto append = [&](std::string_view piece, uint32_t state, LayoutJob& job) {
        if (o.colour_line)
            o.colour_line(piece, state, job);
        else
            job.append(piece, plain);
    };
    // What is still cut roughly shows nothing until it is cut, but wrapped plain text, in rows of about the
    // width meanwhile.
    auto rough = [&](size_t pos) {
        return (o.colour_line || !R.wrap) && pos >= s.pending_from && pos < s.pending_to;
    };
    for (size_t k = 0; k < rows.size(); ++k) {
        auto& row = rows[k];
        LayoutJob job;
        // Laid out in its paragraph's direction: a row cut from a right-to-left paragraph reads so.
        row.rtl = row_rtl(R, first + k);
        job.direction = row.rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight;
        if (R.wrap) {
            if (!rough(row.from)) append(S.t.substr(row.from, row.to - row.from), s.states[S.of(row.from)], job);
        } else {
            for (size_t j = row.from; j < row.to; ++j)
                if (!rough(S.start(j))) append(S.text(j), s.states[j], job);
        }
        if (!job.empty()) row.galley = ui.layout(std::move(job));
    }
    s.first = first;
    s.count = count;
    s.rows = std::move(rows);
    s.rows_fresh = true;
}

// A piece of text laid out plainly, for positions in it (colours do not move characters), in its
// paragraph's direction.
std::shared_ptr<const Galley> plain_galley(Ui& ui, std::string_view piece, const EditorOptions& o, bool rtl = false) {
    LayoutJob job;
    job.append(piece, {o.font});
    job.direction = rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    return ui.layout(std::move(job));
}

// How far right a row of a right-to-left paragraph stands: at the right of a field that wraps or holds
// one line, as the desktop's text views align it (one longer than the field scrolls as any).
double row_shift(Ui& ui, const Rows& R, const EditorOptions& o, float avail, size_t k, bool rtl) {
    if (!rtl || !(o.wrap || o.one_line)) return 0;
    const double w = R.wrap ? text_width(ui.fonts(), o.font, R.t().substr(R.start(k), R.end(k) - R.start(k)))
                            : R.s().line_width(k);
    return std::max(0.0, double(avail) - w);
}

// A shown row (wrapped), or a segment of a line, that is shaped or reads right to left somewhere or belongs
// to a paragraph that does: positions in it come from its layout, not from widths of its beginnings.
struct Shown {
    std::shared_ptr<const Galley> g;  // null: the piece reads left to right throughout
    size_t from = 0;                  // the piece's first byte
    double x = 0;                     // where the piece starts, from the row's origin
    bool rtl = false;
    const GalleyRow* row() const { return g && !g->rows.empty() ? &g->rows[0] : nullptr; }
};

Shown shown_piece(Ui& ui, const Rows& R, const EditorOptions& o, float avail, size_t pos) {
    Shown sh;
    size_t from, to, k = R.of(pos);
    if (R.wrap) {
        from = R.start(k), to = R.end(k);
    } else {
        const Segments& S = R.L.S;
        const size_t j = S.of(pos);
        from = S.start(j), to = S.end(j);
        sh.x = S.x(j);
    }
    sh.from = from;
    sh.rtl = row_rtl(R, k);
    const std::string_view piece = R.t().substr(from, to - from);
    // Shaped text is measured as it is drawn, in the piece's own layout.
    if (!sh.rtl && !has_rtl(piece) && !needs_shaping(piece)) return sh;
    sh.x += row_shift(ui, R, o, avail, k, sh.rtl);
    sh.g = plain_galley(ui, piece, o, sh.rtl);
    return sh;
}

// The caret's x for a byte of the text, in points from its row's start.
double caret_x(Ui& ui, const Rows& R, const EditorOptions& o, float avail, size_t pos) {
    if (const Shown sh = shown_piece(ui, R, o, avail, pos); sh.g)
        return sh.x + (sh.row() ? sh.g->caret_x(*sh.row(), uint32_t(pos - sh.from)) : 0);
    if (R.wrap) return text_width(ui.fonts(), o.font, R.t().substr(R.start(R.of(pos)), pos - R.start(R.of(pos))));
    const Segments& S = R.L.S;
    const size_t j = S.of(pos);
    return S.x(j) + text_width(ui.fonts(), o.font, S.t.substr(S.start(j), pos - S.start(j)));
}

// The byte of the row nearest to x; with `under`, where the character under x starts.
size_t byte_at_x(Ui& ui, const Rows& R, const EditorOptions& o, float avail, size_t row, double x, bool under = false) {
    size_t from, to, end;
    double left = 0;
    if (R.wrap) {
        from = R.start(row), to = R.end(row), end = R.last(row);
    } else {
        const Segments& S = R.L.S;
        size_t j = R.L.first_segment(row);
        for (const size_t e = R.L.end_segment(row); j + 1 < e && x >= left + S.s.widths[j]; ++j) left += S.s.widths[j];
        from = S.start(j), to = end = S.end(j);
    }
    // Text that reads right to left is hit where it is shown; the rest as laid out plainly.
    const Shown sh = shown_piece(ui, R, o, avail, from);
    const auto g = sh.g ? sh.g : plain_galley(ui, R.t().substr(from, to - from), o);
    if (g->rows.empty()) return end;
    const size_t at = std::min(end, from + g->byte_at_x(g->rows[0], float(x - sh.x), under));
    // A piece of a long line may end inside a cluster: the caret stands at the cluster's start.
    return at < R.t().size() ? prev_grapheme(R.t(), next_grapheme(R.t(), at)) : at;
}

// The caret one place left (dir < 0) or right in its row as shown, in a row that reads right to left
// somewhere: the nearest caret place that side, else past the row's edge into the row before or after,
// as the paragraph reads. Nothing when the row reads left to right throughout (the keys step by text).
std::optional<size_t> visual_step(Ui& ui, const Rows& R, const EditorOptions& o, float avail, size_t pos, int dir) {
    if (!R.wrap && R.L.end_segment(R.of(pos)) - R.L.first_segment(R.of(pos)) > 1) return std::nullopt;
    const Shown sh = shown_piece(ui, R, o, avail, pos);
    if (!sh.g) return std::nullopt;
    const std::string_view t = R.t();
    const size_t k = R.of(pos), first = R.start(k), last = R.last(k);
    if (const GalleyRow* row = sh.row()) {
        const size_t piece_end = sh.from + (sh.g->rows[0].end > sh.g->rows[0].begin ? sh.g->row_end_byte(*row) : 0);
        const float x = sh.g->caret_x(*row, uint32_t(pos - sh.from));
        std::optional<size_t> best;
        float best_gap = 0;
        for (size_t b = sh.from, lim = std::min(last, piece_end);; b = next_grapheme(t, b)) {
            const float cx = sh.g->caret_x(*row, uint32_t(b - sh.from));
            const float gap = dir > 0 ? cx - x : x - cx;
            if (gap > 0.01f && (!best || gap < best_gap - 0.01f)) best = b, best_gap = gap;
            if (b >= lim) break;
        }
        if (best) return best;
    }
    // Past the edge: on in reading order when moving the way the paragraph reads.
    if ((dir > 0) != sh.rtl) return last < t.size() ? next_grapheme(t, last) : pos;
    return first > 0 ? prev_grapheme(t, first) : pos;
}

// ---- composition --------------------------------------------------------------------------------

// An input method's composition, shown at the caret as if typed there: underlined, with its own cursor. In
// a field that wraps, the caret's row is laid out again with it and wrapped, pushing the rows below down; in
// one that does not, the row's two sides move apart to make room, the way the row reads.
struct Composition {
    std::shared_ptr<const Galley> g;  // wrapped: the caret's row with the composition; else the composition
    bool wrapped = false;
    Vec2 at;           // where g is drawn
    float width = 0;   // unwrapped: the room it takes
    bool rtl = false;  // unwrapped: the caret's row reads right to left, so its left part moves
    Vec2 cursor;       // the top of its cursor
    size_t rows = 0;   // wrapped: rows it adds below the caret's

    // Unwrapped: the caret's row drawn in two parts, apart.
    void draw_row(Painter& p, Vec2 row_at, const Galley& row) const {
        const float inf = 1e9f, caret = rtl ? at.x + width : at.x;
        const float gap = rtl ? -width : width;
        p.with_clip({{rtl ? caret : -inf, -inf}, {rtl ? inf : caret, inf}}).galley(row_at, row);
        p.with_clip({{rtl ? -inf : caret + width, -inf}, {rtl ? caret - width : inf, inf}}).galley(row_at + Vec2(gap, 0), row);
    }
};

// `caret`: where the caret stands on the screen (top); `pos`: its byte, in row `k`.
Composition lay_out_composition(Ui& ui, const Rows& R, const EditorOptions& o, float lh, float avail, Vec2 origin,
                                size_t k, size_t pos, Vec2 caret, bool rtl) {
    std::string shown = ui.preedit();
    size_t cursor = ui.preedit_cursor();
    if (o.secret) {  // a password's characters are never shown, composed ones neither
        const size_t before = count_chars(std::string_view(shown).substr(0, cursor));
        shown.clear();
        for (size_t n = count_chars(ui.preedit()); n > 0; --n) shown += "\u2022";
        cursor = before * std::string_view("\u2022").size();
    }
    TextFormat plain;
    plain.font = o.font;
    plain.color = o.text;
    plain.line_height = lh;
    TextFormat underlined = plain;
    underlined.underline_width = std::max(1.0f, o.font.size / 14);
    underlined.underline_color = o.text;
    Composition c;
    LayoutJob job;
    if (o.wrap) {
        const std::string_view t = R.t();
        const size_t from = R.start(k), to = R.end(k);
        job.append(t.substr(from, pos - from), plain);
        job.append(shown, underlined);
        job.append(t.substr(pos, to - pos), plain);
        job.wrap_width = avail;
        job.direction = rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight;
        job.align_to_wrap = rtl;
        c.g = ui.layout(std::move(job));
        c.wrapped = true;
        c.at = {origin.x, caret.y};
        c.cursor = caret;
        const uint32_t b = uint32_t(pos - from + cursor);
        const GalleyRow* row = nullptr;
        for (const GalleyRow& r : c.g->rows)
            if (r.end > r.begin && (!row || c.g->row_begin_byte(r) <= b)) row = &r;
        if (row) c.cursor = c.at + Vec2(row->rect.min.x + c.g->caret_x(*row, b), row->rect.min.y);
        c.rows = c.g->rows.empty() ? 0 : c.g->rows.size() - 1;
        return c;
    }
    job.append(shown, underlined);
    job.direction = rtl_paragraph(shown) ? TextDirection::RightToLeft : TextDirection::LeftToRight;
    c.g = ui.layout(std::move(job));
    c.rtl = rtl;
    float at_cursor = 0;
    if (!c.g->rows.empty()) {
        c.width = c.g->rows[0].rect.width();
        at_cursor = c.g->caret_x(c.g->rows[0], uint32_t(cursor));
    }
    c.at = {rtl ? caret.x - c.width : caret.x, caret.y};
    c.cursor = c.at + Vec2(at_cursor, 0);
    return c;
}

// ---- words --------------------------------------------------------------------------------------

// What a double press selects: the word, run of blanks or mark holding the character at `pos` (past a
// line's end, the one before), by the language's rules.
std::pair<size_t, size_t> run_at(std::string_view t, size_t pos) {
    if (t.empty()) return {0, 0};
    Graphemes g(t);
    if (pos > 0 && (pos >= t.size() || t[pos] == '\n')) pos = g.prev(pos);
    pos = g.prev(g.next(pos));
    if (t[pos] == '\n') return {pos, pos + 1};
    return Boundaries(t, Boundaries::Unit::Word).at(pos);
}

// ---- editing ------------------------------------------------------------------------------------

constexpr double kTypingPause = 1.0;  // seconds without typing that end an undo step
constexpr double kMultiPress = 0.4;   // seconds between presses that count together (double, triple)
constexpr float kMultiPressSlop = 4;  // points the pointer may move between them

std::string typed_text(std::string_view in) {
    std::string out;
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

struct Edit {
    std::string& text;
    EditorState& s;
    double now = 0;
    bool changed = false;

    size_t lo() const { return std::min(s.cursor, s.anchor); }
    // Tells the segments what is about to change (one change between two updates; more are cut whole).
    void note(size_t at, size_t removed, size_t inserted) {
        ++s.revision;
        if (s.change) s.fresh = false;
        s.change = EditorState::Change{at, removed, inserted, count_chars(std::string_view(text).substr(at, removed))};
    }
    size_t hi() const { return std::max(s.cursor, s.anchor); }
    // With `owned` (holding `with`: a paste), its buffer becomes the text's when that saves copying a long
    // text into a short one.
    void replace(std::string_view with, bool typing = false, std::string* owned = nullptr) {
        size_t a = lo(), b = hi();
        if (a == b && with.empty()) return;
        EditorEdit* last = s.undo.empty() ? nullptr : &s.undo.back();
        s.redo.clear();
        // Typing joins the step before unless it paused, or a blank follows a word: steps of words.
        if (typing && a == b && last && last->typing && !last->whole && last->at + last->length == a && a > 0 &&
            now - last->when < kTypingPause && !with.empty() && !(blank(with.front()) && !blank(text[a - 1]))) {
            last->length += with.size();
            last->when = now;
            note(a, 0, with.size());
            put(a, b, with, owned);
        } else {
            EditorEdit step{a, {}, {}, with.size(), b - a, nullptr, s.cursor, s.anchor, typing && a == b, now};
            note(a, b - a, with.size());
            if (!keeps_whole(b - a)) step.removed = text.substr(a, b - a);
            step.whole = put(a, b, with, owned);
            s.undo.push_back(std::move(step));
            trim_history();
        }
        s.cursor = s.anchor = a + with.size();
        changed = true;
    }
    // Replaces [a, b) with `with`. A long part that goes, and is longer than what stays, is not copied out:
    // the text it went from is returned whole and the new text built from what stays.
    bool keeps_whole(size_t gone) const { return gone >= kKeepWhole && text.size() - gone < gone; }
    std::shared_ptr<std::string> put(size_t a, size_t b, std::string_view with, std::string* owned) {
        const size_t kept = text.size() - (b - a);
        if (keeps_whole(b - a)) {
            auto whole = std::make_shared<std::string>(std::move(text));
            std::string made;
            if (owned && owned->capacity() >= kept + owned->size()) {
                owned->insert(0, *whole, 0, a);
                owned->append(*whole, b);
                made.swap(*owned);
            } else {
                made.reserve(kept + with.size());
                made.append(*whole, 0, a).append(with).append(*whole, b);
            }
            text.swap(made);
            return whole;
        }
        if (owned && owned->size() > text.size() && owned->capacity() >= kept + owned->size()) {
            owned->insert(0, text, 0, a);
            owned->append(text, b);
            text.swap(*owned);
        } else {
            text.replace(a, b - a, with);
        }
        return nullptr;
    }
    // The oldest steps go while there are too many, or they hold too many bytes; the newest stays.
    void trim_history() {
        size_t bytes = 0;
        for (const auto& step : s.undo) bytes += step.bytes();
        size_t drop = 0;
        while (s.undo.size() - drop > 1 && (s.undo.size() - drop > kEditorHistorySteps || bytes > kEditorHistoryBytes))
            bytes -= s.undo[drop++].bytes();
        s.undo.erase(s.undo.begin(), s.undo.begin() + long(drop));
    }
    void move(size_t to, bool extend) {
        s.cursor = to;
        if (!extend) s.anchor = to;
        if (!s.undo.empty()) s.undo.back().typing = false;  // typing after a move starts a new step
    }
    void select(size_t from, size_t to) {
        move(to, false);
        s.anchor = from;
    }
    // Undo (or redo, the inverse) of the last step.
    void step_back(bool redo) {
        auto& from = redo ? s.redo : s.undo;
        auto& to = redo ? s.undo : s.redo;
        if (from.empty()) return;
        EditorEdit e = std::move(from.back());
        from.pop_back();
        // Undo puts back what the step removed in place of what it inserted; redo the other way round.
        const size_t gone = redo ? e.removed_length : e.length;
        note(e.at, gone, redo ? e.length : e.removed_length);
        if (e.whole) {
            // The text on the other side is kept whole: it becomes the text, and this one the other side.
            text.swap(*e.whole);
        } else if (redo) {
            text.replace(e.at, gone, e.inserted);
            std::string().swap(e.inserted);
        } else if (keeps_whole(gone)) {
            e.whole = put(e.at, e.at + gone, e.removed, nullptr);  // what it inserted, in the text it is in
            std::string().swap(e.removed);
        } else {
            e.inserted = text.substr(e.at, gone);
            text.replace(e.at, gone, e.removed);
        }
        if (redo) {
            s.cursor = s.anchor = e.at + e.length;
        } else {
            s.cursor = e.cursor_before, s.anchor = e.anchor_before;
        }
        e.typing = false;
        to.push_back(std::move(e));
        changed = true;
    }
};
}  // namespace

size_t word_before(std::string_view t, size_t pos) {
    return Boundaries(t, Boundaries::Unit::Word).word_start_before(pos);
}

size_t word_after(std::string_view t, size_t pos) {
    return Boundaries(t, Boundaries::Unit::Word).word_end_after(pos);
}

std::vector<uint32_t> EditorState::line_starts() const {
    std::vector<uint32_t> out;
    for (uint32_t j : lines) out.push_back(starts[j]);
    return out;
}

double EditorState::line_width(size_t line) const {
    double w = 0;
    for (size_t j = lines[line], e = line + 1 < lines.size() ? lines[line + 1] : starts.size(); j < e; ++j) w += widths[j];
    return w;
}

std::string editor_paste(std::string pasted) {
    auto bad = [](char c) { return c != '\n' && c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f); };
    // Most pastes have nothing to drop: they are kept as they came, after a look that runs many bytes a step.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto below = [](uint64_t w, uint64_t n) { return (w - n * ones) & ~w & highs; };  // some byte < n
    size_t i = 0;
    for (; i + 8 <= pasted.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, pasted.data() + i, 8);
        // A control byte or a delete somewhere in these eight: look at each (line feeds come here too).
        if ((below(w, 0x20) || below(w ^ (0x7f * ones), 1)) &&
            std::any_of(pasted.begin() + std::ptrdiff_t(i), pasted.begin() + std::ptrdiff_t(i + 8), bad))
            break;
    }
    auto it = std::find_if(pasted.begin() + std::ptrdiff_t(i), pasted.end(), bad);
    if (it != pasted.end()) pasted.erase(std::remove_if(it, pasted.end(), bad), pasted.end());
    return pasted;
}

EditorResponse editor(Ui& ui, const Rect& rect, Id id, std::string& text, const EditorOptions& o) {
    EditorState& st = ui.temp<EditorState>(id);
    const float lh = o.line_height > 0 ? o.line_height : o.font.size;
    const float wrap = o.wrap ? std::max(1.0f, rect.width() - 2 * o.margin.x) : 0.0f;
    const Vec2 origin = rect.min + o.margin;

    // A text changed by its owner invalidates the history.
    const bool same = st.fresh && text.size() == st.size &&
                      (!st.seen || std::string_view(text).substr(0, st.seen->size()) == *st.seen);
    if (!same) ++st.revision;
    if (st.fresh && !same) {
        st.undo.clear(), st.redo.clear();
        if (o.end_after_change) st.cursor = st.anchor = text.size();
    }
    update_lines(ui, st, text, o, lh, wrap, !same, true);
    // The text may move as it is edited: each use sees it as it is now.
    auto R = [&] { return Rows{{{st, text}}, o.wrap}; };
    st.cursor = kit::utf8::floor_boundary(text, std::min(st.cursor, text.size()));
    st.anchor = kit::utf8::floor_boundary(text, std::min(st.anchor, text.size()));
    const size_t lo_before = std::min(st.cursor, st.anchor), hi_before = std::max(st.cursor, st.anchor);

    auto content_size = [&] {
        const float w = o.wrap ? rect.width() : float(st.widest) + 2 * o.margin.x + lh * 0.3f;
        return Vec2{w, float(R().count()) * lh + 2 * o.margin.y};
    };
    const Vec2 content = content_size();
    const Rect area{rect.min, {std::max(rect.max.x, rect.min.x + content.x), std::max(rect.max.y, rect.min.y + content.y)}};
    EditorResponse r;
    const Rect clip = ui.clip_rect();
    static_cast<Response&>(r) = ui.interact(o.whole_area ? area : area.intersect(clip), id, {true, true, true});

    // The rows inside the clip.
    auto visible = [&] {
        const long rows = long(R().count());
        long first = long(std::floor((clip.min.y - origin.y) / lh)), last = long(std::ceil((clip.max.y - origin.y) / lh));
        first = std::clamp(first, 0L, rows - 1);
        last = std::clamp(last, first + 1, rows);
        lay_out_rows(ui, st, R(), o, lh, size_t(first), size_t(last - first), clip.min.x - origin.x,
                     clip.max.x - origin.x);
    };
    visible();
    auto row_at = [&](float y) {
        long row = long(std::floor((y - origin.y) / lh));
        return size_t(std::clamp(row, 0L, long(R().count()) - 1));
    };
    // Rows of right-to-left paragraphs are aligned right within this width.
    const float avail = std::max(1.0f, rect.width() - 2 * o.margin.x);
    auto at_x = [&](size_t row, double x, bool under = false) { return byte_at_x(ui, R(), o, avail, row, x, under); };
    auto x_of = [&](size_t pos) { return caret_x(ui, R(), o, avail, pos); };

    Edit e{text, st, ui.time()};
    // A paste asked for in an earlier frame, now answered: it goes where the caret is now.
    if (auto pasted = ui.take_paste(id)) {
        if (o.one_line) std::replace_if(pasted->begin(), pasted->end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
        if (std::string clean = editor_paste(std::move(*pasted)); !clean.empty()) {
            e.replace(clean, false, &clean);
            update_lines(ui, st, text, o, lh, wrap, false, false);
            visible();
        }
    }

    // What an input method committed as its composition was ended (the keyboard went elsewhere, a press moved
    // the caret) goes where it was shown; the caret stays where the press put it.
    if (auto ended = ui.take_composed(id)) {
        if (const std::string typed = typed_text(*ended); !typed.empty()) {
            const size_t at = kit::utf8::floor_boundary(text, std::min(st.compose_at.value_or(st.cursor), text.size()));
            const size_t cursor = st.cursor, anchor = st.anchor;
            const bool pressed_after = st.compose_at.has_value();
            if (pressed_after) st.cursor = st.anchor = at;
            e.replace(typed, true);
            if (pressed_after) {
                auto past = [&](size_t pos) { return pos >= at ? pos + typed.size() : pos; };
                e.move(past(cursor), false);
                st.anchor = past(anchor);
            }
            update_lines(ui, st, text, o, lh, wrap, false, false);
            visible();
        }
        st.compose_at.reset();
    }

    // Pointer: a press places the caret (Shift extends), a drag selects, a second press selects a word and a
    // third a line; a middle click pastes the primary selection where it clicked.
    st.pressed_unfocused = r.pressed && !r.has_focus;
    if (r.pressed && ui.composing_in(id)) {
        st.compose_at = st.cursor;
        ui.end_composition();
    }
    if (r.pressed || r.dragged) {
        if (auto p = ui.pointer_pos()) {
            size_t at = at_x(row_at(p->y), p->x - origin.x);
            if (r.pressed) {
                const double at = ui.press_moment();
                const bool again = st.last_press >= 0 && at >= st.last_press && at - st.last_press < kMultiPress &&
                                   (*p - st.last_press_at).length() <= kMultiPressSlop;
                st.presses = again && st.presses < 3 ? st.presses + 1 : 1;
                st.last_press = at;
                st.last_press_at = *p;
            }
            if (r.pressed && st.presses == 2) {
                auto [a, b] = run_at(text, at_x(row_at(p->y), p->x - origin.x, true));
                e.select(a, b);
            } else if (r.pressed && st.presses == 3) {
                const Lines L = R().L;
                const size_t line = L.of(at), end = L.end(line);
                e.select(L.start(line), end < text.size() ? end + 1 : end);
            } else if (!(r.dragged && st.presses > 1)) {
                e.move(at, r.dragged || ui.mods().shift);
            }
            st.goal_x.reset();
        }
        if (r.pressed) ui.request_focus(id);
    } else if (r.has_focus && ui.button_pressed(Button::Primary) && !r.contains_pointer) {
        ui.surrender_focus(id);
        r.has_focus = false;
    }
    if (r.middle_clicked) {
        if (auto p = ui.pointer_pos()) e.move(at_x(row_at(p->y), p->x - origin.x), false);
        ui.request_paste(id, true);
        ui.request_focus(id);
    }
    if (r.hovered) ui.set_cursor(Cursor::Text);

    bool moved = false;
    if (r.has_focus) {
        // After each edit the lines follow the text, so the next key sees where the caret went.
        auto settle = [&] {
            update_lines(ui, st, text, o, lh, wrap, false, false);
            visible();
        };
        // A frame gives its typed text and its keys apart; typing usually comes before the key that ends it.
        // Typed text, without control characters (the keys below handle those).
        std::string typed = typed_text(ui.text_input());
        if (!typed.empty()) e.replace(typed, true), settle(), st.goal_x.reset();
        // A page is nine tenths of the view's height, as the desktop's text views go.
        const size_t page = std::max<size_t>(1, size_t(std::lround(clip.height() * 0.9f / lh)));
        std::vector<KeyPress> presses = ui.key_presses();
        auto word_toward = [&](bool forward) {
            return forward ? word_after(text, st.cursor) : word_before(text, st.cursor);
        };
        for (const auto& k : presses) {
            if (k.consumed) continue;
            const bool shift = k.mods.shift, ctrl = k.mods.ctrl;
            const bool was_changed = e.changed;
            const size_t cursor_before = st.cursor, anchor_before = st.anchor;
            const bool selected = e.lo() != e.hi();
            e.changed = false;
            bool handled = true, vertical = false;
            // Offered from the editor's own copy when it reaches that far: nothing is copied now.
            auto copy = [&] {
                if (!selected || o.secret) return;
                if (seen_size(st) >= e.hi()) ui.offer_text(false, {st.seen, e.lo(), e.hi()});
                else ui.copy_text(text.substr(e.lo(), e.hi() - e.lo()));
            };
            switch (k.key) {
                case Key::Enter:
                    if (!o.one_line && (o.enter_breaks || (shift && !ctrl && !k.mods.alt))) e.replace("\n");
                    else handled = false;
                    break;
                case Key::Tab:
                    if (ctrl || !o.tabs) handled = false;
                    else e.replace("\t");
                    break;
                case Key::Backspace:
                    if (!selected && st.cursor > 0)
                        st.anchor = ctrl ? word_before(text, st.cursor) : backspace_from(text, st.cursor);
                    e.replace("");
                    break;
                case Key::Delete:
                    if (shift && !ctrl && selected) copy();  // Shift+Delete cuts
                    if (!selected && st.cursor < text.size())
                        st.anchor = ctrl ? word_after(text, st.cursor) : next_grapheme(text, st.cursor);
                    e.replace("");
                    break;
                case Key::Insert:
                    if (ctrl && !shift) copy();
                    else if (shift && !ctrl) ui.request_paste(id);
                    else handled = false;
                    break;
                case Key::ArrowLeft:
                    // Word moves follow the arrow: forward where the paragraph reads right to left.
                    if (ctrl) e.move(word_toward(row_rtl(R(), R().of(st.cursor))), shift);
                    else if (!shift && selected) e.move(e.lo(), false);
                    // Where text reads right to left the arrows move the caret the way they point, as shown.
                    else if (auto to = visual_step(ui, R(), o, avail, st.cursor, -1)) e.move(*to, shift);
                    else if (st.cursor > 0) e.move(prev_grapheme(text, st.cursor), shift);
                    break;
                case Key::ArrowRight:
                    if (ctrl) e.move(word_toward(!row_rtl(R(), R().of(st.cursor))), shift);
                    else if (!shift && selected) e.move(e.hi(), false);
                    else if (auto to = visual_step(ui, R(), o, avail, st.cursor, 1)) e.move(*to, shift);
                    else if (st.cursor < text.size()) e.move(next_grapheme(text, st.cursor), shift);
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
                    const size_t row = R().of(st.cursor), last = R().count() - 1;
                    const size_t by = k.key == Key::PageUp || k.key == Key::PageDown ? page : 1;
                    const bool up = k.key == Key::ArrowUp || k.key == Key::PageUp;
                    const double x = st.goal_x.value_or(x_of(st.cursor));
                    if (up)
                        e.move(row == 0 ? 0 : at_x(row - std::min(row, by), x), shift);
                    else
                        e.move(row >= last ? text.size() : at_x(std::min(last, row + by), x), shift);
                    st.goal_x = x;
                    vertical = true;
                    break;
                }
                case Key::Home: e.move(ctrl ? 0 : R().start(R().of(st.cursor)), shift); break;
                case Key::End: e.move(ctrl ? text.size() : R().last(R().of(st.cursor)), shift); break;
                case Key::A:
                    if (!ctrl) handled = false;
                    else st.anchor = 0, st.cursor = text.size();
                    break;
                case Key::C:
                case Key::X:
                    if (!ctrl) {
                        handled = false;
                    } else {
                        copy();
                        if (k.key == Key::X && !o.secret) e.replace("");
                    }
                    break;
                case Key::V:
                    if (!ctrl) handled = false;
                    else ui.request_paste(id);
                    break;
                case Key::Z:
                    if (!ctrl || o.secret) handled = false;
                    else e.step_back(shift);
                    break;
                case Key::Y:
                    if (!ctrl || shift || o.secret) handled = false;
                    else e.step_back(true);
                    break;
                default: handled = false;
            }
            if (!handled) {
                e.changed = was_changed;
                continue;
            }
            if (!vertical) st.goal_x.reset();
            ui.consume_key(k.mods, k.key);
            if (e.changed) settle();
            if (k.key != Key::A) moved |= e.changed || st.cursor != cursor_before || st.anchor != anchor_before;
            e.changed |= was_changed;
        }
    }
    // A composition begun over a selection replaces it, as typing does.
    const bool composing = r.has_focus && ui.composing_in(id);
    if (composing) {
        if (st.composing.empty() && e.lo() != e.hi()) {
            e.replace("");
            update_lines(ui, st, text, o, lh, wrap, false, false);
            visible();
        }
        st.compose_at.reset();
    }
    r.changed = e.changed;
    moved |= e.changed;

    // A selection made here becomes the primary selection once the pointer lets go of it. It is offered
    // from the editor's own copy of the text (after a long paste, once the copy reaches it), so other
    // programs are handed its bytes when they ask and no frame copies them.
    const size_t lo = e.lo(), hi = e.hi();
    if ((lo != lo_before || hi != hi_before) && lo != hi) st.select_to_primary = true;
    if (lo == hi) st.select_to_primary = false;
    if (o.secret) st.select_to_primary = false;
    if (st.select_to_primary && !ui.button_down(Button::Primary)) {
        if (seen_size(st) >= hi) {
            ui.offer_text(true, {st.seen, lo, hi});
            st.select_to_primary = false;
        } else {
            ui.request_repaint();
        }
    }

    // Selection, text, caret.
    Painter p = ui.painter();
    if (r.has_focus && lo != hi) {
        const size_t top = std::max(R().of(lo), st.first), bottom = std::min(R().of(hi), st.first + st.count - 1);
        // A wrapped row's end is also the next row's start: its x is measured within the row.
        auto x_in = [&](size_t row, size_t pos) {
            return o.wrap ? text_width(ui.fonts(), o.font, std::string_view(text).substr(R().start(row), pos - R().start(row)))
                          : x_of(pos);
        };
        for (size_t row = top; row <= bottom; ++row) {
            const size_t from = std::max(lo, R().start(row)), to = std::min(hi, R().end(row));
            if (from > to) continue;
            const float y = origin.y + float(row) * lh;
            const bool feed = to < hi && !R().runs_on(row);  // the line feed itself is selected
            // A row that reads right to left somewhere: the spans its selected characters are shown in.
            const bool one_piece = R().wrap || R().L.end_segment(row) - R().L.first_segment(row) == 1;
            if (const Shown sh = shown_piece(ui, R(), o, avail, R().start(row)); sh.g && one_piece) {
                std::vector<std::pair<float, float>> spans;
                float w = 0;
                if (const GalleyRow* gr = sh.row()) {
                    spans = sh.g->spans(*gr, uint32_t(from - sh.from), uint32_t(to - sh.from));
                    w = gr->rect.width();
                }
                if (feed) spans.push_back(sh.rtl ? std::pair{-lh * 0.3f, 0.0f} : std::pair{w, w + lh * 0.3f});
                for (auto [x0, x1] : spans)
                    p.rect_filled({{origin.x + float(sh.x) + x0, y}, {origin.x + float(sh.x) + x1, y + lh}}, 0, o.selection);
                continue;
            }
            float x0 = float(x_in(row, from)), x1 = float(x_in(row, to));
            if (feed) x1 += lh * 0.3f;
            p.rect_filled({{origin.x + x0, y}, {origin.x + x1, y + lh}}, 0, o.selection);
        }
    }
    // An input method's composition: drawn at the caret, which its own cursor stands in for.
    const size_t caret_row = R().of(st.cursor);
    const float cx = float(origin.x + x_of(st.cursor)), cy = origin.y + float(caret_row) * lh;
    std::optional<Composition> pre;
    if (composing) {
        const size_t k = caret_row - std::min(caret_row, st.first);
        const bool rtl = caret_row >= st.first && k < st.rows.size() ? st.rows[k].rtl : row_rtl(R(), caret_row);
        pre = lay_out_composition(ui, R(), o, lh, avail, origin, caret_row, st.cursor, {cx, cy}, rtl);
        if (st.composing != ui.preedit() || st.composing_cursor != ui.preedit_cursor()) moved = true;
        st.composing = ui.preedit();
        st.composing_cursor = ui.preedit_cursor();
    } else {
        st.composing.clear();
    }
    for (size_t k = 0; k < st.rows.size(); ++k) {
        const auto& row = st.rows[k];
        const size_t shown = st.first + k;
        if (!row.galley || (pre && pre->wrapped && shown == caret_row)) continue;
        const float below = pre && pre->wrapped && shown > caret_row ? float(pre->rows) * lh : 0;
        const Vec2 at{float(origin.x + row.x + row_shift(ui, R(), o, avail, shown, row.rtl)),
                      origin.y + float(shown) * lh + below};
        if (pre && shown == caret_row) pre->draw_row(p, at, *row.galley);
        else p.galley(at, *row.galley);
    }
    if (pre) p.galley(pre->at, *pre->g);
    const Vec2 shown_caret = pre ? pre->cursor : Vec2{cx, cy};
    if (r.has_focus && std::fmod(ui.time(), 1.0) < 0.6)
        p.line({shown_caret.x, shown_caret.y + lh * 0.15f}, {shown_caret.x, shown_caret.y + lh * 0.85f}, {1.2f, o.caret});
    // The input method opens its candidates by the caret.
    if (r.has_focus) ui.set_text_cursor({shown_caret - Vec2(1, 0), shown_caret + Vec2(1, lh)});
    if (r.has_focus) ui.request_repaint_after(0.5);
    if (moved || !st.settled()) ui.request_repaint();

    // Assistive technologies read the caret and the selection in characters: counted again only when
    // they or the text changed.
    if (r.has_focus && ui.access_output()) {
        const bool recount = e.changed || !same;
        // Counted from the nearer end.
        auto chars_to = [&](size_t pos) {
            const std::string_view t = text;
            return int(pos <= t.size() / 2 ? count_chars(t.substr(0, pos)) : st.chars - count_chars(t.substr(pos)));
        };
        if (recount || st.told_cursor != st.cursor) st.told_cursor_chars = chars_to(st.cursor);
        if (recount || st.told_anchor != st.anchor)
            st.told_anchor_chars = st.anchor == st.cursor ? st.told_cursor_chars : chars_to(st.anchor);
        st.told_cursor = st.cursor, st.told_anchor = st.anchor;
        ui.describe_caret(id, st.told_cursor_chars, st.told_anchor_chars);
    } else {
        st.told_cursor = st.told_anchor = SIZE_MAX;
    }
    // A wrapped text's lines, for a reader, are its shown rows: where each after the first begins, in
    // characters, made again when the rows changed.
    if (o.wrap && ui.access_output() && st.access_rows_of != st.rows_revision) {
        auto rows = std::make_shared<std::vector<int>>();
        rows->reserve(st.row_starts.size());
        const std::string_view t = text;
        size_t at = 0, chars = 0;
        for (size_t k = 1; k < st.row_starts.size(); ++k) {
            const size_t b = std::min<size_t>(st.row_starts[k], t.size());
            if (b <= at) continue;
            chars += count_chars(t.substr(at, b - at));
            at = b;
            rows->push_back(int(chars));
        }
        st.access_rows = std::move(rows);
        st.access_rows_of = st.rows_revision;
    }

    // A slice more of a long change, once this frame is drawn: the rows before the caret may grow in number,
    // and its owner scrolls to where the caret is now before the next frame.
    const bool follow = !st.settled() && st.cursor >= st.pending_from;
    if (!st.settled()) update_lines(ui, st, text, o, lh, wrap, false, false, true);
    if (moved || follow) {
        const float x = pre ? shown_caret.x : float(origin.x + x_of(st.cursor));
        const float y = pre ? shown_caret.y : origin.y + float(R().of(st.cursor)) * lh;
        r.reveal = Rect{{x - 1, y}, {x + 1, y + lh}};
    }
    r.content = content_size();
    if (pre && pre->wrapped) r.content.y += float(pre->rows) * lh;
    else if (pre) r.content.x += pre->width;
    r.lines = R().L.count();
    r.rows = R().count();
    r.revision = st.revision;
    return r;
}

}  // namespace ui
