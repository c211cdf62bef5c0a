// The font book: named families, each a chain of font files (the first wins, later ones fill in
// missing glyphs), baked on demand at any size in points for the current pixels per point.
// A size first asked for is drawn scaled from the nearest baked size of its family until a bake that
// holds it lands between frames; bakes run where the baker puts them (a thread in the window), so a
// new size never holds a frame. Every bake holds each family at some size (a small Latin-1 stand-in
// for a family nobody asked for yet), so a family's text never draws in another family's face; only a
// first bake made ahead for a frame without text may leave them to the next.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geom.hpp"
#include "ui/image.hpp"

struct ImFont;
struct ImFontAtlas;

namespace ui {

// Text the baked ranges do not hold (other scripts, emoji, combining marks, right-to-left runs) is shaped
// with HarfBuzz in faces of its own, the family's first and then fontconfig's fallback for each
// character, and drawn from glyph bitmaps baked off the frame (shaping.cpp).
struct ShapedGlyph {
    uint32_t id = 0;       // glyph index in the item's face
    uint32_t cluster = 0;  // byte of the layout's text where its character(s) begin
    float advance = 0, dx = 0, dy = 0;  // points; dy upwards
};
// A run of one face and one direction, in logical order; its glyphs are in visual order.
struct ShapedItem {
    uint32_t begin = 0, end = 0;              // bytes of the layout's text
    uint32_t glyph_begin = 0, glyph_end = 0;  // into Shaped::glyphs
    uint16_t face = 0;
    uint8_t level = 0;  // bidi embedding level: odd reads right to left
    float em = 0;       // points
};
struct Shaped {
    std::vector<ShapedItem> items;
    std::vector<ShapedGlyph> glyphs;
};
// A baked glyph: where it sits in a glyph page, in pixels at `px` pixels to the em.
struct GlyphSlot {
    uint16_t page = 0;
    bool color = false;
    int x = 0, y = 0, w = 0, h = 0, left = 0, top = 0;
    float px = 0;
};
// Premultiplied RGBA: white at the glyph's coverage, or its own colours.
inline constexpr int kGlyphPageSide = 512;
struct GlyphPage {
    Image image;
    bool changed = false;
    int shelf_x = 0, shelf_y = 0, shelf_h = 0;  // packing: glyphs fill rows left to right
};
// What the glyph pages and kept advances hold and have done since the book was made.
struct GlyphStats {
    size_t pages = 0, resident = 0;  // pages made; glyphs on them now
    uint64_t baked = 0;              // glyphs packed into a page
    uint64_t evicted = 0, pages_evicted = 0;  // glyphs freed with the page least recently drawn
    uint64_t rebaked = 0;  // glyphs baked again after they were freed
    uint64_t dropped = 0;  // glyphs baked that found no page (every page in use by the frame): asked again
    uint64_t advances_shaped = 0;  // characters whose advance was shaped, not found kept
    uint64_t missing = 0;   // glyphs looked up to be drawn and not baked yet
    uint64_t unshaped = 0;  // texts laid out before their faces were known (drawn plain)
};
// Whether a text holds characters the baked ranges cannot draw as they are.
bool needs_shaping(std::string_view text);
bool needs_shaping(char32_t c);
// Whether a character reads right to left, or makes what follows it do (embeddings, overrides, isolates).
bool reads_right_to_left(char32_t c);
// Bidi levels (ICU's) of a text's characters, and per character the level of its paragraph (a line feed
// ends one). Paragraphs read right to left when `rtl` holds true, left to right when it holds false, else as
// their first strong character reads. Both empty when ICU fails.
struct BidiLevels {
    std::vector<uint8_t> chars, paragraphs;
};
BidiLevels bidi_levels(const std::vector<char32_t>& chars, std::optional<bool> rtl);

struct FontId {
    std::string family;
    float size = 13.0f;  // points
    bool operator==(const FontId&) const = default;
};

// Default families every host has: "Sans", "Sans Bold", "Serif", "Mono".
inline constexpr const char* kSans = "Sans";
inline constexpr const char* kSansBold = "Sans Bold";
inline constexpr const char* kSerif = "Serif";
inline constexpr const char* kMono = "Mono";

class FontBook {
public:
    FontBook();
    ~FontBook();
    FontBook(const FontBook&) = delete;
    FontBook& operator=(const FontBook&) = delete;

    // A family from font files; missing files are skipped. Registering a name again replaces it.
    void add_family(const std::string& name, const std::vector<std::string>& files);
    // A family from font data held in memory (embedded fonts), followed by fallback files.
    void add_family_data(const std::string& name, std::shared_ptr<const std::vector<unsigned char>> data,
                         const std::vector<std::string>& fallback_files = {});
    bool has_family(const std::string& name) const;
    // The file fontconfig picks for a pattern such as "DejaVu Sans:bold", or "" when there is none.
    static std::string find_system_font(const std::string& pattern);
    // The symbol fonts chained after every default family.
    static std::vector<std::string> symbol_fallbacks();

    // The font to draw (family, size) with this frame; never null once the book is built.
    ImFont* font(const FontId& id);
    bool baked(const FontId& id) const;
    Vec2 measure(const FontId& id, std::string_view text, float wrap_width = -1.0f);
    // Coverage masks of the characters first..last on cells of w x h points: cell pixel (x, y) takes the
    // baked glyph's coverage at (x + 0.5, y + 0.5) from its pen position and the line top (nearest
    // texel), 0 outside the glyph. Nothing while the font is not baked at that size (it is then asked for).
    std::optional<std::vector<std::vector<unsigned char>>> cell_masks(const FontId& id, unsigned first, unsigned last,
                                                                       int w, int h);

    // A window's first frame is drawn with stand-in sizes anyway (the sizes it asks for are baked for the
    // next): with this set, that first bake holds Latin-1 only, and the next one the whole character set.
    void set_quick_first_bake(bool on) { quick_first_ = on; }

    // Runs a bake's work: right away when unset (the first bake always is, as there is nothing to
    // draw with yet); the window hands it to a thread that wakes the loop when it is done.
    using Baker = std::function<void(std::function<void()> work)>;
    void set_baker(Baker baker) { baker_ = std::move(baker); }
    // Hands the first bake to the baker ahead of the first frame, which then waits for it to finish:
    // start-up has other work to do meanwhile. Nothing without a baker or once a bake has started.
    // A first frame that draws no text (an intro) need not wait for every family's stand-in: without
    // `every_family` they come with the next bake, which starts as soon as this one lands.
    void bake_ahead(float pixels_per_point, bool every_family = true);

    // Between frames: whether a bake should start for this pixels-per-point or has finished and waits
    // to land (a bake still running does not count).
    bool needs_rebuild(float pixels_per_point) const;
    // Between frames: lands a finished bake, then starts the next when sizes are wanted. True when the
    // atlas changed.
    bool update(float pixels_per_point);
    bool baking() const { return running_ != nullptr; }
    // The atlas this frame's fonts live in; null before the first bake. Its pixels are coverage, one
    // byte each (TexPixelsAlpha8), made on the bake's thread.
    ImFontAtlas* atlas() const;
    // A finished bake's atlas, waiting to land at the next update: the host may upload its pixels first,
    // over several frames, and land it when they are all up. Null when none waits.
    const ImFontAtlas* waiting_atlas() const;
    // Before the atlas is destroyed by anyone else: it must not free the faces the book lent it.
    void release_atlas();
    float pixels_per_point() const { return ppp_; }
    int rebuild_count() const { return rebuilds_; }
    // Every pixel size baked now, for inspection.
    std::vector<float> baked_pixel_sizes() const;

    // ---- shaped text (shaping.cpp) ----
    // Shapes one run of text in a font, clusters counted from `base`, appending to `out`; false (and the
    // faces asked for, off the frame) while a face it needs is not known yet: it is then drawn plain.
    // `levels`, one per character, are its bidi levels in its paragraph; without, the run's own.
    bool shape(const FontId& font, std::string_view text, uint32_t base, Shaped& out,
               std::span<const uint8_t> levels = {});
    // The width of a shaped text (cached), or nullopt as shape() is false.
    std::optional<float> shaped_width(const FontId& font, std::string_view text);
    // A character's own advance in the face that draws it, or nullopt while that face is not known.
    std::optional<float> nominal_advance(const FontId& font, char32_t c);
    // A glyph's bitmap at this many pixels to the em, or null while it is baked (asked for here).
    const GlyphSlot* glyph(uint16_t face, uint32_t id, float em_px);
    // The pages glyph bitmaps are packed into; the host uploads those that changed. When they are all
    // full, the page least recently drawn is emptied for new glyphs: between frames (as a bake lands), so
    // what a frame drew stays as it was drawn.
    std::vector<GlyphPage>& glyph_pages();
    GlyphStats glyph_stats() const;

private:
    struct Source {
        std::string path;
        std::shared_ptr<const std::vector<unsigned char>> data;
    };
    struct Family {
        std::vector<Source> sources;
    };
    using Key = std::pair<std::string, int>;  // family, size in half points
    using Bytes = std::shared_ptr<const std::vector<unsigned char>>;
    struct Scripts;  // the faces, fallbacks and glyph pages of shaped text
    struct ScriptBake;
    // shape(); a text asked for by a measure gets its width back from the bake, not its glyphs.
    bool shape_or_ask(const FontId& font, std::string_view text, uint32_t base, Shaped& out, bool measuring,
                      std::span<const uint8_t> levels = {});
    std::shared_ptr<Scripts> scripts_;  // made when first wanted
    void start_script_bake(float pixels_per_point);
    bool land_script_bake();
    // Whether shaped text's faces or glyphs wait to be baked or to land.
    bool script_work_waiting() const;
    bool atlas_wanted(float pixels_per_point) const;
    // Lands a finished bake of shaped text's faces and glyphs and starts the next one that is wanted.
    bool update_scripts(float pixels_per_point);
    struct Baked;  // an atlas and the faces it was lent
    struct Bake;   // what a bake is given and, once done, what it made
    static int quantize(float size);
    void start_bake(float pixels_per_point, bool ahead = false, bool stand_ins = true);
    void land();

    std::map<std::string, Family> families_;
    std::map<std::string, Bytes> files_;  // face files read so far, by path
    std::map<Key, ImFont*> fonts_;
    std::map<Key, ImFont*> stand_ins_;  // the small sizes of families with no size in fonts_
    // The last font found in fonts_ for a family and size asked for: text is drawn run after run in
    // the same face, and a table of a thousand columns paints that many runs a row.
    struct Found {
        std::string family;
        int size = 0;
        ImFont* font = nullptr;
    } found_;
    std::vector<Key> wanted_;
    std::vector<unsigned int> ranges_;  // ImWchar: the toolkit is built with 32-bit characters
    std::unique_ptr<Baked> current_;
    std::shared_ptr<Bake> running_;
    Baker baker_;
    bool quick_first_ = false, partial_ = false;
    float ppp_ = 0;
    int rebuilds_ = 0;
};

}  // namespace ui
