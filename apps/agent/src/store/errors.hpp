// The store's fixed error texts, shared by the code and its tests.
#pragma once
#include <string>
#include <string_view>

namespace store::errors {

// Puts the value between single quotes, unescaped: "no session ", "a1" and "" give no session
// 'a1'. The caller supplies the spaces around the quotes.
inline std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
    std::string s;
    // The extra 2 is for the two quotes, so the appends need no further allocation.
    s.reserve(before.size() + value.size() + after.size() + 2);
    s.append(before).append("'").append(value).append("'").append(after);
    return s;
}

inline std::string bad_session_id(std::string_view id) {
    return quoted("bad session id ", id, "");
}
inline std::string no_session(std::string_view id) {
    return quoted("no session ", id, "");
}
inline std::string unknown_memory(std::string_view name) {
    return quoted("unknown memory file ", name, ": use 'memory' or 'user'");
}
inline std::string bad_skill_name(std::string_view name) {
    // States the rule for skill names in words, so it has to change together with the check.
    return quoted("skill name ", name, " must be 1-64 chars of a-z, 0-9 and '-'");
}
inline std::string no_skill(std::string_view name) {
    return quoted("no skill named ", name, "");
}

}  // namespace store::errors
