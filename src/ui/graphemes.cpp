// Grapheme cluster boundaries of UTF-8 text through ICU's character break iterator, read in place.
#include <unicode/uscript.h>
#include "ui/break_iter.hpp"

#include <algorithm>
#include <climits>

#include "kit/utf8.hpp"
#include "ui/chars.hpp"

namespace ui {

// Steps through text by whole clusters, taking and returning byte offsets. Plain ASCII neighbours
// are answered from the bytes alone; anything else opens an ICU iterator, which the object then
// keeps for later steps. When ICU gives no answer, a step falls back to a character boundary. The
// free functions build a fresh object per call, so many steps over one text are cheaper on a
// single Graphemes.
struct Graphemes::Icu : BreakIter {
    using BreakIter::BreakIter;
};

Graphemes::Graphemes(std::string_view text) : text_(text) {}

Graphemes::~Graphemes() { delete icu_; }

namespace {
bool ascii(unsigned char b) { return b < 0x80; }
}  // namespace

bool Graphemes::open() {
    // A failed iterator is kept too, so later calls do not try to open another.
    if (!icu_) icu_ = new Icu(text_, UBRK_CHARACTER);
    return icu_->ok;
}

size_t Graphemes::prev(size_t pos) {
    const std::string_view t = text_;
    pos = std::min(pos, t.size());
    if (pos == 0) return 0;
    // ASCII among ASCII (but a line break pair) needs no iterator: the common case of typing.
    const auto b = static_cast<unsigned char>(t[pos - 1]);
    // Both neighbours matter: a combining mark after the byte, or a non-ASCII character before it,
    // may share its cluster. A line feed goes to ICU because CR LF is one cluster.
    if (ascii(b) && b != '\n' && (pos == t.size() || ascii(t[pos])) && (pos < 2 || ascii(t[pos - 2])))
        return pos - 1;
    const size_t fallback = kit::utf8::floor_boundary(t, pos - 1);
    if (!open()) return fallback;
    const int32_t at = ubrk_preceding(icu_->it, int32_t(pos));
    // UBRK_DONE is negative, so it is tested before the conversion to size_t.
    return at == UBRK_DONE ? fallback : size_t(at);
}

size_t Graphemes::next(size_t pos) {
    const std::string_view t = text_;
    if (pos >= t.size()) return t.size();
    const auto b = static_cast<unsigned char>(t[pos]);
    // Here CR is the exception, as a line feed may follow it.
    if (ascii(b) && b != '\r' && (pos + 1 == t.size() || ascii(t[pos + 1]))) return pos + 1;
    const size_t fallback = kit::utf8::ceil_boundary(t, pos + 1);
    if (!open()) return fallback;
    const int32_t at = ubrk_following(icu_->it, int32_t(pos));
    return at == UBRK_DONE ? fallback : size_t(at);
}

size_t prev_grapheme(std::string_view text, size_t pos) { return Graphemes(text).prev(pos); }
size_t next_grapheme(std::string_view text, size_t pos) { return Graphemes(text).next(pos); }

// Returns where a backspace at pos starts deleting: the whole cluster in some scripts, only its
// last character in others.
size_t backspace_from(std::string_view text, size_t pos) {
    const size_t start = prev_grapheme(text, pos);
    size_t len = 1;
    const char32_t base = kit::utf8::decode(text, start, &len);
    // A cluster of one character goes whole; this also ends the call at position 0.
    if (start + len >= pos) return start;
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(base), &err);
    // An accented Latin letter or an emoji sequence (common script) goes in one press.
    if (U_FAILURE(err) || script == USCRIPT_LATIN || script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC ||
        script == USCRIPT_COMMON || script == USCRIPT_INHERITED)
        return start;
    // Elsewhere a Devanagari consonant with a vowel sign, three bytes each, loses only the sign:
    // from 6 back to 3.
    return kit::utf8::floor_boundary(text, pos - 1);
}

}  // namespace ui
