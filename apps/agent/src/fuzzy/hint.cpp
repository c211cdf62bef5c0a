// The hint added to a failed search: the file sections most like the quote's first line, and a note
// when the best one differs from it only in leading white space.
#include <algorithm>
#include <cstdio>

#include "fuzzy/detail.hpp"
#include "fuzzy/fuzzy.hpp"
#include "fuzzy/texts.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"

namespace fuzzy {

namespace u8 = kit::utf8;

namespace {
constexpr double kMinScore = 0.3;
constexpr std::size_t kSections = 3;

// The leading spaces and TABs drawn as middle dots and arrows.
std::string visible(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    for (; i < line.size() && detail::is_space_or_tab(line[i]); ++i) out += line[i] == '\t' ? "\u2192" : "\u00b7";
    out.append(line.substr(i));
    return out;
}

struct Scored {
    double score;
    std::size_t line;
};
}  // namespace

std::string no_match_hint(std::string_view old, std::string_view file) {
    const std::vector<std::string_view> old_lines = kit::utf8::lines(old);
    auto first_text = std::find_if(old_lines.begin(), old_lines.end(), [](std::string_view l) { return !detail::is_blank(l); });
    if (first_text == old_lines.end() || file.empty()) return "";
    const std::string_view anchor = u8::trim(*first_text);

    const std::vector<std::string_view> lines = kit::utf8::lines(file);
    // The best few, highest first and in file order among equals; a line that cannot beat the current
    // last choice is skipped on the cheap bound alone.
    std::vector<Scored> chosen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = u8::trim(lines[i]);
        if (line.empty()) continue;
        double cutoff = chosen.size() < kSections ? kMinScore : std::max(kMinScore, chosen.back().score);
        if (detail::ratio_bound(anchor, line) <= cutoff) continue;
        double score = ratio(anchor, line);
        if (score <= cutoff) continue;
        auto at = std::find_if(chosen.begin(), chosen.end(), [&](const Scored& s) { return s.score < score; });
        chosen.insert(at, Scored{score, i});
        if (chosen.size() > kSections) chosen.pop_back();
    }
    if (chosen.empty()) return "";

    std::string out(texts::HINT_HEADER);
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        if (c > 0) out += texts::HINT_SEPARATOR;
        std::size_t i = chosen[c].line;
        std::size_t from = i >= 2 ? i - 2 : 0;
        std::size_t to = std::min(lines.size(), i + old_lines.size() + 2);
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) out += '\n';
            char number[32];
            std::snprintf(number, sizeof number, "%4zu| ", k + 1);
            out += number;
            out += lines[k];
        }
    }
    std::string_view best = lines[chosen.front().line];
    if (u8::trim(best) == anchor && best != old_lines.front())
        out += kit::fill(texts::HINT_WHITESPACE, {visible(best), visible(old_lines.front())});
    return out;
}

}  // namespace fuzzy
