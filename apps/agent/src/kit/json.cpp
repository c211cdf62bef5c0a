#include "kit/json.hpp"

#include <vector>

namespace kit {

std::string refuse_before_parse(std::string_view text) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos) return "NUL byte at offset " + std::to_string(nul);
    int depth = 0;
    bool too_deep = false;
    walk_structure(text, [&](std::size_t, char c) {
        if (c == '{' || c == '[') too_deep = ++depth > MAX_DEPTH;
        else if (c == '}' || c == ']') --depth;
        return !too_deep;
    });
    if (too_deep) return "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
    return {};
}

namespace {

enum class Token { whole, cut, bad };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A string token starting at the quote at i; i moves past it when whole.
Token scan_string(std::string_view t, std::size_t& i) {
    std::size_t j = i + 1;
    bool high = false;  // the last escape was a high surrogate, which needs its low half next
    while (j < t.size()) {
        const auto c = static_cast<unsigned char>(t[j]);
        if (c == '"') {
            i = j + 1;
            return Token::whole;
        }
        if (c < 0x20) return Token::bad;
        if (c >= 0x80) {
            // One UTF-8 character; the text may end inside it, but never hold a byte it could not have.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (len == 0 || c > 0xF4) return Token::bad;
            for (std::size_t k = 1; k < len; ++k) {
                if (j + k == t.size()) return Token::cut;
                const auto b = static_cast<unsigned char>(t[j + k]);
                // The second byte's range also shuts out overlong forms, surrogates and code points
                // past U+10FFFF.
                unsigned lo = 0x80, hi = 0xBF;
                if (k == 1 && c == 0xE0) lo = 0xA0;
                if (k == 1 && c == 0xED) hi = 0x9F;
                if (k == 1 && c == 0xF0) lo = 0x90;
                if (k == 1 && c == 0xF4) hi = 0x8F;
                if (b < lo || b > hi) return Token::bad;
            }
            j += len;
            continue;
        }
        if (c != '\\') {
            ++j;
            continue;
        }
        if (++j == t.size()) return Token::cut;
        if (t[j] == 'u') {
            unsigned unit = 0;
            for (int k = 0; k < 4; ++k) {
                if (++j == t.size()) return Token::cut;
                if (!is_hex(t[j])) return Token::bad;
                // A high surrogate whose pair has begun: the next unit can only be a low one.
                if (high && k == 0 && t[j] != 'd' && t[j] != 'D') return Token::bad;
                if (high && k == 1 && std::string_view("cdefCDEF").find(t[j]) == std::string_view::npos)
                    return Token::bad;
                unit = unit * 16 + static_cast<unsigned>(is_digit(t[j]) ? t[j] - '0' : (t[j] | 0x20) - 'a' + 10);
            }
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // A low surrogate alone can never become valid, whatever follows.
            if (low && !high) return Token::bad;
            high = unit >= 0xD800 && unit <= 0xDBFF;
            ++j;
            // A high surrogate must be followed at once by "\u" and its low half.
            if (high && j < t.size() && t[j] != '\\') return Token::bad;
            continue;
        }
        if (high || std::string_view("\"\\/bfnrt").find(t[j]) == std::string_view::npos) return Token::bad;
        ++j;
    }
    return Token::cut;
}

// A number token at i: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. `ended` says whether what was read
// before the end of the text would already be a whole number.
Token scan_number(std::string_view t, std::size_t& i, bool& ended) {
    std::size_t j = i;
    ended = false;
    auto digits = [&] {
        while (j < t.size() && is_digit(t[j])) ++j;
    };
    if (t[j] == '-' && ++j == t.size()) return Token::cut;
    if (t[j] == '0') ++j;
    else if (is_digit(t[j])) digits();
    else return Token::bad;
    if (j < t.size() && t[j] == '.') {
        if (++j == t.size()) return Token::cut;
        if (!is_digit(t[j])) return Token::bad;
        digits();
    }
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        if (++j == t.size()) return Token::cut;
        if ((t[j] == '+' || t[j] == '-') && ++j == t.size()) return Token::cut;
        if (!is_digit(t[j])) return Token::bad;
        digits();
    }
    i = j;
    ended = j == t.size();
    return Token::whole;
}

// true, false or null at i.
Token scan_literal(std::string_view t, std::size_t& i) {
    for (std::string_view word : {"true", "false", "null"}) {
        if (word.front() != t[i]) continue;
        std::string_view rest = t.substr(i, word.size());
        if (rest == word) {
            i += word.size();
            return Token::whole;
        }
        return word.starts_with(rest) && i + rest.size() == t.size() ? Token::cut : Token::bad;
    }
    return Token::bad;
}

}  // namespace

bool cut_short(std::string_view text) {
    // The grammar itself, token by token: the library's lexer reads a token to its end before its
    // parser sees that the token cannot stand there, so an end of input inside a misplaced token
    // ({"a"-, {"n":12 tr) would look like a cut of a good document.
    enum class Want { value, value_or_close, key_or_close, key, colon, comma_or_close, done };
    std::vector<char> open;
    Want want = Want::value;
    auto after_value = [&] { want = open.empty() ? Want::done : Want::comma_or_close; };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        switch (want) {
        case Want::done:
            return false;
        case Want::colon:
            if (c != ':') return false;
            ++i;
            want = Want::value;
            continue;
        case Want::comma_or_close:
            if (c == ',') {
                ++i;
                want = open.back() == '[' ? Want::value : Want::key;
            } else if (c == (open.back() == '[' ? ']' : '}')) {
                ++i;
                open.pop_back();
                after_value();
            } else {
                return false;
            }
            continue;
        case Want::key_or_close:
        case Want::key:
            if (want == Want::key_or_close && c == '}') {
                ++i;
                open.pop_back();
                after_value();
                continue;
            }
            if (c != '"') return false;
            switch (scan_string(text, i)) {
            case Token::cut: return true;
            case Token::bad: return false;
            case Token::whole: want = Want::colon;
            }
            continue;
        case Want::value_or_close:
        case Want::value:
            break;
        }
        if (want == Want::value_or_close && c == ']') {
            ++i;
            open.pop_back();
            after_value();
            continue;
        }
        if (c == '[' || c == '{') {
            open.push_back(c);
            ++i;
            want = c == '[' ? Want::value_or_close : Want::key_or_close;
            continue;
        }
        Token token = Token::bad;
        bool ended = false;
        if (c == '"') token = scan_string(text, i);
        else if (c == '-' || is_digit(c)) token = scan_number(text, i, ended);
        else token = scan_literal(text, i);
        if (token != Token::whole) return token == Token::cut;
        // A number the text ends in may go on; at the top level it is already a whole document.
        if (ended) return !open.empty();
        after_value();
    }
    // Nothing but white space is no start of a document.
    return want != Want::done && !(want == Want::value && open.empty());
}

std::optional<json> parse(std::string_view text) {
    if (!refuse_before_parse(text).empty()) return std::nullopt;
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

Result<json> parse_or_error(std::string_view text) {
    if (std::string why = refuse_before_parse(text); !why.empty()) return err(std::move(why));
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return err(e.what());
    }
}

std::string dump(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ordered_json& j, int indent) {
    return j.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

const json* member(const json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> get_str(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string str_or(const json& j, std::string_view key, std::string_view fallback) {
    auto s = get_str(j, key);
    return s ? *s : std::string(fallback);
}

std::optional<bool> get_bool(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::uint64_t> get_u64(const json& j, std::string_view key) {
    const json* m = member(j, key);
    // Values built in code are signed even when non-negative; parsed ones are unsigned.
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (!m->is_number_unsigned() && m->get<std::int64_t>() < 0) return std::nullopt;
    return m->get<std::uint64_t>();
}

std::optional<std::int64_t> get_i64(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return m->get<std::int64_t>();
}

std::optional<double> get_num(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_number()) return std::nullopt;
    return m->get<double>();
}

const json* get_obj(const json& j, std::string_view key) {
    const json* m = member(j, key);
    return m && m->is_object() ? m : nullptr;
}

const json* get_arr(const json& j, std::string_view key) {
    const json* m = member(j, key);
    return m && m->is_array() ? m : nullptr;
}

}  // namespace kit
