// A linear scan of a message's top level, and building within a budget.
#include "mcp/message.hpp"

#include "kit/utf8.hpp"

namespace mcp {

namespace {

// Finds the extent of each top-level value by its structure alone, so a large message can be
// classified without building its tree. Both scanners move one index over the text: whitespace,
// value, then a comma or the closing bracket, and fail on anything else, including text after the
// end. peek() parses just short member names and the values of "id" and "method", while
// array_elements() returns spans unparsed. parse_bounded() is the separate step that builds a
// whole value, charging each parser event to a budget.
constexpr std::size_t npos = std::string_view::npos;
// Longer member names cannot spell "id" or "method", however they are escaped.
constexpr std::size_t kMaxKeyLiteral = 64;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t i) {
    while (i < t.size() && is_ws(t[i])) ++i;
    return i;
}

// Just past the string literal that opens at i.
std::size_t string_end(std::string_view t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j) {
        // Steps over the escaped character, so the quote in \" does not close the literal.
        if (t[j] == '\\') ++j;
        else if (t[j] == '"') return j + 1;
    }
    return npos;
}

// Just past the value that starts at i: its structure is followed, its content is not checked.
std::size_t value_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) return npos;
    const char c = t[i];
    if (c == '"') return string_end(t, i);
    if (c == '{' || c == '[') {
        std::size_t depth = 0, end = npos;
        // Offsets j count from i. For [1,[2]] at i = 6 the depth goes 1, 2, 1, 0, reaching 0 at j
        // = 6, so the end is 13.
        kit::walk_structure(t.substr(i), [&](std::size_t j, char d) {
            if (d == '{' || d == '[') ++depth;
            else if ((d == '}' || d == ']') && --depth == 0) end = i + j + 1;
            return end == npos;
        });
        return end;
    }
    std::size_t j = i;
    while (j < t.size() && !is_ws(t[j]) && t[j] != ',' && t[j] != '}' && t[j] != ']') ++j;
    // An empty run means the value is absent, as in {"id":}, and counts as a failure.
    return j == i ? npos : j;
}

std::optional<kit::json> small_value(std::string_view text) {
    if (text.size() > kMaxPeekedValue) return std::nullopt;
    return kit::parse(text);
}

}  // namespace

Peek peek(std::string_view t) {
    Peek p;
    // The size difference is the length of the byte-order mark, which keeps i an index into t
    // itself.
    std::size_t i = skip_ws(t, t.size() - kit::utf8::skip_bom(t).size());
    if (i >= t.size() || t[i] != '{') return {};
    i = skip_ws(t, i + 1);
    if (i < t.size() && t[i] == '}') {
        p.object = skip_ws(t, i + 1) == t.size();
        return p;
    }
    for (;;) {
        // Also rejects a trailing comma. Failures return a fresh Peek, so an id already found is
        // not reported for a broken object.
        if (i >= t.size() || t[i] != '"') return {};
        const std::size_t key_end = string_end(t, i);
        if (key_end == npos) return {};
        const std::string_view key = t.substr(i, key_end - i);
        i = skip_ws(t, key_end);
        if (i >= t.size() || t[i] != ':') return {};
        i = skip_ws(t, i + 1);
        const std::size_t end = value_end(t, i);
        if (end == npos) return {};
        const std::string_view value = t.substr(i, end - i);
        if (key.size() <= kMaxKeyLiteral) {
            auto name = kit::parse(key);
            if (name && *name == "id") {
                p.has_id = true;
                // Stays empty for a value too long or not parseable, while has_id remains true, so
                // callers can tell this from a missing id.
                p.id = small_value(value);
            } else if (name && *name == "method") {
                p.has_method = true;
                // Forgets an earlier duplicate: after "method":"a","method":1 no method text is
                // left.
                p.method.reset();
                if (auto m = small_value(value); m && m->is_string()) p.method = m->get<std::string>();
            }
        }
        i = skip_ws(t, end);
        if (i < t.size() && t[i] == ',') {
            i = skip_ws(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}' && skip_ws(t, i + 1) == t.size()) {
            p.object = true;
            return p;
        }
        return {};
    }
}

std::optional<std::vector<std::string_view>> array_elements(std::string_view t) {
    std::size_t i = skip_ws(t, t.size() - kit::utf8::skip_bom(t).size());
    if (i >= t.size() || t[i] != '[') return std::nullopt;
    std::vector<std::string_view> out;
    i = skip_ws(t, i + 1);
    if (i < t.size() && t[i] == ']') {
        if (skip_ws(t, i + 1) != t.size()) return std::nullopt;
        return out;
    }
    for (;;) {
        const std::size_t end = value_end(t, i);
        if (end == npos) return std::nullopt;
        // The spans point into the caller's text, which must outlive them.
        out.push_back(t.substr(i, end - i));
        i = skip_ws(t, end);
        if (i < t.size() && t[i] == ',') {
            i = skip_ws(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == ']' && skip_ws(t, i + 1) == t.size()) return out;
        return std::nullopt;
    }
}

kit::Result<kit::json> parse_bounded(std::string_view text, std::size_t budget) {
    if (!kit::refuse_before_parse(text).empty()) return kit::err(std::string(kUnreadable));
    kit::json out;
    std::size_t left = budget;
    Builder builder(out, left);
    const bool parsed = kit::json::sax_parse(text.begin(), text.end(), &builder);
    // Checked first, because running out of budget also makes sax_parse return false.
    if (builder.over()) return kit::err(std::string(kTooBig));
    if (!parsed) return kit::err(std::string(kUnreadable));
    return out;
}

}  // namespace mcp
