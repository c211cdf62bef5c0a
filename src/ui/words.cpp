// Word and sentence boundaries through ICU's break iterators, reading the UTF-8 text in place.
#include "ui/words.hpp"

#include "ui/break_iter.hpp"

#include <algorithm>
#include <climits>

namespace ui {

// Answers segment questions by asking ICU for the boundaries around a byte offset. The iterator is
// opened by the first method that needs it and kept for later calls; if it cannot be used, each
// method returns its own fallback. Every query moves the iterator, so the rule status must be read
// right after the move it belongs to: it tells words from blanks and punctuation.
struct Boundaries::Icu : BreakIter {
    using BreakIter::BreakIter;
};

Boundaries::Boundaries(std::string_view text, Unit unit) : text_(text), unit_(unit) {}

Boundaries::~Boundaries() { delete icu_; }

bool Boundaries::open() {
    // The object is kept even when `ok` is false, so a failed open is not tried again.
    if (!icu_) icu_ = new Icu(text_, unit_ == Unit::Word ? UBRK_WORD : UBRK_SENTENCE);
    return icu_->ok;
}

std::pair<size_t, size_t> Boundaries::at(size_t pos) {
    const size_t n = text_.size();
    if (n == 0 || !open()) return {0, n};
    pos = std::min(pos, n);
    if (pos == n) {
        const int32_t a = ubrk_preceding(icu_->it, int32_t(n));
        return {a == UBRK_DONE ? 0 : size_t(a), n};
    }
    // The end is found first, so a `pos` that is itself a boundary gets the segment after it: in
    // "ab cd", 2 gives b = 3, then a = 2, the blank.
    const int32_t b = ubrk_following(icu_->it, int32_t(pos));
    const int32_t a = ubrk_preceding(icu_->it, b == UBRK_DONE ? int32_t(n) : b);
    return {a == UBRK_DONE ? 0 : size_t(a), b == UBRK_DONE ? n : size_t(b)};
}

bool Boundaries::word_ends_at(size_t end) {
    if (!open() || end == 0 || end > text_.size() || !ubrk_isBoundary(icu_->it, int32_t(end))) return false;
    // The status of a boundary is that of the segment before it; below UBRK_WORD_NONE_LIMIT: no word.
    return ubrk_getRuleStatus(icu_->it) >= UBRK_WORD_NONE_LIMIT;
}

size_t Boundaries::word_start_before(size_t pos) {
    pos = std::min(pos, text_.size());
    if (!open()) return 0;
    for (int32_t end = int32_t(pos); end > 0;) {
        const int32_t start = ubrk_preceding(icu_->it, end);
        if (start == UBRK_DONE) return 0;
        const int32_t next = ubrk_following(icu_->it, start);  // the segment may run past `pos`
        if (next != UBRK_DONE && ubrk_getRuleStatus(icu_->it) >= UBRK_WORD_NONE_LIMIT) return size_t(start);
        end = start;
    }
    return 0;
}

size_t Boundaries::word_end_after(size_t pos) {
    const size_t n = text_.size();
    if (!open()) return n;
    for (int32_t from = int32_t(std::min(pos, n)); size_t(from) < n;) {
        const int32_t end = ubrk_following(icu_->it, from);
        if (end == UBRK_DONE) return n;
        if (ubrk_getRuleStatus(icu_->it) >= UBRK_WORD_NONE_LIMIT) return size_t(end);
        from = end;
    }
    return n;
}

size_t Boundaries::word_start_after(size_t pos) {
    const size_t n = text_.size();
    if (!open() || pos >= n) return n;
    // A word that begins exactly at `pos` is passed over: in "ab cd", 0 first tries 2, the blank,
    // then returns 3.
    for (int32_t start = ubrk_following(icu_->it, int32_t(pos)); start != UBRK_DONE && size_t(start) < n;) {
        const int32_t end = ubrk_following(icu_->it, start);
        if (end == UBRK_DONE) break;
        if (ubrk_getRuleStatus(icu_->it) >= UBRK_WORD_NONE_LIMIT) return size_t(start);
        start = end;
    }
    return n;
}

}  // namespace ui
