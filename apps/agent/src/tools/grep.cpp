#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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
// Files searched side by side, and how many are searched before their rows are merged.
constexpr std::size_t kGrepThreads = 8;
constexpr std::size_t kGrepBatch = 256;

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

    // The rows one file adds to the result; const, so files can be searched side by side.
    void file(const std::string& path, std::string_view text, std::vector<std::string>& out) const {
        if (text.empty()) return;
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

        std::vector<std::string> out;
        // Files are read and searched in batches on several threads; each batch is merged in walk order,
        // so the rows and where the line limit cuts them are the same as a single pass would give.
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kGrepThreads);
        // RE2 serialises matching on one object's shared cache, so every other thread gets its own copies,
        // made once here.
        std::vector<std::unique_ptr<RE2>> copies;
        std::vector<Search> lanes{Search{line_re, text_re.get(), context, files_only}};
        for (std::size_t h = 1; h < threads; ++h) {
            copies.push_back(std::make_unique<RE2>(line_re.pattern(), line_re.options()));
            const RE2& line_copy = *copies.back();
            const RE2* text_copy = nullptr;
            if (text_re) {
                copies.push_back(std::make_unique<RE2>(text_re->pattern(), text_re->options()));
                text_copy = copies.back().get();
            }
            lanes.push_back(Search{line_copy, text_copy, context, files_only});
        }
        std::vector<std::vector<std::string>> rows;
        bool cut = false;
        for (std::size_t begin = 0; begin < files->size() && !cut; begin += kGrepBatch) {
            const std::size_t end = std::min(files->size(), begin + kGrepBatch);
            rows.assign(end - begin, {});
            std::atomic<std::size_t> next{begin};
            std::atomic<bool> failed{false};
            auto work = [&](const Search& lane) {
                try {
                    for (std::size_t i; (i = next.fetch_add(1)) < end;) {
                        auto text = kit::fs::read((*files)[i]);
                        if (text.ok()) lane.file((*files)[i], *text, rows[i - begin]);
                    }
                } catch (...) {
                    failed = true;  // out of memory; nothing may leave a helper thread
                    next = end;
                }
            };
            const std::size_t helpers = std::min(threads, end - begin) - 1;
            std::vector<std::thread> pool;
            try {
                for (std::size_t h = 1; h <= helpers; ++h) pool.emplace_back(work, std::cref(lanes[h]));
            } catch (const std::system_error&) {
                // fewer threads than asked; the ones started and this one do the batch
            }
            work(lanes[0]);
            for (auto& th : pool) th.join();
            if (failed) throw std::bad_alloc();
            for (auto& r : rows) {
                for (auto& row : r) out.push_back(std::move(row));
                if (!files_only && out.size() >= kGrepLimit) {
                    out.resize(kGrepLimit);
                    out.emplace_back(texts::kGrepCut);
                    cut = true;
                    break;
                }
            }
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
