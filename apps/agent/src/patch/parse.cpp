// Reading the patch text: the optional envelope, file headers and hunks, and the checks that need no
// file.
#include <re2/re2.h>

#include <cstdio>

#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "patch/patch.hpp"
#include "patch/texts.hpp"

namespace patch {

namespace u8 = kit::utf8;

namespace {

// Unicode white space, as a character class for the patterns below.
constexpr std::string_view kWs =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";

// The compiled pattern is a function-local static, built on the first call, so the returned
// reference stays valid for later calls. White space is optional after the stars and after the
// colon, but the verb and "File:" need at least one between them: "***Add File:x" gives "Add" and
// "x", while "*** AddFile: x" does not match. The verbs are case-sensitive.
const RE2& header_pattern() {
    const std::string ws(kWs);
    static const RE2 re("^\\*\\*\\*" + ws + "*(Update|Add|Delete|Move)" + ws + "+File:" + ws + "*(.+)$");
    return re;
}
const RE2& anchor_pattern() {
    // The capture is lazy, so it ends at the first closing "@@": "@@ foo @@ bar" gives "foo".
    // Without a closing pair there is no match, and the caller leaves the hunk without an anchor.
    const std::string ws(kWs);
    static const RE2 re("^@@" + ws + "*(.+?)" + ws + "*@@");
    return re;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Lines cut at LF, one CR at the end of each dropped.
std::vector<std::string_view> cut_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final LF yields one more, empty
    // line: "a\n" becomes "a" and "", and an empty text becomes a single empty line.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) return out;
        start = lf + 1;
    }
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    // `start` is npos between words and otherwise holds the offset where the current word began.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < line.size()) {
        std::size_t len;
        bool space = u8::is_white_space(u8::decode(line, i, &len));
        if (space && start != std::string_view::npos) {
            out.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(line.substr(start));
    return out;
}

// Comparing whole words makes the spacing between them irrelevant, but "***Begin Patch" is only
// two words and is no marker.
bool is_marker(std::string_view line, std::string_view word) {
    std::vector<std::string_view> w = words(line);
    return w.size() == 3 && w[0] == "***" && w[1] == word && w[2] == "Patch";
}

// The path in double quotes with backslash escapes, for the parse messages.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string trimmed(std::string_view s) { return std::string(u8::trim(s)); }

}  // namespace

kit::Result<std::vector<Op>> parse(std::string_view text) {
    const std::vector<std::string_view> lines = cut_lines(text);
    // Without markers the whole text is read as the patch. Anything before the first Begin line is
    // ignored, an End counts only after it, and a missing End lets the patch run to the last line.
    std::size_t begin = 0, end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_marker(lines[i], "Begin")) {
            begin = i + 1;
            break;
        }
    for (std::size_t i = begin; i < lines.size(); ++i)
        if (is_marker(lines[i], "End")) {
            end = i;
            break;
        }

    std::vector<Op> ops;
    std::optional<Op> open;  // an Add or an Update still taking lines
    Hunk hunk;
    bool hunk_open = false;
    // Only an Update receives the hunk, and one that gathered no lines is dropped, so two "@@"
    // lines in a row do not leave an empty hunk between them.
    auto close_hunk = [&] {
        if (hunk_open && open && !hunk.lines.empty())
            if (auto* update = std::get_if<Update>(&*open)) update->hunks.push_back(std::move(hunk));
        hunk = Hunk{};
        hunk_open = false;
    };
    // The last hunk must be stored before the operation is moved into `ops`. The reset is needed
    // too, because an optional whose value was moved out still counts as holding one.
    auto close_op = [&] {
        close_hunk();
        if (open) ops.push_back(std::move(*open));
        open.reset();
    };

    for (std::size_t i = begin; i < end; ++i) {
        std::string_view line = lines[i];
        // A wholly empty line carries no content: a blank line of an added file has to be written
        // as "+", and a blank context line as a single space.
        if (line.empty()) continue;
        std::string kind, path;
        // Headers are tested before body lines, so an untagged body line of this shape starts a
        // new operation. With a "+" in front it stays content.
        if (RE2::FullMatch(piece(line), header_pattern(), &kind, &path)) {
            close_op();
            path = trimmed(path);
            if (kind == "Add") {
                open = Add{path, {}};
            } else if (kind == "Update") {
                open = Update{path, {}};
            } else if (kind == "Delete") {
                // Delete and Move have no body and are stored at once. Nothing is open after them,
                // so lines up to the next header are skipped.
                ops.push_back(Delete{path});
            } else {
                // The first arrow splits the paths: "a -> b" gives "a" and "b", and "a->b->c"
                // gives "a" and "b->c". With no arrow the destination stays empty, which the
                // checks below report.
                std::size_t arrow = path.find("->");
                if (arrow == std::string::npos)
                    ops.push_back(Move{path, ""});
                else
                    ops.push_back(Move{trimmed(std::string_view(path).substr(0, arrow)),
                                       trimmed(std::string_view(path).substr(arrow + 2))});
            }
            continue;
        }
        Update* update = open ? std::get_if<Update>(&*open) : nullptr;
        if (line.starts_with("@@")) {
            if (!update) continue;
            close_hunk();
            hunk_open = true;
            std::string anchor;
            // The anchor is set after close_hunk, which replaces `hunk` with a fresh one and would
            // wipe it.
            if (RE2::PartialMatch(piece(line), anchor_pattern(), &anchor)) hunk.anchor = std::move(anchor);
            continue;
        }
        if (!open) continue;
        if (auto* add = std::get_if<Add>(&*open)) {
            // Just one plus sign is removed, so "++i" is stored as "+i"; a line without one is
            // kept whole.
            add->lines.emplace_back(line.front() == '+' ? line.substr(1) : line);
            continue;
        }
        // Body lines need no "@@" before them: the first one opens a hunk without an anchor.
        hunk_open = true;
        switch (line.front()) {
            case ' ':
            case '-':
            case '+': hunk.lines.push_back({line.front(), std::string(line.substr(1))}); break;
            case '\\': break;  // "\ No newline at end of file"
            // An untagged line is taken as context with its first character kept, so "foo" becomes
            // tag ' ' and text "foo".
            default: hunk.lines.push_back({' ', std::string(line)});
        }
    }
    // No header follows the last operation, so it is closed here.
    close_op();

    std::vector<std::string> errors;
    // Every operation is checked before returning, so one message can report several faults.
    for (const Op& op : ops) {
        if (const auto* update = std::get_if<Update>(&op)) {
            if (update->hunks.empty())
                errors.push_back(kit::fill(texts::NO_HUNKS, {debug_quoted(update->path)}));
            else if (update->path.empty())
                errors.emplace_back(texts::EMPTY_PATH);
        } else if (const auto* move = std::get_if<Move>(&op)) {
            if (move->to.empty()) errors.push_back(kit::fill(texts::NO_DESTINATION, {debug_quoted(move->from)}));
        } else {
            const auto* add = std::get_if<Add>(&op);
            const std::string& path = add ? add->path : std::get<Delete>(op).path;
            // A path ends up empty when only white space follows the colon: the pattern captures a
            // space and trimming removes it. With nothing at all after the colon the line is no
            // header.
            if (path.empty()) errors.emplace_back(texts::EMPTY_PATH);
        }
    }
    if (!errors.empty()) {
        return kit::err(kit::fill(texts::PARSE_ERROR, {kit::join(errors, "; ")}));
    }
    // A text without any header gives an empty list, not an error.
    return ops;
}

}  // namespace patch
