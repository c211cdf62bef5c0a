// The similarity measure and the two approximate strategies built on it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "fuzzy/detail.hpp"
#include "fuzzy/fuzzy.hpp"

namespace fuzzy {

namespace u8 = kit::utf8;

// ---- similarity ------------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoGoal = std::numeric_limits<std::size_t>::max();

// b's characters indexed for the longest-run search, and a's characters as indices into that table.
struct Indexed {
    std::vector<char32_t> keys;          // distinct characters of b, sorted
    std::vector<std::uint32_t> starts;   // per key: where its positions begin in `positions`
    std::vector<std::uint32_t> positions;  // positions in b, grouped by key, ascending
    std::vector<std::uint32_t> a_ids;    // per character of a: its key, or kAbsent

    Indexed(std::u32string_view a, std::u32string_view b) {
        keys.assign(b.begin(), b.end());
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        starts.assign(keys.size() + 1, 0);
        std::vector<std::uint32_t> b_ids(b.size());
        for (std::size_t j = 0; j < b.size(); ++j) {
            b_ids[j] = id_of(b[j]);
            ++starts[b_ids[j] + 1];
        }
        for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
        positions.resize(b.size());
        std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t j = 0; j < b.size(); ++j) positions[fill[b_ids[j]]++] = static_cast<std::uint32_t>(j);
        a_ids.resize(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) a_ids[i] = id_of(a[i]);
    }

    std::uint32_t id_of(char32_t c) const {
        auto it = std::lower_bound(keys.begin(), keys.end(), c);
        return it != keys.end() && *it == c ? static_cast<std::uint32_t>(it - keys.begin()) : kAbsent;
    }

    // Size of the multiset intersection of a and b: an upper bound of the matching characters.
    std::size_t shared_count() const {
        std::vector<std::uint32_t> left(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) left[k] = starts[k + 1] - starts[k];
        std::size_t n = 0;
        for (std::uint32_t id : a_ids)
            if (id != kAbsent && left[id] > 0) {
                --left[id];
                ++n;
            }
        return n;
    }

    // Characters matched by the recursive longest-common-run decomposition. With a goal, stops as soon
    // as the count is known to reach it, or known to fall short (then the count returned is below it).
    std::size_t matching(std::size_t la, std::size_t lb, std::size_t goal = kNoGoal) const {
        // run[j + 1]: length of the common run ending at b[j] and the previous a character.
        std::vector<std::uint32_t> prev(lb + 1, 0), cur(lb + 1, 0);
        std::vector<std::uint32_t> prev_set, cur_set;
        std::size_t total = 0;
        // Most characters the pending pairs could still add.
        std::size_t pending = std::min(la, lb);
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> todo{{0, la, 0, lb}};
        while (!todo.empty()) {
            if (goal != kNoGoal && (total >= goal || total + pending < goal)) return total;
            auto [alo, ahi, blo, bhi] = todo.back();
            todo.pop_back();
            pending -= std::min(ahi - alo, bhi - blo);
            std::size_t best_i = alo, best_j = blo, best = 0;
            for (std::size_t i = alo; i < ahi; ++i) {
                std::uint32_t id = a_ids[i];
                if (id != kAbsent) {
                    auto first = positions.begin() + starts[id], last = positions.begin() + starts[id + 1];
                    for (auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(blo));
                         it != last && *it < bhi; ++it) {
                        std::size_t j = *it;
                        std::uint32_t k = prev[j] + 1;
                        cur[j + 1] = k;
                        cur_set.push_back(static_cast<std::uint32_t>(j + 1));
                        // Strictly longer only: the earliest start in a, then in b, wins among equals.
                        if (k > best) {
                            best = k;
                            best_i = i + 1 - k;
                            best_j = j + 1 - k;
                        }
                    }
                }
                for (std::uint32_t x : prev_set) prev[x] = 0;
                prev_set.clear();
                std::swap(prev, cur);
                std::swap(prev_set, cur_set);
            }
            for (std::uint32_t x : prev_set) prev[x] = 0;
            prev_set.clear();
            if (best == 0) continue;
            total += best;
            if (alo < best_i && blo < best_j) {
                todo.emplace_back(alo, best_i, blo, best_j);
                pending += std::min(best_i - alo, best_j - blo);
            }
            if (best_i + best < ahi && best_j + best < bhi) {
                todo.emplace_back(best_i + best, ahi, best_j + best, bhi);
                pending += std::min(ahi - best_i - best, bhi - best_j - best);
            }
        }
        return total;
    }
};

double score(std::size_t matched, std::size_t length) { return 2.0 * static_cast<double>(matched) / static_cast<double>(length); }
}  // namespace

double ratio(std::string_view a, std::string_view b) {
    std::u32string ua = u8::to_u32(a), ub = u8::to_u32(b);
    std::size_t length = ua.size() + ub.size();
    if (length == 0) return 1.0;
    if (ua.empty() || ub.empty()) return 0.0;
    return score(Indexed(ua, ub).matching(ua.size(), ub.size()), length);
}

bool ratio_at_least(std::string_view a, std::string_view b, double threshold) {
    std::u32string ua = u8::to_u32(a), ub = u8::to_u32(b);
    std::size_t length = ua.size() + ub.size();
    if (length == 0) return 1.0 >= threshold;
    // Each bound is computed like the ratio itself, so a rejection never differs from the full answer.
    if (score(std::min(ua.size(), ub.size()), length) < threshold) return false;
    Indexed indexed(ua, ub);
    if (score(indexed.shared_count(), length) < threshold) return false;
    // The fewest matching characters that reach the threshold, found the way the score is computed.
    std::size_t goal = static_cast<std::size_t>(threshold * static_cast<double>(length) / 2.0);
    while (goal > 0 && score(goal - 1, length) >= threshold) --goal;
    while (score(goal, length) < threshold) ++goal;
    return score(indexed.matching(ua.size(), ub.size(), goal), length) >= threshold;
}

double detail::ratio_bound(std::string_view a, std::string_view b) {
    std::u32string ua = u8::to_u32(a), ub = u8::to_u32(b);
    std::size_t length = ua.size() + ub.size();
    if (length == 0) return 1.0;
    if (score(std::min(ua.size(), ub.size()), length) == 0.0) return 0.0;
    return score(Indexed(ua, ub).shared_count(), length);
}

// ---- approximate strategies ------------------------------------------------------------------------

Ranges block_anchor(std::string_view file, std::string_view old) {
    const std::string folded_old = unicode_normalize(old);
    const Ranges old_lines = lines_of(folded_old);
    const std::size_t n = old_lines.size();
    if (n <= 1) return {};
    auto line_of = [](std::string_view text, const Range& r) { return text.substr(r.first, r.second - r.first); };
    const std::string_view first_anchor = u8::trim(line_of(folded_old, old_lines.front()));
    const std::string_view last_anchor = u8::trim(line_of(folded_old, old_lines.back()));

    const std::string folded_file = unicode_normalize(file);
    const Ranges file_lines = lines_of(folded_file);
    if (file_lines.size() < n) return {};
    std::vector<bool> candidate(file_lines.size() - n + 1, false);
    std::size_t candidates = 0;
    for (std::size_t i = 0; i + n <= file_lines.size(); ++i) {
        if (u8::trim(line_of(folded_file, file_lines[i])) == first_anchor &&
            u8::trim(line_of(folded_file, file_lines[i + n - 1])) == last_anchor) {
            candidate[i] = true;
            ++candidates;
        }
    }
    if (candidates == 0) return {};
    const double threshold = candidates == 1 ? 0.5 : 0.7;
    // The middles are contiguous in the folded texts, so slicing them joins their lines with LF.
    const std::string_view old_middle =
        n == 2 ? std::string_view() : std::string_view(folded_old).substr(old_lines[1].first,
                                                                          old_lines[n - 2].second - old_lines[1].first);
    return windows(lines_of(file), n, [&](std::size_t i) {
        if (!candidate[i]) return false;
        if (n == 2) return true;
        std::string_view file_middle = std::string_view(folded_file).substr(
            file_lines[i + 1].first, file_lines[i + n - 2].second - file_lines[i + 1].first);
        return ratio_at_least(file_middle, old_middle, threshold);
    });
}

Ranges context_aware(std::string_view file, std::string_view old) {
    const std::vector<std::string_view> old_lines = detail::split_lines(old);
    const std::size_t n = old_lines.size();
    const Ranges lines = lines_of(file);
    if (lines.size() < n) return {};
    std::vector<std::string_view> wanted;
    for (std::string_view line : old_lines) wanted.push_back(u8::trim(line));
    auto close = [&](std::size_t k, std::size_t file_line) {
        const Range& r = lines[file_line];
        std::string_view have = u8::trim(file.substr(r.first, r.second - r.first));
        return have == wanted[k] || ratio_at_least(wanted[k], have, 0.8);
    };
    // First and last lines first: most windows fail there, before any middle line is compared.
    return windows(lines, n, [&](std::size_t i) {
        if (!close(0, i) || !close(n - 1, i + n - 1)) return false;
        for (std::size_t k = 1; k + 1 < n; ++k)
            if (!wanted[k].empty() && !close(k, i + k)) return false;
        return true;
    });
}

}  // namespace fuzzy
