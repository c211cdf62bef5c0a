// Rich text layout: a job of styled runs (font, size, colour, line height, underline) wrapped at a
// width into a galley of rows with glyph positions, so views can measure without painting, paint
// the same rows later and find where a given character ended up on screen.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/geom.hpp"

namespace ui {

struct TextFormat {
    FontId font;
    Color color = Color::grey(255);
    float line_height = 0;  // 0: the font's own (its size)
    float underline_width = 0;
    Color underline_color;
    bool operator==(const TextFormat&) const = default;
};

struct LayoutSection {
    uint32_t begin = 0, end = 0;  // bytes of the job's text
    TextFormat format;
    bool operator==(const LayoutSection&) const = default;
};

// Which way a paragraph reads: from its first strong character, or set by whoever knows its paragraph
// (a row cut out of a longer one).
enum class TextDirection : uint8_t { Auto, LeftToRight, RightToLeft };

struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;
    float wrap_width = std::numeric_limits<float>::infinity();
    TextDirection direction = TextDirection::Auto;
    // Rows of right-to-left paragraphs align at the wrap width (a text filling its column), not at the
    // widest row (a text whose box fits it).
    bool align_to_wrap = false;

    // Appends a run; one with the format of the previous run extends it.
    void append(std::string_view run, const TextFormat& format);
    bool empty() const { return text.empty(); }
    uint64_t hash() const;
    bool operator==(const LayoutJob&) const = default;
};

// Where one character of the job's text sits; kept small, as long answers have millions of them.
struct Glyph {
    float x = 0;        // left edge, from the row's left
    uint32_t byte = 0;  // where the character starts in the job's text
};

struct GalleyRow {
    Rect rect;                    // relative to the galley's top-left; its width ends after the last glyph
    float baseline = 0;           // y, relative to the galley's top
    uint32_t begin = 0, end = 0;  // glyph indexes
    // Its paragraph reads right to left: the row is aligned right in the galley's width, and a caret at its
    // start stands at its right end.
    bool rtl = false;
};

// A laid-out job. Rows follow each other without gaps; an empty job has no rows and no size.
struct Galley {
    LayoutJob job;
    std::vector<Glyph> glyphs;
    std::vector<GalleyRow> rows;
    std::vector<float> ascents;  // per section, in points
    Vec2 size;
    // Sections whose text the baked ranges cannot draw are shaped: their glyphs are drawn from these.
    Shaped shaped;
    std::vector<uint8_t> shaped_sections;  // per section; empty when none is
    bool section_shaped(size_t s) const { return s < shaped_sections.size() && shaped_sections[s]; }

    std::span<const Glyph> row_glyphs(const GalleyRow& row) const {
        return {glyphs.data() + row.begin, glyphs.data() + row.end};
    }
    char32_t chr(const Glyph& g) const;
    // Bytes of the character.
    uint32_t length(const Glyph& g) const;
    // The glyph at index i of the row: its width up to the next glyph (or the row's end).
    float advance(const GalleyRow& row, size_t i) const {
        return (i + 1 < row.end ? glyphs[i + 1].x : row.rect.width()) - glyphs[i].x;
    }
    size_t section(const Glyph& g) const;
    float font_height(const Glyph& g) const { return job.sections[section(g)].format.font.size; }
    float ascent(const Glyph& g) const { return ascents[section(g)]; }

    // Text that reads right to left: per glyph its bidi level and where it is shown (its left edge, from
    // the row's left). Both are empty when everything reads left to right, and glyphs show where they are.
    std::vector<uint8_t> levels;
    std::vector<float> shown_x;
    bool bidi() const { return !levels.empty(); }
    float visual_x(size_t i) const { return shown_x.empty() ? glyphs[i].x : shown_x[i]; }
    bool reads_rtl(size_t i) const { return !levels.empty() && (levels[i] & 1); }
    // Where a caret before `byte` (a character boundary of the row) stands, from the row's left: on the
    // side where text of the paragraph's direction would be typed, as the desktop's text views place it.
    float caret_x(const GalleyRow& row, uint32_t byte) const;
    // The character boundary of the row nearest to x (from the row's left); with `under`, where the
    // character under x starts.
    uint32_t byte_at_x(const GalleyRow& row, float x, bool under = false) const;
    // The shown spans (from the row's left) of the row's characters within bytes [lo, hi), left to right.
    std::vector<std::pair<float, float>> spans(const GalleyRow& row, uint32_t lo, uint32_t hi) const;
    // The bytes a row with glyphs holds (its line feed is not one of them).
    uint32_t row_begin_byte(const GalleyRow& row) const { return glyphs[row.begin].byte; }
    uint32_t row_end_byte(const GalleyRow& row) const { return glyphs[row.end - 1].byte + length(glyphs[row.end - 1]); }
};

// Whether a text holds a character that reads right to left.
bool has_rtl(std::string_view text);
// Whether a paragraph reads right to left: its first strong character does.
bool rtl_paragraph(std::string_view paragraph);

// Lays the job out with the fonts the book gives this frame.
Galley layout(FontBook& fonts, LayoutJob job);
// The width a layout gives a text without line feeds in one font, without making its glyphs.
double text_width(FontBook& fonts, const FontId& font, std::string_view text);

// text_width for many texts in one font, which is looked up once: a width then costs an advance
// look-up per character.
// A text whose faces are not known yet is measured as a layout draws it meanwhile, at the cost of
// plain text: the book is not asked again that frame, and the characters it lacked are asked for
// together, once, when the measure ends.
class TextWidths {
  public:
    TextWidths(FontBook& fonts, const FontId& font);
    ~TextWidths();
    TextWidths(const TextWidths&) = delete;
    TextWidths& operator=(const TextWidths&) = delete;
    double operator()(std::string_view text) const;
    // The width of a text shaped, as a layout draws a section that holds shaped text (the atlas's advances
    // are rounded: plain text measures apart), or nullopt while a face it needs is not known.
    std::optional<double> shaped(std::string_view text) const;
    // One character's advance, as a layout places it.
    float advance(char32_t c) const { return c < 0x80 ? ascii_[c] : other(c); }

  private:
    float other(char32_t c) const;
    double plain(std::string_view text) const;
    FontBook* book_ = nullptr;
    FontId id_;
    ImFont* font_ = nullptr;
    float scale_ = 0, size_ = 0;
    float ascii_[0x80] = {};  // looked up once: long texts are mostly ASCII
    // Characters met while the faces were not known: a bit per character of the first plane, a list
    // for the others.
    mutable bool unknown_ = false;
    mutable std::vector<uint64_t> lacking_;
    mutable std::vector<char32_t> lacking_high_;
};

// Galleys of recent jobs: a job laid out in this frame or the previous one is not laid out again.
// Everything is dropped when the font atlas changes.
class GalleyCache {
  public:
    std::shared_ptr<const Galley> get(FontBook& fonts, LayoutJob job);
    // Starts a frame: drops what the previous frame did not use.
    void next_frame(int font_generation);
    size_t size() const { return current_.size() + previous_.size(); }

  private:
    using Map = std::unordered_multimap<uint64_t, std::shared_ptr<const Galley>>;
    Map current_, previous_;
    int generation_ = -1;
};

}  // namespace ui
