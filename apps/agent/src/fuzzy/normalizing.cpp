// The normalising strategies: each forgives one kind of difference (none, line-edge white space, runs of
// blanks, indentation, escaped line breaks, block-edge white space, typographic characters).
#include <algorithm>
#include <limits>

#include "fuzzy/detail.hpp"
#include "fuzzy/fuzzy.hpp"

namespace fuzzy {

namespace u8 = kit::utf8;

namespace {
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Every run of spaces and TABs becomes one space.
std::string collapse_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (detail::is_space_or_tab(text[i])) {
            if (i == 0 || !detail::is_space_or_tab(text[i - 1])) out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

Ranges exact(std::string_view file, std::string_view old) {
    Ranges out;
    if (old.empty()) return out;
    for (std::size_t at = file.find(old); at != std::string_view::npos; at = file.find(old, at + old.size()))
        out.emplace_back(at, at + old.size());
    return out;
}

Ranges line_trimmed(std::string_view file, std::string_view old) {
    return match_transformed(file, old, TRIM_EVERY_LINE);
}

Ranges indentation_flexible(std::string_view file, std::string_view old) {
    return match_transformed(file, old, TRIM_LINE_STARTS);
}

Ranges trimmed_boundary(std::string_view file, std::string_view old) {
    return match_transformed(file, old, TRIM_BOUNDARY_LINES);
}

Ranges whitespace_normalized(std::string_view file, std::string_view old) {
    std::string collapsed = collapse_blanks(file);
    Ranges found = exact(collapsed, collapse_blanks(old));
    if (found.empty()) return found;
    return map_collapsed(file, collapsed, found);
}

Ranges map_collapsed(std::string_view file, std::string_view collapsed, const Ranges& occurrences) {
    // Walk the file and the collapsed text together. Indexed by the collapsed byte offset where a
    // collapsed character starts: the file offset of the first file character mapped onto it, and the
    // file offset just past the last one (a run of blanks maps onto its one space).
    std::vector<std::size_t> first(collapsed.size() + 1, kNone), past(collapsed.size() + 1, kNone);
    std::size_t j = 0, i = 0;
    while (j < file.size() && i < collapsed.size()) {
        std::size_t flen, clen;
        char32_t fc = u8::decode(file, j, &flen);
        char32_t cc = u8::decode(collapsed, i, &clen);
        if (first[i] == kNone) first[i] = j;
        past[i] = j + flen;
        if ((fc == ' ' || fc == '\t') && cc == ' ') {
            std::size_t next = j + flen;
            if (next >= file.size() || !detail::is_space_or_tab(file[next])) i += clen;
        } else if (fc == cc) {
            i += clen;
        }
        j += flen;
    }
    const std::size_t clen_total = collapsed.size();
    Ranges out;
    for (auto [s, e] : occurrences) {
        if (s > e || e > clen_total || !u8::is_boundary(collapsed, s) || !u8::is_boundary(collapsed, e)) continue;
        std::size_t start = file.size();
        if (s < clen_total) {
            // The first file character mapped at or after s (map is monotone).
            for (std::size_t c = s; c < clen_total; ++c)
                if (first[c] != kNone) {
                    start = first[c];
                    break;
                }
        }
        std::size_t end = kNone;
        if (e > 0) {
            std::size_t last_char = u8::floor_boundary(collapsed, e - 1);
            if (past[last_char] != kNone) end = past[last_char];
        }
        if (end == kNone) end = start + (e - s);
        if (e > 0 && e < clen_total && collapsed[e - 1] == ' ')
            while (end < file.size() && detail::is_space_or_tab(file[end])) ++end;
        end = std::min(end, file.size());
        if (end < start) continue;
        out.emplace_back(start, end);
    }
    return out;
}

Ranges escape_normalized(std::string_view file, std::string_view old) {
    std::string unescaped = detail::replace_every(old, "\\n", "\n");
    unescaped = detail::replace_every(unescaped, "\\t", "\t");
    unescaped = detail::replace_every(unescaped, "\\r", "\r");
    if (unescaped == old) return {};
    return exact(file, unescaped);
}

namespace {
// Where the fold changed the file: each folded character with its place in both texts.
struct FoldedAt {
    std::size_t file_at, file_len, folded_at, folded_len;
};

std::vector<FoldedAt> folded_places(std::string_view file) {
    std::vector<FoldedAt> out;
    std::size_t folded = 0;
    for (std::size_t i = 0; i < file.size();) {
        if (static_cast<unsigned char>(file[i]) < 0x80) {
            ++i;
            ++folded;
            continue;
        }
        std::size_t len;
        char32_t c = u8::decode(file, i, &len);
        if (auto to = unicode_repl(c)) {
            out.push_back({i, len, folded, to->size()});
            folded += to->size();
        } else {
            folded += len;
        }
        i += len;
    }
    return out;
}
}  // namespace

Ranges unicode_normalized(std::string_view file, std::string_view old) {
    std::string ffile = unicode_normalize(file);
    std::string fold = unicode_normalize(old);
    if (ffile == file && fold == old) return {};
    Ranges found = exact(ffile, fold);
    if (found.empty()) found = match_transformed(ffile, fold, TRIM_EVERY_LINE);
    if (found.empty()) return found;

    const std::vector<FoldedAt> places = folded_places(file);
    // The last folded character whose replacement starts at or before x (or before x when strict).
    auto place_before = [&](std::size_t x, bool strict) -> const FoldedAt* {
        auto it = std::upper_bound(places.begin(), places.end(), x, [strict](std::size_t v, const FoldedAt& p) {
            return strict ? v <= p.folded_at : v < p.folded_at;
        });
        return it == places.begin() ? nullptr : &*(it - 1);
    };
    Ranges out;
    for (auto [s, e] : found) {
        std::size_t start;
        if (const FoldedAt* p = place_before(s, false)) {
            if (s == p->folded_at)
                start = p->file_at;
            else if (s < p->folded_at + p->folded_len)
                continue;  // inside a longer replacement: no file character starts here
            else
                start = p->file_at + p->file_len + (s - p->folded_at - p->folded_len);
        } else {
            start = s;
        }
        std::size_t end;
        if (const FoldedAt* p = place_before(e, true)) {
            // A range ending inside a replacement takes the whole character it came from.
            if (e <= p->folded_at + p->folded_len)
                end = p->file_at + p->file_len;
            else
                end = p->file_at + p->file_len + (e - p->folded_at - p->folded_len);
        } else {
            end = e;
        }
        end = std::min(end, file.size());
        if (start > end || !u8::is_boundary(file, start) || !u8::is_boundary(file, end)) continue;
        out.emplace_back(start, end);
    }
    return out;
}

}  // namespace fuzzy
