// A long markdown answer, over the size laid out whole, whose block heights a cheap estimate misses
// both ways: lines of narrow glyphs (fewer rows than guessed), of wide ones (more), tables with
// wrapping cells, headings, fences and rules. Paragraph n starts with "para n"; section n has a link.
#pragma once
#include <string>

namespace testmd {

inline std::string long_answer(int sections) {
    auto times = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    std::string s;
    for (int i = 0; i < sections; ++i) {
        const std::string n = std::to_string(i);
        s += "## Part " + n + "\n\n";
        s += "para " + n + " " + times("iiii lll ", 30) + "\n";
        s += "- item " + n + " " + times("WWMM ", 25) + "see [site " + n + "](https://example.org/" + n + ")\n";
        s += "| k | v |\n|---|---|\n| " + n + " | " + times("cell words ", 12) + "|\n";
        s += "```\ncode " + n + "\n```\n---\n";
    }
    return s;
}

}  // namespace testmd
