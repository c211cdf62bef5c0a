// Token colouring of code lines, for fenced blocks in answers and the tool-output listings.
#include "desk/code/code.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"

namespace desk::code {

namespace {

// One list serves several languages at once. Words are compared whole and by case, so "Self" is
// listed beside "self".
constexpr std::array<std::string_view, 30> kKeywords = {
    "fn",   "let",   "mut",   "pub",    "impl",    "use",      "return", "if",   "else", "for",
    "in",   "match", "const", "export", "default", "function", "import", "from", "Some", "None",
    "self", "Self",  "def",   "class",  "async",   "await",    "struct", "enum", "type", "interface",
};

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alphabetic(char32_t c) {
    return c < 0x80 ? is_ascii_letter(c) : u_isUAlphabetic(UChar32(c));
}
bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    auto t = u_charType(UChar32(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_upper(char32_t c) {
    return c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isUUppercase(UChar32(c));
}

// Needs i below s.size(). Plain ASCII skips the decoder; len receives the bytes used, by which the
// caller must advance.
char32_t at(std::string_view s, size_t i, size_t* len) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        *len = 1;
        return char32_t(s[i]);
    }
    return kit::utf8::decode(s, i, len);
}

}  // namespace

// The pieces are views into the line and join up to exactly that line, so they live no longer than
// its text. "let x = 42;" gives eight: "let" Keyword, "x" Name, "42" Number, and the three spaces,
// "=" and ";" each as Other.
std::vector<Piece> tokens(std::string_view line) {
    std::vector<Piece> out;
    std::string_view rest = kit::utf8::trim_start(line);
    // The test looks past the indentation, but the piece is the whole line, so the leading blanks
    // are kept.
    if (rest.starts_with("//") || rest.starts_with("#")) {
        if (!line.empty()) out.push_back({line, Token::Comment});
        return out;
    }
    size_t i = 0;
    while (i < line.size()) {
        size_t len;
        char32_t c = at(line, i, &len);
        size_t end = i + len;
        Token kind = Token::Other;
        if (c == '"' || c == '\'' || c == '`') {
            // The quotes are ASCII, so a byte search can't stop inside a multi-byte character.
            // With no closing quote the string runs to the end of the line.
            size_t close = line.find(char(c), end);
            end = close == std::string_view::npos ? line.size() : close + 1;
            kind = Token::String;
        } else if (c == '_' || is_alphabetic(c)) {
            while (end < line.size()) {
                size_t n;
                char32_t d = at(line, end, &n);
                if (d != '_' && !is_alphabetic(d) && !is_numeric(d)) break;
                end += n;
            }
            std::string_view word = line.substr(i, end - i);
            // Keywords are tested before capitals, or "Some", "None" and "Self" would come out as
            // type names.
            if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end())
                kind = Token::Keyword;
            else if (is_upper(c))
                kind = Token::TypeName;
            else
                kind = Token::Name;
        } else if (c >= '0' && c <= '9') {
            while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == '.')) ++end;
            // Digits and dots only: "3.14" is one number, while "0x1F" becomes the number "0" and
            // the name "x1F".
            kind = Token::Number;
        }
        out.push_back({line.substr(i, end - i), kind});
        i = end;
    }
    return out;
}

ui::Color token_color(Token kind) {
    switch (kind) {
        case Token::Comment:
            return ui::Color::grey(0x69);
        case Token::String:
            return ui::Color::rgb(0xa0, 0xe6, 0xaa);
        case Token::Number:
            return ui::Color::rgb(0xfb, 0xbf, 0x24);
        case Token::Keyword:
            return ui::Color::rgb(0x96, 0xac, 0xff);
        case Token::TypeName:
            return ui::Color::rgb(0x8c, 0xd2, 0xff);
        case Token::Name:
            return ui::Color::rgb(0xcd, 0xcd, 0xd4);
        case Token::Other:
            // Leaves the switch for the grey below, which also answers a value outside the enum.
            break;
    }
    return ui::Color::grey(0x96);
}

ui::LayoutJob line_job(std::string_view line, float size) {
    ui::LayoutJob job;
    ui::TextFormat f;
    f.font = {glass::kCode, size};
    for (const Piece& piece : tokens(line)) {
        f.color = token_color(piece.kind);
        job.append(piece.text, f);
    }
    return job;
}

void paint_line(ui::Painter& p, const ui::Galley& line, float x, float y) {
    if (line.rows.empty()) return;
    // The galley is placed by its top edge, so half its height comes off the centre.
    p.galley({x, y - line.size.y / 2}, line);
}

std::string_view visible_part(std::string_view line, float room, float size) {
    // No glyph the code faces draw is narrower than this part of the size (zero-width marks aside).
    constexpr float kNarrowest = 0.15f;
    if (room <= 0) return line.substr(0, 0);
    // The cut errs on the long side: room 300 at size 12 gives 300 / 1.8 = 166, plus one for the
    // fraction dropped, so 167 characters. The cap keeps the cast in range when the room is huge.
    return kit::utf8::first_chars(line, static_cast<std::size_t>(std::min(room / (size * kNarrowest), 1e7f)) + 1);
}

void code_line(ui::Painter& p, std::string_view line, float x, float y, float size) {
    if (line.empty() || !p.ui()) return;
    // Cutting comes before colouring and layout, so their cost follows the clip width and not the
    // line length. A line starting right of the clip has no room and is dropped below.
    line = visible_part(line, p.clip_rect().max.x - x, size);
    if (line.empty()) return;
    paint_line(p, *p.ui()->layout(line_job(line, size)), x, y);
}

}  // namespace desk::code
