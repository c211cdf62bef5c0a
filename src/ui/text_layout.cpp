// Rich text layout over the font book's baked fonts: advances from the fonts' own tables (the
// renderer places glyphs with the same numbers), greedy wrapping at Unicode's line break
// opportunities, one shared baseline per row.
#include "ui/text_layout.hpp"

#include <imgui.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include "kit/utf8.hpp"
#include "ui/chars.hpp"

namespace ui {

namespace {

// Blanks at a row's end hang past the wrap width, as the desktop's text views let them.
bool hangs(char32_t c) {
    return c == ' ' || c == '\t';
}

// Fonts without the typographic spaces would fall back to a visible "?": they get a plain width.
float missing_space_width(char32_t c, float size) {
    switch (c) {
        case 0x2009:
            return size / 5;
        case 0x200A:
            return size / 10;
        default:
            return size / 4;
    }
}

struct SectionMetrics {
    ImFont* font = nullptr;
    float scale = 0;  // font pixels to points
    float size = 0, ascent = 0, above = 0, below = 0;
};

SectionMetrics metrics(FontBook& fonts, const TextFormat& format) {
    SectionMetrics m;
    m.size = format.font.size;
    m.font = fonts.font(format.font);
    float line = format.line_height > 0 ? format.line_height : m.size;
    if (m.font && m.font->FontSize > 0) {
        m.scale = m.size / m.font->FontSize;
        m.ascent = m.font->Ascent * m.scale;
    } else {
        m.ascent = 0.8f * m.size;
    }
    // The line's extra height is shared above and below the font's own box.
    m.above = (line - m.size) / 2 + m.ascent;
    m.below = line - m.above;
    return m;
}

float advance_of(const SectionMetrics& m, char32_t c) {
    if (c < 0x20) return c == '\t' && m.font ? 4 * m.font->GetCharAdvance(' ') * m.scale : 0;
    if (!m.font) return 0;
    if (c >= 0x2000 && c <= 0x200A && !m.font->FindGlyphNoFallback(ImWchar(c)))
        return missing_space_width(c, m.size);
    return m.font->GetCharAdvance(ImWchar(c)) * m.scale;
}

bool strong_rtl(char32_t c) {
    const auto d = u_charDirection(UChar32(c));
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// The bidi levels of a job's characters (ICU's over the whole text, each line feed ending a paragraph),
// with where each character starts: shaping and ordering both use them.
struct TextBidi {
    BidiLevels levels;
    std::vector<uint32_t> at;  // byte of each character
    // The levels of the characters of bytes [begin, end).
    std::span<const uint8_t> of(uint32_t begin, uint32_t end) const {
        if (levels.chars.empty()) return {};
        const size_t a = size_t(std::lower_bound(this->at.begin(), this->at.end(), begin) - this->at.begin());
        const size_t b = size_t(std::lower_bound(this->at.begin(), this->at.end(), end) - this->at.begin());
        return {levels.chars.data() + a, b - a};
    }
};

TextBidi text_bidi(const LayoutJob& job) {
    const std::string& text = job.text;
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    TextBidi out;
    out.at.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const char32_t c = b < 0x80 ? char32_t(b) : kit::utf8::decode(text, i, &len);
        out.at.push_back(uint32_t(i));
        chars.push_back(c);
        i += std::max<size_t>(1, len);
    }
    const std::optional<bool> rtl = job.direction == TextDirection::Auto
                                        ? std::nullopt
                                        : std::optional<bool>(job.direction == TextDirection::RightToLeft);
    out.levels = bidi_levels(chars, rtl);
    return out;
}

// Levels and shown places of a galley whose text reads right to left somewhere, or whose paragraphs are
// set to: each row reordered on its own, its trailing blanks and tabs at the paragraph's level, and rows of
// right-to-left paragraphs aligned right in the galley's width.
void order_bidi(Galley& g, const TextBidi& bidi) {
    const BidiLevels& levels = bidi.levels;
    if (levels.chars.empty()) return;
    std::vector<uint32_t> char_of(g.glyphs.size());  // each glyph's character (line feeds have no glyph)
    for (size_t gi = 0, ci = 0; gi < g.glyphs.size(); ++gi) {
        while (ci + 1 < bidi.at.size() && bidi.at[ci] < g.glyphs[gi].byte) ++ci;
        char_of[gi] = uint32_t(ci);
    }
    g.levels.resize(g.glyphs.size());
    g.shown_x.resize(g.glyphs.size());
    for (size_t k = 0; k < g.glyphs.size(); ++k) g.levels[k] = levels.chars[char_of[k]];
    std::vector<int32_t> order;
    for (GalleyRow& row : g.rows) {
        if (row.begin == row.end) {
            row.rtl = g.job.direction == TextDirection::RightToLeft;
            continue;
        }
        const uint8_t level = levels.paragraphs[char_of[row.begin]];
        row.rtl = level & 1;
        // Blanks at the row's end and before its tabs take the paragraph's level.
        bool trailing = true;
        for (size_t k = row.end; k-- > row.begin;) {
            const char32_t c = g.chr(g.glyphs[k]);
            if (c == '\t') trailing = true;
            else if (c != ' ') trailing = false;
            if (trailing) g.levels[k] = level;
        }
        const size_t n = row.end - row.begin;
        order.assign(n, 0);
        ubidi_reorderVisual(&g.levels[row.begin], int32_t(n), order.data());
        float x = 0;
        for (int32_t v : order) {
            const size_t i = row.begin + size_t(v);
            g.shown_x[i] = x;
            x += g.advance(row, i);
        }
    }
    const bool any_rtl = std::any_of(g.rows.begin(), g.rows.end(), [](const GalleyRow& r) { return r.rtl; });
    if (any_rtl && g.job.align_to_wrap && std::isfinite(g.job.wrap_width)) g.size.x = std::max(g.size.x, g.job.wrap_width);
    for (GalleyRow& row : g.rows)
        if (row.rtl) {
            const float w = row.rect.width();
            row.rect.min.x = g.size.x - w;
            row.rect.max.x = g.size.x;
        }
}

}  // namespace

bool has_rtl(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0xD6) {  // below U+0590: nothing reads right to left
            i += b < 0xC0 ? 1 : 2;
            continue;
        }
        size_t len = 1;
        if (reads_right_to_left(kit::utf8::decode(text, i, &len))) return true;
        i += std::max<size_t>(1, len);
    }
    return false;
}

bool rtl_paragraph(std::string_view paragraph) {
    // A paragraph with no strong character for this long reads as the desktop's default.
    const size_t limit = std::min<size_t>(paragraph.size(), 64 * 1024);
    for (size_t i = 0; i < limit;) {
        const unsigned char b = static_cast<unsigned char>(paragraph[i]);
        if (b == '\n') return false;
        size_t len = 1;
        const char32_t c = b < 0x80 ? char32_t(b) : kit::utf8::decode(paragraph, i, &len);
        const auto d = u_charDirection(UChar32(c));
        if (d == U_LEFT_TO_RIGHT) return false;
        if (strong_rtl(c)) return true;
        i += std::max<size_t>(1, len);
    }
    return false;
}

void LayoutJob::append(std::string_view run, const TextFormat& format) {
    if (run.empty()) return;
    uint32_t begin = uint32_t(text.size());
    text.append(run);
    if (!sections.empty() && sections.back().format == format && sections.back().end == begin) {
        sections.back().end = uint32_t(text.size());
        return;
    }
    sections.push_back({begin, uint32_t(text.size()), format});
}

uint64_t LayoutJob::hash() const {
    uint64_t h = std::hash<std::string_view>{}(text);
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return uint64_t(u);
    };
    mix(bits(wrap_width));
    mix(uint64_t(direction) << 1 | uint64_t(align_to_wrap));
    for (auto& s : sections) {
        mix(uint64_t(s.begin) << 32 | s.end);
        mix(std::hash<std::string>{}(s.format.font.family));
        mix(bits(s.format.font.size) << 32 | bits(s.format.line_height));
        mix(uint64_t(s.format.color.packed()) << 32 | s.format.underline_color.packed());
        mix(bits(s.format.underline_width));
    }
    return h;
}

char32_t Galley::chr(const Glyph& g) const {
    unsigned char b = static_cast<unsigned char>(job.text[g.byte]);
    if (b < 0x80) return b;
    size_t len = 1;
    return kit::utf8::decode(job.text, g.byte, &len);
}

uint32_t Galley::length(const Glyph& g) const {
    if (static_cast<unsigned char>(job.text[g.byte]) < 0x80) return 1;
    size_t len = 1;
    kit::utf8::decode(job.text, g.byte, &len);
    return uint32_t(len);
}

size_t Galley::section(const Glyph& g) const {
    auto it = std::upper_bound(job.sections.begin(), job.sections.end(), g.byte,
                               [](uint32_t byte, const LayoutSection& s) { return byte < s.begin; });
    return it == job.sections.begin() ? 0 : size_t(it - job.sections.begin()) - 1;
}

Galley layout(FontBook& fonts, LayoutJob job) {
    Galley g;
    g.job = std::move(job);
    const std::string& text = g.job.text;
    if (text.empty()) return g;

    std::vector<SectionMetrics> ms;
    ms.reserve(g.job.sections.size());
    for (auto& s : g.job.sections) ms.push_back(metrics(fonts, s.format));
    for (auto& m : ms) g.ascents.push_back(m.ascent);

    const float wrap = g.job.wrap_width > 0 ? g.job.wrap_width : std::numeric_limits<float>::infinity();
    std::vector<Glyph>& glyphs = g.glyphs;
    glyphs.reserve(text.size());
    float y = 0, widest = 0, x = 0;
    uint32_t row_start = 0;
    auto close_row = [&](uint32_t end, float width, size_t section) {
        float above = ms[section].above, below = ms[section].below;
        if (end > row_start) {
            size_t s0 = g.section(glyphs[row_start]), s1 = g.section(glyphs[end - 1]);
            above = below = 0;
            for (size_t k = s0; k <= s1; ++k)
                above = std::max(above, ms[k].above), below = std::max(below, ms[k].below);
        }
        g.rows.push_back({Rect({0, y}, {width, y + above + below}), y + above, row_start, end});
        y += above + below;
        widest = std::max(widest, width);
    };

    // Text that reads right to left is shaped with the levels it is ordered by: a bracket faces the way
    // its paragraph puts it.
    std::optional<TextBidi> bidi;
    if (g.job.direction == TextDirection::RightToLeft || has_rtl(text)) bidi = text_bidi(g.job);
    // Where rows may break, asked only when one overflows.
    LineBreaks breaks(text);
    Graphemes clusters(text);

    bool ended_with_feed = false;
    std::vector<float> shaped_advance;  // per byte of a shaped section: its cluster's advance at its start
    for (size_t si = 0; si < g.job.sections.size(); ++si) {
        const auto& sec = g.job.sections[si];
        const SectionMetrics& m = ms[si];
        const std::string_view sec_text(text.data() + sec.begin, sec.end - sec.begin);
        bool shaped = false;
        if (needs_shaping(sec_text)) {
            const size_t first_glyph = g.shaped.glyphs.size();
            shaped = fonts.shape(sec.format.font, sec_text, sec.begin, g.shaped,
                                 bidi ? bidi->of(sec.begin, sec.end) : std::span<const uint8_t>{});
            if (shaped) {
                g.shaped_sections.resize(g.job.sections.size(), 0);
                g.shaped_sections[si] = 1;
                shaped_advance.assign(sec_text.size(), 0.0f);
                for (size_t k = first_glyph; k < g.shaped.glyphs.size(); ++k) {
                    const uint32_t at = g.shaped.glyphs[k].cluster - sec.begin;
                    if (at < shaped_advance.size()) shaped_advance[at] += g.shaped.glyphs[k].advance;
                }
            }
        }
        for (size_t i = sec.begin; i < sec.end;) {
            size_t len = 1;
            char32_t c = static_cast<unsigned char>(text[i]) < 0x80 ? char32_t(text[i])
                                                                    : kit::utf8::decode(text, i, &len);
            ended_with_feed = c == '\n';
            if (c == '\n') {
                close_row(uint32_t(glyphs.size()), x, si);
                row_start = uint32_t(glyphs.size());
                x = 0;
                i += len;
                continue;
            }
            float adv = shaped && c >= 0x20 && c != 0x7F ? shaped_advance[i - sec.begin] : advance_of(m, c);
            // A character that overflows moves to the next row what follows the row's last break opportunity,
            // else (a word longer than the row) its own cluster; the row's first cluster stays, however wide.
            while (adv > 0 && !hangs(c) && glyphs.size() > row_start && x + adv > wrap + 1e-3f) {
                const uint32_t first = glyphs[row_start].byte;
                size_t at = breaks.at_or_before(i);
                if (at <= first) at = clusters.prev(i + len);
                if (at <= first) break;
                const uint32_t cut = uint32_t(
                    std::lower_bound(glyphs.begin() + row_start, glyphs.end(), uint32_t(at),
                                     [](const Glyph& gl, uint32_t b) { return gl.byte < b; }) -
                    glyphs.begin());
                float shift = cut < glyphs.size() ? glyphs[cut].x : x;
                close_row(cut, shift, si);
                for (size_t k = cut; k < glyphs.size(); ++k) glyphs[k].x -= shift;
                x -= shift;
                row_start = cut;
            }
            glyphs.push_back({x, uint32_t(i)});
            x += adv;
            i += len;
        }
    }
    if (glyphs.size() > row_start || ended_with_feed)
        close_row(uint32_t(glyphs.size()), x, g.job.sections.size() - 1);
    g.size = {widest, y};
    if (bidi) order_bidi(g, *bidi);
    return g;
}

float Galley::caret_x(const GalleyRow& row, uint32_t byte) const {
    const float w = row.rect.width();
    if (row.begin == row.end) return row.rtl ? w : 0;
    const auto first = glyphs.begin() + row.begin, last = glyphs.begin() + row.end;
    const size_t i = size_t(std::lower_bound(first, last, byte, [](const Glyph& g, uint32_t b) { return g.byte < b; }) -
                            glyphs.begin());
    if (!bidi()) return i < row.end ? glyphs[i].x : w;
    // The trailing edge of the character before; where it reads against the paragraph, the leading edge of
    // the one after.
    bool before_rtl = row.rtl;
    float trailing = row.rtl ? w : 0;
    if (i > row.begin) {
        before_rtl = reads_rtl(i - 1);
        trailing = before_rtl ? shown_x[i - 1] : shown_x[i - 1] + advance(row, i - 1);
    }
    if (before_rtl == row.rtl) return trailing;
    if (i == row.end) return row.rtl ? 0 : w;
    return reads_rtl(i) ? shown_x[i] + advance(row, i) : shown_x[i];
}

uint32_t Galley::byte_at_x(const GalleyRow& row, float x, bool under) const {
    if (row.begin == row.end) return row.begin < glyphs.size() ? glyphs[row.begin].byte : uint32_t(job.text.size());
    const uint32_t end = row_end_byte(row);
    // Caret places are cluster boundaries: a flag or a toned emoji is pressed whole.
    Graphemes clusters(job.text);
    if (!bidi()) {
        for (size_t i = row.begin; i < row.end;) {
            const size_t next = clusters.next(glyphs[i].byte);
            size_t j = i + 1;
            while (j < row.end && glyphs[j].byte < next) ++j;
            const float right = j < row.end ? glyphs[j].x : row.rect.width();
            if (x < glyphs[i].x + (right - glyphs[i].x) / (under ? 1 : 2)) return glyphs[i].byte;
            i = j;
        }
        return end;
    }
    // The boundary at or before b, or with `nearest` whichever of it and the one after stands nearer x.
    auto snap = [&](uint32_t b, bool nearest) {
        if (b >= end) return end;
        const uint32_t after = uint32_t(std::min<size_t>(clusters.next(b), end));
        const uint32_t before = uint32_t(clusters.prev(after));
        if (before == b || !nearest) return before;
        return std::abs(caret_x(row, before) - x) <= std::abs(caret_x(row, after) - x) ? before : after;
    };
    // The character shown under x, else the nearest one at the side x is on.
    size_t at = SIZE_MAX, leftmost = row.begin, rightmost = row.begin;
    for (size_t i = row.begin; i < row.end; ++i) {
        const float a = shown_x[i], w = advance(row, i);
        if (w > 0 && x >= a && x < a + w) {
            at = i;
            break;
        }
        if (a < shown_x[leftmost] || (a == shown_x[leftmost] && w > 0)) leftmost = i;
        if (a + w > shown_x[rightmost] + advance(row, rightmost)) rightmost = i;
    }
    if (at == SIZE_MAX) at = x < shown_x[leftmost] ? leftmost : rightmost;
    if (under) return snap(glyphs[at].byte, false);
    const bool right_half = x >= shown_x[at] + advance(row, at) / 2;
    if (right_half == reads_rtl(at)) return snap(glyphs[at].byte, true);
    // After the character and what follows it without room of its own (its marks, joined sequences).
    size_t j = at + 1;
    while (j < row.end && advance(row, j) == 0) ++j;
    return snap(j < row.end ? glyphs[j].byte : end, true);
}

std::vector<std::pair<float, float>> Galley::spans(const GalleyRow& row, uint32_t lo, uint32_t hi) const {
    std::vector<std::pair<float, float>> out;
    for (size_t i = row.begin; i < row.end; ++i)
        if (glyphs[i].byte >= lo && glyphs[i].byte < hi) out.push_back({visual_x(i), visual_x(i) + advance(row, i)});
    std::sort(out.begin(), out.end());
    std::vector<std::pair<float, float>> merged;
    for (auto& s : out)
        if (!merged.empty() && s.first <= merged.back().second + 0.01f) merged.back().second = std::max(merged.back().second, s.second);
        else merged.push_back(s);
    return merged;
}

double text_width(FontBook& fonts, const FontId& font, std::string_view text) {
    return TextWidths(fonts, font)(text);
}

TextWidths::TextWidths(FontBook& fonts, const FontId& font) : book_(&fonts), id_(font) {
    const SectionMetrics m = metrics(fonts, {font});
    font_ = m.font;
    scale_ = m.scale;
    size_ = m.size;
    for (char32_t c = 0; c < 0x80; ++c) ascii_[c] = other(c);
}

TextWidths::~TextWidths() {
    if (!unknown_) return;
    // The characters it lacked, in one text: one bake finds their faces.
    try {
        std::string chars;
        for (size_t w = 0; w < lacking_.size(); ++w)
            for (uint64_t bits = lacking_[w]; bits; bits &= bits - 1)
                kit::utf8::append(chars, char32_t(w * 64 + size_t(std::countr_zero(bits))));
        for (char32_t c : lacking_high_) kit::utf8::append(chars, c);
        if (chars.empty()) return;
        Shaped ignored;
        book_->shape(id_, chars, 0, ignored);
    } catch (...) {
    }
}

float TextWidths::other(char32_t c) const {
    SectionMetrics m;
    m.font = font_;
    m.scale = scale_;
    m.size = size_;
    if (c >= 0x80 && needs_shaping(c))
        if (auto w = book_->nominal_advance(id_, c)) return *w;
    return advance_of(m, c);
}

std::optional<double> TextWidths::shaped(std::string_view text) const {
    // Runs between controls, each whole, as a layout shapes them.
    double x = 0;
    for (size_t i = 0, from = 0; i <= text.size(); ++i) {
        const bool control = i < text.size() && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F);
        if (i < text.size() && !control) continue;
        if (i > from) {
            const auto w = book_->shaped_width(id_, text.substr(from, i - from));
            if (!w) return std::nullopt;
            x += *w;
        }
        if (control) x += ascii_[static_cast<unsigned char>(text[i])];
        from = i + 1;
    }
    return x;
}

double TextWidths::operator()(std::string_view text) const {
    if (!needs_shaping(text)) return plain(text);
    // Shaped text is measured as a layout shapes it.
    if (!unknown_) {
        if (const auto w = shaped(text)) return *w;
        unknown_ = true;
    }
    // A face is not known yet: the layout draws the text plainly until it is, and so it is measured.
    constexpr size_t kMostHigh = 4096;
    if (lacking_.empty()) lacking_.assign(0x10000 / 64, 0);
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len = 1;
        const char32_t c = kit::utf8::decode(text, i, &len);
        i += len;
        if (!needs_shaping(c)) continue;
        if (c < 0x10000) lacking_[c / 64] |= uint64_t(1) << (c % 64);
        else if (lacking_high_.size() < kMostHigh &&
                 std::find(lacking_high_.begin(), lacking_high_.end(), c) == lacking_high_.end())
            lacking_high_.push_back(c);
    }
    return plain(text);
}

double TextWidths::plain(std::string_view text) const {
    SectionMetrics m;
    m.font = font_;
    m.scale = scale_;
    m.size = size_;
    double x = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            x += ascii_[b];
            ++i;
            continue;
        }
        size_t len = 1;
        x += advance_of(m, kit::utf8::decode(text, i, &len));
        i += len;
    }
    return x;
}

// ---- cache -------------------------------------------------------------------------------------

std::shared_ptr<const Galley> GalleyCache::get(FontBook& fonts, LayoutJob job) {
    uint64_t h = job.hash();
    for (Map* map : {&current_, &previous_}) {
        auto [lo, hi] = map->equal_range(h);
        for (auto it = lo; it != hi; ++it) {
            if (it->second->job != job) continue;
            auto found = it->second;
            if (map == &previous_) {
                previous_.erase(it);
                current_.emplace(h, found);
            }
            return found;
        }
    }
    auto made = std::make_shared<const Galley>(layout(fonts, std::move(job)));
    current_.emplace(h, made);
    return made;
}

void GalleyCache::next_frame(int font_generation) {
    if (font_generation != generation_) {
        current_.clear();
        generation_ = font_generation;
    }
    previous_ = std::move(current_);
    current_.clear();
}

}  // namespace ui
