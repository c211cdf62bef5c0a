// Line windows over a file and the typographic fold: the pieces the line-based strategies share.
#include <algorithm>

#include "fuzzy/detail.hpp"
#include "fuzzy/fuzzy.hpp"

namespace fuzzy {

namespace u8 = kit::utf8;

// ---- line windows ----------------------------------------------------------------------------------

Ranges lines_of(std::string_view text) {
    // The ranges are half-open byte offsets that leave out the line feed but keep a carriage
    // return before it. "a\nb\n" gives (0,1), (2,3) and (4,4): a final line feed adds an empty
    // line, and empty text still gives (0,0).
    Ranges out;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            out.emplace_back(start, text.size());
            return out;
        }
        out.emplace_back(start, lf);
        start = lf + 1;
    }
}

Ranges windows(const Ranges& lines, std::size_t w, const std::function<bool(std::size_t)>& pred) {
    Ranges out;
    // A width of zero would make the loop read lines[i - 1] at i = 0.
    if (w == 0 || lines.size() < w) return out;
    // Windows advance by one line, so hits may overlap: "a\na" in "a\na\na" gives (0,3) and (2,5).
    // A range stops before its last line feed, which therefore survives a replacement.
    for (std::size_t i = 0; i + w <= lines.size(); ++i)
        if (pred(i)) out.emplace_back(lines[i].first, lines[i + w - 1].second);
    return out;
}

namespace {
std::string_view keep(std::string_view s) { return s; }
}  // namespace

const Transform TRIM_EVERY_LINE{u8::trim, u8::trim, u8::trim};
const Transform TRIM_LINE_STARTS{u8::trim_start, u8::trim_start, u8::trim_start};
// Inner lines pass through keep, so they have to match byte for byte.
const Transform TRIM_BOUNDARY_LINES{u8::trim, keep, u8::trim};

LineFn Transform::at(std::size_t k, std::size_t count) const {
    // Tested first, so a one-line block uses first and not last.
    if (k == 0) return first;
    return k + 1 == count ? last : middle;
}

std::vector<std::string_view> Transform::operator()(const std::vector<std::string_view>& lines) const {
    std::vector<std::string_view> out;
    out.reserve(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) out.push_back(at(k, lines.size())(lines[k]));
    return out;
}

Ranges match_transformed(std::string_view file, std::string_view old, const Transform& transform) {
    const std::vector<std::string_view> target = transform(detail::split_lines(old));
    const std::size_t t = target.size();
    const Ranges lines = lines_of(file);
    // Line by line with an early exit: the same answer as transforming each whole window.
    return windows(lines, t, [&](std::size_t i) {
        // windows passes only i with i + t <= lines.size(), so lines[i + k] exists. The transform
        // decides equality only; the reported range still covers the untrimmed file lines.
        for (std::size_t k = 0; k < t; ++k) {
            const Range& r = lines[i + k];
            if (transform.at(k, t)(file.substr(r.first, r.second - r.first)) != target[k]) return false;
        }
        return true;
    });
}

// ---- typographic fold ------------------------------------------------------------------------------

const std::array<Fold, 23> UNICODE_FOLDS{{
    {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u2018', "'"},   {U'\u2019', "'"},   {U'\u2014', "--"},
    {U'\u2013', "-"},  {U'\u2026', "..."}, {U'\u00A0', " "},   {U'\u2212', "-"},   {U'\u2000', " "},
    {U'\u2001', " "},  {U'\u2002', " "},   {U'\u2003', " "},   {U'\u2004', " "},   {U'\u2005', " "},
    {U'\u2006', " "},  {U'\u2007', " "},   {U'\u2008', " "},   {U'\u2009', " "},   {U'\u200A', " "},
    {U'\u202F', " "},  {U'\u205F', " "},   {U'\u3000', " "},
}};

std::optional<std::string_view> unicode_repl(char32_t c) {
    // U+00A0 is the lowest entry in the table; a lower one would need this bound moved.
    if (c < 0xA0) return std::nullopt;  // the common case: nothing at or below ASCII folds
    for (const Fold& f : UNICODE_FOLDS)
        if (f.from == c) return f.to;
    return std::nullopt;
}

std::string unicode_normalize(std::string_view text) {
    std::string out;
    // No replacement is longer in bytes than its character (U+2026 goes from 3 to 3, U+00A0 from 2
    // to 1), so this capacity is enough.
    out.reserve(text.size());
    // folded_places repeats this walk to map folded offsets back to the file, so both have to fold
    // and advance alike.
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        std::size_t len;
        char32_t c = u8::decode(text, i, &len);
        if (auto to = unicode_repl(c))
            out += *to;
        else
            out.append(text.substr(i, len));  // raw bytes, so undecodable input keeps its offsets
        i += len;
    }
    return out;
}

}  // namespace fuzzy
