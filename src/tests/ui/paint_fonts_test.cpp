// Headless painter and font book: premultiplied colours and opacity, text measuring, zoom rebakes.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <memory>
#include <string>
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

// Started ahead of the first frame, the first bake runs on the baker while start-up goes on, and the
// first frame waits for it rather than baking again; without a baker nothing starts ahead.
TEST(Fonts, AFirstBakeStartedAheadRunsElsewhereAndTheFirstFrameTakesIt) {
    Harness h;
    ui::FontBook& book = h.ui().fonts();
    book.set_quick_first_bake(true);
    std::vector<std::thread> baking;
    book.set_baker([&](std::function<void()> work) { baking.emplace_back(std::move(work)); });
    h.ui().bake_fonts_ahead();
    h.ui().bake_fonts_ahead();  // once
    ASSERT_EQ(baking.size(), 1u);
    EXPECT_TRUE(book.baking());
    h.frame([&](ui::Ui& ui) { EXPECT_TRUE(ui.fonts().baked({ui::kSans, 13})); });
    EXPECT_EQ(book.rebuild_count(), 1);
    // The first frame baked nothing itself: the Latin-1 bake it took was the one started ahead, and the
    // whole character set went to the baker, as every later bake does.
    EXPECT_EQ(baking.size(), 2u);
    for (auto& t : baking) t.join();
    h.frame(nullptr);
    EXPECT_EQ(book.rebuild_count(), 2);

    Harness plain;
    plain.ui().bake_fonts_ahead();
    EXPECT_FALSE(plain.ui().fonts().baking());
    plain.frame(nullptr);
    EXPECT_EQ(plain.ui().fonts().rebuild_count(), 1);
}

// A first frame that draws no text need not wait for every family's stand-in: the bake started ahead for
// it holds the default size alone, and the next bake, started as that frame takes it, holds them all.
TEST(Fonts, AFirstBakeAheadForAFrameWithoutTextLeavesTheStandInsToTheNext) {
    for (bool every_family : {true, false}) {
        SCOPED_TRACE(every_family ? "every family" : "default size only");
        Harness h;
        ui::FontBook& book = h.ui().fonts();
        book.set_quick_first_bake(true);
        std::vector<std::function<void()>> held;
        book.set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
        h.ui().bake_fonts_ahead(every_family);
        ASSERT_EQ(held.size(), 1u);
        held[0]();
        h.frame(nullptr);
        // Sans at its size, and a stand-in for each of Sans Bold, Serif and Mono, or none.
        EXPECT_EQ(book.atlas()->Fonts.Size, every_family ? 4 : 1);
        ASSERT_EQ(held.size(), 2u);
        held[1]();
        for (int i = 0; i < 100 && book.rebuild_count() < 2; ++i) h.frame(nullptr);
        ASSERT_EQ(book.rebuild_count(), 2);
        EXPECT_EQ(book.atlas()->Fonts.Size, 4);
        EXPECT_NE(book.font({ui::kSerif, 20})->ConfigData->FontData, book.font({ui::kSans, 13})->ConfigData->FontData);
    }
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
    EXPECT_TRUE(book.needs_rebuild(h.ui().pixels_per_point()));  // and waits for frames to land
    for (int i = 0; i < 100 && !book.baked(big); ++i) {  // while its pixels go up, the stand-in draws
        h.frame([&](ui::Ui& ui) {
            if (!book.baked(big)) EXPECT_EQ(ui.fonts().font(big), ui.fonts().font(near));
        });
        if (!book.baked(big)) EXPECT_TRUE(h.ui().repaint_after().has_value());
    }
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

// Text in a family none of whose sizes is baked yet draws with that family's own face from the frame it
// is asked for, scaled from the small size every bake holds of each family, never with another family's
// face. That stand-in does not count as the size baked (not even at its own size): the size is asked for
// and, once its bake lands, drawn with its own glyphs.
TEST(Fonts, AFamilysTextDrawsInItsOwnFaceBeforeItsSizeIsBaked) {
    auto bytes_of = [](const char* pattern) -> std::shared_ptr<const std::vector<unsigned char>> {
        std::ifstream in(ui::FontBook::find_system_font(pattern), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) return nullptr;
        return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    };
    const auto serif = bytes_of("DejaVu Serif"), mono = bytes_of("DejaVu Sans Mono");
    if (!serif || !mono) GTEST_SKIP() << "needs DejaVu Serif and DejaVu Sans Mono";
    const ImWchar arrow = 0x2192;  // beyond Latin-1
    auto face = [](const ImFont* f) { return f && f->ConfigData ? f->ConfigData->FontData : nullptr; };
    struct Case {
        const char* family;
        float size;
    };
    const Case cases[] = {{"Display", 36}, {"Display", 13}, {"Display", 9}, {"Code", 20}};
    for (bool quick : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.size) + (quick ? " quick" : ""));
            const ui::FontId id{c.family, c.size};
            const void* own_face = std::string(c.family) == "Display" ? serif->data() : mono->data();
            Harness h;
            ui::FontBook& book = h.ui().fonts();
            book.set_quick_first_bake(quick);
            book.add_family_data("Display", serif);
            book.add_family_data("Code", mono);
            std::vector<std::function<void()>> held;
            book.set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
            h.frame([&](ui::Ui& ui) { ui.text_size({ui::kSans, 13}, "x"); });  // the first bake, in place

            float stand_in_width = 0;
            h.frame([&](ui::Ui& ui) {
                ImFont* f = ui.fonts().font(id);
                ASSERT_TRUE(f);
                EXPECT_EQ(face(f), own_face);
                EXPECT_FALSE(ui.fonts().baked(id));
                stand_in_width = ui.text_size(id, "Wandering quickly").x;
            });
            for (int i = 0; i < 100 && !book.baked(id); ++i) {
                for (auto& work : held) work();
                held.clear();
                h.frame([&](ui::Ui& ui) { EXPECT_EQ(face(ui.fonts().font(id)), own_face); });
            }
            ASSERT_TRUE(book.baked(id));
            h.frame([&](ui::Ui& ui) {
                ImFont* f = ui.fonts().font(id);
                EXPECT_EQ(face(f), own_face);
                EXPECT_FLOAT_EQ(f->FontSize, std::round(c.size * ui.pixels_per_point()));
                EXPECT_NE(f->FindGlyphNoFallback(arrow), nullptr);
                const float own_width = ui.text_size(id, "Wandering quickly").x;
                EXPECT_NEAR(stand_in_width, own_width, own_width * 0.08f);  // scaled, about the same room
            });
        }
}

ui::TextureId font_texture(Harness& h) {
    const ImFontAtlas* atlas = h.ui().fonts().atlas();
    return atlas ? ui::TextureId(reinterpret_cast<uintptr_t>(atlas->TexID)) : 0;
}

// The font texture is the atlas's coverage, one byte a pixel (drawn as premultiplied white), the same
// whether the bake ran in place or elsewhere and went up over several frames.
TEST(Fonts, TheFontTextureHoldsTheAtlasCoverageHoweverItWasBaked) {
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
    held.back()();
    for (int i = 0; i < 100 && !threaded.ui().fonts().baked(big); ++i) threaded.frame(nullptr);
    ASSERT_TRUE(threaded.ui().fonts().baked(big) && in_place.ui().fonts().baked(big));

    for (Harness* h : {&threaded, &in_place}) {
        const ImFontAtlas* atlas = h->ui().fonts().atlas();
        const std::vector<uint8_t>* up = h->textures().coverage(font_texture(*h));
        ASSERT_TRUE(atlas->TexPixelsAlpha8 && up);
        ASSERT_EQ(up->size(), size_t(atlas->TexWidth) * atlas->TexHeight);
        EXPECT_TRUE(std::equal(up->begin(), up->end(), atlas->TexPixelsAlpha8));
        EXPECT_GT(std::count_if(up->begin(), up->end(), [](uint8_t c) { return c != 0; }), 1000);
    }
    EXPECT_TRUE(*threaded.textures().coverage(font_texture(threaded)) ==
                *in_place.textures().coverage(font_texture(in_place)));
    EXPECT_EQ(threaded.textures().live(), in_place.textures().live());  // the texture drawn before is gone
}

// A bake made elsewhere goes up a bounded band of rows a frame into a texture of its own; until every
// row is up the frames draw with the old atlas and its texture, then both change in one frame.
TEST(Fonts, ABakeMadeElsewhereGoesUpInBandsWhileTheOldAtlasIsDrawn) {
    Harness h;
    ui::FontBook& book = h.ui().fonts();
    std::vector<std::function<void()>> held;
    book.set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
    const ui::FontId small{ui::kSans, 13}, big{ui::kSans, 30};
    h.frame([&](ui::Ui& ui) { ui.text_size(small, "x"); });
    h.frame([&](ui::Ui& ui) { ui.text_size(big, "x"); });
    h.frame(nullptr);
    ASSERT_EQ(held.size(), 1u);
    held.back()();
    const ImFontAtlas* next = book.waiting_atlas();
    ASSERT_TRUE(next && next->TexPixelsAlpha8);
    const int width = next->TexWidth, height = next->TexHeight;
    const size_t band = size_t(width) * 100;
    h.ui().set_atlas_band_bytes(band);

    const ImFontAtlas* old_atlas = book.atlas();
    const ui::TextureId old_texture = font_texture(h);
    ImFont* stand_in = book.font(small);
    const uint64_t bytes_before = h.textures().uploaded_bytes();
    int frames = 0;
    while (!book.baked(big) && frames < 100) {
        const uint64_t before = h.textures().uploaded_bytes();
        h.frame([&](ui::Ui& ui) {
            if (!book.baked(big)) EXPECT_EQ(ui.fonts().font(big), stand_in);
        });
        ++frames;
        EXPECT_LE(h.textures().uploaded_bytes() - before, band);
        if (book.baked(big)) break;
        EXPECT_EQ(book.atlas(), old_atlas);
        EXPECT_EQ(font_texture(h), old_texture);
        EXPECT_EQ(ImGui::GetIO().Fonts, old_atlas);
        EXPECT_NE(h.textures().coverage(old_texture), nullptr);
        EXPECT_FALSE(h.ui().fonts_rebuilt());
    }
    EXPECT_EQ(frames, (height + 99) / 100);
    EXPECT_GE(frames, 2);
    EXPECT_TRUE(h.ui().fonts_rebuilt());
    EXPECT_EQ(book.atlas(), next);
    EXPECT_EQ(ImGui::GetIO().Fonts, next);
    EXPECT_NE(font_texture(h), old_texture);
    EXPECT_EQ(h.textures().coverage(old_texture), nullptr);
    EXPECT_EQ(h.textures().uploaded_bytes() - bytes_before, uint64_t(width) * height);  // each row once
    const std::vector<uint8_t>* up = h.textures().coverage(font_texture(h));
    ASSERT_TRUE(up);
    EXPECT_TRUE(std::equal(up->begin(), up->end(), next->TexPixelsAlpha8));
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
