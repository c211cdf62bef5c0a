// Per-character coverage masks read back from the baked font atlas, for views that stamp text into
// their own pixel buffers.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/fonts.hpp"

namespace ui {

// Each mask holds w*h coverage bytes, row by row, and the mask for character c is at index c -
// first. Callers must handle nullopt, returned while the font or the atlas pixels are not there.
std::optional<std::vector<std::vector<unsigned char>>> FontBook::cell_masks(const FontId& id, unsigned first,
                                                                             unsigned last, int w, int h) {
    // An unknown family is drawn in "Sans", as font() does.
    Key key{families_.count(id.family) ? id.family : std::string(kSans), quantize(id.size)};
    auto it = fonts_.find(key);
    if (it == fonts_.end() || !atlas()) {
        font(id);
        return std::nullopt;
    }
    ImFont* f = it->second;
    const ImFontAtlas* atlas = this->atlas();
    if (!atlas->TexPixelsAlpha8 || atlas->TexWidth <= 0) return std::nullopt;
    const unsigned char* px = atlas->TexPixelsAlpha8;
    // The key holds the quantized size but the scale uses the exact one: at id.size 15 over a
    // FontSize of 30, k is 0.5 and an X1 of 20 lands at 10.
    float k = id.size / f->FontSize;  // points per baked pixel
    std::vector<std::vector<unsigned char>> out;
    for (unsigned c = first; c <= last; ++c) {
        // A missing or invisible glyph keeps this all-zero mask, which is still pushed so later
        // indexes stay aligned.
        std::vector<unsigned char> mask(size_t(w) * h, 0);
        const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(c));
        if (g && g->Visible) {
            float x0 = g->X0 * k, x1 = g->X1 * k, y0 = g->Y0 * k, y1 = g->Y1 * k;
            for (int y = 0; y < h; ++y) {
                float sy = y + 0.5f;
                // Pixel centres are tested against a half-open span, so a glyph of no height skips
                // every row before the division by y1 - y0.
                if (sy < y0 || sy >= y1) continue;
                float v = g->V0 + (sy - y0) / (y1 - y0) * (g->V1 - g->V0);
                // Nearest texel, unfiltered; a v of 1.0 in a 512-row atlas gives 512, clamped to
                // 511.
                int ty = std::clamp(int(v * atlas->TexHeight), 0, atlas->TexHeight - 1);
                for (int x = 0; x < w; ++x) {
                    float sx = x + 0.5f;
                    if (sx < x0 || sx >= x1) continue;
                    float u = g->U0 + (sx - x0) / (x1 - x0) * (g->U1 - g->U0);
                    int tx = std::clamp(int(u * atlas->TexWidth), 0, atlas->TexWidth - 1);
                    mask[size_t(y) * w + x] = px[size_t(ty) * atlas->TexWidth + tx];
                }
            }
        }
        out.push_back(std::move(mask));
    }
    return out;
}

}  // namespace ui
