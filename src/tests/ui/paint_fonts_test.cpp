// Headless painter and font book: premultiplied colours and opacity, text measuring, zoom rebakes.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <vector>

#include "ui/harness.hpp"

namespace {

using ui::Color;
using ui::Harness;
using ui::PaintOp;
using ui::Rect;

TEST(Painter, OpacityMultipliesEveryPremultipliedChannel) {
    Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter().with_opacity(0.5f);
        p.rect_filled(Rect::from_xywh(0, 0, 10, 10), 4, Color::rgb(200, 100, 50));
        p.with_opacity(0.5f).circle_filled({5, 5}, 3, Color::white_alpha(128));
        p.text({0, 0}, {ui::kSans, 13}, "hi", Color::grey(237));
    });
    const auto& ops = h.recorder().ops;
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].color, (Color{100, 50, 25, 128}));
    EXPECT_EQ(ops[1].color, (Color{32, 32, 32, 32}));
    EXPECT_EQ(ops[2].kind, PaintOp::Text);
    EXPECT_EQ(ops[2].color, (Color{119, 119, 119, 128}));
}

TEST(Painter, AntiAliasFringeAddsNoLight) {
    Harness h;
    h.frame([](ui::Ui& ui) { ui.painter().circle_filled({100, 100}, 20, Color::rgb(255, 255, 255)); });
    ImDrawData* d = ImGui::GetDrawData();
    ASSERT_NE(d, nullptr);
    int fringe = 0;
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (auto& v : d->CmdLists[l]->VtxBuffer)
            if ((v.col & IM_COL32_A_MASK) == 0) {
                EXPECT_EQ(v.col, 0u);
                ++fringe;
            }
    EXPECT_GT(fringe, 0);
}

TEST(Painter, AFrameMayHoldMoreVerticesThanSixteenBitIndicesReach) {
    Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        for (int i = 0; i < 8000; ++i) p.circle_filled({float(i % 100) * 8, float(i / 100) * 8}, 5, Color::grey(200));
    });
    ImDrawData* d = ImGui::GetDrawData();
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->TotalVtxCount, 1 << 16);
    bool offset = false;
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const auto& cmd : d->CmdLists[l]->CmdBuffer) offset |= cmd.VtxOffset > 0;
    EXPECT_TRUE(offset) << "the vertices past 64k start a command of their own";
}

TEST(Fonts, MeasuresWrapsAndCoversTheInterfaceSymbols) {
    Harness h;
    ui::FontId font{ui::kSans, 13};
    h.frame([&](ui::Ui& ui) { ui.text_size(font, "x"); });  // bakes 13 pt
    h.frame([&](ui::Ui& ui) {
        float one = ui.text_size(font, "abc").x;
        float two = ui.text_size(font, "abcabc").x;
        EXPECT_NEAR(two, 2 * one, 0.5f);
        float line = ui.text_size(font, "a").y;
        EXPECT_NEAR(ui.text_size(font, "word word word word", 60).y, 2 * line, line * 0.6f + 1);
        EXPECT_GT(ui.text_size(font, "word word word word", 60).y, 1.5f * line);
        ImFont* f = ui.fonts().font(font);
        for (char32_t c : {U'·', U'…', U'⌘', U'⌥', U'⇧', U'⌃', U'›', U'×', U'↗', U'✓'})
            EXPECT_NE(f->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << unsigned(c);
    });
}

// A window's first bake holds Latin-1 only (its sizes are stand-ins for one frame anyway); the next
// frame bakes the whole character set without being asked.
TEST(Fonts, AQuickFirstBakeIsLatin1AndTheNextFrameBakesEverything) {
    Harness h;
    h.ui().fonts().set_quick_first_bake(true);
    const ui::FontId font{ui::kSans, 13};
    auto has = [&](ImWchar c) {
        ImFont* f = h.ui().fonts().font(font);
        return f && f->FindGlyphNoFallback(c) != nullptr;
    };
    h.frame(nullptr);
    EXPECT_TRUE(has(U'é'));
    EXPECT_FALSE(has(0x2192));  // →
    EXPECT_TRUE(h.ui().fonts().needs_rebuild(h.ui().pixels_per_point()));
    EXPECT_TRUE(h.ui().repaint_after().has_value());
    h.frame(nullptr);
    EXPECT_TRUE(has(0x2192));
    EXPECT_TRUE(has(U'é'));
    EXPECT_FALSE(h.ui().fonts().needs_rebuild(h.ui().pixels_per_point()));
    h.frame(nullptr);
    EXPECT_EQ(h.ui().fonts().rebuild_count(), 2);
}

// A size first asked for draws with the nearest baked size of its family while its bake runs elsewhere
// (frames meanwhile do not wait for it, nor ask for it again), and with its own once the bake has landed.
TEST(Fonts, ANewSizeDrawsWithANearbyBakedSizeUntilItsBakeLands) {
    Harness h;
    ui::FontBook& book = h.ui().fonts();
    std::vector<std::function<void()>> held;  // bakes handed to the baker, not yet run
    book.set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
    const ui::FontId small{ui::kSans, 13}, near{ui::kSans, 14}, big{ui::kSans, 30};
    h.frame([&](ui::Ui& ui) { ui.text_size(small, "x"); });  // the first bake runs at once: nothing to draw with
    h.frame([&](ui::Ui& ui) { ui.text_size(near, "x"); });
    h.frame(nullptr);  // a bake starts between frames
    ASSERT_EQ(held.size(), 1u);
    held.back()();
    h.frame(nullptr);
    ASSERT_TRUE(book.baked(small) && book.baked(near));
    const int bakes = book.rebuild_count();

    float stand_in_width = 0;
    for (int i = 0; i < 3; ++i) {
        h.frame([&](ui::Ui& ui) {
            EXPECT_EQ(ui.fonts().font(big), ui.fonts().font(near));  // the nearest size of the family
            stand_in_width = ui.text_size(big, "Pellary").x;
        });
        EXPECT_FALSE(book.baked(big));
    }
    EXPECT_EQ(held.size(), 2u);  // asked for once
    EXPECT_TRUE(book.baking());
    EXPECT_FALSE(book.needs_rebuild(h.ui().pixels_per_point()));
    EXPECT_EQ(book.rebuild_count(), bakes);
    held.back()();  // the bake finishes on its thread
    EXPECT_TRUE(book.needs_rebuild(h.ui().pixels_per_point()));  // and waits for the next frame to land
    float own_width = 0;
    h.frame([&](ui::Ui& ui) {
        ImFont* f = ui.fonts().font(big);
        ASSERT_TRUE(f);
        EXPECT_FLOAT_EQ(f->FontSize, 30);
        own_width = ui.text_size(big, "Pellary").x;
    });
    EXPECT_EQ(book.rebuild_count(), bakes + 1);
    EXPECT_TRUE(book.baked(small) && book.baked(near) && book.baked(big));
    EXPECT_NEAR(stand_in_width, own_width, own_width * 0.08f);  // scaled, the stand-in took about the same room
    EXPECT_EQ(held.size(), 2u);
}

// A bake that ran elsewhere lands the pixels an in-place bake makes, premultiplied (every channel the
// glyph coverage), into the font texture already there rather than a new one.
TEST(Fonts, ALandedBakeUploadsThePixelsOfAnInPlaceBake) {
    const ui::FontId small{ui::kSans, 13}, big{ui::kSans, 30};
    Harness threaded, in_place;
    std::vector<std::function<void()>> held;
    threaded.ui().fonts().set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
    for (Harness* h : {&threaded, &in_place}) {
        h->frame([&](ui::Ui& ui) { ui.text_size(small, "x"); });
        h->frame([&](ui::Ui& ui) { ui.text_size(big, "x"); });
        h->frame(nullptr);
    }
    ASSERT_EQ(held.size(), 1u);
    const int created = threaded.textures().created();
    held.back()();
    threaded.frame(nullptr);
    EXPECT_EQ(threaded.textures().created(), created);

    auto uploaded = [](Harness& h) -> const ui::Image* {
        const ImFontAtlas* atlas = h.ui().fonts().atlas();
        return atlas ? h.textures().image(ui::TextureId(reinterpret_cast<uintptr_t>(atlas->TexID))) : nullptr;
    };
    ASSERT_TRUE(threaded.ui().fonts().baked(big) && in_place.ui().fonts().baked(big));
    const ui::Image* landed = uploaded(threaded);
    const ui::Image* baked_here = uploaded(in_place);
    ASSERT_TRUE(landed && baked_here);
    EXPECT_EQ(landed->width, baked_here->width);
    EXPECT_EQ(landed->height, baked_here->height);
    EXPECT_TRUE(landed->rgba == baked_here->rgba);
    const ImFontAtlas* atlas = threaded.ui().fonts().atlas();
    ASSERT_TRUE(atlas->TexPixelsAlpha8);
    ASSERT_EQ(landed->rgba.size(), size_t(atlas->TexWidth) * atlas->TexHeight * 4);
    size_t covered = 0, wrong = 0;
    for (size_t i = 0; i * 4 < landed->rgba.size(); ++i) {
        const unsigned char a = atlas->TexPixelsAlpha8[i];
        covered += a != 0;
        for (int c = 0; c < 4; ++c) wrong += landed->rgba[i * 4 + c] != a;
    }
    EXPECT_GT(covered, 1000u);
    EXPECT_EQ(wrong, 0u);
}

TEST(Fonts, ZoomChangeRebakesAtTheNewPixelsPerPoint) {
    Harness h;
    ui::FontId font{ui::kSans, 13};
    h.frame([&](ui::Ui& ui) { ui.text_size(font, "x"); });
    h.frame(nullptr);
    int before = h.ui().fonts().rebuild_count();
    EXPECT_TRUE(h.ui().fonts().baked(font));
    h.frame([](ui::Ui& ui) { ui.set_zoom_factor(1.25f); });
    EXPECT_TRUE(h.ui().repaint_after().has_value());  // the new scale needs a frame
    float width_at_1 = 0, width_at_125 = 0;
    h.frame([&](ui::Ui& ui) {
        EXPECT_FLOAT_EQ(ui.pixels_per_point(), 1.25f);
        EXPECT_NEAR(ui.screen_rect().width(), 884 / 1.25f, 0.01f);
        EXPECT_FLOAT_EQ(ui.fonts().font(font)->FontSize, std::round(13 * 1.25f));  // not the font asked for before
        width_at_125 = ui.text_size(font, "Pellary").x;
    });
    EXPECT_EQ(h.ui().fonts().rebuild_count(), before + 1);
    auto sizes = h.ui().fonts().baked_pixel_sizes();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::round(13 * 1.25f)), sizes.end());
    h.frame([](ui::Ui& ui) { ui.set_zoom_factor(3.0f); });  // clamped
    h.frame([&](ui::Ui& ui) {
        EXPECT_FLOAT_EQ(ui.zoom_factor(), 1.25f);
        ui.set_zoom_factor(1.0f);
    });
    h.frame([&](ui::Ui& ui) { width_at_1 = ui.text_size(font, "Pellary").x; });
    EXPECT_NEAR(width_at_1, width_at_125, 1.5f);  // text keeps its size in points
}

TEST(Viewport, CommandsAndTexturesReachTheHost) {
    Harness h;
    ui::Texture tex;
    h.frame([&](ui::Ui& ui) {
        ui.send(ui::cmd::InnerSize{{884, 552}});
        ui.open_url("https://example.com");
        tex = ui.load_texture("t", ui::Image(4, 4));
        ui.painter().image(tex.id(), Rect::from_xywh(0, 0, 4, 4));
    });
    ASSERT_EQ(h.commands().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ui::cmd::InnerSize>(h.commands()[0]));
    EXPECT_EQ(std::get<ui::cmd::OpenUrl>(h.commands()[1]).url, "https://example.com");
    int live = h.textures().live();
    tex.update(ui::Image(8, 8));
    EXPECT_EQ(tex.size(), ui::Vec2(8, 8));
    tex = {};
    EXPECT_EQ(h.textures().live(), live - 1);
}

}  // namespace
