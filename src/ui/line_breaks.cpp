// Line break opportunities of UTF-8 text through ICU's line break iterator, read in place.
#include "ui/break_iter.hpp"

#include <algorithm>
#include <climits>

#include "kit/utf8.hpp"
#include "ui/chars.hpp"

namespace ui {

struct LineBreaks::Icu : BreakIter {
    using BreakIter::BreakIter;
};

LineBreaks::LineBreaks(std::string_view text) : text_(text) {}

LineBreaks::~LineBreaks() { delete icu_; }

bool LineBreaks::open() {
    if (!icu_) icu_ = new Icu(text_, UBRK_LINE);
    return icu_->ok;
}

size_t LineBreaks::after(size_t pos) {
    if (pos >= text_.size()) return text_.size();
    // Without the iterator, after each character.
    const size_t fallback = kit::utf8::ceil_boundary(text_, pos + 1);
    if (!open()) return fallback;
    if (pos >= after_from_ && pos < after_to_) return after_to_;
    const int32_t at = ubrk_following(icu_->it, int32_t(pos));
    after_from_ = pos;
    after_to_ = at == UBRK_DONE ? text_.size() : size_t(at);
    return after_to_;
}

size_t LineBreaks::at_or_before(size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos == 0) return 0;
    const size_t fallback = kit::utf8::floor_boundary(text_, pos);
    if (!open()) return fallback;
    if (pos == text_.size()) return pos;
    if (pos >= before_at_ && pos < before_to_) return before_at_;
    // The last break before the next character's start, and the break after it: positions up to there
    // have the same answer.
    const int32_t at = ubrk_preceding(icu_->it, int32_t(kit::utf8::ceil_boundary(text_, pos + 1)));
    before_at_ = at == UBRK_DONE ? 0 : size_t(at);
    before_to_ = std::max(after(before_at_), pos + 1);
    return before_at_;
}

}  // namespace ui
