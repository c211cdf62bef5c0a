// RGBA image helpers and the PPM screenshot form.
#include "ui/image.hpp"

#include <cstdio>

#include "kit/fs.hpp"

namespace ui {

// Converts straight-alpha pixels to the premultiplied form and images to and from binary PPM.
// Writing drops alpha and reading sets it to 255, so a round trip keeps the colour bytes but not
// the transparency.
Image Image::premultiplied(int w, int h, const uint8_t* src) {
    Image out(w, h);
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        uint8_t a = src[i + 3];
        // Adding 127 before the division rounds to nearest: 201 at alpha 128 is 100.89 and becomes
        // 101, where plain division gives 100.
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>((src[i + c] * a + 127) / 255);
        out.rgba[i + 3] = a;
    }
    return out;
}

std::string ppm_bytes(const Image& image) {
    std::string out = "P6 " + std::to_string(image.width) + " " + std::to_string(image.height) + " 255\n";
    out.reserve(out.size() + size_t(image.width) * image.height * 3);
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) out.append(reinterpret_cast<const char*>(&image.rgba[i]), 3);
    return out;
}

kit::Status write_ppm(const std::string& path, const Image& image) {
    return kit::fs::write_whole(path, ppm_bytes(image), 0644);
}

kit::Result<Image> read_ppm(const std::string& path) {
    auto data = kit::fs::read(path);
    if (!data) return kit::err(data.error());
    int w = 0, h = 0, maxv = 0, used = 0;
    if (std::sscanf(data->c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3 || maxv != 255 || w <= 0 || h <= 0)
        return kit::err("not a binary PPM image");
    // Exactly one separator byte follows the 255. Skipping more whitespace could eat pixels, whose
    // bytes may have the same values.
    size_t start = size_t(used) + 1;
    if (data->size() < start + size_t(w) * h * 3) return kit::err("PPM image is cut short");
    Image img(w, h);
    for (size_t i = 0, j = start; i < img.rgba.size(); i += 4, j += 3) {
        img.rgba[i] = (*data)[j];
        img.rgba[i + 1] = (*data)[j + 1];
        img.rgba[i + 2] = (*data)[j + 2];
        img.rgba[i + 3] = 255;
    }
    return img;
}

}  // namespace ui
