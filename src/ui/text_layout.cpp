// Rich text layout over the font book's baked fonts: advances from the fonts' own tables (the
// renderer places glyphs with the same numbers), greedy wrapping after blanks, one shared
// baseline per row.
#include "ui/text_layout.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "kit/utf8.hpp"

namespace ui {

namespace {

bool breaks_after(char32_t c) {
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

}  // namespace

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
    uint32_t row_start = 0, brk = 0;  // brk: the glyph after the row's last blank (row_start: none)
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

    bool ended_with_feed = false;
    std::vector<float> shaped_advance;  // per byte of a shaped section: its cluster's advance at its start
    for (size_t si = 0; si < g.job.sections.size(); ++si) {
        const auto& sec = g.job.sections[si];
        const SectionMetrics& m = ms[si];
        const std::string_view sec_text(text.data() + sec.begin, sec.end - sec.begin);
        bool shaped = false;
        if (needs_shaping(sec_text)) {
            const size_t first_glyph = g.shaped.glyphs.size();
            shaped = fonts.shape(sec.format.font, sec_text, sec.begin, g.shaped);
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
                row_start = brk = uint32_t(glyphs.size());
                x = 0;
                i += len;
                continue;
            }
            float adv = shaped && c >= 0x20 && c != 0x7F ? shaped_advance[i - sec.begin] : advance_of(m, c);
            while (!breaks_after(c) && glyphs.size() > row_start && x + adv > wrap + 1e-3f) {
                uint32_t cut = brk > row_start ? brk : uint32_t(glyphs.size());
                float shift = cut < glyphs.size() ? glyphs[cut].x : x;
                close_row(cut, shift, si);
                for (size_t k = cut; k < glyphs.size(); ++k) glyphs[k].x -= shift;
                x -= shift;
                row_start = brk = cut;
            }
            glyphs.push_back({x, uint32_t(i)});
            x += adv;
            if (breaks_after(c)) brk = uint32_t(glyphs.size());
            i += len;
        }
    }
    if (glyphs.size() > row_start || ended_with_feed)
        close_row(uint32_t(glyphs.size()), x, g.job.sections.size() - 1);
    g.size = {widest, y};
    return g;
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

float TextWidths::other(char32_t c) const {
    SectionMetrics m;
    m.font = font_;
    m.scale = scale_;
    m.size = size_;
    if (c >= 0x80 && needs_shaping(c))
        if (auto w = book_->nominal_advance(id_, c)) return *w;
    return advance_of(m, c);
}

double TextWidths::operator()(std::string_view text) const {
    // Shaped text is measured as a layout shapes it: runs between controls, each whole.
    if (needs_shaping(text)) {
        double x = 0;
        bool whole = true;
        for (size_t i = 0, from = 0; i <= text.size(); ++i) {
            const bool control = i < text.size() && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F);
            if (i < text.size() && !control) continue;
            if (i > from) {
                const auto w = book_->shaped_width(id_, text.substr(from, i - from));
                if (!w) {
                    whole = false;
                    break;
                }
                x += *w;
            }
            if (control) x += ascii_[static_cast<unsigned char>(text[i])];
            from = i + 1;
        }
        if (whole) return x;
    }
    double x = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            x += ascii_[b];
            ++i;
            continue;
        }
        size_t len = 1;
        x += other(kit::utf8::decode(text, i, &len));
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
