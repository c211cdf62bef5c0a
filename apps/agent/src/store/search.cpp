// Session search: a substring search over every saved conversation, newest first, on folded text (one
// form however it was typed: case, compatibility forms and accents' composition ignored; kit::fold).
//
// Parsing every line of every session is what would make a search slow, so a line is parsed only
// when its raw bytes could hold a match: when they contain the folded query's longest plain-ASCII run
// (ASCII case folded), or something that could hide that run: a \u escape of one of its characters, or a
// non-ASCII character that folds to ASCII or to nothing (a full-width letter, the Kelvin sign, a soft
// hyphen). A line that cannot match contributes nothing either way. Such a line is then parsed only
// when its text, unescaped and folded, holds the whole query; files are searched on several threads
// and merged newest first.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "kit/fold.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "store/lines.hpp"

namespace store {

namespace {

constexpr std::size_t kBefore = 81;   // characters of context before the match
constexpr std::size_t kWindow = 240;  // characters of the whole snippet
constexpr std::size_t npos = std::string_view::npos;

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Lower-cases A-Z only, eight bytes at a time, from s into out (which has room for it).
void ascii_fold_to(std::string_view s, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        std::uint64_t low7 = w & ~kHigh;
        std::uint64_t ge_a = low7 + kOnes * (0x80 - 'A');      // high bit set where byte >= 'A'
        std::uint64_t gt_z = low7 + kOnes * (0x80 - 'Z' - 1);  // high bit set where byte > 'Z'
        std::uint64_t upper = ge_a & ~gt_z & ~w & kHigh;
        w |= upper >> 2;  // 0x80 >> 2 == 0x20
        std::memcpy(out + i, &w, 8);
    }
    for (; i < s.size(); ++i) out[i] = fold(s[i]);
}

void ascii_fold_into(std::string_view s, std::string& out) {
    if (out.size() < s.size()) out.resize(s.size());
    ascii_fold_to(s, out.data());
}

// Length of the leading run of s without a backslash or a non-ASCII byte, eight bytes at a time.
std::size_t plain_prefix(std::string_view s) {
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & kHigh) | has_zero(w ^ (kOnes * '\\'))) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && s[i] != '\\') ++i;
    return i;
}

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) {
    if (from > hay.size()) return npos;
    const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : npos;
}

// Finds, in an ASCII-folded file, the next place where a line may hold a match.
class Candidates {
  public:
    // Empty when every line has to be parsed (no plain-ASCII character in the query).
    static std::string plain_run(std::string_view q) {
        // Characters a JSON writer leaves as they are (or writes as \u escapes).
        auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/'; };
        std::string_view best;
        for (std::size_t i = 0; i < q.size();) {
            std::size_t j = i;
            while (j < q.size() && plain(q[j])) ++j;
            if (j - i > best.size()) best = q.substr(i, j - i);
            i = j + 1;
        }
        return std::string(best);
    }

    Candidates(std::string_view run, std::string_view folded) : run_(run), text_(folded) {}

    // Offset of the next possible hit at or after `from`, or npos.
    std::size_t next(std::size_t from) {
        std::size_t best = npos;
        best = std::min(best, cached(0, from, [&](std::size_t f) { return find(text_, run_, f); }));
        best = std::min(best, cached(1, from, [&](std::size_t f) { return next_escape(f); }));
        best = std::min(best, cached(2, from, [&](std::size_t f) { return next_hider(f); }));
        return best;
    }

  private:
    std::string_view run_;
    std::string_view text_;
    std::array<std::size_t, 3> next_{};
    std::array<bool, 3> known_{};

    template <class F>
    std::size_t cached(int k, std::size_t from, F&& search) {
        if (!known_[k] || (next_[k] != npos && next_[k] < from)) {
            next_[k] = search(from);
            known_[k] = true;
        }
        return next_[k];
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // A \u escape whose character could be part of the run.
    std::size_t next_escape(std::size_t from) {
        for (std::size_t at = find(text_, "\\u", from); at != npos; at = find(text_, "\\u", at + 2)) {
            if (at + 6 > text_.size()) return npos;
            unsigned v = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6 && ok; ++k) {
                int h = hex(text_[at + k]);
                ok = h >= 0;
                v = v * 16 + static_cast<unsigned>(h);
            }
            if (!ok) continue;
            // Half of a pair is looked at whole by the line's own test.
            if ((v < 0x80 && run_.find(fold(static_cast<char>(v))) != npos) || (v >= 0xD800 && v < 0xE000) ||
                kit::fold::folds_to_ascii(v))
                return at;
        }
        return npos;
    }

    // A raw non-ASCII character that folds to ASCII or to nothing, skipping ASCII eight bytes at a time.
    std::size_t next_hider(std::size_t from) {
        const std::size_t n = text_.size();
        for (std::size_t i = from; i < n;) {
            for (std::uint64_t w; i + 8 <= n; i += 8) {
                std::memcpy(&w, text_.data() + i, 8);
                if (w & kHigh) break;
            }
            while (i < n && static_cast<unsigned char>(text_[i]) < 0x80) ++i;
            if (i >= n) break;
            std::size_t len = 1;
            if (kit::fold::folds_to_ascii(kit::utf8::decode(text_, i, &len))) return i;
            i += len;
        }
        return npos;
    }
};

std::string snippet(std::string_view text, std::size_t offset) {
    offset = kit::utf8::floor_boundary(text, std::min(offset, text.size()));
    std::size_t start = offset;
    for (std::size_t k = 0; k < kBefore && start > 0; ++k) start = kit::utf8::floor_boundary(text, start - 1);
    std::string out(kit::utf8::first_chars(text.substr(start), kWindow));
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// The text of a line with its JSON escapes undone into `scratch`, ASCII folded, and other characters folded
// one by one when `alone` (false when one may join the character before it: nothing is then done), else
// kept as they are.
bool unescape(std::string_view line, std::string& scratch, bool alone) {
    scratch.clear();
    bool stop = false;
    auto put = [&](char32_t c, std::string_view itself) {
        if (c < 0x80) {
            scratch += fold(static_cast<char>(c));
        } else if (!alone) {
            scratch += itself;
        } else if (auto folded = kit::fold::fold_alone(c, itself)) {
            scratch += *folded;
        } else {
            stop = true;
        }
    };
    for (std::size_t i = 0; i < line.size();) {
        // Plain ASCII goes over in bulk; only escapes and other characters are looked at one by one.
        if (std::size_t n = plain_prefix(line.substr(i))) {
            std::size_t at = scratch.size();
            scratch.resize(at + n);
            ascii_fold_to(line.substr(i, n), scratch.data() + at);
            i += n;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(line[i]);
        if (b == '\\' && i + 1 < line.size()) {
            char e = line[i + 1];
            std::size_t used = 2;
            char32_t c = static_cast<unsigned char>(e);
            switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    auto hex4 = [&](std::size_t at, unsigned& v) {
                        if (at + 4 > line.size()) return false;
                        v = 0;
                        for (std::size_t k = at; k < at + 4; ++k) {
                            char h = line[k];
                            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                                    : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                            if (d < 0) return false;
                            v = v * 16 + static_cast<unsigned>(d);
                        }
                        return true;
                    };
                    unsigned v = 0, lo = 0;
                    if (!hex4(i + 2, v)) return true;  // not JSON: the parser drops the line
                    used = 6;
                    if (v >= 0xD800 && v <= 0xDBFF && i + 12 <= line.size() && line[i + 6] == '\\' &&
                        line[i + 7] == 'u' && hex4(i + 8, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                        v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                        used = 12;
                    }
                    c = v;
                    break;
                }
                default: break;  // \" \\ \/ stand for themselves
            }
            const std::string encoded = c < 0x80 ? std::string() : kit::utf8::encode(c);
            put(c, encoded);
            if (stop) return false;
            i += used;
            continue;
        }
        if (b < 0x80) {
            scratch += fold(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 1;
        char32_t c = kit::utf8::decode(line, i, &len);
        put(c, line.substr(i, len));
        if (stop) return false;
        i += len;
    }
    return true;
}

// A cheap test before parsing: every text the line holds, folded, is found in its unescaped and folded
// text wherever the query is, as each text is set off by quotes, which fold on their own.
bool could_match(std::string_view line, std::string_view q, std::string& scratch) {
    if (unescape(line, scratch, true)) return scratch.find(q) != npos;
    unescape(line, scratch, false);
    return kit::fold::fold(scratch).find(q) != npos;
}

// Files searched side by side, and how many before their results are merged in order.
constexpr std::size_t kSearchThreads = 8;
constexpr std::size_t kSearchBatch = 64;

// One session file's result lines, up to `limit`.
struct FileSearch {
    const Home& home;
    const std::string& q;
    const std::string& run;
    std::size_t limit;
    bool prefilter;
    std::string buf;      // file contents, reused across files
    std::string folded;   // their ASCII-folded copy, reused too
    std::string scratch;  // a line as could_match sees it

    void file(const std::string& id, std::vector<std::string>& results) {
        // Adds the result lines of one line; false once the limit is reached.
        auto take = [&](std::string_view line) {
            if (prefilter && !could_match(line, q, scratch)) return true;
            auto message = parse_line(line);
            if (!message) return true;
            const std::string role = kit::str_or(*message, "role", "?");
            for (const std::string& text : texts(*message)) {
                const kit::fold::Mapped folded(text);
                const std::size_t pos = folded.text().find(q);
                if (pos == npos) continue;
                results.push_back(id + " [" + role + "]: " + snippet(text, folded.source_of(pos)));
                if (results.size() >= limit) return false;
            }
            return true;
        };
        auto path = home.session_path(id);
        if (!path) return;
        auto len = read_into(*path, buf);
        if (!len) return;
        std::string_view raw(buf.data(), *len);
        // A last line that a crash cut inside a character does not make the whole session unreadable.
        std::size_t complete = raw.rfind('\n') + 1;  // 0 without any line feed
        if (!kit::utf8::valid(raw.substr(complete))) raw = raw.substr(0, complete);
        // Checking UTF-8 costs as much as finding candidates: only a session that has some pays for it.
        bool checked = false;
        auto readable = [&] {
            if (!checked) {
                checked = true;
                if (!kit::utf8::valid(raw.substr(0, complete))) raw = {};
            }
            return !raw.empty();
        };
        bool more = true;
        if (run.empty()) {
            if (readable()) for_each_line(raw, [&](std::string_view line, bool) { return more = take(line); });
            return;
        }
        ascii_fold_into(raw, folded);
        Candidates candidates(run, std::string_view(folded.data(), raw.size()));
        for (std::size_t pos = 0; more && pos < raw.size();) {
            std::size_t hit = candidates.next(pos);
            if (hit == npos || !readable()) break;
            const void* before = ::memrchr(raw.data() + pos, '\n', hit - pos);
            std::size_t start =
                before ? static_cast<std::size_t>(static_cast<const char*>(before) - raw.data()) + 1 : pos;
            std::size_t end = raw.find('\n', hit);
            std::string_view line = raw.substr(start, (end == npos ? raw.size() : end) - start);
            if (end != npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            more = take(line);
            pos = end == npos ? raw.size() : end + 1;
        }
    }
};

}  // namespace

std::vector<std::string> Home::search(std::string_view query, std::size_t limit) const {
    std::vector<std::string> results;
    const std::string q = kit::fold::fold(query);
    const std::string run = Candidates::plain_run(q);
    const bool prefilter = !q.empty();
    const std::vector<std::string> ids = sessions();

    // Files are read and searched on several threads in batches; each batch is merged newest first,
    // so the results and where the limit cuts them are those of one pass.
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kSearchThreads);
    std::vector<FileSearch> lanes;
    for (std::size_t t = 0; t < threads; ++t) lanes.push_back(FileSearch{*this, q, run, limit, prefilter, {}, {}, {}});
    std::vector<std::vector<std::string>> found;
    // Batches start small, so a search that fills its limit in the newest files reads few others.
    for (std::size_t begin = 0, batch = threads; begin < ids.size(); begin += batch, batch = std::min(batch * 2, kSearchBatch)) {
        const std::size_t end = std::min(ids.size(), begin + batch);
        found.assign(end - begin, {});
        std::atomic<std::size_t> next{begin};
        std::atomic<bool> failed{false};
        auto work = [&](FileSearch& lane) {
            try {
                for (std::size_t i; (i = next.fetch_add(1)) < end;) lane.file(ids[i], found[i - begin]);
            } catch (...) {
                failed = true;  // out of memory; nothing may leave a helper thread
                next = end;
            }
        };
        std::vector<std::thread> pool;
        try {
            for (std::size_t t = 1; t < std::min(threads, end - begin); ++t) pool.emplace_back(work, std::ref(lanes[t]));
        } catch (const std::system_error&) {
            // fewer threads than asked; the ones started and this one do the batch
        }
        work(lanes[0]);
        for (auto& th : pool) th.join();
        if (failed) throw std::bad_alloc();
        for (auto& lines : found) {
            for (auto& line : lines) {
                results.push_back(std::move(line));
                if (results.size() >= limit) return results;
            }
        }
    }
    return results;
}

}  // namespace store
