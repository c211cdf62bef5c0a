// UTF-8 text helpers: validation, character boundaries and counts, clipping, Unicode white-space
// trimming and full case mapping (ICU). Counts are in Unicode scalar values.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kit::utf8 {

bool valid(std::string_view s);
// Invalid sequences become U+FFFD.
std::string make_valid(std::string_view s);

// The text without a leading byte-order mark. Editors and some programs start UTF-8 text with one; the
// JSON reader skips it too.
std::string_view skip_bom(std::string_view text);

// Decodes the scalar at byte i (which must be < size); sets len to its byte length (1 for a bad byte,
// whose value is then U+FFFD).
char32_t decode(std::string_view s, std::size_t i, std::size_t* len);
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

bool is_boundary(std::string_view s, std::size_t i);
// Largest boundary <= i, smallest boundary >= i.
std::size_t floor_boundary(std::string_view s, std::size_t i);
std::size_t ceil_boundary(std::string_view s, std::size_t i);
// How many bytes at the end of `s` begin a character that is not complete yet (0 to 3): what a reader
// of pieces keeps back until the next piece arrives.
std::size_t open_tail(std::string_view s);

std::size_t char_count(std::string_view s);
// The first n characters (all of s when shorter); the last n characters.
std::string_view first_chars(std::string_view s, std::size_t n);
std::string_view last_chars(std::string_view s, std::size_t n);
// s when it has at most n characters, else its first n characters followed by "…".
std::string clip(std::string_view s, std::size_t n);
// Text from outside as one line of at most `most` characters: control characters (C0, DEL, C1) and the
// line and paragraph separators become spaces, invalid bytes U+FFFD; a longer text keeps its first
// most - 1 characters and "…". Reads no further than it keeps, so a huge input costs no more.
std::string one_line(std::string_view s, std::size_t most = std::size_t(-1));

bool is_white_space(char32_t cp);
// Unicode Alphabetic; Unicode Numeric (any numeric type).
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The pieces of s between LFs, one CR before each LF removed, no empty piece after a final LF.
std::vector<std::string_view> lines(std::string_view s);
// s up to its first LF, without a CR just before it; all of s when it has no LF.
std::string_view first_line(std::string_view s);
// The runs of s between white space (as is_white_space says), in order; at most `most` of them.
std::vector<std::string_view> words(std::string_view s, std::size_t most = std::size_t(-1));

// Full Unicode case mapping (one character can map to several).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

}  // namespace kit::utf8
