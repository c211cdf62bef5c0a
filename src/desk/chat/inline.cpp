// The inline scanner and the geometry of its links and code spans in laid-out text.
#include "desk/chat/inline.hpp"

#include <algorithm>

#include "desk/chat/style.hpp"
#include "kit/utf8.hpp"

namespace desk::chat {

namespace {

bool trailing_punctuation(char c) {
    return std::string_view(".,;:!?'\")").find(c) != std::string_view::npos;
}

// End of a bare address starting at i: the first white space, then trailing punctuation dropped.
size_t address_end(std::string_view text, size_t i) {
    size_t end = i;
    while (end < text.size()) {
        size_t len = 1;
        char32_t c = static_cast<unsigned char>(text[end]) < 0x80 ? char32_t(text[end])
                                                                  : kit::utf8::decode(text, end, &len);
        if (kit::utf8::is_white_space(c)) break;
        end += len;
    }
    while (end > i && trailing_punctuation(text[end - 1])) --end;
    return end;
}

bool ends_in_space_or_paren(std::string_view buffer) {
    if (buffer.empty()) return true;
    if (buffer.back() == '(') return true;
    size_t at = kit::utf8::floor_boundary(buffer, buffer.size() - 1), len = 1;
    return kit::utf8::is_white_space(kit::utf8::decode(buffer, at, &len));
}

// The rows holding glyphs a and b, and each row's glyph range.
size_t row_of(const ui::Galley& g, size_t glyph) {
    auto it = std::upper_bound(g.rows.begin(), g.rows.end(), glyph,
                               [](size_t i, const ui::GalleyRow& r) { return i < r.end; });
    return size_t(it - g.rows.begin());
}

size_t glyph_at(const ui::Galley& g, uint32_t byte) {
    auto it = std::lower_bound(g.glyphs.begin(), g.glyphs.end(), byte,
                               [](const ui::Glyph& gl, uint32_t b) { return gl.byte < b; });
    return size_t(it - g.glyphs.begin());
}

// The rows of a galley painted at pos that cross the clip (all of them without one), as [first, last).
struct RowWindow {
    size_t first = 0, last = 0;
};
RowWindow rows_in(const ui::Galley& g, ui::Vec2 pos, const ui::Rect* clip) {
    if (!clip) return {0, g.rows.size()};
    auto first = std::lower_bound(g.rows.begin(), g.rows.end(), clip->min.y - pos.y,
                                  [](const ui::GalleyRow& r, float y) { return r.rect.max.y < y; });
    auto last = std::upper_bound(first, g.rows.end(), clip->max.y - pos.y,
                                 [](float y, const ui::GalleyRow& r) { return y < r.rect.min.y; });
    return {size_t(first - g.rows.begin()), size_t(last - g.rows.begin())};
}

// The marks that reach the window's rows: marks follow each other in the text, so a binary search
// finds the first, and the rest follow until one starts past the window.
template <class M, class F>
void each_mark_in(const ui::Galley& g, const std::vector<M>& marks, RowWindow w, F&& f) {
    if (w.first >= w.last || g.rows[w.first].begin >= g.glyphs.size()) return;
    const uint32_t from = g.glyphs[g.rows[w.first].begin].byte;
    const size_t end_glyph = g.rows[w.last - 1].end;
    const uint32_t to = end_glyph < g.glyphs.size() ? g.glyphs[end_glyph].byte : uint32_t(g.job.text.size());
    auto it = std::upper_bound(marks.begin(), marks.end(), from, [](uint32_t b, const M& m) { return b < m.end; });
    for (; it != marks.end() && it->begin < to; ++it) f(*it);
}

// Calls f(row, from_x, to_x) for each row of the window that the marked range [begin, end) covers,
// with x from the opening glyph's left edge to the closing glyph's left (or right, when
// `include_last`) edge.
template <class F>
void per_row(const ui::Galley& g, uint32_t begin, uint32_t end, bool include_last, RowWindow w, F&& f) {
    size_t a = glyph_at(g, begin), b = glyph_at(g, end);
    if (a >= g.glyphs.size() || b == 0 || b <= a) return;
    --b;  // the closing marker
    size_t ra = row_of(g, a), rb = row_of(g, b);
    if (ra >= g.rows.size() || rb >= g.rows.size()) return;
    for (size_t r = std::max(ra, w.first); r <= rb && r < w.last; ++r) {
        const ui::GalleyRow& row = g.rows[r];
        // Text that reads right to left: the pieces the marked characters are shown in.
        if (g.bidi()) {
            const uint32_t hi = g.glyphs[b].byte + (include_last ? g.length(g.glyphs[b]) : 0);
            for (auto [from, to] : g.spans(row, g.glyphs[a].byte, hi)) f(row, from, to);
            continue;
        }
        float from = r == ra ? g.glyphs[a].x : 0;
        float to = r == rb ? g.glyphs[b].x + (include_last ? g.advance(row, b) : 0) : row.rect.width();
        f(row, from, to);
    }
}

// The first place at or after `from` where `needle` occurs, for calls whose `from` never goes back:
// a search resumes where the previous one ended, so a line of many "[" without a link is scanned once.
class Forward {
  public:
    Forward(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    size_t find(size_t from) {
        // Nothing lies between the previous start and the previous answer (npos included).
        if (asked_ && from >= from_ && from <= found_) return found_;
        asked_ = true;
        from_ = from;
        found_ = text_.find(needle_, from);
        return found_;
    }

  private:
    std::string_view text_, needle_;
    size_t from_ = 0, found_ = std::string_view::npos;
    bool asked_ = false;
};

}  // namespace

std::vector<Span> spans(std::string_view text) {
    std::vector<Span> out;
    size_t buffer = std::string_view::npos;  // start of the pending plain text
    bool bold = false;
    auto flush = [&](size_t at) {
        if (buffer != std::string_view::npos && at > buffer)
            out.push_back({bold ? SpanKind::Bold : SpanKind::Plain, text.substr(buffer, at - buffer), {}});
        buffer = std::string_view::npos;
    };
    // Every "[" asks for the next "](", the next ")" after it, and whether a "[" or a line feed comes
    // first; the places asked about only move forward, so each of these is found once per line.
    Forward mids(text, "]("), closes(text, ")"), opens(text, "["), feeds(text, "\n");
    size_t i = 0;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("**")) {
            flush(i);
            bold = !bold;
            i += 2;
            continue;
        }
        if (text[i] == '[') {
            size_t mid = mids.find(i + 1);
            size_t close = mid == std::string_view::npos ? mid : closes.find(mid + 2);
            if (close != std::string_view::npos) {
                std::string_view label = text.substr(i + 1, mid - i - 1);
                if (feeds.find(i + 1) >= mid && opens.find(i + 1) >= mid) {
                    flush(i);
                    out.push_back({SpanKind::Link, label, text.substr(mid + 2, close - mid - 2)});
                    i = close + 1;
                    continue;
                }
            }
        } else if (text[i] == '`') {
            size_t close = text.find('`', i + 1);
            if (close != std::string_view::npos) {
                flush(i);
                out.push_back({SpanKind::Code, text.substr(i + 1, close - i - 1), {}});
                i = close + 1;
                continue;
            }
        } else if ((rest.starts_with("https://") || rest.starts_with("http://")) &&
                   (buffer == std::string_view::npos ||
                    ends_in_space_or_paren(text.substr(buffer, i - buffer)))) {
            size_t end = address_end(text, i);
            flush(i);
            std::string_view address = text.substr(i, end - i);
            out.push_back({SpanKind::Link, address, address});
            i = end;
            continue;
        }
        if (buffer == std::string_view::npos) buffer = i;
        ++i;
    }
    flush(text.size());
    return out;
}

Marks inline_(ui::LayoutJob& job, std::string_view text, const ui::FontId& font, ui::Color color,
              float line_height) {
    Marks marks;
    const ui::TextFormat plain{font, color, line_height, 0, {}};
    const ui::TextFormat bold{{glass::kInterfaceStrong, font.size}, style::kText, line_height, 0, {}};
    const ui::TextFormat code{{glass::kCode, style::kCodeScale * font.size}, style::kCodeSpan, 0, 0, {}};
    const ui::TextFormat link{font, style::kAccent, line_height, 1, style::kLinkUnderline};
    auto marked = [&](std::string_view marker, std::string_view inner, const ui::TextFormat& f) {
        uint32_t begin = uint32_t(job.text.size());
        job.append(marker, f);
        job.append(inner, f);
        job.append(marker, f);
        return std::pair{begin, uint32_t(job.text.size())};
    };
    for (const Span& s : spans(text)) {
        switch (s.kind) {
            case SpanKind::Plain:
                job.append(s.text, plain);
                break;
            case SpanKind::Bold:
                job.append(s.text, bold);
                break;
            case SpanKind::Code: {
                auto [b, e] = marked(kCodeMarker, s.text, code);
                marks.codes.push_back({b, e});
                break;
            }
            case SpanKind::Link: {
                auto [b, e] = marked(kLinkMarker, s.text, link);
                marks.links.push_back({b, e, std::string(s.url)});
                break;
            }
        }
    }
    return marks;
}

void links(const ui::Galley& g, const std::vector<LinkMark>& marks, ui::Vec2 pos, Links& out, const ui::Rect* clip) {
    const RowWindow w = rows_in(g, pos, clip);
    each_mark_in(g, marks, w, [&](const LinkMark& m) {
        per_row(g, m.begin, m.end, false, w, [&](const ui::GalleyRow& row, float from, float to) {
            out.push_back({ui::Rect({pos.x + row.rect.min.x + from, pos.y + row.rect.min.y},
                                    {pos.x + row.rect.min.x + to, pos.y + row.rect.max.y}),
                           m.url});
        });
    });
}

std::vector<ui::Rect> code_boxes(const ui::Galley& g, const std::vector<CodeMark>& codes, ui::Vec2 pos,
                                 const ui::Rect* clip) {
    std::vector<ui::Rect> out;
    const RowWindow w = rows_in(g, pos, clip);
    each_mark_in(g, codes, w, [&](const CodeMark& m) {
        size_t a = glyph_at(g, m.begin);
        if (a >= g.glyphs.size()) return;
        float h = g.font_height(g.glyphs[a]);
        per_row(g, m.begin, m.end, true, w, [&](const ui::GalleyRow& row, float from, float to) {
            float centre = pos.y + row.baseline - style::kCodeSpanLift * h;
            float half = style::kCodeSpanHeight * h / 2;
            out.push_back(ui::Rect({pos.x + row.rect.min.x + from, centre - half},
                                   {pos.x + row.rect.min.x + to, centre + half}));
        });
    });
    return out;
}

const Link* link_at(const Links& links, ui::Vec2 point) {
    for (const Link& l : links)
        if (l.rect.contains(point)) return &l;
    return nullptr;
}

}  // namespace desk::chat
