// Words and sentences of UTF-8 text by Unicode's rules, with ICU's dictionaries for the scripts written
// without spaces (Thai, Lao, Khmer, Burmese, Chinese, Japanese): what word moves, double presses and a
// reader's word and sentence units step by.
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

namespace ui {

// One kind of segmentation over one text, read in place; positions are byte offsets.
class Boundaries {
public:
    enum class Unit { Word, Sentence };
    Boundaries(std::string_view text, Unit unit);
    ~Boundaries();
    Boundaries(const Boundaries&) = delete;
    Boundaries& operator=(const Boundaries&) = delete;

    // The segment holding the character at `pos` (at the end, the last one).
    std::pair<size_t, size_t> at(size_t pos);
    // Words: the start of the nearest word that begins before `pos`, else 0; the end of the nearest word
    // that ends after `pos`, else the text's end. Blanks and punctuation are passed over.
    size_t word_start_before(size_t pos);
    size_t word_end_after(size_t pos);
    // The start of the first word that begins after `pos`, else the text's end.
    size_t word_start_after(size_t pos);
    // Whether the segment that ends at boundary `end` is a word (letters, digits, kana, ideographs).
    bool word_ends_at(size_t end);

private:
    bool open();
    std::string_view text_;
    Unit unit_;
    struct Icu;
    Icu* icu_ = nullptr;  // opened at the first question
};

}  // namespace ui
