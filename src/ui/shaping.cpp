// Shaped text: what the baked ranges cannot draw (other scripts, emoji, combining marks, right to left).
// Each character is drawn by the family's first face that has it, else by the face fontconfig sorts first
// for the family's kind among those that have it, as GTK picks. Runs of one face and direction are shaped
// with HarfBuzz (joining, marks, clusters, emoji sequences) and ordered with ICU's bidi; their glyphs are
// rasterised with FreeType into pages of their own, colour where the face has colour.
// Everything that reads files or asks fontconfig runs in a bake off the frame; the frame only shapes with
// faces already open (cached with the layout) and draws what has been baked. A text whose faces are not
// known yet is drawn plain (as the replacement mark) until the bake lands.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>
#include <imgui.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "kit/utf8.hpp"
#include "ui/fonts.hpp"

namespace ui {

namespace {

constexpr int kPageSide = kGlyphPageSide;

// What the toolkit's atlas holds for every family (fonts.cpp's ranges); anything else is shaped.
bool baked_range(char32_t c) {
    if (c < 0x0300) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    // Symbols shown as emoji by default (✅ ⭐ ⌚) are drawn from an emoji face, in colour, as GTK draws them.
    if (c >= 0x2300 && c <= 0x2BFF && u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION)) return false;
    if (c >= 0x0370 && c <= 0x03FF) return true;
    if (c >= 0x0400 && c <= 0x0482) return true;  // Cyrillic, its combining marks aside
    if (c >= 0x048A && c <= 0x04FF) return true;
    if (c >= 0x2000 && c <= 0x206F) return !(c >= 0x200B && c <= 0x200F) && !(c >= 0x202A && c <= 0x202E) && c < 0x2066;
    if (c >= 0x20A0 && c <= 0x20CF) return true;
    if (c >= 0x2100 && c <= 0x214F) return true;
    if (c >= 0x2190 && c <= 0x23FF) return true;
    if (c >= 0x2460 && c <= 0x27BF) return true;
    if (c >= 0x2B00 && c <= 0x2BFF) return true;
    return c == 0xFFFD;
}

bool default_ignorable(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

// Characters that belong to the one before them: marks, joiners, variation selectors, skin tones, tags.
bool continues_cluster(char32_t c) {
    if (c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
        (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || c == 0x20E3)
        return true;
    const int8_t cat = u_charType(UChar32(c));
    return cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_COMBINING_SPACING_MARK;
}

struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() { FT_Init_FreeType(&lib); }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

}  // namespace

bool needs_shaping(char32_t c) { return !baked_range(c); }

BidiLevels bidi_levels(const std::vector<char32_t>& chars, std::optional<bool> rtl) {
    std::vector<UChar> u16;
    std::vector<uint32_t> of;  // the character of each UTF-16 unit
    u16.reserve(chars.size() + 8);
    of.reserve(chars.size() + 8);
    for (size_t k = 0; k < chars.size(); ++k) {
        const size_t was = u16.size();
        u16.resize(was + 2);
        size_t at = was;
        U16_APPEND_UNSAFE(u16.data(), at, UChar32(chars[k]));
        u16.resize(at);
        of.resize(at, uint32_t(k));
    }
    BidiLevels out;
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(int32_t(u16.size()), 0, &err);
    if (!bidi || U_FAILURE(err)) return out;
    const UBiDiLevel para = rtl ? UBiDiLevel(*rtl ? 1 : 0) : UBiDiLevel(UBIDI_DEFAULT_LTR);
    ubidi_setPara(bidi, u16.data(), int32_t(u16.size()), para, nullptr, &err);
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
    const int32_t paragraphs = lv && U_SUCCESS(err) ? ubidi_countParagraphs(bidi) : 0;
    if (lv && U_SUCCESS(err)) {
        out.chars.assign(chars.size(), 0);
        out.paragraphs.assign(chars.size(), 0);
        for (size_t u = 0; u < u16.size(); ++u) out.chars[of[u]] = uint8_t(lv[u]);
        for (int32_t p = 0; p < paragraphs; ++p) {
            int32_t from = 0, limit = 0;
            UBiDiLevel level = 0;
            UErrorCode perr = U_ZERO_ERROR;
            ubidi_getParagraphByIndex(bidi, p, &from, &limit, &level, &perr);
            if (U_FAILURE(perr)) continue;
            for (int32_t u = from; u < limit && size_t(u) < of.size(); ++u) out.paragraphs[of[size_t(u)]] = level;
        }
    }
    ubidi_close(bidi);
    return out;
}

bool reads_right_to_left(char32_t c) {
    switch (u_charDirection(UChar32(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return true;
        default:
            return false;
    }
}

bool needs_shaping(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len = 1;
        const char32_t c = kit::utf8::decode(text, i, &len);
        if (!baked_range(c)) return true;
        i += len;
    }
    return false;
}

// ---- faces ---------------------------------------------------------------------------------------

namespace {

// An open face: HarfBuzz's side is immutable and shared by the frame and bakes; FreeType's is made and
// used by bakes only, one at a time.
struct Face {
    std::string path;
    int index = 0;
    std::shared_ptr<const std::vector<unsigned char>> data;  // embedded faces
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 1000;
    float line_units = 1000;  // ascender - descender: the toolkit sizes a face by it
    bool color = false;

    std::mutex ft_mutex;
    std::shared_ptr<FtLibrary> ft_lib;
    FT_Face ft = nullptr;

    ~Face() {
        if (ft) FT_Done_Face(ft);
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
        if (blob) hb_blob_destroy(blob);
    }
    bool has(char32_t c) const {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(font, c, &g) && g != 0;
    }
};

std::shared_ptr<Face> open_face(const std::string& path, int index,
                                std::shared_ptr<const std::vector<unsigned char>> data) {
    auto f = std::make_shared<Face>();
    f->path = path;
    f->index = index;
    f->data = data;
    if (data && !data->empty())
        f->blob = hb_blob_create(reinterpret_cast<const char*>(data->data()), unsigned(data->size()),
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    else
        f->blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!f->blob) return nullptr;
    f->face = hb_face_create(f->blob, unsigned(index));
    if (!f->face || hb_face_get_glyph_count(f->face) == 0) return nullptr;
    f->upem = std::max(1u, hb_face_get_upem(f->face));
    f->font = hb_font_create(f->face);
    hb_font_set_scale(f->font, int(f->upem), int(f->upem));
    hb_font_make_immutable(f->font);
    hb_position_t asc = 0, desc = 0;
    if (hb_ot_metrics_get_position(f->font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc) &&
        hb_ot_metrics_get_position(f->font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc) && asc - desc > 0)
        f->line_units = float(asc - desc);
    else
        f->line_units = float(f->upem);
    f->color = hb_ot_color_has_png(f->face) || hb_ot_color_has_layers(f->face);
    return f;
}

struct FamilyFaces {
    std::vector<uint16_t> faces;  // the family's own files, in order
    std::string fallback;         // the fontconfig pattern its missing characters are looked up with
    float em_per_size = 1;        // em in points per point of size: the toolkit sizes the first face by its line
};

// What shaping needs: copied into a bake, which adds to it, and taken back whole when it lands.
struct Tables {
    std::vector<std::shared_ptr<Face>> faces;
    std::map<std::string, FamilyFaces> families;
    std::map<std::string, std::unordered_map<char32_t, int>> fallback;  // pattern -> char -> face, -1: none

    int find_face(const std::string& path, int index) const {
        for (size_t i = 0; i < faces.size(); ++i)
            if (!faces[i]->data && faces[i]->path == path && faces[i]->index == index) return int(i);
        return -1;
    }
};

constexpr int kNone = -1, kUnknown = -2;

// The face for one character, kNone when the system has none, kUnknown while not looked up.
int face_for(const Tables& t, const FamilyFaces& fam, char32_t c, bool emoji) {
    if (!emoji)
        for (uint16_t f : fam.faces)
            if (t.faces[f]->has(c)) return f;
    const std::string& pattern = emoji ? std::string("emoji") : fam.fallback;
    auto p = t.fallback.find(pattern);
    if (p != t.fallback.end())
        if (auto it = p->second.find(c); it != p->second.end()) {
            if (it->second == kNone && emoji) return face_for(t, fam, c, false);
            return it->second;
        }
    return kUnknown;
}

struct Decoded {
    std::vector<char32_t> chars;
    std::vector<uint32_t> at;  // byte of each character
};

Decoded decode(std::string_view text) {
    Decoded d;
    d.chars.reserve(text.size());
    d.at.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = b < 0x80 ? char32_t(b) : kit::utf8::decode(text, i, &len);
        d.chars.push_back(c);
        d.at.push_back(uint32_t(i));
        i += std::max<size_t>(1, len);
    }
    return d;
}

// Bidi levels per character (all 0 for text without right-to-left characters).
std::vector<uint8_t> char_levels(const Decoded& d) {
    if (std::none_of(d.chars.begin(), d.chars.end(), reads_right_to_left)) return std::vector<uint8_t>(d.chars.size(), 0);
    BidiLevels b = bidi_levels(d.chars, std::nullopt);
    return b.chars.empty() ? std::vector<uint8_t>(d.chars.size(), 0) : std::move(b.chars);
}

bool emoji_presented(const Decoded& d, size_t k) {
    const char32_t c = d.chars[k];
    if (k + 1 < d.chars.size() && d.chars[k + 1] == 0xFE0E) return false;
    if (k + 1 < d.chars.size() && (d.chars[k + 1] == 0xFE0F || (d.chars[k + 1] >= 0x1F3FB && d.chars[k + 1] <= 0x1F3FF)))
        return u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI);
    return u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION);
}

// Shapes a text in a family at a size: false when a face is not known yet, with the characters to look up.
// Bidi levels per character may be given (the layout's, from the whole paragraph); else they are the text's own.
bool shape_text(const Tables& t, const std::string& family, float size, std::string_view text, uint32_t base,
                Shaped& out, std::vector<std::pair<char32_t, bool>>* missing, std::span<const uint8_t> given = {}) {
    auto fit = t.families.find(family);
    if (fit == t.families.end() || fit->second.faces.empty()) return false;
    const FamilyFaces& fam = fit->second;
    const Decoded d = decode(text);
    const std::vector<uint8_t> levels =
        given.size() == d.chars.size() ? std::vector<uint8_t>(given.begin(), given.end()) : char_levels(d);
    const uint16_t primary = fam.faces.front();

    // Faces per character; -1 marks characters that are not shaped (controls), drawn by nobody.
    std::vector<int> face(d.chars.size(), -1);
    std::vector<char32_t> drawn(d.chars);
    bool complete = true;
    int prev = -1;
    size_t start = 0;  // the character the current cluster began with
    for (size_t k = 0; k < d.chars.size(); ++k) {
        const char32_t c = d.chars[k];
        if (c < 0x20 || c == 0x7F) {
            prev = -1;
            continue;
        }
        if (prev >= 0 && (continues_cluster(c) || default_ignorable(c))) {
            if (t.faces[size_t(prev)]->has(c) || default_ignorable(c)) {
                face[k] = prev;
                continue;
            }
            // A mark its letter's face lacks: the whole cluster moves to a family face that has both.
            int both = -1;
            for (uint16_t f : fam.faces)
                if (both < 0 && t.faces[f]->has(c) && t.faces[f]->has(d.chars[start])) both = f;
            if (both >= 0) {
                for (size_t j = start; j <= k; ++j) face[j] = both;
                prev = both;
                continue;
            }
        }
        if (!continues_cluster(c)) start = k;
        const UScriptCode script = uscript_getScript(UChar32(c), nullptr);
        if (prev >= 0 && (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) && t.faces[size_t(prev)]->has(c) &&
            !emoji_presented(d, k)) {
            face[k] = prev;
            continue;
        }
        int f = face_for(t, fam, c, emoji_presented(d, k));
        if (f == kUnknown) {
            complete = false;
            if (missing) missing->push_back({c, emoji_presented(d, k)});
            f = primary;
        } else if (f == kNone) {
            f = t.faces[primary]->has(0xFFFD) ? primary : -1;
            drawn[k] = 0xFFFD;
            for (uint16_t o : fam.faces)
                if (f < 0 && t.faces[o]->has(0xFFFD)) f = o;
            if (f < 0) f = primary;
        }
        face[k] = f;
        prev = f;
    }
    if (!complete) return false;

    // Scripts per character, common ones (spaces, digits, marks) taking their neighbours': a run is
    // shaped by one script's rules (Hebrew and Arabic in one face are two runs).
    std::vector<int> scripts(d.chars.size(), USCRIPT_COMMON);
    int last = USCRIPT_COMMON;
    for (size_t k = 0; k < d.chars.size(); ++k) {
        UErrorCode err = U_ZERO_ERROR;
        const int sc = uscript_getScript(UChar32(d.chars[k]), &err);
        if (sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED && sc != USCRIPT_INVALID_CODE) last = sc;
        scripts[k] = last;
    }
    for (size_t k = d.chars.size(); k-- > 0;)  // a text's leading common characters take the first script
        if (scripts[k] == USCRIPT_COMMON && k + 1 < d.chars.size()) scripts[k] = scripts[k + 1];

    const float em = size * fam.em_per_size;
    hb_buffer_t* buf = hb_buffer_create();
    for (size_t k = 0; k < d.chars.size();) {
        if (face[k] < 0) {
            ++k;
            continue;
        }
        size_t e = k + 1;
        while (e < d.chars.size() && face[e] == face[k] && levels[e] == levels[k] && scripts[e] == scripts[k]) ++e;
        const Face& f = *t.faces[size_t(face[k])];
        hb_buffer_clear_contents(buf);
        hb_buffer_set_content_type(buf, HB_BUFFER_CONTENT_TYPE_UNICODE);
        for (size_t j = k; j < e; ++j) hb_buffer_add(buf, drawn[j], base + d.at[j]);
        hb_buffer_guess_segment_properties(buf);
        hb_buffer_set_direction(buf, levels[k] & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_shape(f.font, buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
        const float scale = em / float(f.upem);
        ShapedItem item;
        item.begin = base + d.at[k];
        item.end = base + (e < d.at.size() ? d.at[e] : uint32_t(text.size()));
        item.glyph_begin = uint32_t(out.glyphs.size());
        item.face = uint16_t(face[k]);
        item.level = levels[k];
        item.em = em;
        for (unsigned g = 0; g < n; ++g)
            out.glyphs.push_back({info[g].codepoint, info[g].cluster, float(pos[g].x_advance) * scale,
                                  float(pos[g].x_offset) * scale, float(pos[g].y_offset) * scale});
        item.glyph_end = uint32_t(out.glyphs.size());
        out.items.push_back(item);
        k = e;
    }
    hb_buffer_destroy(buf);
    return true;
}

// The family's kind and weight, for fontconfig: its missing characters come in the same kind of face.
std::string fallback_pattern(const std::string& family, const Face& primary) {
    std::string lower;
    for (char ch : family) lower += char(std::tolower(static_cast<unsigned char>(ch)));
    std::string kind = lower.find("mono") != std::string::npos || lower.find("code") != std::string::npos ? "monospace"
                       : lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos ? "serif"
                                                                                                              : "sans-serif";
    const float weight = hb_style_get_value(primary.font, HB_STYLE_TAG_WEIGHT);
    return kind + ":weight=" + std::to_string(int(FcWeightFromOpenTypeDouble(weight > 0 ? weight : 400)));
}

std::mutex& fc_lock() {
    static std::mutex m;
    return m;
}

// Fontconfig's sorted faces for a pattern, with what each covers: asked once per pattern.
struct SortedFaces {
    struct Entry {
        std::string path;
        int index = 0;
        FcCharSet* chars = nullptr;
    };
    std::vector<Entry> entries;
};

const SortedFaces& sorted_faces(const std::string& pattern) {
    static std::map<std::string, SortedFaces> cache;  // under fc_lock; fontconfig's answers hold for the process
    if (auto it = cache.find(pattern); it != cache.end()) return it->second;
    SortedFaces& out = cache[pattern];
    if (!FcInit()) return out;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!pat) return out;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            FcCharSet* cs = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch || !cs) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            out.entries.push_back({reinterpret_cast<const char*>(file), index, FcCharSetCopy(cs)});
        }
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pat);
    return out;
}

// ---- glyph bitmaps --------------------------------------------------------------------------------

struct Bitmap {
    uint64_t key = 0;
    int w = 0, h = 0, left = 0, top = 0;
    float px = 0;
    bool color = false;
    bool asked = false;         // by a frame that draws it, not ahead for a text
    std::vector<uint8_t> rgba;  // premultiplied
};

// Where baked glyphs sit. The frame changes it only while landing a finished bake, so a running bake
// may read it (to skip what is baked already) while frames look glyphs up.
using SlotMap = std::unordered_map<uint64_t, GlyphSlot>;

uint64_t glyph_key(uint16_t face, uint32_t id, int half_px) {
    return uint64_t(face) << 48 | uint64_t(uint16_t(half_px)) << 32 | id;
}

// Rasterises one glyph; the face's FreeType side is opened on first use.
bool rasterize(Face& f, const std::shared_ptr<FtLibrary>& lib, uint32_t id, float px, Bitmap& out) {
    std::lock_guard<std::mutex> lock(f.ft_mutex);
    if (!f.ft) {
        if (!lib->lib) return false;
        f.ft_lib = lib;
        FT_Error e = f.data ? FT_New_Memory_Face(lib->lib, f.data->data(), FT_Long(f.data->size()), f.index, &f.ft)
                            : FT_New_Face(lib->lib, f.path.c_str(), f.index, &f.ft);
        if (e) {
            f.ft = nullptr;
            return false;
        }
    }
    FT_Face ft = f.ft;
    float scale = 1;
    if (FT_IS_SCALABLE(ft)) {
        if (FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(px * 64)), 72, 72)) return false;
    } else if (ft->num_fixed_sizes > 0) {
        // Bitmap faces (colour emoji): the nearest strike at or above the size, scaled down.
        int best = 0;
        for (int i = 0; i < ft->num_fixed_sizes; ++i) {
            const float s = float(ft->available_sizes[i].y_ppem) / 64.0f, b = float(ft->available_sizes[best].y_ppem) / 64.0f;
            if ((b < px && s > b) || (s >= px && s < b)) best = i;
        }
        if (FT_Select_Size(ft, best)) return false;
        scale = px / (float(ft->available_sizes[best].y_ppem) / 64.0f);
    } else {
        return false;
    }
    FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;
    if (FT_HAS_COLOR(ft)) flags |= FT_LOAD_COLOR;
    if (FT_Load_Glyph(ft, id, flags)) return false;
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return false;
    const FT_Bitmap& bm = slot->bitmap;
    const int w = int(bm.width), h = int(bm.rows);
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {  // premultiplied already
                p[0] = row[x * 4 + 2], p[1] = row[x * 4 + 1], p[2] = row[x * 4], p[3] = row[x * 4 + 3];
            } else {
                uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                            : bm.pixel_mode == FT_PIXEL_MODE_GRAY ? row[x]
                                                                   : 0;
                p[0] = p[1] = p[2] = p[3] = a;
            }
        }
    }
    out.color = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
    out.px = px;
    if (scale < 0.999f && w > 0 && h > 0) {
        // Box filter down to the size asked for.
        const int sw = std::max(1, int(std::lround(w * scale))), sh = std::max(1, int(std::lround(h * scale)));
        std::vector<uint8_t> small(size_t(sw) * size_t(sh) * 4, 0);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                const int x0 = x * w / sw, x1 = std::max(x0 + 1, (x + 1) * w / sw);
                const int y0 = y * h / sh, y1 = std::max(y0 + 1, (y + 1) * h / sh);
                unsigned sum[4] = {0, 0, 0, 0};
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx)
                        for (int c = 0; c < 4; ++c) sum[c] += rgba[(size_t(yy) * size_t(w) + size_t(xx)) * 4 + size_t(c)];
                const unsigned n = unsigned((x1 - x0) * (y1 - y0));
                for (int c = 0; c < 4; ++c) small[(size_t(y) * size_t(sw) + size_t(x)) * 4 + size_t(c)] = uint8_t(sum[c] / n);
            }
        out.w = sw, out.h = sh;
        out.left = int(std::lround(slot->bitmap_left * scale));
        out.top = int(std::lround(slot->bitmap_top * scale));
        out.rgba = std::move(small);
    } else {
        out.w = w, out.h = h, out.left = slot->bitmap_left, out.top = slot->bitmap_top;
        out.rgba = std::move(rgba);
    }
    return true;
}

}  // namespace

// ---- the book's side ------------------------------------------------------------------------------

namespace {

constexpr size_t kMaxPages = 64;  // 64 MB of pages at most
// What a bake rasterises ahead for texts, in page area: glyphs a frame draws come first, and a long text
// must not push them out.
constexpr size_t kAheadArea = size_t(8) * kPageSide * kPageSide;
// Advances of single characters, in blocks of 256 per font; two generations of at most this many blocks.
constexpr size_t kAdvanceBlocks = 2048;
// Widths of shaped texts: two generations of at most this many entries and key bytes.
constexpr size_t kWidthEntries = 16384;
constexpr size_t kWidthBytes = size_t(16) << 20;
constexpr size_t kEvictedKept = 65536;  // evicted glyphs remembered, to count those baked again

using AdvanceBlock = std::array<float, 256>;
constexpr float kAdvanceAsked = -1;  // its face is being looked up

}  // namespace

struct FontBook::ScriptBake {
    struct Text {
        std::string family;
        std::vector<Source> sources;  // the family's files, for a family not opened yet
        float size = 0;
        std::string text;
        // Asked for by a measure (no glyphs baked ahead): its width comes back, kept under this family.
        bool measured = false;
        std::string asked_family;
    };
    struct Width {
        std::string family;
        int size = 0;
        std::string text;
        float width = 0;
    };
    Tables tables;  // a copy; the bake adds to it
    std::vector<Text> texts;
    std::vector<std::tuple<uint16_t, uint32_t, int>> glyphs;  // face, glyph, half pixels
    std::shared_ptr<const SlotMap> resident;
    float pixels_per_point = 1;
    std::shared_ptr<FtLibrary> lib;

    std::mutex mutex;
    bool done = false;
    bool tables_changed = false;
    std::vector<Bitmap> made;
    std::vector<Width> widths;

    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }

    void run() {
        std::vector<Bitmap> bitmaps;
        std::vector<Width> measured;
        bool changed = false;
        try {
            changed = work(bitmaps, measured);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        made = std::move(bitmaps);
        widths = std::move(measured);
        tables_changed = changed;
        done = true;
    }

  private:
    int add_face(const std::string& path, int index, std::shared_ptr<const std::vector<unsigned char>> data) {
        if (!data) {
            const int found = tables.find_face(path, index);
            if (found >= 0) return found;
        }
        if (tables.faces.size() >= 0xFFFF) return kNone;
        auto f = open_face(path, index, std::move(data));
        if (!f) return kNone;
        tables.faces.push_back(std::move(f));
        return int(tables.faces.size() - 1);
    }

    bool bake(uint64_t key, bool asked, std::vector<Bitmap>& bitmaps) {
        const uint16_t face = uint16_t(key >> 48);
        if (face >= tables.faces.size()) return false;
        Bitmap bm;
        bm.key = key;
        bm.asked = asked;
        const float px = float(uint16_t(key >> 32)) * 0.5f;
        if (!rasterize(*tables.faces[face], lib, uint32_t(key & 0xFFFFFFFF), px, bm)) bm.w = bm.h = 0, bm.px = px;
        bitmaps.push_back(std::move(bm));
        return true;
    }

    bool work(std::vector<Bitmap>& bitmaps, std::vector<Width>& measured) {
        bool changed = false;
        std::set<uint64_t> asked;
        for (auto& [face, id, half] : glyphs) asked.insert(glyph_key(face, id, half));
        // A text's glyphs not baked yet, in the text's order, baked ahead so that it is drawn whole at once.
        std::vector<uint64_t> ahead;
        std::unordered_set<uint64_t> seen;
        for (Text& text : texts) {
            if (!tables.families.count(text.family)) {
                FamilyFaces fam;
                for (auto& src : text.sources) {
                    const int f = add_face(src.path, 0, src.data);
                    if (f >= 0 && std::find(fam.faces.begin(), fam.faces.end(), uint16_t(f)) == fam.faces.end())
                        fam.faces.push_back(uint16_t(f));
                }
                if (!fam.faces.empty()) {
                    const Face& first = *tables.faces[fam.faces.front()];
                    fam.em_per_size = float(first.upem) / first.line_units;
                    fam.fallback = fallback_pattern(text.family, first);
                }
                tables.families[text.family] = fam;
                changed = true;
            }
            const FamilyFaces& fam = tables.families[text.family];
            if (fam.faces.empty()) continue;
            Shaped shaped;
            std::vector<std::pair<char32_t, bool>> missing;
            if (!shape_text(tables, text.family, text.size, text.text, 0, shaped, &missing)) {
                std::lock_guard<std::mutex> lock(fc_lock());
                for (auto [c, emoji] : missing) {
                    const std::string pattern = emoji ? std::string("emoji") : fam.fallback;
                    auto& known = tables.fallback[pattern];
                    if (known.count(c)) continue;
                    int found = kNone;
                    for (const auto& e : sorted_faces(pattern).entries) {
                        if (!FcCharSetHasChar(e.chars, c)) continue;
                        found = add_face(e.path, e.index, nullptr);
                        if (found >= 0 && tables.faces[size_t(found)]->has(c)) break;
                        found = kNone;
                    }
                    known[c] = found;
                    changed = true;
                }
                shaped = {};
                if (!shape_text(tables, text.family, text.size, text.text, 0, shaped, nullptr)) continue;
            }
            if (text.measured) {
                float w = 0;
                for (auto& g : shaped.glyphs) w += g.advance;
                measured.push_back({std::move(text.asked_family), quantize(text.size), std::move(text.text), w});
                continue;
            }
            for (const ShapedItem& item : shaped.items) {
                const int half = std::clamp(int(std::lround(item.em * pixels_per_point * 2)), 1, 0x7FFF);
                for (uint32_t g = item.glyph_begin; g < item.glyph_end; ++g) {
                    const uint64_t key = glyph_key(item.face, shaped.glyphs[g].id, half);
                    if (!resident->count(key) && !asked.count(key) && seen.insert(key).second) ahead.push_back(key);
                }
            }
        }
        for (uint64_t key : asked) bake(key, true, bitmaps);
        size_t area = 0;
        for (uint64_t key : ahead) {
            if (area >= kAheadArea) break;
            if (bake(key, false, bitmaps)) area += size_t(bitmaps.back().w + 1) * size_t(bitmaps.back().h + 1);
        }
        return changed;
    }
};

struct FontBook::Scripts {
    Tables tables;
    std::shared_ptr<SlotMap> slots = std::make_shared<SlotMap>();  // w == 0: nothing to draw (a space, or a failure)
    std::vector<GlyphPage> pages;
    // Per page: the last update it was drawn or filled in, and the glyphs on it.
    struct PageUse {
        uint64_t stamp = 0;
        std::vector<uint64_t> keys;
    };
    std::vector<PageUse> use;
    size_t filling = 0;  // the page new glyphs go to
    uint64_t clock = 1;  // counts updates
    // Asked for and not yet baked.
    std::vector<ScriptBake::Text> texts;
    std::unordered_set<uint64_t> asked_texts;
    std::vector<std::tuple<uint16_t, uint32_t, int>> glyphs;
    std::unordered_set<uint64_t> asked_glyphs;
    std::shared_ptr<ScriptBake> running;
    std::shared_ptr<FtLibrary> lib = std::make_shared<FtLibrary>();
    GlyphStats stats;
    std::unordered_set<uint64_t> evicted;
    // Widths of shaped texts, for measuring without a layout; complete shapes only, which faces found
    // later cannot change.
    std::unordered_map<std::string, float> widths, old_widths;
    size_t width_bytes = 0;
    // Single characters' advances (NaN: not measured), by font and block of 256 characters.
    struct AdvanceFont {
        std::string family;
        int size = 0;
    };
    std::vector<AdvanceFont> advance_fonts;
    size_t last_font = SIZE_MAX;
    std::unordered_map<uint64_t, std::unique_ptr<AdvanceBlock>> advances, old_advances;
    uint64_t last_block_key = UINT64_MAX;
    AdvanceBlock* last_block = nullptr;

    bool wanted() const { return !texts.empty() || !glyphs.empty(); }

    // Where a character's advance in a font is kept: a text measured character by character looks up
    // the same font and block again and again.
    float& advance(const std::string& family, int size, char32_t c) {
        if (last_font >= advance_fonts.size() || advance_fonts[last_font].size != size ||
            advance_fonts[last_font].family != family) {
            last_font = SIZE_MAX;
            for (size_t k = 0; k < advance_fonts.size() && last_font == SIZE_MAX; ++k)
                if (advance_fonts[k].size == size && advance_fonts[k].family == family) last_font = k;
            if (last_font == SIZE_MAX) {
                advance_fonts.push_back({family, size});
                last_font = advance_fonts.size() - 1;
            }
        }
        const uint64_t key = uint64_t(last_font) << 24 | uint64_t(c >> 8);
        if (key != last_block_key) {
            auto it = advances.find(key);
            if (it == advances.end()) {
                if (advances.size() >= kAdvanceBlocks) {
                    old_advances = std::move(advances);
                    advances.clear();
                }
                std::unique_ptr<AdvanceBlock> block;
                if (auto old = old_advances.find(key); old != old_advances.end()) {
                    block = std::move(old->second);
                    old_advances.erase(old);
                } else {
                    block = std::make_unique<AdvanceBlock>();
                    block->fill(std::numeric_limits<float>::quiet_NaN());
                }
                it = advances.emplace(key, std::move(block)).first;
            }
            last_block_key = key;
            last_block = it->second.get();
        }
        return (*last_block)[c & 0xFF];
    }

    // With new faces known, characters whose lookup was asked for are tried again.
    void retry_advances() {
        for (auto* gen : {&advances, &old_advances})
            for (auto& [key, block] : *gen)
                for (float& w : *block)
                    if (w == kAdvanceAsked) w = std::numeric_limits<float>::quiet_NaN();
    }

    const float* width(const std::string& key) {
        if (auto it = widths.find(key); it != widths.end()) return &it->second;
        auto old = old_widths.find(key);
        if (old == old_widths.end()) return nullptr;
        auto node = old_widths.extract(old);
        return &keep_width(std::move(node.key()), node.mapped());
    }
    float& keep_width(std::string key, float w) {
        if (widths.size() >= kWidthEntries || width_bytes + key.size() > kWidthBytes) {
            old_widths = std::move(widths);
            widths.clear();
            width_bytes = 0;
        }
        width_bytes += key.size();
        return widths.insert_or_assign(std::move(key), w).first->second;
    }

    // Frees a page's glyphs: they are baked again when next drawn.
    void evict(size_t k) {
        for (uint64_t key : use[k].keys) {
            slots->erase(key);
            if (evicted.size() >= kEvictedKept) evicted.clear();
            evicted.insert(key);
        }
        stats.evicted += use[k].keys.size();
        ++stats.pages_evicted;
        use[k].keys.clear();
        std::fill(pages[k].image.rgba.begin(), pages[k].image.rgba.end(), uint8_t(0));
        pages[k].shelf_x = pages[k].shelf_y = pages[k].shelf_h = 0;
        pages[k].changed = true;
    }

    // Packs a bitmap into the page being filled, else into a new page, else into the page least recently
    // drawn among those not used since `before` (pages filled in this landing never are): false when none is.
    bool place(const Bitmap& bm, GlyphSlot& slot, uint64_t before) {
        slot.px = bm.px;
        slot.color = bm.color;
        slot.w = bm.w, slot.h = bm.h, slot.left = bm.left, slot.top = bm.top;
        if (bm.w <= 0 || bm.h <= 0) return true;
        if (bm.w + 1 > kPageSide || bm.h + 1 > kPageSide) {
            slot.w = slot.h = 0;
            return true;
        }
        if (pages.empty() || !fits(pages[filling], bm)) {
            if (pages.size() < kMaxPages) {
                pages.emplace_back();
                pages.back().image = Image(kPageSide, kPageSide);
                use.emplace_back();
                filling = pages.size() - 1;
            } else {
                size_t victim = SIZE_MAX;
                for (size_t k = 0; k < pages.size(); ++k)
                    if (use[k].stamp < before && (victim == SIZE_MAX || use[k].stamp < use[victim].stamp)) victim = k;
                if (victim == SIZE_MAX) return false;
                evict(victim);
                filling = victim;
            }
        }
        GlyphPage& page = pages[filling];
        if (page.shelf_x + bm.w + 1 > kPageSide) {
            page.shelf_y += page.shelf_h + 1;
            page.shelf_x = 0;
            page.shelf_h = 0;
        }
        slot.page = uint16_t(filling);
        slot.x = page.shelf_x, slot.y = page.shelf_y;
        for (int y = 0; y < bm.h; ++y)
            std::memcpy(&page.image.rgba[(size_t(slot.y + y) * kPageSide + size_t(slot.x)) * 4], &bm.rgba[size_t(y) * size_t(bm.w) * 4],
                        size_t(bm.w) * 4);
        page.shelf_x += bm.w + 1;
        page.shelf_h = std::max(page.shelf_h, bm.h);
        page.changed = true;
        use[filling].stamp = clock;
        use[filling].keys.push_back(bm.key);
        return true;
    }
    static bool fits(const GlyphPage& page, const Bitmap& bm) {
        if (page.shelf_x + bm.w + 1 <= kPageSide && page.shelf_y + bm.h + 1 <= kPageSide) return true;
        return page.shelf_y + page.shelf_h + 1 + bm.h + 1 <= kPageSide;
    }
};

bool FontBook::script_work_waiting() const {
    return scripts_ && (scripts_->running ? scripts_->running->finished() : scripts_->wanted());
}

bool FontBook::update_scripts(float pixels_per_point) {
    if (!scripts_) return false;
    bool changed = false;
    ++scripts_->clock;
    if (scripts_->running && scripts_->running->finished()) changed |= land_script_bake();
    if (!scripts_->running && scripts_->wanted()) {
        start_script_bake(pixels_per_point);
        if (scripts_->running->finished()) changed |= land_script_bake();
    }
    return changed;
}

std::vector<GlyphPage>& FontBook::glyph_pages() {
    if (!scripts_) scripts_ = std::make_shared<Scripts>();
    return scripts_->pages;
}

GlyphStats FontBook::glyph_stats() const {
    if (!scripts_) return {};
    GlyphStats out = scripts_->stats;
    out.pages = scripts_->pages.size();
    out.resident = 0;
    for (auto& u : scripts_->use) out.resident += u.keys.size();
    return out;
}

bool FontBook::shape(const FontId& font, std::string_view text, uint32_t base, Shaped& out,
                     std::span<const uint8_t> levels) {
    return shape_or_ask(font, text, base, out, false, levels);
}

bool FontBook::shape_or_ask(const FontId& font, std::string_view text, uint32_t base, Shaped& out, bool measuring,
                            std::span<const uint8_t> levels) {
    if (!scripts_) scripts_ = std::make_shared<Scripts>();
    Scripts& s = *scripts_;
    const std::string& family = families_.count(font.family) ? font.family : std::string(kSans);
    const size_t items = out.items.size(), glyphs = out.glyphs.size();
    if (shape_text(s.tables, family, font.size, text, base, out, nullptr, levels)) return true;
    out.items.resize(items);
    out.glyphs.resize(glyphs);
    if (!measuring) ++s.stats.unshaped;
    // Asked for once per text: the bake opens the faces it needs and bakes its glyphs.
    uint64_t h = std::hash<std::string_view>{}(text) ^ (std::hash<std::string>{}(family) * 31) ^
                 (uint64_t(quantize(font.size)) << 40);
    if (s.asked_texts.insert(h).second) {
        ScriptBake::Text want;
        want.family = family;
        want.size = font.size;
        want.text = std::string(text.substr(0, size_t(1) << 20));
        want.measured = measuring && want.text.size() == text.size();
        want.asked_family = font.family;
        for (auto& src : families_[family].sources) want.sources.push_back(src);
        s.texts.push_back(std::move(want));
    }
    return false;
}

std::optional<float> FontBook::shaped_width(const FontId& font, std::string_view text) {
    if (!scripts_) scripts_ = std::make_shared<Scripts>();
    std::string key = font.family;
    key += '\0';
    key += std::to_string(quantize(font.size));
    key += '\0';
    key.append(text);
    if (const float* w = scripts_->width(key)) return *w;
    Shaped shaped;
    if (!shape_or_ask(font, text, 0, shaped, true)) return std::nullopt;
    float w = 0;  // controls are not shaped: the caller measures them
    for (auto& g : shaped.glyphs) w += g.advance;
    scripts_->keep_width(std::move(key), w);
    return w;
}

std::optional<float> FontBook::nominal_advance(const FontId& font, char32_t c) {
    if (!scripts_) scripts_ = std::make_shared<Scripts>();
    float& kept = scripts_->advance(font.family, quantize(font.size), c);
    if (kept == kAdvanceAsked) return std::nullopt;
    if (!std::isnan(kept)) return kept;
    std::string buf;
    kit::utf8::append(buf, c);
    Shaped shaped;
    if (!shape_or_ask(font, buf, 0, shaped, true)) {
        kept = kAdvanceAsked;  // a paste repeats its characters: each is tried once until faces land
        return std::nullopt;
    }
    float w = 0;
    for (auto& g : shaped.glyphs) w += g.advance;
    kept = w;  // shape() leaves the advances alone
    ++scripts_->stats.advances_shaped;
    return w;
}

const GlyphSlot* FontBook::glyph(uint16_t face, uint32_t id, float em_px) {
    if (!scripts_) scripts_ = std::make_shared<Scripts>();
    Scripts& s = *scripts_;
    const int half = std::clamp(int(std::lround(em_px * 2)), 1, 0x7FFF);
    const uint64_t key = glyph_key(face, id, half);
    if (auto it = s.slots->find(key); it != s.slots->end()) {
        if (it->second.w > 0) s.use[it->second.page].stamp = s.clock;
        return &it->second;
    }
    ++s.stats.missing;
    if (s.asked_glyphs.insert(key).second) s.glyphs.emplace_back(face, id, half);
    return nullptr;
}

void FontBook::start_script_bake(float pixels_per_point) {
    Scripts& s = *scripts_;
    auto bake = std::make_shared<ScriptBake>();
    bake->tables = s.tables;
    bake->texts = std::move(s.texts);
    bake->glyphs = std::move(s.glyphs);
    bake->resident = s.slots;
    s.texts.clear();
    s.glyphs.clear();
    bake->pixels_per_point = pixels_per_point;
    bake->lib = s.lib;
    s.running = bake;
    if (baker_)
        baker_([bake] { bake->run(); });
    else
        bake->run();
}

bool FontBook::land_script_bake() {
    Scripts& s = *scripts_;
    std::shared_ptr<ScriptBake> bake = std::move(s.running);
    std::lock_guard<std::mutex> lock(bake->mutex);
    if (bake->tables_changed) {
        s.tables = std::move(bake->tables);
        s.asked_texts.clear();  // texts still missing faces are asked for again, once
        ++rebuilds_;            // every layout is made again with the faces now known
        s.retry_advances();
    }
    // Measured off the frame: a paste of thousands of characters new to the window is not shaped a
    // character at a time in one frame.
    for (ScriptBake::Width& w : bake->widths) {
        const Decoded d = decode(w.text);
        if (d.chars.size() == 1) {
            float& kept = s.advance(w.family, w.size, d.chars[0]);
            if (std::isnan(kept) || kept == kAdvanceAsked) kept = w.width, ++s.stats.advances_shaped;
        } else {
            std::string key = w.family;
            key += '\0';
            key += std::to_string(w.size);
            key += '\0';
            key += w.text;
            if (!s.width(key)) s.keep_width(std::move(key), w.width);
        }
    }
    bool placed = false;
    for (const Bitmap& bm : bake->made) {
        s.asked_glyphs.erase(bm.key);  // one that finds no place is asked for again when drawn
        if (s.slots->count(bm.key)) continue;
        GlyphSlot slot;
        // A glyph a frame asked for may take any page but this landing's; one baked ahead only a page
        // the last frame did not draw from.
        if (!s.place(bm, slot, bm.asked ? s.clock : s.clock - 1)) {
            ++s.stats.dropped;
            continue;
        }
        s.slots->emplace(bm.key, slot);
        ++s.stats.baked;
        if (s.evicted.erase(bm.key)) ++s.stats.rebaked;
        placed = true;
    }
    return bake->tables_changed || placed;
}

}  // namespace ui
