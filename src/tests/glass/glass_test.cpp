// Headless drawing-kit tests: icon textures and their cache, sprite lookup, shapes, spinner, headline.
#include <gtest/gtest.h>

#include <cmath>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace glass = desk::glass;
using glass::Icon;
using ui::Color;
using ui::PaintOp;
using ui::Vec2;

namespace {

std::vector<PaintOp> ops_of(ui::Harness& h, PaintOp::Kind kind) {
    std::vector<PaintOp> out;
    for (auto& op : h.recorder().ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

bool have_sprite() { return glass::sprite::text().find("<symbol") != std::string_view::npos; }

// The icon cache is process-wide; putting the same sprite back empties it for a test that counts entries.
void empty_icon_cache() { glass::sprite::replace(std::string(glass::sprite::text())); }

TEST(GlassIcon, TinyIconIsRasterisedAtEightPixelsAndDrawnEightPointsWide) {
    if (!have_sprite()) GTEST_SKIP() << "icon sprite not built (npm assets missing)";
    empty_icon_cache();
    ui::Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::icon(p, Icon::Bell, Color::grey(237), {50.3f, 50.3f}, 2);
    });
    auto images = ops_of(h, PaintOp::ImageOp);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FLOAT_EQ(images[0].rect.width(), 8.0f);
    EXPECT_FLOAT_EQ(images[0].rect.min.x, std::round(50.3f - 4));  // snapped to the pixel grid
    EXPECT_EQ(images[0].color, Color::grey(237));
    EXPECT_EQ(glass::sprite::cache_size(), 1u);
}

TEST(GlassIcon, OneTexturePerPixelSizeWhateverTheColour) {
    if (!have_sprite()) GTEST_SKIP() << "icon sprite not built (npm assets missing)";
    empty_icon_cache();
    ui::Harness h;
    auto draw = [](ui::Ui& ui) {
        auto p = ui.painter();
        glass::icon(p, Icon::Chat, Color::grey(237), {40, 40}, 10);
        glass::icon(p, Icon::Chat, Color::rgb(43, 89, 255), {80, 40}, 10);
    };
    h.frame(draw);
    EXPECT_EQ(glass::sprite::cache_size(), 1u);
    auto images = ops_of(h, PaintOp::ImageOp);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].texture, images[1].texture);
    EXPECT_FLOAT_EQ(images[0].rect.width(), 20);
    h.ui().set_zoom_factor(1.25f);
    h.frame(draw);
    h.frame(draw);
    EXPECT_EQ(glass::sprite::cache_size(), 2u);  // 20 px and 25 px
    auto zoomed = ops_of(h, PaintOp::ImageOp);
    ASSERT_EQ(zoomed.size(), 2u);
    EXPECT_NE(zoomed[0].texture, images[0].texture);
    EXPECT_FLOAT_EQ(zoomed[0].rect.width(), 20);  // 25 px at 1.25 px per point
}

TEST(GlassIcon, ASecondUiMakesItsOwnTextures) {
    if (!have_sprite()) GTEST_SKIP() << "icon sprite not built (npm assets missing)";
    auto draw = [](ui::Ui& ui) {
        auto p = ui.painter();
        glass::icon(p, Icon::Star, Color::grey(237), {40, 40}, 10);
    };
    ui::Harness first;
    first.frame(draw);
    ASSERT_EQ(ops_of(first, PaintOp::ImageOp).size(), 1u);
    // A later window has a texture manager of its own: the first one's ids mean nothing there.
    ui::Harness second;
    second.frame(draw);
    auto images = ops_of(second, PaintOp::ImageOp);
    ASSERT_EQ(images.size(), 1u);
    const ui::Image* made = second.textures().image(images[0].texture);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, 20);
}

TEST(GlassSprite, LookupMatchesTheWholeIdAndWrapsTheSymbolWhite) {
    std::string sprite =
        "<svg><symbol id=\"ChevronDown\" viewBox=\"0 0 448 512\"><path fill=\"currentColor\" d=\"M0 0\"/></symbol>"
        "<symbol id=\"Chat\" viewBox=\"0 0 512 512\"><path fill=\"currentColor\" d=\"M1 1\"/></symbol></svg>";
    auto doc = glass::sprite::document(sprite, "Chat");
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find("viewBox=\"0 0 512 512\""), std::string::npos);
    EXPECT_NE(doc->find("d=\"M1 1\""), std::string::npos);
    EXPECT_NE(doc->find("fill=\"#fff\""), std::string::npos);
    EXPECT_EQ(doc->find("currentColor"), std::string::npos);
    EXPECT_FALSE(glass::sprite::document(sprite, "Cha"));
    EXPECT_FALSE(glass::sprite::document("<symbol id=\"Chat\" viewBox=\"0 0 1 1\">", "Chat"));  // unterminated

    // A wide glyph keeps its aspect and sits centred in the square.
    std::string wide = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 320\"><rect width=\"640\" height=\"320\" fill=\"#fff\"/></svg>";
    auto img = glass::sprite::rasterise(wide, 16);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixel(8, 1).a, 0);
    EXPECT_EQ(img->pixel(8, 8), Color::grey(255));
    EXPECT_EQ(img->pixel(8, 14).a, 0);
}

TEST(GlassSprite, EveryIconHasItsSymbol) {
    if (!have_sprite()) GTEST_SKIP() << "icon sprite not built (npm assets missing)";
    for (int i = 0; i < glass::kIconCount; ++i) {
        auto name = glass::icon_name(Icon(i));
        auto doc = glass::sprite::document(glass::sprite::text(), name);
        ASSERT_TRUE(doc) << name;
        EXPECT_NE(doc->find(" 512\""), std::string::npos) << name;
        EXPECT_TRUE(glass::sprite::rasterise(*doc, 16)) << name;
    }
    EXPECT_EQ(glass::icon_name(Icon::Sun), "Sun");
}

TEST(GlassIcon, MissingSymbolDrawsLineArtOnceAndNeverRetries) {
    struct Restore {
        std::string sprite{glass::sprite::text()};
        ~Restore() { glass::sprite::replace(sprite); }
    } restore;
    glass::sprite::replace("<svg></svg>");
    ui::Harness h;
    auto draw = [](ui::Ui& ui) {
        auto p = ui.painter();
        glass::icon(p, Icon::Plus, Color::grey(200), {20, 20}, 10);
        glass::icon(p, Icon::User, Color::grey(200), {60, 20}, 10);
    };
    h.frame(draw);
    auto lines = ops_of(h, PaintOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rect, ui::Rect({12, 20}, {28, 20}));
    EXPECT_EQ(lines[1].rect, ui::Rect({20, 12}, {20, 28}));
    EXPECT_TRUE(ops_of(h, PaintOp::ImageOp).empty());
    EXPECT_EQ(h.recorder().ops.size(), 2u);  // User draws nothing
    EXPECT_EQ(glass::sprite::cache_size(), 2u);
    h.frame(draw);
    EXPECT_EQ(glass::sprite::cache_size(), 2u);
}

TEST(GlassShapes, PebbleArcAndPolyCases) {
    ui::Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::pebble(p, ui::Rect::from_xywh(0, 0, 40, 20), Color::grey(38), 10, 0.01f);
        glass::pebble(p, ui::Rect::from_xywh(0, 0, 40, 1.5f), Color::grey(38), 10, 1);
    });
    EXPECT_TRUE(h.recorder().ops.empty());

    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::pebble(p, ui::Rect::from_xywh(0, 0, 20, 10), Color::grey(40), 40, 0.5f);
    });
    ASSERT_FALSE(h.recorder().ops.empty());
    const PaintOp* fill = nullptr;
    const PaintOp* stroke = nullptr;
    for (auto& op : h.recorder().ops) (op.kind == PaintOp::RectFill ? fill : stroke) = &op;
    ASSERT_TRUE(fill && stroke);
    EXPECT_FLOAT_EQ(fill->rounding, 5);
    EXPECT_EQ(fill->color, (Color{20, 20, 20, 128}));
    EXPECT_EQ(stroke->color, (Color{26, 26, 26, 128}));
    EXPECT_FLOAT_EQ(stroke->width, 1);

    struct ArcCase { float radius, turn; size_t points; };
    for (auto c : {ArcCase{4, 3.14159265f / 2, 7}, ArcCase{100, 3.14159265f, 106}}) {
        h.frame([&](ui::Ui& ui) {
            auto p = ui.painter();
            glass::arc(p, Color::grey(200), {50, 50}, c.radius, 0, c.turn);
        });
        EXPECT_EQ(ops_of(h, PaintOp::Polyline).size(), 1u);
        auto pts = glass::arc_points({50, 50}, c.radius, 0, c.turn);
        ASSERT_EQ(pts.size(), c.points) << "radius " << c.radius;
        EXPECT_NEAR(pts.back().x, 50 + c.radius * std::cos(c.turn), 1e-3);
        EXPECT_NEAR(pts.back().y, 50 + c.radius * std::sin(c.turn), 1e-3);
    }
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::arc(p, Color::transparent(), {50, 50}, 10, 0, 1);
    });
    EXPECT_TRUE(h.recorder().ops.empty());

    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::poly(p, {{1, 1}}, Color::grey(200), 1);
    });
    EXPECT_TRUE(h.recorder().ops.empty());
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::poly(p, {{0, 0}, {10, 0}, {10, 10}}, Color::grey(200), 1);
    });
    EXPECT_EQ(ops_of(h, PaintOp::Line).size(), 2u);
}

TEST(GlassSpinner, HeadAndTailFollowTheClock) {
    struct Case { double t; int full; std::vector<std::pair<int, float>> others; };
    const float tail1 = 0.22f + 0.78f * 0.6f;
    for (auto& c : {Case{0, 5, {{2, tail1}, {4, 0.22f}, {6, 0.22f}}}, Case{1.0 / 7, 6, {{5, tail1}, {2, 0.22f + 0.78f * 0.2f}}}}) {
        auto ticks = glass::spinner_ticks(c.t);
        EXPECT_NEAR(ticks[size_t(c.full - 2)], 1.0f, 1e-4) << c.t;
        for (auto [quad, a] : c.others) EXPECT_NEAR(ticks[size_t(quad - 2)], a, 1e-4) << "t " << c.t << " quad " << quad;
    }
    ui::Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        glass::spinner(p, Color::grey(255), {50, 50}, 10, 0);
    });
    EXPECT_EQ(ops_of(h, PaintOp::MeshOp).size(), 8u);
    EXPECT_EQ(h.ui().repaint_after(), std::optional<double>(0.0));
}

TEST(GlassDisplayText, EscapesTheDocumentAndCachesUnderTheRawText) {
    std::string doc = glass::display_document("R&D <beta>", 100, 58, 36, 9);
    EXPECT_NE(doc.find("R&amp;D &lt;beta&gt;"), std::string::npos);
    EXPECT_EQ(doc.find("<beta>"), std::string::npos);
    ui::Harness h;
    std::optional<glass::DisplayText> got;
    h.frame([&](ui::Ui& ui) { got = glass::display_text(ui, "R&D <beta>", 36); });
    EXPECT_TRUE(glass::display_cached("R&D <beta>", 36));
    EXPECT_FALSE(glass::display_cached("R&amp;D &lt;beta&gt;", 36));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->height, 58);  // ceil(1.6 x 36)
    std::optional<glass::DisplayText> again;
    h.frame([&](ui::Ui& ui) { again = glass::display_text(ui, "R&D <beta>", 36); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->texture.id(), got->texture.id());
}

TEST(GlassDisplayText, HeadlineFitsItsTextureOnceTheSerifIsBaked) {
    // The serif comes with the same npm assets as the sprite.
    if (!have_sprite()) GTEST_SKIP() << "serif not embedded (npm assets missing)";
    ui::Harness h;
    glass::install_fonts(h.ui().fonts());
    const std::string text = "Good afternoon & <welcome>";
    std::optional<glass::DisplayText> first, second;
    // A size nothing else uses, so the serif is not baked yet.
    h.frame([&](ui::Ui& ui) { first = glass::display_text(ui, text, 31); });
    EXPECT_FALSE(first) << "measuring with a stand-in font would cache a texture cut short";
    EXPECT_FALSE(glass::display_cached(text, 31));
    h.frame([&](ui::Ui& ui) { second = glass::display_text(ui, text, 31); });
    ASSERT_TRUE(second);
    const ui::Image* img = h.textures().image(second->texture.id());
    ASSERT_NE(img, nullptr);
    int m = 8;  // ceil(31 / 4)
    int left = img->width, right = -1;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            if (img->pixel(x, y).a > 40) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, 0) << "nothing rendered";
    // The glyphs start at the margin and end inside the right one: the serif was measured as drawn.
    EXPECT_NEAR(left, m, 3);
    EXPECT_LT(right, img->width - m / 2);
    EXPECT_GT(right, img->width - 3 * m);
}

}  // namespace

namespace {
TEST(GlassFonts, EveryFamilyIsRegisteredAndMeasures) {
    ui::Harness h;
    glass::install_fonts(h.ui().fonts());
    for (const char* family : {glass::kUi, glass::kMedium, glass::kSerif, glass::kCode, glass::kInterface, glass::kInterfaceStrong})
        EXPECT_TRUE(h.ui().fonts().has_family(family)) << family;
    float w = 0, tall = 0, one = 0;
    h.frame([&](ui::Ui& ui) {
        w = glass::text_w(ui, "Hello there", glass::font(14));
        one = glass::para_h(ui, "Hello there", glass::font(14), 1000);
        tall = glass::para_h(ui, "Hello there", glass::font(14), 30);
    });
    EXPECT_GT(w, 30);
    EXPECT_GT(tall, one * 1.5f);  // wrapped onto two lines
    EXPECT_EQ(glass::font(14), (ui::FontId{"Pellary Interface", 14}));
}
}  // namespace
