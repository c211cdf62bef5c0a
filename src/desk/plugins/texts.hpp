// The plugins page's fixed texts, shared by the page and its tests.
#pragma once
#include <array>
#include <string_view>

namespace desk::plugins::page_text {

inline constexpr std::string_view TITLE = "Plugins";
inline constexpr std::string_view LINK_HINT = "Paste a GitHub link to install a skill";
inline constexpr std::string_view INSTALL = "Install";
inline constexpr std::string_view SEARCH_HINT = "Search";
// The array length is part of the type, so adding a tab means changing the 3 as well.
inline constexpr std::array<std::string_view, 3> TABS{"All", "Connectors", "Skills"};
inline constexpr std::string_view CONNECTORS = "Connectors";
inline constexpr std::string_view SKILLS = "Skills";
inline constexpr std::string_view NO_SKILLS = "No skills match";
inline constexpr std::string_view TAG_SKILL = "Skill";
inline constexpr std::string_view TAG_BUILT_IN = "Built in";
inline constexpr std::string_view REMOVE = "Remove";
inline constexpr std::string_view CONFIRM = "Confirm";
// The braces mark where a value goes and the slash is already in the text: the name notes gives
// "Removed /notes", so the name is passed without a slash.
inline constexpr std::string_view REMOVED = "Removed /{}";
inline constexpr std::string_view REMOVE_FAILED = "Couldn't remove: {}";
inline constexpr std::string_view CONNECT = "Connect";
inline constexpr std::string_view DISCONNECT = "Disconnect";
inline constexpr std::string_view CHECKING = "Checking...";
inline constexpr std::string_view CONNECTED_AS = "Connected as {}";
// Takes two values, in this order: the leading text, then the connector's maker. The escape
// between them is a middle dot, kept as an escape so the source stays plain ASCII.
inline constexpr std::string_view OFF_LINE = "{}  \u00B7  Connector by {}";
inline constexpr std::string_view WAITING = "Finish signing in, in your browser";

}  // namespace desk::plugins::page_text
