// JSON helpers that never throw: a member of the wrong type reads as missing, and dumping replaces
// invalid UTF-8 instead of failing.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace kit {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Documents nested deeper than this are refused before anything recursive (copy, dump, a schema
// walk) can see them: a hostile peer could otherwise overflow the stack.
inline constexpr int MAX_DEPTH = 256;

// Calls fn(i, c) for every byte of `text` outside string literals (a string's quotes included), in
// order, until fn returns false; linear, and blind to everything but quotes and backslashes, so it
// also walks damaged text.
template <class F>
void walk_structure(std::string_view text, F&& fn) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        if (!fn(i, c)) return;
    }
}

// Why `text` cannot be a JSON document before parsing even starts: nesting deeper than MAX_DEPTH,
// or a NUL byte (the library's reader would stop there and call a torn line complete). Empty when
// the text may be parsed.
std::string refuse_before_parse(std::string_view text);

// Whether text is a true start of a JSON document cut short (as a write cut off part-way leaves it):
// some bytes could follow that make it whole, and it is not whole yet.
bool cut_short(std::string_view text);

// Parses text; nullopt on any syntax error or a refusal above.
std::optional<json> parse(std::string_view text);
// The same with the reader's error text.
Result<json> parse_or_error(std::string_view text);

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
