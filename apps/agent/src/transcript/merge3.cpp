// Set-based three-way line merge.
#include "transcript/merge3.hpp"

#include <unordered_set>
#include <vector>

namespace transcript {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

}  // namespace

std::string merge3(std::string_view base, std::string_view ours, std::string_view theirs) {
    const auto base_lines = split_lines(base);
    const auto our_lines = split_lines(ours);
    const std::unordered_set<std::string_view> in_base(base_lines.begin(), base_lines.end());
    const std::unordered_set<std::string_view> in_ours(our_lines.begin(), our_lines.end());

    std::vector<std::string_view> out;
    std::unordered_set<std::string_view> in_out;
    for (std::string_view line : split_lines(theirs)) {
        if (in_base.count(line) && !in_ours.count(line)) continue;  // ours deleted it
        out.push_back(line);
        in_out.insert(line);
    }
    for (std::string_view line : our_lines) {
        if (in_base.count(line) || in_out.count(line)) continue;
        out.push_back(line);
        in_out.insert(line);
    }

    std::string merged;
    for (std::string_view line : out) merged.append(line).append("\n");
    return merged;
}

}  // namespace transcript
