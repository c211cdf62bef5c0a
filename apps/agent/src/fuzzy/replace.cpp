// The replacement itself: input checks, the strategy chain with its uniqueness and escape-drift
// refusals, the read_file gutter path, re-indentation of the new text and the splice.
#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "fuzzy/detail.hpp"
#include "fuzzy/fuzzy.hpp"
#include "fuzzy/texts.hpp"
#include "kit/fill.hpp"

namespace fuzzy {

namespace u8 = kit::utf8;

// Order matters: chain stops at the first strategy that finds anything, so a looser one runs only
// when all before it found nothing.
const std::array<Strategy, 7> STRATEGIES{{
    {"exact", exact},
    {"line_trimmed", line_trimmed},
    {"whitespace_normalized", whitespace_normalized},
    {"indentation_flexible", indentation_flexible},
    {"escape_normalized", escape_normalized},
    {"trimmed_boundary", trimmed_boundary},
    {"unicode_normalized", unicode_normalized},
}};
// Kept apart because replace tries these last, after the gutter path, and chain refuses them for
// several matches even with replace_all.
const std::array<Strategy, 2> APPROXIMATE{{{"block_anchor", block_anchor}, {"context_aware", context_aware}}};
// For a quote with a single numbered line, which is weak evidence of a copied gutter.
const std::array<Strategy, 1> LINE_TRIMMED_ONLY{{{"line_trimmed", line_trimmed}}};

namespace {

constexpr std::size_t kListedMatches = 5;
constexpr std::size_t kListedLineChars = 80;

// Decimal digits of any script: they make a line look like a gutter line, though only ASCII ones
// read as a number.
const RE2& gutter_line() {
    // Compiled once, on the first call. The group hands the digits to strip_gutter, which works
    // out from their length where the line's text begins.
    static const RE2 re("^(\\p{Nd}+)\\|");
    return re;
}
const RE2& any_gutter_line() {
    // With (?m) the anchor holds at each line start, so one search covers a whole text.
    static const RE2 re("(?m)^\\p{Nd}+\\|");
    return re;
}

// Strategies are recognised by function pointer, so another approximate one has to be named here
// too, or chain would let it replace several matches and add no note.
bool is_approximate(const Strategy& s) { return s.find == block_anchor || s.find == context_aware; }

std::string_view slice(std::string_view text, const Range& r) { return text.substr(r.first, r.second - r.first); }

std::string match_list(std::string_view file, const Ranges& ranges) {
    std::vector<std::string> entries;
    for (std::size_t k = 0; k < ranges.size() && k < kListedMatches; ++k) {
        std::size_t start = ranges[k].first;
        // Line numbers count from 1: the line feeds before the match, plus one.
        std::size_t number = 1 + static_cast<std::size_t>(std::count(file.begin(), file.begin() + start, '\n'));
        // The search begins at start - 1 so that a match beginning on a line feed still finds its
        // own line. At start 0 that would wrap around, hence the separate case.
        std::size_t from = start == 0 ? 0 : file.rfind('\n', start - 1);
        from = from == std::string_view::npos || start == 0 ? 0 : from + 1;
        // Of a match over several lines only the first is shown.
        std::size_t to = file.find('\n', start);
        if (to == std::string_view::npos) to = file.size();
        std::string_view line = u8::first_chars(u8::trim(file.substr(from, to - from)), kListedLineChars);
        entries.push_back(kit::fill(texts::MATCH_ENTRY, {std::to_string(number), line}));
    }
    // With 8 matches, five are listed and the last entry reports 3 more.
    if (ranges.size() > kListedMatches)
        entries.push_back(kit::fill(texts::MORE_MATCHES, {std::to_string(ranges.size() - kListedMatches)}));
    return kit::join(entries, "\n");
}

// A refusal when the quote looks escaped once more than the file text it matched.
std::optional<std::string> escape_drift_error(std::string_view file, std::string_view old, std::string_view new_text,
                                              const Ranges& ranges) {
    // All matched regions are joined, so a sequence found in any one of them counts as present in
    // the file.
    const std::string matched = regions(file, ranges);
    // An escaped quote in both old and new text but not in the match would put backslashes into
    // the file that it does not have there.
    for (std::string_view seq : {std::string_view("\\'"), std::string_view("\\\"")}) {
        if (detail::contains(new_text, seq) && detail::contains(old, seq) && !detail::contains(matched, seq))
            return kit::fill(texts::ESCAPED_QUOTE, {seq});
    }
    // The quote a\nb, written with a backslash and an n, can match two real lines through
    // escape_normalized. The region then holds 0 such sequences against 1 in old, and new text
    // with the same sequence would be written literally, so it is refused.
    if (detail::contains(new_text, "\\n")) {
        std::size_t escaped = detail::count_of(old, "\\n");
        for (const Range& r : ranges) {
            std::string_view text = slice(file, r);
            if (detail::contains(text, "\n") && detail::count_of(text, "\\n") < escaped)
                return std::string(texts::ESCAPED_LINE_BREAK);
        }
    }
    // Runs are compared pairwise, so differing run counts give no verdict.
    const std::vector<std::size_t> ro = escape_drift(old), rr = escape_drift(matched);
    if (ro.empty() || ro.size() != rr.size() || ro == rr) return std::nullopt;
    bool doubled = true, long_run = false;
    for (std::size_t k = 0; k < ro.size(); ++k) {
        // Runs {2,2} against {1,1} are refused for their number and {4} against {2} for its
        // length, while {2} against {1} passes. New text whose runs already equal the file's
        // passes as well.
        doubled = doubled && ro[k] == 2 * rr[k];
        long_run = long_run || rr[k] > 1;
    }
    // One doubled single backslash alone is too weak a sign.
    if (doubled && (long_run || ro.size() > 1) && escape_drift(new_text) != rr)
        return std::string(texts::DOUBLED_BACKSLASHES);
    return std::nullopt;
}

// \t and \r in the new text become the real characters when the matched file text holds them.
std::string adapt_escapes(std::string_view file, std::string_view new_text, const Ranges& ranges) {
    std::string out(new_text);
    if (!detail::contains(new_text, "\\t") && !detail::contains(new_text, "\\r")) return out;
    const std::string matched = regions(file, ranges);
    // The switch is all or nothing: one real TAB anywhere in the matched regions, indentation
    // included, converts every \t in the new text.
    if (detail::contains(out, "\\t") && detail::contains(matched, "\t")) out = detail::replace_every(out, "\\t", "\t");
    if (detail::contains(out, "\\r") && detail::contains(matched, "\r")) out = detail::replace_every(out, "\\r", "\r");
    return out;
}

// The new text for one matched range, moved to the file's indentation when old's differs.
std::string replacement_for(std::string_view file, const Range& range, std::string_view old, const std::string& new_text) {
    // A deletion has no lines to indent.
    if (new_text.empty()) return new_text;
    std::string_view matched = slice(file, range);
    std::optional<std::size_t> p;
    std::string_view matched_line;
    std::size_t offset = 0;
    for (std::string_view line : detail::split_lines(matched)) {
        if (!detail::is_blank(line)) {
            // p is the file offset where the first non-blank matched line begins, its indentation
            // included as far as the match covers it.
            p = range.first + offset;
            matched_line = line;
            break;
        }
        // The extra one is the line feed that splitting removed.
        offset += line.size() + 1;
    }
    if (!p) return new_text;
    // Only when the matched line starts the file line (apart from indentation).
    std::size_t line_start = *p == 0 ? std::string_view::npos : file.rfind('\n', *p - 1);
    // rfind gives the line feed before p; the line begins one past it, or at 0 when there is none.
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    // Other text before p means the match begins in mid-line, so its leading blanks say nothing
    // about the line's indentation.
    for (std::size_t i = line_start; i < *p; ++i)
        if (file[i] != ' ' && file[i] != '\t' && file[i] != '\r') return new_text;
    std::optional<std::string_view> old_line;
    for (std::string_view line : detail::split_lines(old))
        if (!detail::is_blank(line)) {
            old_line = line;
            break;
        }
    if (!old_line) return new_text;
    // The first non-blank line of each side sets the shift for the whole block: two spaces in old
    // against four in the file move every non-blank new line that starts with two spaces right by
    // two.
    std::string_view wo = leading_ws(*old_line), wf = leading_ws(matched_line);
    if (wo == wf) return new_text;
    std::vector<std::string> lines;
    for (std::string_view line : detail::split_lines(new_text)) lines.push_back(reindent(line, wo, wf));
    return kit::join(lines, "\n");
}

// A region matched across CRLF line ends keeps them: the new text's line feeds become CRLF, and a
// carriage return the match took from the end of its last line is put back.
std::string keep_crlf(std::string_view file, const Range& r, std::string text) {
    std::string_view matched = slice(file, r);
    // lines_of leaves the carriage return inside a line's range and the line feed outside.
    // Replacing such a range without restoring the return would turn that line end into a bare LF.
    const bool cr_at_end = !matched.empty() && matched.back() == '\r' && r.second < file.size() && file[r.second] == '\n';
    if (!detail::contains(matched, "\r\n") && !cr_at_end) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line feed that already follows a carriage return is left alone, so CRLF in the new
        // text is not doubled.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    // For the match "a\r" before a line feed, the new text "x\ny" becomes "x\r\ny\r", and the
    // file's own line feed completes the last pair.
    if (cr_at_end && (out.empty() || out.back() != '\r')) out += '\r';
    return out;
}

}  // namespace

// ---- small pieces ----------------------------------------------------------------------------------

std::string regions(std::string_view file, const Ranges& ranges) {
    std::string out;
    for (const Range& r : ranges) out.append(slice(file, r));
    return out;
}

std::string_view leading_ws(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && detail::is_space_or_tab(line[i])) ++i;
    return line.substr(0, i);
}

// Returns the length of each run of backslashes in text order: a\b\\c gives {1,2}.
// escape_drift_error compares these lists for quote, match and new text.
std::vector<std::size_t> escape_drift(std::string_view text) {
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] == '\\') ++j;
        runs.push_back(j - i);
        i = j;
    }
    return runs;
}

std::string reindent(std::string_view line, std::string_view wo, std::string_view wf) {
    // Blank lines stay as they are, so no indentation is added to them.
    if (detail::is_blank(line)) return std::string(line);
    std::string out(wf);
    // With wo two spaces and wf four, a line indented by four ends up at six, keeping its depth
    // relative to the block. A line that does not start with wo loses its own indentation and gets
    // wf. An empty wo matches every line and simply puts wf in front.
    if (line.substr(0, wo.size()) == wo)
        out.append(line.substr(wo.size()));
    else
        out.append(line.substr(leading_ws(line).size()));
    return out;
}

bool is_already_applied(std::string_view file, std::string_view old, std::string_view new_text) {
    // New text under 8 characters after trimming is too short to count as evidence. Old text still
    // present in the file means the edit is open, unless both texts are equal.
    return !new_text.empty() && u8::char_count(u8::trim(new_text)) >= 8 && detail::contains(file, new_text) &&
           (old == new_text || !detail::contains(file, old));
}

bool has_gutter_line(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), any_gutter_line());
}

// Returns the text without its number prefixes, or nothing unless every non-blank line has one,
// the numbers rise by one and at least min_lines lines are prefixed. "7|a" and "8|b" give "a\nb";
// 7 followed by 9 gives nothing.
std::optional<std::string> strip_gutter(std::string_view text, std::size_t min_lines) {
    std::vector<std::string> lines;
    std::size_t prefixed = 0;
    // Wide enough that the successor of the largest readable number is still representable.
    std::optional<unsigned __int128> expected;
    for (std::string_view line : detail::split_lines(text)) {
        re2::StringPiece digits;
        if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), gutter_line(), &digits)) {
            std::uint64_t number = 0;
            for (char c : std::string_view(digits.data(), digits.size())) {
                if (c < '0' || c > '9') return std::nullopt;
                std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
                // Tested before the multiplication, since unsigned overflow would wrap silently
                // and could pass for a valid number.
                if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
                number = number * 10 + digit;
            }
            if (expected && *expected != number) return std::nullopt;
            expected = static_cast<unsigned __int128>(number) + 1;
            // Drops the digits and the bar; white space after the bar belongs to the text and
            // stays.
            lines.emplace_back(line.substr(digits.size() + 1));
            ++prefixed;
        } else if (detail::is_blank(line)) {
            // So "7|a", an empty line and "9|b" are accepted. Blank lines before the first number
            // have nothing to advance.
            if (expected) ++*expected;  // a blank unprefixed line stands for one numbered line
            lines.emplace_back(line);
        } else {
            return std::nullopt;
        }
    }
    // Blank lines do not count here, so text without any prefix fails for min_lines 1.
    if (prefixed < min_lines) return std::nullopt;
    return kit::join(lines, "\n");
}

// ---- the chain -------------------------------------------------------------------------------------

std::optional<kit::Result<Replaced>> chain(std::string_view file, std::string_view old, std::string_view new_text,
                                           bool replace_all, Table table) {
    // There are three outcomes: nothing when no strategy matches, so the caller may try another
    // way; an error when a match is refused; otherwise the edited text.
    const Strategy* hit = nullptr;
    Ranges ranges;
    for (const Strategy& s : table) {
        ranges = s.find(file, old);
        if (!ranges.empty()) {
            // The first hit is final: if it is refused below, no later strategy is tried.
            hit = &s;
            break;
        }
    }
    if (!hit) return std::nullopt;
    const std::size_t n = ranges.size();
    if (n > 1 && !replace_all)
        return kit::err(kit::fill(texts::FOUND_MATCHES, {std::to_string(n)}) + "\n" + match_list(file, ranges));
    if (n > 1 && is_approximate(*hit))
        return kit::err(kit::fill(texts::APPROXIMATE_ALL, {std::to_string(n), hit->name}));

    const bool is_exact = hit->find == exact;
    // An exact match has the same backslashes as the quote, so only the others need the drift
    // check, and only when a text holds something it looks for.
    if (!is_exact && (detail::contains(new_text, "\\'") || detail::contains(new_text, "\\\"") ||
                      detail::contains(old, "\\"))) {
        if (auto refusal = escape_drift_error(file, old, new_text, ranges)) return kit::err(*refusal);
    }
    const std::string adapted = adapt_escapes(file, new_text, ranges);

    // Line windows may overlap: keep the ranges that start after the previous kept one ends, so every
    // splice addresses text that is still there.
    Ranges sorted = ranges;
    // Ranges (0,3) and (2,5) overlap, so only the first is kept. The reported count is that of the
    // kept ranges and can be lower than the number of matches.
    std::sort(sorted.begin(), sorted.end());
    Ranges kept;
    for (const Range& r : sorted)
        if (kept.empty() || r.first >= kept.back().second) kept.push_back(r);

    // Built front to back in one buffer of the final size: a big file is copied once, not once per
    // replacement or again when the text outgrows it.
    std::vector<std::string> replacements;
    // Each range gets its own text, because indentation and line ends may differ from match to
    // match. Exact matches share the adapted text unchanged.
    if (!is_exact)
        for (const Range& r : kept) replacements.push_back(keep_crlf(file, r, replacement_for(file, r, old, adapted)));
    std::size_t size = file.size();
    // Kept ranges are disjoint parts of the file, so the unsigned subtraction cannot wrap.
    for (std::size_t k = 0; k < kept.size(); ++k)
        size = size - (kept[k].second - kept[k].first) + (is_exact ? adapted.size() : replacements[k].size());
    Replaced out;
    out.text.reserve(size);
    std::size_t at = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const Range& r = kept[k];
        const std::string_view replacement = is_exact ? std::string_view(adapted) : std::string_view(replacements[k]);
        // Copies the untouched text since the last replacement; this relies on the ranges being in
        // ascending order without overlap.
        out.text.append(file.substr(at, r.first - at));
        // The span marks the first replacement by its offsets in the new text, not in the file.
        if (k == 0) out.span = {out.text.size(), out.text.size() + replacement.size()};
        out.text.append(replacement);
        at = r.second;
    }
    out.text.append(file.substr(at));
    if (is_approximate(*hit)) out.notes.push_back(kit::fill(texts::NON_EXACT_NOTE, {hit->name}));
    out.strategy = std::string(hit->name);
    out.count = kept.size();
    return kit::Result<Replaced>(std::move(out));
}

// ---- replacement -----------------------------------------------------------------------------------

kit::Result<Replaced> replace(std::string_view file, std::string_view old, std::string_view new_text,
                              bool replace_all) {
    if (old.empty()) return kit::err(std::string(texts::OLD_EMPTY));
    if (detail::is_blank(old)) return kit::err(std::string(texts::OLD_BLANK));
    if (old == new_text) return kit::err(std::string(texts::IDENTICAL));
    // A refusal is returned here just like a success; the gutter and approximate attempts are only
    // for a quote that was not found.
    if (auto outcome = chain(file, old, new_text, replace_all, STRATEGIES)) return std::move(*outcome);

    // A quote copied with read_file's line numbers: search its text, but never approximately, and
    // never in a file whose own lines look numbered.
    std::optional<std::string> stripped = strip_gutter(old, 1);
    if (stripped && !detail::is_blank(*stripped) && !has_gutter_line(file)) {
        // Two consecutive numbers make a copied gutter likely enough for the full chain. A lone
        // "5|x" could be ordinary text, so it may only match whole lines apart from white space at
        // their edges.
        Table table = strip_gutter(old, 2) ? Table(STRATEGIES) : Table(LINE_TRIMMED_ONLY);
        std::string stripped_new;
        // The new text may be numbered throughout or not at all. When it cannot be stripped but
        // has some numbered line, it is refused, since those numbers could end up in the file.
        if (auto s = strip_gutter(new_text, 1))
            stripped_new = std::move(*s);
        else if (has_gutter_line(new_text))
            return kit::err(std::string(texts::GUTTER_AMBIGUOUS));
        else
            stripped_new.assign(new_text);
        // Repeated because stripping can make the texts equal, as with old "7|a" and new "a".
        if (*stripped == stripped_new) return kit::err(std::string(texts::IDENTICAL));
        auto outcome = chain(file, *stripped, stripped_new, replace_all, table);
        // This path ends here, whatever the outcome, so a stripped quote does not reach the
        // approximate strategies below.
        if (!outcome) return kit::err(kit::fill(texts::NO_MATCH_GUTTER, {no_match_hint(*stripped, file)}));
        if (outcome->ok()) outcome->value().notes.emplace_back(texts::GUTTER_NOTE);
        return std::move(*outcome);
    }

    // Last resort, for quotes that are no usable gutter copy and that every normalising strategy
    // missed.
    if (auto outcome = chain(file, old, new_text, replace_all, APPROXIMATE)) return std::move(*outcome);
    return kit::err(kit::fill(texts::NO_MATCH, {no_match_hint(old, file)}));
}

}  // namespace fuzzy
