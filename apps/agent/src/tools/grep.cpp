#include <re2/re2.h>

#include <cstring>
#include <memory>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/search.hpp"
#include "tools/texts.hpp"
#include "tools/walk.hpp"

namespace tools {

namespace {

constexpr int64_t kRegexMemory = 10 << 20;

RE2::Options regex_options(bool case_insensitive) {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_case_sensitive(!case_insensitive);
    o.set_max_mem(kRegexMemory);
    return o;
}

std::string regex_error(const std::string& pattern, const RE2& re) {
    if (re.error_code() == RE2::ErrorPatternTooLarge)
        return "Compiled regex exceeds size limit of " + std::to_string(kRegexMemory) + " bytes.";
    const std::string& arg = re.error_arg();
    std::size_t at = arg.empty() ? std::string::npos : pattern.find(arg);
    std::string mark;
    if (at != std::string::npos) {
        mark.assign(kit::utf8::char_count(std::string_view(pattern).substr(0, at)), ' ');
        mark.append(std::max<std::size_t>(1, kit::utf8::char_count(arg)), '^');
    } else {
        mark = "^";
    }
    std::string text = re.error();
    if (!arg.empty() && text.size() > arg.size() + 2 && text.ends_with(": " + arg))
        text.resize(text.size() - arg.size() - 2);
    return "regex parse error:\n    " + pattern + "\n    " + mark + "\nerror: " + text;
}

// Whether a search over a whole file (with ^ and $ at line ends) finds every line the pattern matches
// on its own; patterns anchored to the whole text, or switching line mode off, are checked line by line.
bool whole_text_search_is_sound(const std::string& pattern) {
    if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) return false;
    for (std::size_t i = pattern.find("(?"); i != std::string::npos; i = pattern.find("(?", i + 2)) {
        std::size_t j = i + 2;
        bool minus = false;
        while (j < pattern.size() && pattern[j] != ':' && pattern[j] != ')') {
            if (pattern[j] == '-') minus = true;
            else if (pattern[j] == 'm' && minus) return false;
            ++j;
        }
    }
    return true;
}

struct Search {
    const RE2& line_re;
    const RE2* text_re;  // whole-text search, or null to test every line
    std::size_t context;
    bool files_only;
    std::vector<std::string> out;

    // Indexes of the matching lines of `lines`, ascending.
    std::vector<std::size_t> matching(std::string_view text, const std::vector<std::string_view>& lines) const {
        std::vector<std::size_t> hits;
        if (!text_re || text.find('\r') != std::string_view::npos) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (RE2::PartialMatch(lines[i], line_re)) hits.push_back(i);
            return hits;
        }
        // Skip ahead with one search over the text, then confirm the line it landed in.
        std::size_t pos = 0, line = 0;
        const std::size_t n = text.size();
        re2::StringPiece m;
        while (pos < n) {
            re2::StringPiece rest(text.data() + pos, n - pos);
            if (!text_re->Match(rest, 0, rest.size(), RE2::UNANCHORED, &m, 1)) break;
            std::size_t s = static_cast<std::size_t>(m.data() - text.data());
            if (s >= n && text.back() == '\n') break;  // the empty place after the final newline is no line
            const char* nl_begin = text.data() + pos;
            for (const char* q; (q = static_cast<const char*>(std::memchr(nl_begin, '\n', text.data() + s - nl_begin)));
                 nl_begin = q + 1)
                ++line;
            std::size_t line_start = static_cast<std::size_t>(nl_begin - text.data());
            const void* e = std::memchr(text.data() + s, '\n', n - s);
            std::size_t line_end = e ? static_cast<std::size_t>(static_cast<const char*>(e) - text.data()) : n;
            if (RE2::PartialMatch(text.substr(line_start, line_end - line_start), line_re))
                hits.push_back(line);
            pos = line_end + 1;
            ++line;
        }
        return hits;
    }

    void file(const std::string& path, std::string_view text) {
        if (text.empty()) return;
        std::vector<std::string_view> lines;
        std::vector<std::size_t> hits;
        if (text_re && text.find('\r') == std::string_view::npos) {
            hits = matching(text, lines);  // lines are only split once something matched
            if (hits.empty()) return;
            lines = split_lines(text);
        } else {
            lines = split_lines(text);
            hits = matching(text, lines);
            if (hits.empty()) return;
        }
        // Only files with a match are checked: a file that is not UTF-8 text adds nothing either way.
        if (!kit::utf8::valid(text)) return;
        const std::string shown = kit::utf8::make_valid(path);
        if (files_only) {
            out.push_back(shown);
            return;
        }
        std::vector<bool> is_hit(lines.size(), false);
        for (auto h : hits) is_hit[h] = true;
        std::optional<std::size_t> last;
        for (std::size_t m : hits) {
            std::size_t start = m >= context ? m - context : 0;
            std::size_t end = std::min(m + context + 1, lines.size());
            if (context > 0 && last && start > *last + 1) out.emplace_back("--");
            for (std::size_t i = last ? std::max(start, *last + 1) : start; i < end; ++i) {
                const char* marker = is_hit[i] ? ":" : "-";
                std::string row = shown;
                row += marker;
                row += std::to_string(i + 1);
                row += marker;
                row += ' ';
                row += kit::utf8::first_chars(kit::utf8::trim_end(lines[i]), kGrepLineChars);
                out.push_back(std::move(row));
                last = i;
            }
        }
    }
};

}  // namespace

Outcome grep(const kit::json& input, const ToolCtx& ctx) {
    try {
        const std::string pattern = kit::str_or(input, "pattern", "");
        const bool icase = kit::get_bool(input, "case_insensitive").value_or(false);
        RE2 line_re(pattern, regex_options(icase));
        if (!line_re.ok()) return kit::err(regex_error(pattern, line_re));
        std::unique_ptr<RE2> text_re;
        if (whole_text_search_is_sound(pattern)) {
            text_re = std::make_unique<RE2>("(?m:" + pattern + ")", regex_options(icase));
            if (!text_re->ok()) text_re.reset();
        }

        std::size_t context = 0;
        if (auto c = non_negative(input, "context")) context = std::min<std::uint64_t>(*c, kMaxContext);
        const bool files_only = kit::get_bool(input, "files_only").value_or(false);
        std::optional<std::string> filter;
        if (auto g = kit::get_str(input, "glob")) filter = std::string(*g);

        auto files = walk(ctx.cwd, kit::str_or(input, "path", ""), filter ? &*filter : nullptr);
        if (!files.ok()) return kit::err(files.error());

        Search s{line_re, text_re.get(), context, files_only, {}};
        for (const auto& path : *files) {
            auto text = kit::fs::read(path);
            if (!text.ok()) continue;
            s.file(path, *text);
            if (!files_only && s.out.size() >= kGrepLimit) {
                s.out.resize(kGrepLimit);
                s.out.emplace_back(texts::kGrepCut);
                break;
            }
        }
        if (s.out.empty()) return std::string(texts::kNoMatches);
        std::string joined;
        for (std::size_t i = 0; i < s.out.size(); ++i) {
            if (i) joined += '\n';
            joined += s.out[i];
        }
        return joined;
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
