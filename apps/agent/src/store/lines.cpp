// Parsing one session-file line.
//
// Loading and searching parse hundreds of megabytes, so a line goes through a small, fast reader
// first. It accepts only what it is sure of and builds exactly the value the JSON library would;
// anything unusual (a deep nesting, a long or odd number, any error) goes to the library itself,
// which also supplies the error text.
#include "store/lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace store {

namespace {

using json = kit::json;

// Recursive descent over one line, with p_ as the only cursor. Each parsing method starts at p_
// and, on success, leaves it just past what it consumed. A false return means "not sure", not
// "invalid": it travels straight up to document(), which drops the partial value, so cursor and
// output need no repair after a failure.
class FastReader {
  public:
    // Only pointers into s are kept, so the text has to outlive the reader. The values built hold
    // their own copies of the strings.
    explicit FastReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    // Single use, because the cursor is never rewound. Anything but whitespace after the first
    // value fails, so `{} x` yields nullopt.
    std::optional<json> document() {
        json v;
        skip_ws();
        if (!value(v, 0)) return std::nullopt;
        skip_ws();
        if (p_ != end_) return std::nullopt;
        return v;
    }

  private:
    // Bounds the recursion, and so the stack a line can take. The outermost container is at depth
    // 1: 200 nested arrays are read here, while the 201st makes the reader give up.
    static constexpr int kMaxDepth = 200;
    const char* p_;
    std::string scratch_;  // strings are decoded here, then copied once at their final size
    const char* end_;

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // The length is compared first so that the view never reaches past end_. What follows the word
    // is left to the caller: in `truex` the word matches and the `x` is then refused.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(json& out, int depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                // The value is stored before the word is checked. That is harmless, as a mismatch
                // returns false and the whole document is discarded.
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = json::object();
        // Members go directly into the library's own map, which saves a lookup through the json
        // wrapper for each key.
        auto& members = out.get_ref<json::object_t&>();
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_ws();
            // This check also refuses a trailing comma: in `{"a":1,}` the loop comes back here and
            // finds `}` instead of a quote.
            if (p_ >= end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skip_ws();
            json v;
            if (!value(v, depth)) return false;
            // Keys usually arrive sorted; a repeated key keeps its last value, as the library does.
            members.insert_or_assign(members.end(), std::move(key), std::move(v));
            skip_ws();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return true;
        }
    }

    bool array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_ws();
            // The element is created first and filled in place, which avoids a move. The reference
            // stays valid because nested values grow their own vectors, and this one grows again
            // only after value() returns. In `[1,]` the `]` reaches number(), which refuses it.
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skip_ws();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& out) {
        // All four digits must lie inside the text, so the loop needs no bounds check; p_ moves
        // only once all four have proved valid.
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return true;
    }

    // Length of a well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
    std::size_t utf8_seq(const unsigned char* p) const {
        const auto* e = reinterpret_cast<const unsigned char*>(end_);
        // The bounds test is part of cont, and callers test the bytes in order, so p[1] is read
        // below only when it exists. A sequence cut off by the end of the line therefore counts as
        // malformed.
        auto cont = [&](const unsigned char* q) { return q < e && (*q & 0xC0) == 0x80; };
        unsigned char c = *p;
        // Leads 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0, as does
        // a continuation byte in lead position.
        if (c >= 0xC2 && c <= 0xDF) return cont(p + 1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(p + 1) || !cont(p + 2)) return 0;
            if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
            if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(p + 1) || !cont(p + 2) || !cont(p + 3)) return 0;
            if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
            if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
            return 4;
        }
        return 0;
    }

    // Skips eight bytes at a time while none is a quote, a backslash, a control or a non-ASCII byte.
    void skip_plain() {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t high = 0x8080808080808080ULL;
        // Sets the high bit of a zero byte. XOR with a repeated character turns matching bytes
        // into zero, so one test covers eight positions. A borrow may also flag a byte above a
        // real match, which only stops the skip early.
        auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & high; };
        while (end_ - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            std::uint64_t stop = (w & high) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) |
                                 ((w - ones * 0x20) & ~w & high);
            // The word is left unconsumed, since the flag says only that something in it needs
            // attention. The byte loop in decode_string() finds the exact place.
            if (stop) return;
            p_ += 8;
        }
    }

    bool string(std::string& out) {
        // clear() keeps the capacity, so one buffer serves all keys and values of the line. It can
        // be shared because each string is copied out before the next one is decoded.
        scratch_.clear();
        if (!decode_string(scratch_)) return false;
        out.assign(scratch_);
        return true;
    }

    bool decode_string(std::string& s) {
        ++p_;  // opening quote
        for (;;) {
            // Unescaped text is collected as a run and appended in one go; only escapes add to s
            // piecemeal.
            const char* run = p_;
            skip_plain();
            while (p_ < end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++p_;
                    continue;
                }
                std::size_t n = utf8_seq(reinterpret_cast<const unsigned char*>(p_));
                if (!n) return false;
                p_ += n;
            }
            s.append(run, static_cast<std::size_t>(p_ - run));
            // The text ended before a closing quote.
            if (p_ >= end_) return false;
            char c = *p_++;
            if (c == '"') return true;
            if (c != '\\' || p_ >= end_) return false;  // a raw control character
            char e = *p_++;
            switch (e) {
                case '"':
                    s += '"';
                    break;
                case '\\':
                    s += '\\';
                    break;
                case '/':
                    s += '/';
                    break;
                case 'b':
                    s += '\b';
                    break;
                case 'f':
                    s += '\f';
                    break;
                case 'n':
                    s += '\n';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 't':
                    s += '\t';
                    break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    // A low half without a high half before it is no character, so the library
                    // gets to judge the line.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned lo;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    kit::utf8::append(s, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    return false;
            }
        }
    }

    bool number(json& out) {
        const char* start = p_;
        bool negative = false;
        if (p_ < end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        const char* digits = p_;
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
        // Nothing may follow a leading zero in the integer part. For `01` this stops after the 0,
        // and the caller then fails on the 1.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool is_float = false;
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            const char* frac = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == frac) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exp = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == exp) return false;
        }
        if (is_float) {
            // from_chars, not strtod: the desktop runs under the user's locale, where "0.75" may read as 0.
            double d = 0;
            auto [end, ec] = std::from_chars(start, p_, d);
            // Values out of range for a double, such as 1e999, are refused here and go to the
            // library.
            if (ec != std::errc() || end != p_ || !std::isfinite(d)) return false;
            out = d;
            return true;
        }
        std::size_t n = static_cast<std::size_t>(p_ - digits);
        // Eighteen digits reach at most 999999999999999999, below the signed 64-bit limit of about
        // 9.22e18, so neither the sum nor the negation below can overflow.
        if (n > 18) return false;  // may overflow: the library decides
        std::uint64_t v = 0;
        for (const char* q = digits; q < p_; ++q) v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        // Negative integers are stored as signed and the others as unsigned, the same split the
        // library makes.
        if (negative)
            out = -static_cast<std::int64_t>(v);
        else
            out = v;
        return true;
    }
};

}  // namespace

// ---- reading files --------------------------------------------------------------------------------

namespace {

using kit::fs::Fd;

// Reads up to len bytes; 0 at the end of the file, -1 with errno set on failure.
ssize_t read_some(int fd, char* out, std::size_t len) {
    // A read interrupted by a signal is simply repeated; other errors are left in errno for the
    // caller.
    for (;;) {
        ssize_t n = ::read(fd, out, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

kit::Status scan_lines(const std::filesystem::path& path,
                       const std::function<bool(std::string_view line, bool ended)>& fn) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return kit::err(kit::fs::errno_text(errno));
    // A fixed buffer that is reused: fresh memory for a whole big file costs more than parsing it.
    constexpr std::size_t kChunk = 256 * 1024;
    std::string buf(kChunk, '\0');
    std::string pending;  // the start of a line that runs past the buffer
    for (;;) {
        ssize_t n = read_some(fd.get(), buf.data(), buf.size());
        // Lines before the failure have already been handed to fn; the unfinished one in pending
        // is dropped.
        if (n < 0) return kit::err(kit::fs::errno_text(errno));
        if (n == 0) break;
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        for (;;) {
            std::size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            std::string_view line = chunk.substr(0, nl);
            // Joins the pieces: with "ab" pending and "c\n" in the new chunk, fn gets "abc". The
            // "\r" is removed only after joining, so a "\r\n" split between two reads is still
            // recognised.
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!fn(line, true)) return {};
            // Has to come after fn, because line may be a view into pending. For the same reason
            // fn must copy whatever it wants to keep.
            pending.clear();
            chunk.remove_prefix(nl + 1);
        }
    }
    // The result of fn no longer matters here. A file that is empty or ends in "\n" makes no such
    // call.
    if (!pending.empty()) fn(pending, false);
    return {};
}

kit::Result<std::size_t> read_into(const std::filesystem::path& path, std::string& buf) {
    return kit::fs::read_into(path, buf, SIZE_MAX);
}

// ---- parsing a line ---------------------------------------------------------------------------------

kit::Result<kit::json> parse_line(std::string_view line) {
    // Giving up costs one wasted pass, as the library starts again from the beginning of the line.
    // Moving out of the optional avoids a deep copy of the tree.
    if (auto fast = FastReader(line).document()) return std::move(*fast);
    return kit::parse_or_error(line);
}

}  // namespace store
