// The intro's fixed data: the petal table and the random draws, made once from a fixed seed with a
// generator of our own so that every build and every run draws the same values.
#include <cmath>
#include <numbers>

#include "bloom/bloom.hpp"

namespace bloom {

// Petals are literal rows and the random values come from one generator, run once on the first
// call of tables() and then shared read-only. Rows fill Petal's fields by position and form four
// groups of 6, 6, 5 and 4 that share width, open angle, open end and curl; later groups are
// shorter and open later. All draws come from a single sequence, so adding, removing or reordering
// one shifts every value after it.
const std::array<Petal, PETALS> PETAL_TABLE{{
    {0.013356, 1.0465, 0.34, 1.3963, 1.9271, 5.2, 0.7, 0.83353, 7.6707},
    {0.97212, 1.0184, 0.34, 1.3963, 2.0047, 5.2, 0.7, 0.87931, 7.8486},
    {2.0961, 0.97873, 0.34, 1.3963, 1.9418, 5.2, 0.7, 0.89154, 7.8986},
    {3.2213, 0.98667, 0.34, 1.3963, 2.0219, 5.2, 0.7, 1.0264, 7.6903},
    {4.2176, 0.99481, 0.34, 1.3963, 2.0834, 5.2, 0.7, 0.84715, 7.6318},
    {5.1632, 0.99291, 0.34, 1.3963, 1.9862, 5.2, 0.7, 0.85699, 7.8819},
    {0.56466, 0.81475, 0.3, 1.0123, 2.3316, 5.5, 0.5, 0.95834, 8.0929},
    {1.5656, 0.7788, 0.3, 1.0123, 2.2283, 5.5, 0.5, 0.85235, 8.0091},
    {2.6933, 0.82846, 0.3, 1.0123, 2.3069, 5.5, 0.5, 0.78022, 7.8707},
    {3.6216, 0.77043, 0.3, 1.0123, 2.2767, 5.5, 0.5, 0.9558, 7.8292},
    {4.6673, 0.83281, 0.3, 1.0123, 2.2981, 5.5, 0.5, 0.90948, 8.0232},
    {5.7858, 0.77818, 0.3, 1.0123, 2.3357, 5.5, 0.5, 0.78711, 8.0978},
    {0.34537, 0.60899, 0.27, 0.69813, 2.6525, 5.8, 0.35, 0.75688, 8.3425},
    {1.5539, 0.61819, 0.27, 0.69813, 2.5372, 5.8, 0.35, 0.93444, 8.2104},
    {2.7779, 0.60194, 0.27, 0.69813, 2.6164, 5.8, 0.35, 0.73348, 8.1706},
    {3.9997, 0.64328, 0.27, 0.69813, 2.5772, 5.8, 0.35, 0.73932, 8.2189},
    {5.2836, 0.6261, 0.27, 0.69813, 2.6618, 5.8, 0.35, 0.87432, 8.3335},
    {0.91608, 0.47376, 0.24, 0.45379, 2.8792, 6.1, 0.2, 0.85626, 8.3738},
    {2.5076, 0.47708, 0.24, 0.45379, 2.8587, 6.1, 0.2, 0.80386, 8.411},
    {3.984, 0.45273, 0.24, 0.45379, 2.8712, 6.1, 0.2, 0.89744, 8.5046},
    {5.5538, 0.44384, 0.24, 0.45379, 2.8551, 6.1, 0.2, 0.83338, 8.3415},
}};

namespace {

// splitmix64: tiny, fully specified, the same everywhere.
struct Draw {
    uint64_t state;
    uint64_t next() {
        // The state advances by a fixed odd step and only the copy z is mixed; unsigned overflow
        // wraps, as the method needs.
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Dropping 11 bits leaves 53, which a double holds exactly, so dividing by 2^53 never rounds
    // up to 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double normal() {  // Box-Muller
        // Flipping [0, 1) to (0, 1] keeps log away from zero. Each normal value uses two draws.
        double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
};

Tables make_tables() {
    Tables t;
    Draw d{0x5eed'b100'0000'0001ULL};
    t.scatter.resize(POINTS);
    t.seeds.resize(POINTS);
    for (int i = 0; i < POINTS; ++i) {
        // Braces evaluate left to right, so x, y, z draw in a fixed order; function arguments
        // would not guarantee that.
        t.scatter[i] = {0.6 * d.normal(), 0.6 * d.normal(), 0.9 * d.normal()};
        t.seeds[i] = uint32_t(d.next() % 10000);
    }
    t.glitch.resize(CELLS);
    // Durations lie in [0.12, 0.62); a draw of 0.5 gives 0.37.
    for (auto& g : t.glitch) g = 0.12 + 0.5 * d.uniform();
    return t;
}

}  // namespace

const Tables& tables() {
    static const Tables t = make_tables();  // immutable after first use
    return t;
}

}  // namespace bloom
