// The intro's model, its character raster, the software glow and the painting of one frame.
#include "bloom/bloom.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "desk/glass/glass.hpp"
#include "platform/bloom_gpu.hpp"

namespace bloom {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kStartAngle = 0.10472;  // every petal opens from 6 degrees
// The flower turns by kTurnRate radians for each second of t, starting from kTurnStart: at t = 5
// it stands at 0.32 * 5 + 0.4 = 2 radians.
constexpr double kTurnRate = 0.32, kTurnStart = 0.4;
const double kCos35 = std::cos(35.0 * kPi / 180.0), kSin35 = std::sin(35.0 * kPi / 180.0);
constexpr Vec3 kSpecularDir{-0.182496, -0.596086, 0.781906};
constexpr Vec3 kDiffuseDir{-0.358569, -0.597614, 0.717137};
constexpr Vec3 kGradient[4] = {{0.7, 0.02, 0.2}, {1, 0.12, 0.38}, {1, 0.42, 0.62}, {1, 0.8, 0.84}};
constexpr Vec3 kTitleColour{220, 230, 255};
// The first two are depth steps between neighbouring cells: above kEdgeJump a cell may become an
// outline character, above kCliff it does so even when a neighbour is nearer. The last two are
// brightness: at or below kLit a cell counts as empty, above kBright it shows a MOTTO character.
constexpr double kEdgeJump = 0.35, kCliff = 2, kLit = 0.03, kBright = 0.86;
constexpr double kGlitchUntil = 5.5;
constexpr double kDiscLeave = 8.75;
constexpr double kFadeStart = 9.35, kFadeLength = 0.65;

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Reaches the 24th power in five multiplications; project() calls it for each point it draws, so
// std::pow is avoided.
double pow24(double x) {
    double x3 = x * x * x, x6 = x3 * x3, x12 = x6 * x6;
    return x12 * x12;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Blends linearly between the four stops. The cap of 2 on k matters at u = 1, where floor gives 3:
// k stays 2 and f becomes 1, which lands exactly on the last stop. At u = 0.5, k is 1 and f is
// 0.5, giving {1, 0.27, 0.5}. u must lie in 0..1.
Vec3 gradient(double u) {
    int k = std::min(int(std::floor(3 * u)), 2);
    double f = 3 * u - k;
    const Vec3 &a = kGradient[k], &b = kGradient[k + 1];
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// Rounds down to a multiple of ten, so colours move in visible steps: 0.5 becomes 127, then 120,
// and full light gives 250, not 255.
uint8_t to_byte(double channel) {
    int v = int(clamp01(channel) * 255.0);
    return uint8_t(v - v % 10);
}

}  // namespace

// Eases from 0 to 1 with no slope at either end. The clamp lets callers pass times outside their
// window: they get 0 before it and 1 after it.
double smooth(double x) {
    x = clamp01(x);
    return x * x * (3 - 2 * x);
}

// Size of the flower: 0 until t = 0.9, full at 2.6. From t = 6 it also breathes by up to 2 percent
// with a period of 2.4, eased in over 0.8 so that the pulse does not start with a jolt.
double scale(double t) {
    return smooth((t - 0.9) / 1.7) * (1 + 0.02 * std::sin(2 * kPi * (t - 6) / 2.4) * smooth((t - 6) / 0.8));
}

// Mixes the bits of v so that neighbouring inputs give unrelated outputs. It depends on unsigned
// wrap-around, and equal input gives equal output, so a frame can be redrawn identically.
uint32_t lowbias32(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Stays 1 until t = 9.35, is 0.5 at 9.675 and reaches 0 at 10.
float opacity(double t) { return float(1 - smooth((t - kFadeStart) / kFadeLength)); }

// Takes the larger of the two ratios, so the picture keeps its proportions, leaves no bare border
// and may run past the screen on one axis. With kx = 2 and ky = 1.5 both sides are scaled by 2,
// and a quarter of the picture's height falls outside.
ui::Rect cover(const ui::Rect& screen) {
    float kx = screen.width() / WIDTH, ky = screen.height() / HEIGHT;
    float k = std::isnan(ky) ? kx : std::max(kx, ky);
    return ui::Rect::from_center(screen.center(), {WIDTH * k, HEIGHT * k});
}

// ---- model -------------------------------------------------------------------------------------

Raster::Raster() : petals(PETAL_TABLE) {
    // The constructor fills in what does not change with time: colour, shade, leaving time,
    // scatter and seed. Petal points come first, petal by petal and row by row, then the disc
    // points; geometry() writes positions and normals in the same order, and project() pairs them
    // by index.
    const Tables& tab = tables();
    points.resize(POINTS);
    for (int p = 0; p < PETALS; ++p) {
        for (int r = 0; r < PETAL_ROWS; ++r) {
            double u = r / 63.0;
            Vec3 g = gradient(u);
            for (int c = 0; c < PETAL_COLS; ++c) {
                double v = c / 44.0;
                Point& pt = points[size_t(p) * PETAL_POINTS + size_t(r) * PETAL_COLS + c];
                double b = petals[p].brightness;
                pt.colour = {g.x * b, g.y * b, g.z * b};
                // Darkens the side edges and the base. The middle of the tip gets 1, an edge at
                // the tip 0.65, and the middle of the base 0.25.
                pt.shade = (1 - 0.35 * std::pow(std::abs(2 * v - 1), 3)) * (0.75 * std::pow(u, 0.8) + 0.25);
                pt.leave = petals[p].leave;
            }
        }
    }
    for (int k = 0; k < DISC_POINTS; ++k) {
        Point& pt = points[size_t(PETALS) * PETAL_POINTS + k];
        // The square root spreads the points evenly over the disc's area; without it they would
        // crowd at the centre. geometry() uses the same q for the radius, so colour and place
        // agree.
        double q = std::sqrt((k + 0.5) / DISC_POINTS);
        pt.colour = {1, 0.85 - 0.4 * q, 0.35 - 0.27 * q};
        pt.shade = 1;
        pt.leave = kDiscLeave;
    }
    for (int i = 0; i < POINTS; ++i) {
        points[i].scatter = tab.scatter[i];
        points[i].seed = tab.seeds[i];
    }
    position.resize(POINTS);
    normal.resize(POINTS);
    cells.resize(CELLS);
    glitch = tab.glitch;
    // Infinity marks a cell that has not been lit yet; compose_glyphs() puts the time of first
    // light in its place.
    first_seen.assign(CELLS, kInf);
}

void Raster::geometry(double t) {
    // The shape stops changing at 6.1, so later frames reuse the stored positions and normals.
    // Turning, scaling and flying apart are applied in project(), which leaves this cache
    // untouched.
    double g = std::min(t, 6.1);
    if (geometry_time && *geometry_time == g) return;
    geometry_time = g;
    for (int p = 0; p < PETALS; ++p) {
        const Petal& pe = petals[p];
        double e = smooth((g - pe.open_start) / (pe.open_end - pe.open_start));
        double open = kStartAngle + (pe.open_angle - kStartAngle) * e;
        double ca = std::cos(pe.azimuth), sa = std::sin(pe.azimuth);
        double R = 0, H = 0;
        Vec3* pos = &position[size_t(p) * PETAL_POINTS];
        for (int r = 0; r < PETAL_ROWS; ++r) {
            double s = r / 63.0;
            // The petal's lean from the vertical at height s: 0 points straight up. A quarter of
            // the opening angle applies at the base and all of it at the tip, and the curl grows
            // with the square of s.
            double phi = pe.curl * e * s * s + (0.75 * s + 0.25) * open;
            double sp = std::sin(phi), cp = std::cos(phi);
            // R and H add up one short step per row, outwards and upwards, so the rows must be
            // visited in order from the base.
            R += sp * pe.length / 63.0;
            H += cp * pe.length / 63.0;
            // Half the petal's width: nothing at the base, widest about 65 percent of the way up,
            // and closing again at the tip. The max keeps a rounding error below zero out of the
            // fractional power, which would give NaN.
            double w = pe.width * std::pow(std::max(std::sin(kPi * std::pow(s, 1.6)), 0.0), 0.7);
            for (int c = 0; c < PETAL_COLS; ++c) {
                double x = 2.0 * c / 44.0 - 1;
                // Cups the petal: d grows with the square of the distance from the midline and
                // moves the edges at right angles to the petal's lean, towards the axis and up.
                double d = 0.55 * x * x * w;
                double rho = R + 0.04 - d * cp;
                double z = H + d * sp;
                double y = x * w;
                pos[r * PETAL_COLS + c] = {rho * ca - y * sa, y * ca + rho * sa, z};
            }
        }
        Vec3* nor = &normal[size_t(p) * PETAL_POINTS];
        auto at = [&](int r, int c) { return pos[r * PETAL_COLS + c]; };
        auto diff = [](const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; };
        for (int r = 0; r < PETAL_ROWS; ++r) {
            // Border points have no neighbour on one side and use themselves instead, giving a
            // one-sided difference.
            int r0 = std::max(r - 1, 0), r1 = std::min(r + 1, PETAL_ROWS - 1);
            for (int c = 0; c < PETAL_COLS; ++c) {
                int c0 = std::max(c - 1, 0), c1 = std::min(c + 1, PETAL_COLS - 1);
                Vec3 n = cross(diff(at(r1, c), at(r0, c)), diff(at(r, c1), at(r, c0)));
                // In the base row the width is 0, so the neighbours across coincide and the cross
                // product is zero. The small addend turns that division by zero into a zero
                // normal.
                double len = std::sqrt(dot(n, n)) + 1e-9;
                nor[r * PETAL_COLS + c] = {n.x / len, n.y / len, n.z / len};
            }
        }
    }
    // The disc grows from t = 3 to 5.5, starting as a single spot.
    double e = smooth((g - 3) / 2.5);
    for (int k = 0; k < DISC_POINTS; ++k) {
        size_t i = size_t(PETALS) * PETAL_POINTS + k;
        // Successive points turn by the golden angle, which arranges them in the spirals of a seed
        // head without visible spokes.
        double ang = k * 2.39996323;
        double q = std::sqrt((k + 0.5) / DISC_POINTS);
        double rad = 0.17 * q * e;
        // A low dome: fully grown, the centre stands at 0.2 and the rim near 0.1.
        position[i] = {rad * std::cos(ang), rad * std::sin(ang), 0.1 + 0.1 * e * (1 - q * q)};
        Vec3 n{0.7 * q * std::cos(ang), 0.7 * q * std::sin(ang), 1};
        double len = std::max(std::sqrt(dot(n, n)), 1e-20);
        normal[i] = {n.x / len, n.y / len, n.z / len};
    }
}

void Raster::project(double t, double a) {
    double psi = kTurnRate * t + kTurnStart;
    double cps = std::cos(psi), sps = std::sin(psi);
    for (int i = 0; i < POINTS; ++i) {
        const Point& pt = points[i];
        // e is the time since the point left, f its fade over the next 1.5, and b its flight time,
        // which starts 0.3 later. At e = 0.3 the point has f = 0.8 and has drifted, but has not
        // yet scattered.
        double e = std::max(t - pt.leave, 0.0);
        double f = std::min(std::max(1 - e / 1.5, 0.0), 1.0);
        double b = std::max(e - 0.3, 0.0);
        if (pt.seed % 9 != 0 && b > 0) continue;  // one point in nine lingers while it fades
        if (f <= 0) continue;
        const Vec3 &p = position[i], &n = normal[i], &s = pt.scatter;
        double k = 0.9 * b * std::sqrt(b), drift = 1.5 * e * e;
        double x = a * (p.x * cps - p.y * sps) + k * s.x + 1.7 * drift;
        double y = a * (p.y * cps + p.x * sps) + k * s.y;
        double wobble = b > 0 ? 0.1 * b * std::sin(double(pt.seed % 7) + 5 * e) : 0.0;
        double z = a * p.z + k * s.z + 0.75 * drift + wobble;
        // Tilts the view by 35 degrees: D is the depth, larger when nearer to the viewer, and Y is
        // the height on the picture.
        double D = z * kCos35 - y * kSin35;
        double Y = z * kSin35 + y * kCos35;
        // Perspective from a distance of 5: a point at D = 1 is drawn 1.25 times as large as one
        // at D = 0.
        double m = 5 / (5 - D);
        double colf = std::trunc((x * m * 265 + 480) / CELL_W);
        double rowf = std::trunc((425.6 - Y * m * 265) / CELL_H);
        // Written as a negated test so that NaN fails it too; converting NaN or an outside value
        // to an index would be undefined.
        if (!(colf >= 0 && colf < COLS && rowf >= 0 && rowf < ROWS)) continue;
        Cell& cell = cells[size_t(rowf) * COLS + size_t(colf)];
        // Depth test: a cell keeps its nearest point, and at equal depth the one that came first.
        // Brightness 0 marks a cell that has not been filled in this frame.
        if (!(cell.brightness <= 0 || D > cell.depth)) continue;
        // Far points are dimmed: 0.55 at D = -0.8 or beyond, 0.775 at D = 0, 1 from D = 0.8.
        double u = clamp01((D + 0.8) / 1.6) * 0.45 + 0.55;
        Vec3 N{n.x * cps - n.y * sps, n.y * cps + n.x * sps, n.z};
        double v = N.z * kCos35 - N.y * kSin35;
        // A normal facing away is turned round, so the back of a petal is lit like its front.
        if (v < 0) N = {-N.x, -N.y, -N.z};
        // The highlight is added equally to all three channels below, so it looks white whatever
        // the petal's colour.
        double sp = 0.45 * pow24(std::max(dot(N, kSpecularDir), 0.0));
        double rim = 1 - std::abs(v);
        double diffuse = std::max(dot(N, kDiffuseDir), 0.0);
        double h = (pt.shade * 0.65 + 0.35) * (0.3 * rim * rim + 0.95 * diffuse + 0.25);
        // Brightness chooses the character later and is clamped here; the colour may exceed 1
        // until to_byte() clamps it.
        cell.brightness = clamp01((sp + h) * u * f);
        cell.colour = {f * u * (pt.colour.x * 1.2 * h + sp), f * u * (pt.colour.y * 1.2 * h + sp),
                       f * u * (pt.colour.z * 1.2 * h + sp)};
        cell.depth = D;
        cell.seed = pt.seed;
        cell.flying = b > 0;
    }
}

// ---- raster ------------------------------------------------------------------------------------

Bloom::Bloom()
    : raster_(size_t(WIDTH) * HEIGHT * 4),
      glow_(size_t(GLOW_W) * GLOW_H * 4),
      reference_(size_t(WIDTH) * HEIGHT * 4),
      halo_(size_t(HALO_W) * HALO_H * 4) {
    for (size_t i = 3; i < raster_.size(); i += 4) raster_[i] = 255;
}
Bloom::~Bloom() = default;
Bloom::Bloom(Bloom&&) noexcept = default;
Bloom& Bloom::operator=(Bloom&&) noexcept = default;

void Bloom::stamp(char c, int col, int row, const Vec3& colour) {
    // Characters outside the grid are dropped silently, so callers need not check positions.
    if (col >= COLS || col < 0 || row < 0 || row >= ROWS || c == ' ') return;
    if (uint8_t(c) >= 128) return;
    auto clamp255 = [](double v) { return int(std::clamp(v, 0.0, 255.0)); };
    // Remixes the channels, turning the model's reds and pinks blue: {250, 30, 90} becomes about
    // {39, 107, 250}. The title colour {220, 230, 255} becomes about {212, 226, 255}.
    int R = clamp255(0.2 * colour.z + 0.7 * colour.y);
    int G = clamp255(0.35 * colour.x + 0.65 * colour.y);
    int B = clamp255(std::max({colour.x, colour.y, colour.z}));
    const auto& mask = atlas_[uint8_t(c)];
    for (int y = 0; y < CELL_H; ++y) {
        uint8_t* row_px = &raster_[((size_t(row) * CELL_H + y) * WIDTH + size_t(col) * CELL_W) * 4];
        for (int x = 0; x < CELL_W; ++x) {
            int a = mask[y * CELL_W + x];
            // Uncovered pixels keep what is there, so the title can be stamped over the flower.
            // Covered ones are replaced by the colour scaled by coverage, as if over black, not
            // blended with what was below.
            if (!a) continue;
            uint8_t* p = row_px + x * 4;
            p[0] = uint8_t(a * R / 255), p[1] = uint8_t(a * G / 255), p[2] = uint8_t(a * B / 255), p[3] = 255;
        }
    }
}

void Bloom::compose_glyphs(double t) {
    Raster& m = model_;
    // Time running backwards means a replay: the recorded first sightings would lie in the future,
    // so they are forgotten.
    if (t < m.previous) std::fill(m.first_seen.begin(), m.first_seen.end(), kInf);
    m.previous = t;
    std::fill(m.cells.begin(), m.cells.end(), Cell{});
    double a = scale(t);
    if (a > 0) {
        m.geometry(t);
        m.project(t, a);
    }
    for (size_t i = 0; i < raster_.size(); i += 4) raster_[i] = raster_[i + 1] = raster_[i + 2] = 0, raster_[i + 3] = 255;

    // The frame number comes from t at 60 per second, not from the frames actually drawn, so the
    // random symbols change at the same pace at any frame rate and are the same for the same t.
    uint32_t frame = uint32_t(std::floor(std::max(60 * t, 0.0)));
    uint32_t k0 = frame * 977U;
    uint32_t K = k0 ^ (k0 >> 16);
    // Empty cells and those beyond the grid count as lying far behind, at -3. A cell at depth 0
    // beside one sees a jump of 3, more than kCliff, so the silhouette is always outlined.
    auto depth_at = [&](int c, int r) {
        if (c < 0 || c >= COLS || r < 0 || r >= ROWS) return -3.0;
        const Cell& n = m.cells[size_t(r) * COLS + c];
        return n.brightness > kLit ? n.depth : -3.0;
    };
    for (int i = 0; i < CELLS; ++i) {
        const Cell& cell = m.cells[i];
        if (cell.brightness <= kLit) {
            // A cell that goes dark forgets when it was first seen, so it flickers again if it is
            // lit later.
            m.first_seen[i] = kInf;
            continue;
        }
        int c = i % COLS, r = i / COLS;
        double right = depth_at(c + 1, r), left = depth_at(c - 1, r), below = depth_at(c, r + 1), above = depth_at(c, r - 1);
        double d = cell.depth;
        double jump = std::max({std::abs(d - right), std::abs(d - left), std::abs(d - below), std::abs(d - above)});
        double nearest = std::max({right, left, below, above});
        Vec3 col = cell.colour;
        char ch;
        // Of the two sides of a moderate step, the nearer one gets the outline, which keeps lines
        // one cell thick. Flying points are left out, as their scattered depths would look like
        // edges everywhere.
        if (jump > kEdgeJump && !cell.flying && (jump > kCliff || d >= nearest)) {
            double gx = (right - left) / -6.0, gy = (below - above) / -10.0;
            // Turns the depth slope into the direction of the edge. With empty cells (-3) to the
            // right and below and depth 0 on the other sides, gx is 0.5 and gy 0.3, so the angle
            // is about 59 degrees and the character '/'. fmod keeps the sign, hence the addition
            // of 180 below.
            double ang = std::fmod(std::atan2(gx, gy) * 180.0 / kPi, 180.0);
            if (ang < 0) ang += 180.0;
            ch = ang >= 22.5 && ang < 67.5 ? '/' : ang >= 67.5 && ang < 112.5 ? '|' : ang >= 112.5 && ang < 157.5 ? '\\' : '-';
            col = {col.x * 1.25 + 0.06, col.y * 1.25 + 0.06, col.z * 1.25 + 0.06};
        } else if (cell.flying) {
            ch = FLYING[cell.seed % 10];
        } else if (cell.brightness > kBright) {
            // The character depends on the cell's place, not on the point in it, so the text
            // stands still while the flower turns through it.
            ch = MOTTO[i % 13];
        } else {
            // Brightness here is above 0.03 and at most 0.86, so the index runs from 0 to 9.
            ch = RAMP[size_t(std::floor(11 * cell.brightness))];
        }
        if (t < kGlitchUntil) {
            if (m.first_seen[i] == kInf) m.first_seen[i] = t;
            if (t - m.first_seen[i] < m.glitch[i]) {
                // For cell numbers below 65536 this equals lowbias32(i ^ k0): the first shift
                // involves k0 alone and was done once, before the loop.
                uint32_t h = (uint32_t(i) ^ K) * 0x7feb352dU;
                h ^= h >> 15;
                h *= 0x846ca68bU;
                h ^= h >> 16;
                ch = SYMBOLS[h % 21];
                col = {col.x * 0.5 + 0.45, col.y * 0.5 + 0.45, col.z * 0.5 + 0.45};
            }
        }
        stamp(ch, c, r, {double(to_byte(col.x)), double(to_byte(col.y)), double(to_byte(col.z))});
    }
    // Comes last so that the title lies over the flower.
    title(t, frame);
}

void Bloom::title(double t, uint32_t frame) {
    constexpr int kCursorCol = 80, kTextCol = 77;
    // Outside the typing and the dissolving there is just a cursor, blinking 2.2 times a second
    // and lit for 55 percent of each blink. Between 1.3 and 9.35 the title row gets nothing.
    if (t < 0.3 || t > kFadeStart) {
        double frac = 2.2 * t - std::floor(2.2 * t);
        if (frac < 0.55) stamp('_', kCursorCol, TITLE_ROW, kTitleColour);
    } else if (t < 0.85) {
        // Letters typed so far, starting with one at t = 0.3: at t = 0.5 the quotient is about
        // 2.5, so three letters show. The cap holds the count at the title's seven.
        int n = std::min(int(std::floor((t - 0.3) / 0.55 * 7)) + 1, 7);
        for (int j = 0; j < n; ++j) stamp(TITLE[j], kTextCol + j, TITLE_ROW, kTitleColour);
        stamp('_', kTextCol + n, TITLE_ROW, kTitleColour);
    } else if (t < 1.3) {
        double x = 1 - (t - 0.85) / 0.45;
        Vec3 colour{std::trunc(std::clamp(255 * x, 0.0, 255.0)), std::trunc(std::clamp(153 * x, 0.0, 255.0)),
                    std::trunc(std::clamp(191.25 * x, 0.0, 255.0))};
        for (int j = 0; j < 7; ++j) {
            // Each letter gets a fresh number in each frame. As x falls from 1 to 0, fewer
            // thresholds lie below it, so letters drop out at random: about half show at x = 0.5.
            // Of those shown, six in ten are replaced by a symbol.
            uint32_t h = lowbias32(frame * 997U + uint32_t(j));
            double threshold = (h % 1000) / 1000.0;
            if (x > threshold) stamp(h % 10 < 6 ? SYMBOLS[h % 21] : TITLE[j], kTextCol + j, TITLE_ROW, colour);
        }
    }
}

// ---- glow --------------------------------------------------------------------------------------

void downsample(const std::vector<uint8_t>& src, std::vector<uint8_t>& dest, int width, int height) {
    // Averages the source pixels under each target pixel, weighted by the overlapping area. src
    // must be WIDTH by HEIGHT with four bytes per pixel. At one fifth of the size, 25 pixels count
    // fully and area is 25; at other ratios the border pixels count in part.
    dest.resize(size_t(width) * height * 4);
    double kx = double(WIDTH) / width, ky = double(HEIGHT) / height;
    double area = kx * ky;
    for (int y = 0; y < height; ++y) {
        double y0 = y * ky, y1 = (y + 1) * ky;
        int sy0 = int(std::floor(y0)), sy1 = std::min(int(std::ceil(y1)), HEIGHT);
        for (int x = 0; x < width; ++x) {
            double x0 = x * kx, x1 = (x + 1) * kx;
            int sx0 = int(std::floor(x0)), sx1 = std::min(int(std::ceil(x1)), WIDTH);
            double sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                double oy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                if (oy <= 0) continue;
                const uint8_t* row = &src[size_t(sy) * WIDTH * 4];
                for (int sx = sx0; sx < sx1; ++sx) {
                    double ox = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                    if (ox <= 0) continue;
                    const uint8_t* p = row + size_t(sx) * 4;
                    double w = ox * oy;
                    sum[0] += p[0] * w, sum[1] += p[1] * w, sum[2] += p[2] * w;
                }
            }
            uint8_t* d = &dest[(size_t(y) * width + x) * 4];
            for (int ch = 0; ch < 3; ++ch) d[ch] = uint8_t(std::min(sum[ch] / area, 255.0));
            d[3] = 255;
        }
    }
}

void software_glow(const std::vector<uint8_t>& raster, std::vector<uint8_t>& glow, std::vector<uint8_t>& reference,
                   std::vector<uint8_t>& halo) {
    // The order matters: the glow comes from the raster, the reference is the raster plus the
    // enlarged glow, and the halo is made from that sum, so it includes the glow.
    downsample(raster, glow, GLOW_W, GLOW_H);
    reference.resize(raster.size());
    // The bilinear taps of one axis, the same for every row or column.
    struct Tap {
        int i0, i1;
        double f;
    };
    auto taps = [](int n, int small) {
        std::vector<Tap> out(static_cast<size_t>(n));
        for (int x = 0; x < n; ++x) {
            // Maps pixel centres to glow centres: pixel 7 gives 7.5 / 5 - 0.5 = 1, exactly glow
            // pixel 1. Pixel 0 would give -0.4 and is held at 0, so the border repeats the
            // outermost glow pixel.
            double s = std::max((x + 0.5) / 5.0 - 0.5, 0.0);
            int i0 = std::min(int(s), small - 1);
            out[x] = {i0, std::min(i0 + 1, small - 1), s - i0};
        }
        return out;
    };
    static_assert(WIDTH / GLOW_W == 5 && HEIGHT / GLOW_H == 5);
    const std::vector<Tap> tx = taps(WIDTH, GLOW_W), ty = taps(HEIGHT, GLOW_H);
    for (int y = 0; y < HEIGHT; ++y) {
        const Tap& vy = ty[y];
        const uint8_t* g0 = &glow[size_t(vy.i0) * GLOW_W * 4];
        const uint8_t* g1 = &glow[size_t(vy.i1) * GLOW_W * 4];
        for (int x = 0; x < WIDTH; ++x) {
            const Tap& vx = tx[x];
            size_t o = (size_t(y) * WIDTH + x) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                double top = g0[vx.i0 * 4 + ch] * (1 - vx.f) + g0[vx.i1 * 4 + ch] * vx.f;
                double bottom = g1[vx.i0 * 4 + ch] * (1 - vx.f) + g1[vx.i1 * 4 + ch] * vx.f;
                int add = int(top * (1 - vy.f) + bottom * vy.f);
                // The sum stops at 255; without the limit a bright pixel would wrap round to dark.
                reference[o + ch] = uint8_t(std::min(raster[o + ch] + add, 255));
            }
            reference[o + 3] = 255;
        }
    }
    downsample(reference, halo, HALO_W, HALO_H);
    for (size_t i = 3; i < halo.size(); i += 4) halo[i] = 0;  // added as light by premultiplied blending
}

// ---- atlas -------------------------------------------------------------------------------------

bool Bloom::build_atlas(ui::FontBook& fonts) {
    // paint() calls this in each frame, so a failed attempt is simply repeated later and the masks
    // are copied once.
    if (atlas_built_) return true;
    auto masks = fonts.cell_masks({desk::glass::kCode, ATLAS_FONT_SIZE}, 32, 126, CELL_W, CELL_H);
    if (!masks) return false;
    // The masks are numbered from the space character at 32, while the atlas is indexed by the
    // character itself.
    for (int c = 32; c <= 126; ++c) std::copy_n((*masks)[size_t(c - 32)].begin(), CELL_W * CELL_H, atlas_[size_t(c)].begin());
    atlas_built_ = true;
    return true;
}

// Asks for exactly the masks build_atlas() copies, so the caller can wait for the characters
// before creating the bloom.
bool Bloom::characters_ready(ui::FontBook& fonts) {
    return fonts.cell_masks({desk::glass::kCode, ATLAS_FONT_SIZE}, 32, 126, CELL_W, CELL_H).has_value();
}

void Bloom::paint_blank(ui::Painter& painter, const ui::Rect& screen, double t) {
    // A black raster and its black glow present with alpha 0: only the fill remains.
    painter.rect_filled(screen, 0, FILL.gamma_multiply(opacity(t)));
}

// ---- GPU set-up --------------------------------------------------------------------------------

void Bloom::prepare_gpu(bool has_gl) {
    // Without GL gpu_ stays as it was, empty on a new object, and paint() takes the software path.
    if (!has_gl) return;
    const auto& s = platform::bloom_gpu::shaders();
    prepare_gpu_with(s.vertex, s.fragment);
}

void Bloom::prepare_gpu_with(std::string_view vertex, std::string_view fragment) {
    // The size is that of raster_, which paint() copies into the staging buffer.
    auto made = platform::bloom_gpu::prepare(vertex, fragment, size_t(WIDTH) * HEIGHT * 4);
    if (made) {
        gpu_ = std::move(*made);
        return;
    }
    // A failed set-up is not fatal: an empty gpu_ sends paint() to the software glow, and the
    // reason goes to stderr.
    gpu_.reset();
    // One line, whatever the shader compiler's log looks like.
    std::string line(FALLBACK_NOTICE);
    std::string why = made.error();
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    line += why;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void Bloom::release_gpu() {
    // Must run while the GL context still exists. The reset drops this object's share; a paint
    // callback still waiting holds its own.
    if (gpu_) platform::bloom_gpu::release(*gpu_);
    gpu_.reset();
}

// ---- painting ----------------------------------------------------------------------------------

void Bloom::paint(ui::Ui& ui, ui::Painter& painter, const ui::Rect& screen, double t) {
    // The atlas needs the monospace face baked; until then the frame shows no characters.
    build_atlas(ui.fonts());
    compose_glyphs(t);
    float o = opacity(t);
    painter.rect_filled(screen, 0, FILL.gamma_multiply(o));
    ui::Rect target = cover(screen);
    if (gpu_) {
        {
            // The staging buffer is shared with the draw callback; the lock keeps a reader that
            // takes it too from seeing a half-copied picture.
            std::lock_guard<std::mutex> lock(gpu_->mu);
            gpu_->staging = raster_;
        }
        // The callback runs after paint() has returned, so it holds its own share of the GPU state
        // rather than a pointer to this object, which may be moved or destroyed.
        std::shared_ptr<platform::bloom_gpu::GpuBloom> gpu = gpu_;
        painter.paint_callback(target, [gpu, o](const ui::PaintCallbackInfo& info) { platform::bloom_gpu::draw(*gpu, info, o); });
        return;
    }
    paint_software(ui, painter, target, o);
}

void Bloom::paint_software(ui::Ui& ui, ui::Painter& painter, const ui::Rect& target, float o) {
    software_glow(raster_, glow_, reference_, halo_);
    ui::Image ref(WIDTH, HEIGHT), halo(HALO_W, HALO_H);
    ref.rgba = reference_;
    halo.rgba = halo_;
    // Both textures are created together, so testing one is enough; later frames replace the
    // pixels instead of making new textures.
    if (!reference_tex_) {
        reference_tex_ = ui.load_texture(REFERENCE_TEXTURE, ref);
        halo_tex_ = ui.load_texture(HALO_TEXTURE, halo);
    } else {
        reference_tex_.update(ref);
        halo_tex_.update(halo);
    }
    ui::Color tint = ui::Color::grey(255).gamma_multiply(o);
    // The opaque reference goes first; the halo then adds its light on top. The other way round,
    // the reference would cover the halo.
    painter.image(reference_tex_.id(), target, ui::Rect({0, 0}, {1, 1}), tint);
    painter.image(halo_tex_.id(), target, ui::Rect({0, 0}, {1, 1}), tint);
}

}  // namespace bloom
