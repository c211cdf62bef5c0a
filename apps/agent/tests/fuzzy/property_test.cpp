// Random files and quotes: the matcher never crashes, never reports a range outside the file or inside
// a character, and every text it produces is valid UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "fuzzy/fuzzy.hpp"
#include "kit/utf8.hpp"

namespace {

// Pieces that exercise every strategy: blanks, line breaks, escapes, folded and multi-byte characters,
// gutter-like prefixes.
const std::vector<std::string> kPieces = {"a",      "b",  "foo", " ",  "  ", "\t",     "\n",     "\n",
                                          "\r\n",   "\u00e9", "\u201c", "\u201d", "\u2014", "\u00a0", "\\", "\\n",
                                          "\\\"", "1|", "2|", "--", "x = 1;", "\U0001F600", "\u3000", "}"};

// Draws 0 to max_pieces whole pieces, so the empty string can come up, and the result is
// well-formed UTF-8 because no piece is ever cut.
std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
    std::string out;
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_pieces)(rng);
    for (std::size_t i = 0; i < n; ++i)
        out += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)];
    return out;
}

// A piece of the file, cut at character boundaries, perhaps with one piece added in it.
std::string quote_from(std::mt19937& rng, const std::string& file) {
    // An empty file has nothing to cut, so up to four random pieces stand in and the quote can
    // still hold text.
    if (file.empty()) return random_text(rng, 4);
    std::size_t a = kit::utf8::floor_boundary(file, std::uniform_int_distribution<std::size_t>(0, file.size())(rng));
    std::size_t b = kit::utf8::floor_boundary(file, std::uniform_int_distribution<std::size_t>(0, file.size())(rng));
    // The two cuts are drawn independently and may come in either order; equal cuts give an empty
    // quote.
    if (a > b) std::swap(a, b);
    std::string out = file.substr(a, b - a);
    if (rng() % 2 && !out.empty()) {
        // The insertion point is put on a character boundary too, since a piece added inside a
        // multi-byte character would make the quote itself invalid UTF-8.
        std::size_t at = kit::utf8::floor_boundary(out, std::uniform_int_distribution<std::size_t>(0, out.size())(rng));
        out.insert(at, kPieces[rng() % kPieces.size()]);
    }
    return out;
}

bool inside(const fuzzy::Range& r, const std::string& text) {
    // The size check must come before the boundary checks, so that neither offset passed on lies
    // beyond the text. An empty range is accepted.
    return r.first <= r.second && r.second <= text.size() && kit::utf8::is_boundary(text, r.first) &&
           kit::utf8::is_boundary(text, r.second);
}

TEST(Property, RandomFilesAndQuotes) {
    // The fixed seed makes a failing round repeatable. Adding, removing or reordering a draw in
    // the loop changes the inputs that follow it.
    std::mt19937 rng(20260407);
    for (int round = 0; round < 3000; ++round) {
        const std::string file = random_text(rng, 40);
        const std::string old = rng() % 4 ? quote_from(rng, file) : random_text(rng, 8);
        const std::string new_text = random_text(rng, 6);
        const bool all = rng() % 3 == 0;
        SCOPED_TRACE(::testing::Message() << "round " << round);

        // Each strategy is called directly, because replace can stop at an early match and leave
        // the later ones unexercised.
        for (const fuzzy::Strategy& s : fuzzy::STRATEGIES)
            for (const fuzzy::Range& r : s.find(file, old)) ASSERT_TRUE(inside(r, file)) << s.name;
        for (const fuzzy::Strategy& s : fuzzy::APPROXIMATE)
            for (const fuzzy::Range& r : s.find(file, old)) ASSERT_TRUE(inside(r, file)) << s.name;

        auto r = fuzzy::replace(file, old, new_text, all);
        if (r.ok()) {
            ASSERT_TRUE(kit::utf8::valid(r->text));
            // The span is measured in the new text, not in the file that was searched.
            ASSERT_TRUE(inside(r->span, r->text));
            ASSERT_GE(r->count, 1u);
        } else {
            ASSERT_FALSE(r.error().empty());
            ASSERT_TRUE(kit::utf8::valid(r.error()));
        }
        ASSERT_TRUE(kit::utf8::valid(fuzzy::no_match_hint(old, file)));
        const std::string other = random_text(rng, 8);
        const double sim = fuzzy::ratio(old, other);
        ASSERT_TRUE(sim >= 0.0 && sim <= 1.0);
        const double t = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        ASSERT_EQ(fuzzy::ratio_at_least(old, other, t), sim >= t);
        // A threshold equal to the ratio itself must pass, which catches a bound that rounds
        // differently from the full computation.
        ASSERT_EQ(fuzzy::ratio_at_least(old, other, sim), true);
    }
}

}  // namespace
