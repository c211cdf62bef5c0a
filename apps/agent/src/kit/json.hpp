// JSON helpers that never throw: a member of the wrong type reads as missing, and dumping replaces
// invalid UTF-8 instead of failing.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses text; nullopt on any syntax error.
std::optional<json> parse(std::string_view text);

// Compact (indent < 0) or pretty dump; invalid UTF-8 is replaced with U+FFFD.
std::string dump(const json& j, int indent = -1);
std::string dump(const ordered_json& j, int indent = -1);

// Member accessors; `j` need not be an object.
const json* member(const json& j, std::string_view key);
std::optional<std::string> get_str(const json& j, std::string_view key);
std::string str_or(const json& j, std::string_view key, std::string_view fallback = "");
std::optional<bool> get_bool(const json& j, std::string_view key);
// A non-negative integer (never a float such as 1.0).
std::optional<std::uint64_t> get_u64(const json& j, std::string_view key);
std::optional<std::int64_t> get_i64(const json& j, std::string_view key);
std::optional<double> get_num(const json& j, std::string_view key);
const json* get_obj(const json& j, std::string_view key);
const json* get_arr(const json& j, std::string_view key);

}  // namespace kit
