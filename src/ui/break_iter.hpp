// An ICU break iterator of one kind over UTF-8 text read in place: grapheme clusters, line breaks, words and
// sentences all open theirs this way.
#pragma once
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdint>
#include <string_view>

namespace ui {

struct BreakIter {
    UText text = UTEXT_INITIALIZER;
    UBreakIterator* it = nullptr;
    bool ok = false;  // false for a text ICU cannot index (2 GB or more) or when ICU refuses

    BreakIter(std::string_view t, UBreakIteratorType kind) {
        UErrorCode err = U_ZERO_ERROR;
        if (t.size() >= size_t(INT32_MAX)) return;
        utext_openUTF8(&text, t.data(), int64_t(t.size()), &err);
        it = ubrk_open(kind, "", nullptr, 0, &err);
        if (U_SUCCESS(err)) ubrk_setUText(it, &text, &err);
        ok = U_SUCCESS(err);
    }
    ~BreakIter() {
        if (it) ubrk_close(it);
        utext_close(&text);
    }
    BreakIter(const BreakIter&) = delete;
    BreakIter& operator=(const BreakIter&) = delete;
};

}  // namespace ui
