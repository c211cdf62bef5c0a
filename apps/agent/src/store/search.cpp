// Session search: a case-insensitive substring search over every saved conversation, newest first.
//
// Parsing every line of every session is what would make a search slow, so a line is parsed only
// when its raw bytes could hold a match: when they contain the query's longest plain-ASCII run
// (ASCII case folded), or something that could hide that run: a \u escape of one of its characters,
// or one of the two non-ASCII characters whose lower case is ASCII (KELVIN SIGN -> k, LATIN CAPITAL
// LETTER I WITH DOT ABOVE -> i + combining dot). A line that cannot match contributes nothing either way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "store/lines.hpp"

namespace store {

namespace {

constexpr std::size_t kBefore = 81;   // characters of context before the match
constexpr std::size_t kWindow = 240;  // characters of the whole snippet
constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kKelvin = "\xe2\x84\xaa";
constexpr std::string_view kDottedI = "\xc4\xb0";

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Lower-cases A-Z only, eight bytes at a time.
void ascii_fold_into(std::string_view s, std::string& out) {
    if (out.size() < s.size()) out.resize(s.size());
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        std::uint64_t low7 = w & ~high;
        std::uint64_t ge_a = low7 + ones * (0x80 - 'A');      // high bit set where byte >= 'A'
        std::uint64_t gt_z = low7 + ones * (0x80 - 'Z' - 1);  // high bit set where byte > 'Z'
        std::uint64_t upper = ge_a & ~gt_z & ~w & high;
        w |= upper >> 2;  // 0x80 >> 2 == 0x20
        std::memcpy(out.data() + i, &w, 8);
    }
    for (; i < s.size(); ++i) out[i] = fold(s[i]);
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(std::string_view s) {
    if (!is_ascii(s)) return kit::utf8::to_lower(s);
    std::string out;
    ascii_fold_into(s, out);
    out.resize(s.size());
    return out;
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

    Candidates(std::string_view run, std::string_view folded) : run_(run), text_(folded) {
        has_k_ = run_.find('k') != npos;
        has_i_ = run_.find('i') != npos;
    }

    // Offset of the next possible hit at or after `from`, or npos.
    std::size_t next(std::size_t from) {
        std::size_t best = npos;
        best = std::min(best, cached(0, from, [&](std::size_t f) { return find(text_, run_, f); }));
        best = std::min(best, cached(1, from, [&](std::size_t f) { return next_escape(f); }));
        if (has_k_)
            best = std::min(best, cached(2, from, [&](std::size_t f) { return find(text_, kKelvin, f); }));
        if (has_i_)
            best = std::min(best, cached(3, from, [&](std::size_t f) { return find(text_, kDottedI, f); }));
        return best;
    }

  private:
    std::string_view run_;
    std::string_view text_;
    bool has_k_ = false;
    bool has_i_ = false;
    std::array<std::size_t, 4> next_{};
    std::array<bool, 4> known_{};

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
            if ((v < 0x80 && run_.find(fold(static_cast<char>(v))) != npos) || (v == 0x212A && has_k_) ||
                (v == 0x130 && has_i_))
                return at;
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

}  // namespace

std::vector<std::string> Home::search(std::string_view query, std::size_t limit) const {
    std::vector<std::string> results;
    const std::string q = kit::utf8::to_lower(query);
    const std::string run = Candidates::plain_run(q);

    // Adds the result lines of one line of a session file; false once the limit is reached.
    auto take = [&](const std::string& id, std::string_view line) {
        auto message = parse_line(line);
        if (!message) return true;
        const std::string role = kit::str_or(*message, "role", "?");
        for (const std::string& text : texts(*message)) {
            std::size_t pos = lower(text).find(q);
            if (pos == npos) continue;
            results.push_back(id + " [" + role + "]: " + snippet(text, pos));
            if (results.size() >= limit) return false;
        }
        return true;
    };

    std::string buf;     // file contents, reused across files
    std::string folded;  // their ASCII-folded copy, reused too
    for (const std::string& id : sessions()) {
        auto path = session_path(id);
        if (!path) continue;
        auto len = read_into(*path, buf);
        if (!len) continue;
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
            if (readable())
                for_each_line(raw, [&](std::string_view line, bool) { return more = take(id, line); });
        } else {
            ascii_fold_into(raw, folded);
            Candidates candidates(run, std::string_view(folded.data(), raw.size()));
            for (std::size_t pos = 0; more && pos < raw.size();) {
                std::size_t hit = candidates.next(pos);
                if (hit == npos || !readable()) break;
                const void* before = ::memrchr(raw.data() + pos, '\n', hit - pos);
                std::size_t start =
                    before ? static_cast<std::size_t>(static_cast<const char*>(before) - raw.data()) + 1
                           : pos;
                std::size_t end = raw.find('\n', hit);
                std::string_view line = raw.substr(start, (end == npos ? raw.size() : end) - start);
                if (end != npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
                more = take(id, line);
                pos = end == npos ? raw.size() : end + 1;
            }
        }
        if (!more) break;
    }
    return results;
}

}  // namespace store
