// Set-based three-way line merge.
#include "transcript/merge3.hpp"

#include <unordered_set>
#include <vector>

#include "kit/utf8.hpp"

namespace transcript {

std::string merge3(std::string_view base, std::string_view ours, std::string_view theirs) {
    const auto base_lines = kit::utf8::lines(base);
    const auto our_lines = kit::utf8::lines(ours);
    const std::unordered_set<std::string_view> in_base(base_lines.begin(), base_lines.end());
    const std::unordered_set<std::string_view> in_ours(our_lines.begin(), our_lines.end());

    std::vector<std::string_view> out;
    std::unordered_set<std::string_view> in_out;
    for (std::string_view line : kit::utf8::lines(theirs)) {
        // Lines match by their whole text, not by position, so a deletion by ours drops every copy
        // in theirs, while one copy left in ours keeps them all.
        if (in_base.count(line) && !in_ours.count(line)) continue;  // ours deleted it
        out.push_back(line);
        in_out.insert(line);
    }
    for (std::string_view line : our_lines) {
        // A base line missing from the result was deleted by theirs and must not come back. With
        // base a b, ours a c and theirs a b d, the result is a d c.
        if (in_base.count(line) || in_out.count(line)) continue;
        out.push_back(line);
        in_out.insert(line);
    }

    std::string merged;
    for (std::string_view line : out) merged.append(line).append("\n");
    return merged;
}

}  // namespace transcript
