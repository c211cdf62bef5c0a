// The intro: its timeline on the raster, the lingering-point rule, the reductions, the fixed draws,
// and under a private Xvfb the GPU path against the software path and the one-line fallback notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bloom/bloom.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"
#include "ui/harness.hpp"

namespace {

// Every character covers its whole cell except the top-left pixel, whose coverage is the character
// code: under the title colour (blue 255 after the palette) that pixel's blue byte names the character.
bloom::Atlas code_atlas() {
    bloom::Atlas a{};
    for (int c = 33; c < 128; ++c) {
        a[c].fill(255);
        a[c][0] = uint8_t(c);
    }
    return a;
}

const uint8_t* px(const std::vector<uint8_t>& raster, int x, int y) { return &raster[(size_t(y) * bloom::WIDTH + x) * 4]; }

char title_char(const bloom::Bloom& b, int col) {
    const uint8_t* p = px(b.raster(), col * bloom::CELL_W, bloom::TITLE_ROW * bloom::CELL_H);
    return char(p[2]);
}

// Pixels that are not opaque black outside the given columns of the title row.
int lit_outside_title(const bloom::Bloom& b, int first_col, int last_col) {
    int n = 0;
    for (int y = 0; y < bloom::HEIGHT; ++y)
        for (int x = 0; x < bloom::WIDTH; ++x) {
            int col = x / bloom::CELL_W, row = y / bloom::CELL_H;
            if (row == bloom::TITLE_ROW && col >= first_col && col <= last_col) continue;
            const uint8_t* p = px(b.raster(), x, y);
            if (p[0] || p[1] || p[2]) ++n;
        }
    return n;
}

int lit_cells(const bloom::Raster& r) {
    return int(std::count_if(r.cells.begin(), r.cells.end(), [](const bloom::Cell& c) { return c.brightness > 0.03; }));
}

TEST(Bloom, TimelineOnTheRaster) {
    bloom::Bloom b;
    b.set_atlas(code_atlas());

    b.compose_glyphs(0.0);  // only the cursor, no flower
    EXPECT_EQ(bloom::scale(0.0), 0.0);
    EXPECT_EQ(title_char(b, 80), '_');
    EXPECT_EQ(lit_outside_title(b, 80, 80), 0);

    b.compose_glyphs(0.5);  // "blo" typed, then the cursor
    EXPECT_EQ(std::string({title_char(b, 77), title_char(b, 78), title_char(b, 79), title_char(b, 80)}), "blo_");
    EXPECT_EQ(lit_outside_title(b, 77, 80), 0);

    b.compose_glyphs(0.9);  // the flower's scale is still exactly 0
    EXPECT_EQ(bloom::scale(0.9), 0.0);
    EXPECT_EQ(lit_cells(b.model()), 0);

    b.compose_glyphs(2.6);  // full size
    EXPECT_EQ(bloom::scale(2.6), 1.0);
    EXPECT_GT(lit_cells(b.model()), 500);
    EXPECT_GT(lit_outside_title(b, -1, -1), 0);

    // The cursor blinks 2.2 times a second: at 0.25 s the fraction of 2.2 t is 0.55, hidden.
    b.compose_glyphs(0.25);
    EXPECT_EQ(lit_outside_title(b, -1, -1), 0);
    b.compose_glyphs(9.6);  // after the flower has gone the cursor is back (0.12 of a blink)
    EXPECT_EQ(title_char(b, 80), '_');
}

TEST(Bloom, OnlyEveryNinthSeedLingersAfterLeaving) {
    // At 9.2 s every point has left; the disc's points left 0.45 s ago, past the 0.3 s grace.
    for (auto [seed, lingers] : {std::pair{18u, true}, {19u, false}, {0u, true}, {10u, false}}) {
        bloom::Raster r;
        for (auto& p : r.points) p.seed = seed;
        r.geometry(9.2);
        r.project(9.2, bloom::scale(9.2));
        int lit = lit_cells(r);
        if (lingers) {
            EXPECT_GT(lit, 0) << seed;
            for (auto& c : r.cells)
                if (c.brightness > 0) EXPECT_TRUE(c.flying) << seed;
        } else {
            EXPECT_EQ(lit, 0) << seed;
        }
    }
}

TEST(Bloom, GlitchSymbolsOnlyWhileCellsAreNew) {
    bloom::Bloom b;
    b.set_atlas(code_atlas());
    // Walk the clock as frames would; a newly lit cell shows a symbol for its own 0.12..0.62 s.
    for (double t = 2.0; t < 3.0; t += 1.0 / 60) b.compose_glyphs(t);
    const auto& m = b.model();
    int settled = 0;
    for (int i = 0; i < bloom::CELLS; ++i) {
        if (m.cells[i].brightness <= 0.03) {
            EXPECT_TRUE(std::isinf(m.first_seen[i]));
            continue;
        }
        EXPECT_LE(m.first_seen[i], m.previous);
        settled += m.previous - m.first_seen[i] >= m.glitch[i];
    }
    EXPECT_GT(settled, 0);
    // Going back in time forgets when every cell was first seen: lit cells are new again.
    b.compose_glyphs(1.5);
    int lit = 0;
    for (int i = 0; i < bloom::CELLS; ++i)
        if (m.cells[i].brightness > 0.03) {
            EXPECT_EQ(m.first_seen[i], 1.5);
            ++lit;
        }
    EXPECT_GT(lit, 0);
}

TEST(Bloom, FixedDrawsFollowTheirDistributions) {
    const auto& t = bloom::tables();
    ASSERT_EQ(t.scatter.size(), size_t(bloom::POINTS));
    ASSERT_EQ(t.glitch.size(), size_t(bloom::CELLS));
    double sx = 0, sy = 0, sz = 0;
    for (auto& v : t.scatter) sx += v.x * v.x, sy += v.y * v.y, sz += v.z * v.z;
    EXPECT_NEAR(std::sqrt(sx / bloom::POINTS), 0.6, 0.02);
    EXPECT_NEAR(std::sqrt(sy / bloom::POINTS), 0.6, 0.02);
    EXPECT_NEAR(std::sqrt(sz / bloom::POINTS), 0.9, 0.03);
    EXPECT_LT(*std::max_element(t.seeds.begin(), t.seeds.end()), 10000u);
    EXPECT_GE(*std::min_element(t.glitch.begin(), t.glitch.end()), 0.12);
    EXPECT_LT(*std::max_element(t.glitch.begin(), t.glitch.end()), 0.62);
    // Two rasters draw the same flower.
    bloom::Bloom a, b;
    a.set_atlas(code_atlas()), b.set_atlas(code_atlas());
    a.compose_glyphs(4.0), b.compose_glyphs(4.0);
    EXPECT_EQ(a.raster(), b.raster());
}

TEST(Bloom, DownsampleAveragesByArea) {
    std::vector<uint8_t> src(size_t(bloom::WIDTH) * bloom::HEIGHT * 4, 0);
    auto set = [&](int x, int y, uint8_t v) { std::fill_n(&src[(size_t(y) * bloom::WIDTH + x) * 4], 3, v); };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) set(x, y, 250);  // exactly the first 5 x 5 block
    set(959, 759, 255);                              // one pixel in the last block
    std::vector<uint8_t> small;
    bloom::downsample(src, small, bloom::GLOW_W, bloom::GLOW_H);
    EXPECT_EQ(small[0], 250);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(small[small.size() - 4], 10);  // 255 / 25, truncated
    EXPECT_EQ(small[3], 255);
    // 53 x 42: blocks of about 18.1 x 18.1; a full 18 x 18 corner fills just under a whole block.
    std::fill(src.begin(), src.end(), 0);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) set(x, y, 255);
    bloom::downsample(src, small, bloom::HALO_W, bloom::HALO_H);
    double k = (960.0 / 53) * (760.0 / 42);
    EXPECT_EQ(small[0], uint8_t(255 * 18 * 18 / k));
}

TEST(Bloom, SoftwareGlowAddsLightAroundBrightPixels) {
    std::vector<uint8_t> raster(size_t(bloom::WIDTH) * bloom::HEIGHT * 4, 0), glow, ref, halo;
    for (size_t i = 3; i < raster.size(); i += 4) raster[i] = 255;
    for (int y = 400; y < 410; ++y)
        for (int x = 480; x < 486; ++x) std::fill_n(&raster[(size_t(y) * bloom::WIDTH + x) * 4], 3, 255);
    bloom::software_glow(raster, glow, ref, halo);
    auto at = [&](int x, int y) { return ref[(size_t(y) * bloom::WIDTH + x) * 4]; };
    EXPECT_EQ(at(482, 405), 255);  // saturates, never wraps
    EXPECT_GT(at(478, 405), 0);    // glow just outside the block
    EXPECT_EQ(at(100, 100), 0);    // nothing far away
    EXPECT_GT(halo[(size_t(22) * bloom::HALO_W + 26) * 4], 0);
    for (size_t i = 3; i < halo.size(); i += 4) ASSERT_EQ(halo[i], 0);
    for (size_t i = 3; i < ref.size(); i += 4) ASSERT_EQ(ref[i], 255);
}

TEST(Bloom, CoverKeepsTheAspectAndCentres) {
    auto r = bloom::cover(ui::Rect::from_xywh(0, 0, 884, 552));
    EXPECT_FLOAT_EQ(r.width(), 884);
    EXPECT_FLOAT_EQ(r.height(), 760 * 884.0f / 960);
    EXPECT_FLOAT_EQ(r.center().y, 276);
    EXPECT_FLOAT_EQ(bloom::opacity(9.0), 1);
    EXPECT_FLOAT_EQ(bloom::opacity(10.0), 0);
}

TEST(Bloom, NoContextMeansSoftwareWithoutANotice) {
    testkit::StderrCapture err;
    bloom::Bloom b;
    b.prepare_gpu(false);
    EXPECT_FALSE(b.gpu());
    EXPECT_EQ(err.text(), "");
}

TEST(Bloom, AtlasComesFromTheMonospaceFace) {
    ui::Harness h;
    bloom::Bloom b;
    for (int i = 0; i < 3 && !b.atlas_built(); ++i) h.frame([&](ui::Ui& ui) { b.build_atlas(ui.fonts()); });
    ASSERT_TRUE(b.atlas_built());
    // "b" inks part of its cell, never all of it.
    b.compose_glyphs(0.5);
    int inked = 0;
    for (int y = 0; y < bloom::CELL_H; ++y)
        for (int x = 0; x < bloom::CELL_W; ++x)
            inked += px(b.raster(), 77 * bloom::CELL_W + x, bloom::TITLE_ROW * bloom::CELL_H + y)[2] > 0;
    EXPECT_GT(inked, 8);
    EXPECT_LT(inked, 60);
}

// ---- the window ------------------------------------------------------------------------------

class BloomWindow : public testsupport::ShotWindowTest {
protected:
    void SetUp() override {
        ShotWindowTest::SetUp();
        if (HasFatalFailure()) return;
        clear_ = ui::Color::transparent();
        open([this](ui::Ui& ui) {
            if (!bloom_) return;
            auto p = ui.painter();
            p.rect_filled(ui.screen_rect(), 0, bloom::FILL);
            bloom_->paint(ui, p, ui.screen_rect(), time_);
        });
    }
    bloom::Bloom* bloom_ = nullptr;
    double time_ = 3.2;
};

TEST_F(BloomWindow, GpuAndSoftwareAgree) {
    bloom::Bloom gpu, soft;
    gpu.set_atlas(code_atlas()), soft.set_atlas(code_atlas());
    in_frame([&](ui::Ui&) { gpu.prepare_gpu(true); });
    ASSERT_TRUE(gpu.gpu());
    bloom_ = &gpu;
    ui::Image a = screenshot(20);
    bloom_ = &soft;
    ui::Image b = screenshot(20);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.width, b.width);
    // The GPU path leaves the dark field transparent over the grey fill, the software path paints it
    // black: the difference is the fill showing through by (1 - brightness).
    long bad = 0, bright = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            ui::Color g = a.pixel(x, y), s = b.pixel(x, y);
            int m = std::max({s.r, s.g, s.b});
            float through = 33.0f * (1 - m / 255.0f);
            for (auto [gc, sc] : {std::pair{g.r, s.r}, {g.g, s.g}, {g.b, s.b}})
                if (std::abs(float(gc) - float(sc) - through) > 8) {
                    ++bad;
                    break;
                }
            bright += m > 120;
        }
    EXPECT_GT(bright, 1000);
    EXPECT_LT(bad, long(a.width) * a.height / 200) << "pixels off: " << bad;
    in_frame([&](ui::Ui&) { gpu.release_gpu(); });
    bloom_ = nullptr;
}

TEST_F(BloomWindow, FailedShaderPrintsTheNoticeOnce) {
    testkit::StderrCapture err;
    bloom::Bloom b;
    in_frame([&](ui::Ui&) { b.prepare_gpu_with("#version 330 core\nvoid main() { nonsense; }\n", "nor this"); });
    EXPECT_FALSE(b.gpu());
    bloom_ = &b;
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(screenshot(20).empty());  // frames go on in software
    bloom_ = nullptr;
    std::string text = err.text();
    std::string notice(bloom::FALLBACK_NOTICE);
    EXPECT_EQ(text.rfind(notice, 0), 0u) << text;
    EXPECT_EQ(text.find(notice, 1), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
