#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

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
// Files searched side by side.
constexpr std::size_t kGrepThreads = 8;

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

// ---- Unicode classes ----------------------------------------------------------------------------------
// RE2's \w, \d, \s and \b know only ASCII. The first three become Unicode classes; each \b or \B
// becomes an empty group whose position is checked after a match, so matching stays linear: a line
// is searched again from a later start only a bounded number of times.

// Members of the Unicode classes, written so they can go inside another class too.
constexpr std::string_view kWordChars = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceChars = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

constexpr std::size_t kBoundaryRetries = 64;

struct Translated {
    std::string pattern;
    // One entry per empty group put in, by group number: true for \b, false for \B.
    std::vector<std::pair<int, bool>> assertions;
};

Translated translate(std::string_view p) {
    Translated out;
    std::string& re = out.pattern;
    int groups = 0;
    bool in_class = false;
    std::size_t class_start = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            if (e == 'Q') {  // quoted up to \E: copied as it stands
                std::size_t end = p.find("\\E", i + 2);
                end = end == std::string_view::npos ? p.size() : end + 2;
                re.append(p.substr(i, end - i));
                i = end - 1;
                continue;
            }
            std::string with;
            auto members = [&](bool negated, std::string_view chars) {
                with = in_class ? std::string(chars) : (negated ? "[^" : "[") + std::string(chars) + "]";
            };
            switch (e) {
                case 'w': members(false, kWordChars); break;
                case 's': members(false, kSpaceChars); break;
                case 'd': with = "\\p{Nd}"; break;
                case 'D': with = "\\P{Nd}"; break;
                // A negated class cannot go inside another class: there \W and \S keep RE2's meaning.
                case 'W': if (!in_class) members(true, kWordChars); break;
                case 'S': if (!in_class) members(true, kSpaceChars); break;
                case 'b':
                case 'B':
                    if (!in_class) {
                        out.assertions.emplace_back(++groups, e == 'b');
                        with = "()";
                    }
                    break;
            }
            if (!with.empty()) {
                re += with;
            } else {
                re += c;
                re += e;
            }
            ++i;
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
                std::size_t end = p.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    re.append(p.substr(i, end + 2 - i));
                    i = end + 1;
                    continue;
                }
            }
            // A "]" first in the class is a member, not its end.
            if (c == ']' && i > class_start) in_class = false;
            re += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            class_start = i + 1;
            if (class_start < p.size() && p[class_start] == '^') ++class_start;
        } else if (c == '(') {
            std::string_view after = p.substr(i + 1);
            bool capturing = !after.starts_with("?") || after.starts_with("?P<") ||
                             (after.starts_with("?<") && !after.starts_with("?<=") && !after.starts_with("?<!"));
            if (capturing) ++groups;
        }
        re += c;
    }
    return out;
}

bool is_word_char(std::string_view ch) {
    static const RE2 word("[" + std::string(kWordChars) + "]");
    return !ch.empty() && RE2::FullMatch(re2::StringPiece(ch.data(), ch.size()), word);
}

// Whether a word character lies on exactly one side of byte offset `at`.
bool word_boundary(std::string_view text, std::size_t at) {
    std::size_t before = at;
    while (before > 0 && at - before < 4) {
        --before;
        if ((static_cast<unsigned char>(text[before]) & 0xC0) != 0x80) break;
    }
    std::size_t after = at < text.size() ? kit::utf8::ceil_boundary(text, at + 1) : at;
    return is_word_char(text.substr(before, at - before)) != is_word_char(text.substr(at, after - at));
}

// ---- required text ---------------------------------------------------------------------------------
// Literal runs every match must contain: at the top level of the pattern, outside groups, classes and
// anything optional. A file holding none of one of them cannot match, and finding that out with memmem
// is many times faster than the regex. Empty for anything doubtful (alternation at the top, flags).

std::vector<std::string> required_literals(std::string_view p) {
    std::vector<std::string> out;
    std::string run;
    auto flush = [&] {
        if (run.size() >= 2) out.push_back(run);
        run.clear();
    };
    for (std::size_t i = 0; i < p.size();) {
        char c = p[i];
        if (c == '|') return {};
        if (c == '(') {
            if (p.substr(i).starts_with("(?") && !p.substr(i).starts_with("(?:") && !p.substr(i).starts_with("(?P<"))
                return {};  // flags such as (?i) change what the literals mean
            flush();
            int depth = 0;
            bool in_class = false;
            for (; i < p.size(); ++i) {  // skip the group; what is inside may be optional
                if (p[i] == '\\') {
                    ++i;
                } else if (in_class) {
                    if (p[i] == ']') in_class = false;
                } else if (p[i] == '[') {
                    in_class = true;
                    if (i + 1 < p.size() && p[i + 1] == '^') ++i;
                    if (i + 1 < p.size() && p[i + 1] == ']') ++i;
                } else if (p[i] == '(') {
                    ++depth;
                } else if (p[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            continue;
        }
        if (c == '[') {
            flush();
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;
            for (; j < p.size() && p[j] != ']'; ++j)
                if (p[j] == '\\') ++j;
            i = j + 1;
            continue;
        }
        if (c == '?' || c == '*' || c == '{') {
            // the character before may be absent: drop all of its bytes
            while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80) run.pop_back();
            if (!run.empty()) run.pop_back();
            flush();
            if (c == '{') {
                std::size_t close = p.find('}', i);
                i = close == std::string_view::npos ? p.size() : close + 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '+' || c == '.' || c == '^' || c == '$' || c == ')') {
            flush();
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= p.size()) return {};
            char e = p[i + 1];
            bool punct = std::ispunct(static_cast<unsigned char>(e)) != 0;
            if (!punct) {
                flush();  // a class, an assertion or an escape like \n or \x41: not plain text
                i += 2;
                if ((e == 'x' || e == 'p' || e == 'P') && i < p.size() && p[i] == '{') {
                    std::size_t close = p.find('}', i);
                    i = close == std::string_view::npos ? p.size() : close + 1;
                } else if (e == 'x') {
                    i += 2;
                } else if (e == 'p' || e == 'P') {
                    i += 1;
                } else if (e >= '0' && e <= '9') {
                    while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
                } else if (e == 'Q') {
                    std::size_t end = p.find("\\E", i);
                    i = end == std::string_view::npos ? p.size() : end + 2;
                }
                continue;
            }
            // An escaped character followed by a quantifier is handled by the next round.
            run += e;
            i += 2;
            continue;
        }
        run += c;
        ++i;
    }
    flush();
    return out;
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
    const std::vector<std::pair<int, bool>>& assertions;
    const std::vector<std::string>& literals;

    bool line_matches(std::string_view line) const {
        if (!RE2::PartialMatch(line, line_re)) return false;
        if (assertions.empty()) return true;
        // Find a match whose \b and \B positions hold, from later starts while they do not.
        std::vector<re2::StringPiece> groups(static_cast<std::size_t>(line_re.NumberOfCapturingGroups()) + 1);
        re2::StringPiece text(line.data(), line.size());
        std::size_t from = 0;
        for (std::size_t tries = 0; tries < kBoundaryRetries && from <= line.size(); ++tries) {
            if (!line_re.Match(text, from, line.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size())))
                return false;
            bool holds = true;
            for (const auto& [group, want] : assertions) {
                const re2::StringPiece& g = groups[static_cast<std::size_t>(group)];
                if (g.data() && word_boundary(line, static_cast<std::size_t>(g.data() - line.data())) != want) {
                    holds = false;
                    break;
                }
            }
            if (holds) return true;
            std::size_t start = static_cast<std::size_t>(groups[0].data() - line.data());
            from = start < line.size() ? kit::utf8::ceil_boundary(line, start + 1) : line.size() + 1;
        }
        return false;
    }

    // Indexes of the matching lines of `lines`, ascending.
    std::vector<std::size_t> matching(std::string_view text, const std::vector<std::string_view>& lines) const {
        std::vector<std::size_t> hits;
        if (!text_re || text.find('\r') != std::string_view::npos) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (line_matches(lines[i])) hits.push_back(i);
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
            if (line_matches(text.substr(line_start, line_end - line_start))) hits.push_back(line);
            pos = line_end + 1;
            ++line;
        }
        return hits;
    }

    // The rows one file adds to the result; const, so files can be searched side by side.
    void file(const std::string& path, std::string_view text, std::vector<std::string>& out) const {
        if (text.empty()) return;
        for (const std::string& literal : literals)
            if (!::memmem(text.data(), text.size(), literal.data(), literal.size())) return;
        std::vector<std::string_view> lines;
        std::vector<std::size_t> hits;
        if (text_re && text.find('\r') == std::string_view::npos) {
            hits = matching(text, lines);  // lines are only split once something matched
            if (hits.empty()) return;
            lines = kit::utf8::lines(text);
        } else {
            lines = kit::utf8::lines(text);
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
        {
            // Errors point into the pattern as the model wrote it.
            RE2 given(pattern, regex_options(icase));
            if (!given.ok()) return kit::err(regex_error(pattern, given));
        }
        const Translated unicode = translate(pattern);
        const std::vector<std::string> literals = icase ? std::vector<std::string>{} : required_literals(pattern);
        RE2 line_re(unicode.pattern, regex_options(icase));
        if (!line_re.ok()) return kit::err(regex_error(pattern, line_re));
        std::unique_ptr<RE2> text_re;
        if (whole_text_search_is_sound(pattern)) {
            text_re = std::make_unique<RE2>("(?m:" + unicode.pattern + ")", regex_options(icase));
            if (!text_re->ok()) text_re.reset();
        }

        std::size_t context = 0;
        if (auto c = non_negative(input, "context")) context = std::min<std::uint64_t>(*c, kMaxContext);
        const bool files_only = kit::get_bool(input, "files_only").value_or(false);
        std::optional<std::string> filter;
        if (auto g = kit::get_str(input, "glob")) filter = std::string(*g);

        auto files = walk(ctx.cwd, kit::str_or(input, "path", ""), filter ? &*filter : nullptr);
        if (!files.ok()) return kit::err(files.error());

        std::vector<std::string> out;
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kGrepThreads);
        // RE2 serialises matching on one object's shared cache, so every other thread gets its own copies,
        // made once here.
        std::vector<std::unique_ptr<RE2>> copies;
        std::vector<Search> lanes{Search{line_re, text_re.get(), context, files_only, unicode.assertions, literals}};
        for (std::size_t h = 1; h < threads; ++h) {
            copies.push_back(std::make_unique<RE2>(line_re.pattern(), line_re.options()));
            const RE2& line_copy = *copies.back();
            const RE2* text_copy = nullptr;
            if (text_re) {
                copies.push_back(std::make_unique<RE2>(text_re->pattern(), text_re->options()));
                text_copy = copies.back().get();
            }
            lanes.push_back(Search{line_copy, text_copy, context, files_only, unicode.assertions, literals});
        }
        // Each thread takes the next file in walk order; finished files are merged in that order as soon
        // as all before them are, so the line cut falls where one pass would put it and stops the rest.
        const std::size_t n = files->size();
        std::vector<std::vector<std::string>> rows(n);
        std::vector<char> done(n, 0);
        std::mutex merge_mu;
        std::size_t merged = 0, merged_lines = 0;
        bool cut = false;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false}, failed{false};
        auto work = [&](const Search& lane) {
            try {
                std::string buf;  // one buffer per thread: fresh memory per file costs more than searching it
                for (std::size_t i; !stop && (i = next.fetch_add(1)) < n;) {
                    auto len = kit::fs::read_into((*files)[i], buf);
                    if (len.ok()) lane.file((*files)[i], std::string_view(buf.data(), *len), rows[i]);
                    std::lock_guard lk(merge_mu);
                    done[i] = 1;
                    while (!cut && merged < n && done[merged]) {
                        merged_lines += rows[merged++].size();
                        if (!files_only && merged_lines >= kGrepLimit) cut = true;
                    }
                    if (cut) stop = true;
                }
            } catch (...) {
                failed = true;  // out of memory; nothing may leave a helper thread
                stop = true;
            }
        };
        std::vector<std::thread> pool;
        try {
            for (std::size_t h = 1; h < std::min(threads, n); ++h) pool.emplace_back(work, std::cref(lanes[h]));
        } catch (const std::system_error&) {
            // fewer threads than asked; the ones started and this one do the search
        }
        work(lanes[0]);
        for (auto& th : pool) th.join();
        if (failed) throw std::bad_alloc();
        for (std::size_t i = 0; i < merged; ++i)
            for (auto& row : rows[i]) out.push_back(std::move(row));
        if (cut) {
            out.resize(kGrepLimit);
            out.emplace_back(texts::kGrepCut);
        }
        if (out.empty()) return std::string(texts::kNoMatches);
        std::string joined;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i) joined += '\n';
            joined += out[i];
        }
        return joined;
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
