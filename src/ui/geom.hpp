// Points, rectangles and premultiplied colours shared by the toolkit layer and its users.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui {

// Plain value types for layout and drawing: a rectangle is two corner points, and a colour is four
// bytes that already carry their alpha. Nothing here checks its input, so a rectangle's corners
// may end up out of order; that is how an empty result is expressed, and is_positive() tells it
// apart. The operations return new values, except the += of a point, which changes it in place.
struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
    Vec2& operator+=(Vec2 o) { x += o.x; y += o.y; return *this; }
    constexpr bool operator==(const Vec2&) const = default;
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Rect {
    Vec2 min, max;
    constexpr Rect() = default;
    constexpr Rect(Vec2 a, Vec2 b) : min(a), max(b) {}
    static constexpr Rect from_xywh(float x, float y, float w, float h) { return {{x, y}, {x + w, y + h}}; }
    static constexpr Rect from_center(Vec2 c, Vec2 size) { return {c - size / 2, c + size / 2}; }
    // Inverted on purpose: a minimum or maximum taken against it yields the other operand, and
    // intersecting with it stays empty. Its width is hugely negative, so test is_positive() before
    // using its size.
    static constexpr Rect nothing() { return {{1e30f, 1e30f}, {-1e30f, -1e30f}}; }
    static constexpr Rect everything() { return {{-1e30f, -1e30f}, {1e30f, 1e30f}}; }
    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return {width(), height()}; }
    constexpr Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
    constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }
    // All four edges count as inside, so a point on the border shared by two adjacent rectangles
    // is in both.
    constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    // Shrinking by more than half a side inverts the rectangle: 0..10 shrunk by 6 becomes 6..4.
    constexpr Rect shrink(float d) const { return {{min.x + d, min.y + d}, {max.x - d, max.y - d}}; }
    constexpr Rect expand(float d) const { return shrink(-d); }
    constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
    // Rectangles that do not meet give an inverted result, not a zero one: 0..10 with 20..30 gives
    // 20..10.
    Rect intersect(const Rect& o) const {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    constexpr bool operator==(const Rect&) const = default;
};

// 8-bit RGBA with premultiplied alpha, exactly as the views give it. Opacity multiplies every channel.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color grey(uint8_t v) { return {v, v, v, 255}; }
    // White at alpha a, premultiplied.
    static constexpr Color white_alpha(uint8_t a) { return {a, a, a, a}; }
    static constexpr Color black_alpha(uint8_t a) { return {0, 0, 0, a}; }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    // From straight (non-premultiplied) components.
    static Color from_straight(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        // Adding 127 rounds the integer division to nearest: 200 at alpha 128 is 25727 / 255 =
        // 100. Alpha 255 leaves the channel unchanged.
        auto m = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
        return {m(r), m(g), m(b), a};
    }
    // Every channel times s, rounded by adding 0.5 after clamping.
    Color gamma_multiply(float s) const {
        // Clamping first keeps the sum at 255.5 or below, which truncates to 255 instead of
        // overflowing the byte.
        auto m = [s](uint8_t c) { return static_cast<uint8_t>(std::clamp(c * s, 0.0f, 255.0f) + 0.5f); };
        return {m(r), m(g), m(b), m(a)};
    }
    // Part of the way to `to`: t is clamped to 0..1 and every channel rounded.
    Color towards(Color to, float t) const {
        t = std::clamp(t, 0.0f, 1.0f);
        // The difference is taken as int, so fading down works: 200 to 100 at 0.25 gives 175.
        auto m = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::lround(x + (y - x) * t)); };
        return {m(r, to.r), m(g, to.g), m(b, to.b), m(a, to.a)};
    }
    constexpr uint32_t packed() const {  // ImGui's ABGR layout
        // Each channel is widened before its shift, as alpha shifted by 24 would not fit a signed
        // int. Opaque 0x11, 0x22, 0x33 packs to 0xFF332211.
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }
    constexpr bool operator==(const Color&) const = default;
};

}  // namespace ui
