// The session_search tool: finds a phrase in the saved conversations of the agent home.
#include <algorithm>

#include "kit/fill.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

namespace {
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;
}  // namespace

Outcome session_search(const kit::json& input, const ToolCtx& ctx) {
    // Parsed input holds non-negative integers as unsigned; values built in code may hold them signed.
    std::uint64_t limit = kDefaultLimit;
    if (auto u = kit::get_u64(input, "limit"))
        limit = std::min(*u, kMaxLimit);
    else if (auto i = kit::get_i64(input, "limit"); i && *i >= 0)
        limit = std::min(static_cast<std::uint64_t>(*i), kMaxLimit);
    const auto lines = ctx.home.search(kit::str_or(input, "query"), static_cast<std::size_t>(limit));
    if (lines.empty()) return std::string(texts::kNoMatches);
    return kit::join(lines, "\n");
}

}  // namespace tools
