/*
 * Walks UTF-8 by the character and builds counting, clipping, trimming, splitting and case mapping
 * on that walk. One strict check of a sequence underlies both validation and decoding; a decode
 * that fails still reports one byte, so loops that advance by the reported length always move on,
 * even through damaged text. Functions that return views point into the text they were given,
 * which must outlive them. ICU is used for the alphabetic and numeric properties and for case
 * mapping, while white space has its own table.
 */
#include "kit/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kit::utf8 {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Length of a valid sequence at i, or 0 when the bytes there are not valid UTF-8.
std::size_t seq_len(std::string_view s, std::size_t i, char32_t* out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = s.size() - i;
    if (c < 0x80) {
        *out = c;
        return 1;
    }
    // Checks its own bound, so a sequence cut off by the end of the text fails like a malformed
    // one.
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // C0 and C1 could only begin two-byte forms of ASCII, so they fall through to the final return
    // 0, as stray continuation bytes do.
    if (c >= 0xC2 && c <= 0xDF) {
        if (n < 2 || !cont(i + 1)) return 0;
        *out = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        // Refuses values that fit in fewer bytes, and surrogates: ED A0 80 has the right shape but
        // works out to 0xD800.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        *out = cp;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        char32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                      (b(i + 3) & 0x3F);
        // The lead byte F4 alone doesn't keep the value in range: F4 90 80 80 gives 0x110000, one
        // past the last code point.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        *out = cp;
        return 4;
    }
    return 0;
}
}  // namespace

bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Skip ASCII eight bytes at a time; most text is ASCII.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // The mask holds the top bit of each of the eight bytes. Any bit set means a non-ASCII
            // byte somewhere in the block, which is then walked one sequence at a time until eight
            // ASCII bytes line up again.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast loop may have used up the text, and seq_len reads its first byte without a
        // bound check.
        if (i >= s.size()) break;
        char32_t cp;
        std::size_t n = seq_len(s, i, &cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

// Bad bytes are replaced one by one, not per broken sequence: E2 82 41 becomes two U+FFFD and then
// "A". Each replacement takes three bytes, so the result can outgrow the reserve.
std::string make_valid(std::string_view s) {
    if (valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n;
        append(out, decode(s, i, &n));
        i += n;
    }
    return out;
}

char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
    char32_t cp = kReplacement;
    std::size_t n = seq_len(s, i, &cp);
    if (!n) {
        *len = 1;
        return kReplacement;
    }
    *len = n;
    return cp;
}

// Picks the length from the size of `cp` alone, so the caller passes a scalar value. For example
// 0x20AC is below 0x10000 and is written as E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(char32_t cp) {
    std::string out;
    append(out, cp);
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n;
        out += decode(s, i, &n);
        i += n;
    }
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append(out, c);
    return out;
}

// Both ends of the text count as boundaries and an index past the end does not. Inside, any byte
// that isn't a continuation byte starts a character.
bool is_boundary(std::string_view s, std::size_t i) {
    if (i == 0 || i >= s.size()) return i <= s.size();
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// In "a€" (61 E2 82 AC) index 2 falls back to 1, while ceil_boundary moves it on to 4. Both turn
// an index past the end into the size.
std::size_t floor_boundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    while (i > 0 && !is_boundary(s, i)) --i;
    return i;
}

std::size_t ceil_boundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    while (i < s.size() && !is_boundary(s, i)) ++i;
    return i;
}

// Steps back over at most three continuation bytes to the lead byte and compares the length it
// promises with the bytes present. A text ending in E2 82 needs 3 and has 2, so the answer is 2;
// once AC arrives it is 0. Only the lead's length is judged, not whether the sequence is valid.
std::size_t open_tail(std::string_view s) {
    std::size_t back = 0;
    while (back < s.size() && back < 3 && (static_cast<unsigned char>(s[s.size() - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == s.size()) return 0;
    const auto lead = static_cast<unsigned char>(s[s.size() - 1 - back]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return back + 1 < need ? back + 1 : 0;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        decode(s, i, &len);
        i += len;
        ++n;
    }
    return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        std::size_t len;
        decode(s, i, &len);
        i += len;
    }
    return s.substr(0, i);
}

// Walks the text once to count and again to skip: for 5 characters and n = 2, the first 3 are
// passed over.
std::string_view last_chars(std::string_view s, std::size_t n) {
    std::size_t total = char_count(s);
    if (total <= n) return s;
    return s.substr(first_chars(s, total - n).size());
}

// The mark comes on top of the n characters, so a cut text has n + 1; one_line counts its mark
// within the limit.
std::string clip(std::string_view s, std::size_t n) {
    std::string_view head = first_chars(s, n);
    if (head.size() == s.size()) return std::string(s);
    return std::string(head) + "\u2026";
}

std::string one_line(std::string_view s, std::size_t most) {
    std::string out;
    if (most == 0) return out;
    // The first test also keeps the default `most`, the largest size_t, out of the multiplication
    // by 4, the most bytes a character can take.
    out.reserve(most >= s.size() ? s.size() : std::min(s.size(), most * 4));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        char32_t c = decode(s, i, &len);
        // Room for one more: the last character when it ends the text, else the mark of the cut.
        if (kept + 1 == most && i + len < s.size()) {
            out += "\u2026";
            break;
        }
        // Each character is replaced on its own, so CR LF becomes two spaces. With `most` 3, "abc"
        // is kept whole and "abcd" becomes "ab…".
        i += len;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) c = ' ';
        append(out, c);
        ++kept;
    }
    return out;
}

bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// U+FFFD isn't in this list, so an invalid byte ends a trim from the left and counts as part of a
// word.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len;
        if (!is_white_space(decode(s, i, &len))) break;
        i += len;
    }
    return s.substr(i);
}

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('\n', i);
        if (j == std::string_view::npos) {
            out.push_back(s.substr(i));
            break;
        }
        // `j > i` keeps the look back inside the current line, and inside the text when it starts
        // with LF. "a\r\n\nb" gives "a", "" and "b"; a CR at the very end with no LF after it
        // stays.
        std::size_t end = (j > i && s[j - 1] == '\r') ? j - 1 : j;
        out.push_back(s.substr(i, end - i));
        i = j + 1;
    }
    return out;
}

std::vector<std::string_view> words(std::string_view s, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t i = 0, len = 0;
    while (out.size() < most) {
        while (i < s.size() && is_white_space(decode(s, i, &len))) i += len;
        if (i >= s.size()) break;
        const std::size_t start = i;
        while (i < s.size() && !is_white_space(decode(s, i, &len))) i += len;
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Finds where the last character starts, so U+3000 is tested and dropped as one unit of
        // three bytes.
        std::size_t start = floor_boundary(s, end - 1);
        std::size_t len;
        if (!is_white_space(decode(s, start, &len))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view first_line(std::string_view s) {
    std::string_view line = s.substr(0, s.find('\n'));
    // The size test tells whether an LF was found; without one, a final CR is part of the text.
    if (line.size() < s.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

namespace {
// The root locale keeps the result the same whatever the user's language, such as Turkish with its
// dotted and dotless i. The length can change: "ß" in upper case is "SS".
std::string case_map(std::string_view s, bool lower) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    if (lower)
        u.toLower(icu::Locale::getRoot());
    else
        u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

std::string to_lower(std::string_view s) {
    // ASCII maps as ASCII in the root locale; skipping ICU matters when every title is lowered.
    if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return case_map(s, true);
}
std::string to_upper(std::string_view s) { return case_map(s, false); }

std::string_view skip_bom(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // Removes one mark at most; a second one stays as text.
    if (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

}  // namespace kit::utf8
