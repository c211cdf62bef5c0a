// The session_search tool: finds a phrase in the saved conversations of the agent home.
#include <algorithm>

#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

namespace {
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;
}  // namespace

Outcome session_search(const kit::json& input, const ToolCtx& ctx) {
    const auto given = kit::get_u64(input, "limit");
    const std::uint64_t limit = given ? std::min(*given, kMaxLimit) : kDefaultLimit;
    const auto lines = ctx.home.search(kit::str_or(input, "query"), static_cast<std::size_t>(limit));
    if (lines.empty()) return std::string(texts::kNoMatches);
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace tools
