// The images of the sign-in screen and the window icon, drawn in code at their stated sizes: the
// product mark, the showcase artwork and the three provider icons (straight RGBA).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "login/login.hpp"

namespace login::art {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Coverage of a disc edge at distance d from it (positive inside), one pixel soft.
float edge(float d) { return clamp01(d + 0.5f); }

void put(ui::Image& img, int x, int y, float r, float g, float b, float a) {
    uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
    p[0] = uint8_t(clamp01(r) * 255 + 0.5f);
    p[1] = uint8_t(clamp01(g) * 255 + 0.5f);
    p[2] = uint8_t(clamp01(b) * 255 + 0.5f);
    p[3] = uint8_t(clamp01(a) * 255 + 0.5f);
}

// A ring of width w around radius r, with coverage for antialiasing.
float ring(float dist, float r, float w) { return std::min(edge(dist - (r - w / 2)), edge((r + w / 2) - dist)); }

}  // namespace

ui::Image mark() {
    const int n = 96;
    ui::Image img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float dx = x + 0.5f - n / 2.0f, dy = y + 0.5f - n / 2.0f;
            // Rounded square (radius 20) holding a light ring.
            float qx = std::max(std::fabs(dx) - 28.0f, 0.0f), qy = std::max(std::fabs(dy) - 28.0f, 0.0f);
            float inside = edge(20.0f - std::hypot(qx, qy));
            float rg = ring(std::hypot(dx, dy), 23.0f, 10.0f);
            float v = (33 + (237 - 33) * rg) / 255.0f;
            put(img, x, y, v, v, v, inside);
        }
    return img;
}

ui::Image showcase() {
    // Smooth enough to work out every other pixel in each direction and repeat it: a quarter of the
    // cost at start-up.
    const int w = 948, h = 1072;
    ui::Image img(w, h);
    const float cx = w * 0.5f, cy = h * 0.46f;
    for (int y = 0; y < h; y += 2) {
        float v = float(y) / h;
        // Night blue at the top to a warm rose near the bottom.
        float br = 0.09f + 0.45f * v * v, bg = 0.10f + 0.12f * v, bb = 0.22f + 0.12f * v;
        for (int x = 0; x < w; x += 2) {
            float dx = (x - cx) / w, dy = (y - cy) / h;
            float d = std::sqrt(dx * dx + dy * dy);
            float glow = std::exp(-d * d * 18.0f);
            float petals = 0.5f + 0.5f * std::cos(6.0f * std::atan2(dy, dx));
            float flower = clamp01((0.16f + 0.05f * petals - d) * 40.0f);
            float r = br + 0.35f * glow + 0.55f * flower;
            float g = bg + 0.18f * glow + 0.30f * flower;
            float b = bb + 0.30f * glow + 0.45f * flower;
            put(img, x, y, r, g, b, 1);
            const uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
            for (auto [ox, oy] : {std::pair{1, 0}, {0, 1}, {1, 1}})
                if (x + ox < w && y + oy < h) std::copy_n(p, 4, &img.rgba[(size_t(y + oy) * w + x + ox) * 4]);
        }
    }
    return img;
}

ui::Image provider_icon(int provider) {
    const int n = 72;
    ui::Image img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float dx = x + 0.5f - n / 2.0f, dy = y + 0.5f - n / 2.0f;
            float d = std::hypot(dx, dy);
            float ang = std::atan2(dy, dx);
            if (provider == 0) {
                // Four coloured quarters of a ring, open on the right with a bar.
                float a = ring(d, 24, 12);
                if (dx > 0 && std::fabs(dy) < 10 && ang > -0.8f && ang < 0.0f) a = 0;
                float bar = (dx > 0 && dx < 30 && dy > -6 && dy < 6) ? 1.0f : 0.0f;
                a = std::max(a, bar);
                float q = (ang + kPi) / (2 * kPi);
                float r = q < 0.25f ? 0.92f : q < 0.5f ? 0.98f : q < 0.75f ? 0.20f : 0.26f;
                float g = q < 0.25f ? 0.26f : q < 0.5f ? 0.74f : q < 0.75f ? 0.66f : 0.52f;
                float b = q < 0.25f ? 0.21f : q < 0.5f ? 0.02f : q < 0.75f ? 0.33f : 0.96f;
                put(img, x, y, r, g, b, a);
            } else if (provider == 1) {
                // A white six-lobed knot.
                float lobes = 22 + 6 * std::cos(6 * ang);
                float a = ring(d, lobes, 7);
                put(img, x, y, 1, 1, 1, a);
            } else {
                // A warm sunburst of twelve rays.
                float ray = std::pow(std::fabs(std::cos(6 * ang)), 6.0f);
                float a = std::max(edge(9 - d), std::min(edge(30 * ray + 6 - d), edge(d - 2)));
                put(img, x, y, 0.85f, 0.47f, 0.34f, a);
            }
        }
    return img;
}

}  // namespace login::art
