// RGBA images: texture uploads (premultiplied) and screenshots, with the binary PPM form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/result.hpp"
#include "ui/geom.hpp"

namespace ui {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // row-major, top row first, 4 bytes a pixel

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    Color pixel(int x, int y) const {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    void set_pixel(int x, int y, Color c) {
        uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
    }
    // Straight alpha in, premultiplied out (what textures expect).
    static Image premultiplied(int w, int h, const uint8_t* straight_rgba);
};

// "P6 {w} {h} 255\n" followed by RGB bytes, alpha dropped.
std::string ppm_bytes(const Image& image);
// Writes the PPM whole, replacing the file.
kit::Status write_ppm(const std::string& path, const Image& image);
kit::Result<Image> read_ppm(const std::string& path);

}  // namespace ui
