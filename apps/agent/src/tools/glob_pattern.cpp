// Glob patterns for the search tools, translated to RE2 so matching stays linear.
#include <re2/re2.h>

#include "kit/utf8.hpp"
#include "tools/walk.hpp"

namespace tools {

struct Glob::Impl {
    Impl(const std::string& re, const RE2::Options& o) : regex(re, o), bytes(re, latin1(o)) {}
    RE2 regex;
    // For names that are not UTF-8 (a Latin-1 "café.txt"): the same pattern over single bytes, where
    // the UTF-8 regex would match no such byte at all.
    RE2 bytes;

    // Takes the options by value, so switching the encoding here leaves the caller's set, used for
    // `regex`, in UTF-8.
    static RE2::Options latin1(RE2::Options o) {
        o.set_encoding(RE2::Options::EncodingLatin1);
        return o;
    }
};

Glob::Glob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Glob::~Glob() = default;
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;

// FullMatch anchors both ends, so the pattern has to cover the whole candidate, not just a part of
// it.
bool Glob::matches(std::string_view candidate) const {
    return RE2::FullMatch(candidate, kit::utf8::valid(candidate) ? impl_->regex : impl_->bytes);
}

namespace {

void literal(std::string& re, std::string_view ch) { re += RE2::QuoteMeta(ch); }

// One character inside a regex class, escaped.
void class_char(std::string& re, std::string_view ch) {
    // Escaping "[" as well keeps a member "[" followed by ":" from being read by RE2 as the start
    // of a named class.
    if (ch.size() == 1 && std::string_view("\\]-[^").find(ch[0]) != std::string_view::npos) re += '\\';
    re += ch;
}

}  // namespace

kit::Result<Glob> Glob::compile(std::string_view p) {
    auto fail = [&](std::string_view reason) { return kit::err(texts::glob_error(p, reason)); };
    // Lets "." match a newline too, since a file name may contain one.
    std::string re = "(?s)";
    bool in_alt = false;
    std::size_t i = 0;
    // Steps by whole UTF-8 characters, so a multibyte character is quoted, or put in a class, in
    // one piece.
    auto char_at = [&](std::size_t at) {
        std::size_t len = 1;
        kit::utf8::decode(p, at, &len);
        return p.substr(at, len);
    };
    while (i < p.size()) {
        char c = p[i];
        if (c == '*') {
            std::size_t j = i;
            while (j < p.size() && p[j] == '*') ++j;
            if (j - i == 1) {
                // A single star crosses "/" here, unlike in wildmatch below: "*.txt" matches
                // "a/b.txt".
                re += ".*";
                i = j;
                continue;
            }
            // Inside braces "{", "," and "}" also bound a component, so "{**,x}" is accepted while
            // "a**" is refused.
            bool at_start = i == 0 || p[i - 1] == '/' || (in_alt && (p[i - 1] == '{' || p[i - 1] == ','));
            bool at_end = j == p.size() || p[j] == '/' || (in_alt && (p[j] == '}' || p[j] == ','));
            if (j - i > 2 || !at_start || !at_end) return fail("invalid use of **; must be one path component");
            if (j < p.size() && p[j] == '/') {
                re += "(?:.*/)?";  // zero or more whole components
                i = j + 1;
            } else {
                re += ".*";
                i = j;
            }
            continue;
        }
        if (c == '?') {
            re += '.';
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= p.size()) return fail("dangling '\\'");
            auto ch = char_at(i + 1);
            literal(re, ch);
            i += 1 + ch.size();
            continue;
        }
        if (c == '{') {
            if (in_alt) return fail("nested alternate groups are not allowed");
            in_alt = true;
            re += "(?:";
            ++i;
            continue;
        }
        if (c == '}') {
            if (!in_alt) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
            in_alt = false;
            re += ')';
            ++i;
            continue;
        }
        // Outside braces a comma falls through to the literal case at the end of the loop.
        if (c == ',' && in_alt) {
            re += '|';
            ++i;
            continue;
        }
        if (c == '[') {
            std::size_t j = i + 1;
            bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
            if (negate) ++j;
            std::string cls = negate ? "[^" : "[";
            bool first = true, closed = false;
            while (j < p.size()) {
                // A "]" in first place is a member, so "[]a]" holds "]" and "a".
                if (p[j] == ']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                auto lo = char_at(j);
                j += lo.size();
                // A "-" right before the closing "]" is no range: "[a-]" holds "a" and "-".
                if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                    auto hi = char_at(j + 1);
                    std::size_t n = 0;
                    char32_t a = kit::utf8::decode(lo, 0, &n), b = kit::utf8::decode(hi, 0, &n);
                    // Compares code points and reports a reversed range such as "[z-a]" in the
                    // glob's own terms, before RE2 sees it.
                    if (a > b) return fail("invalid range; '" + std::string(lo) + "' > '" + std::string(hi) + "'");
                    class_char(cls, lo);
                    cls += '-';
                    class_char(cls, hi);
                    j += 1 + hi.size();
                } else {
                    // A backslash has no special role inside a class here; it arrives as an
                    // ordinary member and class_char escapes it.
                    class_char(cls, lo);
                }
            }
            if (!closed) return fail("unclosed character class; missing ']'");
            re += cls + "]";
            i = j;
            continue;
        }
        auto ch = char_at(i);
        literal(re, ch);
        i += ch.size();
    }
    if (in_alt) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    RE2::Options o;
    // A bad pattern is reported through the returned error, not RE2's log.
    o.set_log_errors(false);
    auto impl = std::make_unique<Impl>(re, o);
    if (!impl->regex.ok()) return fail(impl->regex.error());
    return Glob(std::move(impl));
}

// git's wildmatch with pathname rules: "*", "?" and classes never match "/"; "**" between slashes
// (or at either end) matches across them. An unclosed class never matches. As in git, the search is
// abandoned once the text runs out under a star (no later start can do better) and a single star
// gives up at a "/", so "*a*a*a*b" against a long name stays polynomial instead of exponential.
namespace {

enum class Wm { match, no, abort_all, abort_to_starstar };

// The result counts only when `ok` comes back true; `ok` is false if the pattern ends before the
// class closes.
bool class_match(std::string_view p, std::size_t& i, unsigned char t, bool& ok) {
    // p[i] is just past '['. Leaves i just past ']'.
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool matched = false;
    bool first = true;
    // Possible low end of a range, 0 when there is none. It is cleared after a range, so in
    // "[a-c-e]" the second "-" is a plain member.
    unsigned char prev = 0;
    while (i < p.size()) {
        unsigned char c = p[i];
        if (c == ']' && !first) {
            ++i;
            ok = true;
            return matched != negate;
        }
        first = false;
        if (c == '\\') {
            if (++i >= p.size()) break;
            c = p[i];
            if (t == c) matched = true;
            prev = c;
            ++i;
            continue;
        }
        if (c == '-' && prev && i + 1 < p.size() && p[i + 1] != ']') {
            unsigned char hi = p[i + 1];
            std::size_t step = 2;
            // The high end may be escaped, which makes the step one byte longer.
            if (hi == '\\' && i + 2 < p.size()) {
                hi = p[i + 2];
                step = 3;
            }
            if (t >= prev && t <= hi) matched = true;
            prev = 0;
            i += step;
            continue;
        }
        if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            std::size_t end = p.find(":]", i + 2);
            // Without a closing ":]" the "[" is treated as an ordinary member below.
            if (end != std::string_view::npos) {
                std::string_view name = p.substr(i + 2, end - i - 2);
                // `t` is unsigned, which keeps bytes above 127 within the range the ctype
                // functions accept.
                auto in = [&](int (*f)(int)) { return f(t) != 0; };
                bool hit = name == "alnum"    ? in(isalnum)
                           : name == "alpha"  ? in(isalpha)
                           : name == "blank"  ? in(isblank)
                           : name == "cntrl"  ? in(iscntrl)
                           : name == "digit"  ? in(isdigit)
                           : name == "graph"  ? in(isgraph)
                           : name == "lower"  ? in(islower)
                           : name == "print"  ? in(isprint)
                           : name == "punct"  ? in(ispunct)
                           : name == "space"  ? in(isspace)
                           : name == "upper"  ? in(isupper)
                           : name == "xdigit" ? in(isxdigit)
                                              : false;
                if (hit) matched = true;
                prev = 0;
                i = end + 2;
                continue;
            }
        }
        if (t == c) matched = true;
        prev = c;
        ++i;
    }
    ok = false;
    return false;
}

// Matches p from `pi` against t from `ti`, byte by byte, recursing only at stars. A "?" therefore
// takes one byte, not one character.
Wm wm(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
    while (pi < p.size()) {
        unsigned char c = p[pi];
        if (c == '*') {
            std::size_t start = pi;
            while (pi < p.size() && p[pi] == '*') ++pi;
            bool twice = pi - start >= 2;
            // Stars that are not a whole component, as in "a**b", fall through and act as a single
            // star.
            if (twice && (start == 0 || p[start - 1] == '/') && (pi == p.size() || p[pi] == '/')) {
                if (pi == p.size()) return Wm::match;
                // "**/": zero or more leading folders
                std::size_t rest = pi + 1;
                for (std::size_t k = ti;;) {
                    Wm r = wm(p, rest, t, k);
                    if (r == Wm::match || r == Wm::abort_all) return r;
                    std::size_t slash = t.find('/', k);
                    if (slash == std::string_view::npos) return Wm::abort_all;
                    k = slash + 1;
                }
            }
            // A trailing star takes the rest of the text, even an empty rest, provided it holds no
            // "/".
            if (pi == p.size()) return t.find('/', ti) == std::string_view::npos ? Wm::match : Wm::no;
            for (std::size_t k = ti; k < t.size(); ++k) {
                Wm r = wm(p, pi, t, k);
                if (r != Wm::no) return r;
                if (t[k] == '/') return Wm::abort_to_starstar;
            }
            return Wm::abort_all;
        }
        // Stars were handled above, so whatever pattern is left needs at least one more byte.
        if (ti >= t.size()) return Wm::abort_all;
        unsigned char tc = t[ti];
        if (c == '?') {
            if (tc == '/') return Wm::no;
        } else if (c == '[') {
            ++pi;
            bool ok = false;
            bool hit = class_match(p, pi, tc, ok);
            // An unclosed class fails at any position, so retrying from a later start is
            // pointless.
            if (!ok) return Wm::abort_all;
            // Refuses "/" even when the class lists it, or is negated and would accept it.
            if (!hit || tc == '/') return Wm::no;
            // class_match has already moved `pi` past the "]", so the shared increments below must
            // be skipped.
            ++ti;
            continue;
        } else {
            if (c == '\\') {
                if (++pi >= p.size()) return Wm::no;
                c = p[pi];
            }
            if (c != tc) return Wm::no;
        }
        ++pi;
        ++ti;
    }
    // Leftover text is only `no`, so an earlier star can still take more: "*b" on "abb" fails at k
    // = 1 and matches at k = 2.
    return ti == t.size() ? Wm::match : Wm::no;
}

}  // namespace

// Both abort results count as a plain mismatch here.
bool wildmatch(std::string_view pattern, std::string_view text) { return wm(pattern, 0, text, 0) == Wm::match; }

}  // namespace tools
