// Counting the characters of UTF-8 text, and comparing two versions of a text, quickly: long fields and
// answers are counted and compared often.
#pragma once
#include <cstddef>
#include <string_view>

namespace ui {

// Unicode characters (every byte but a continuation byte starts one).
size_t count_chars(std::string_view text);

// Bytes `a` and `b` begin with alike.
size_t common_prefix(std::string_view a, std::string_view b);
// Bytes `a` and `b` end with alike, at most `limit`.
size_t common_suffix(std::string_view a, std::string_view b, size_t limit);

}  // namespace ui

namespace ui {

// Grapheme clusters (what a user sees as one character: a letter with its marks, an emoji sequence), as
// the caret and deletes step over them. `pos` is a byte offset; the answers are cluster boundaries.
size_t prev_grapheme(std::string_view text, size_t pos);
size_t next_grapheme(std::string_view text, size_t pos);
// The same for many steps over one text (a word, a run): one iterator, opened once.
class Graphemes {
public:
    explicit Graphemes(std::string_view text);
    ~Graphemes();
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;
    size_t prev(size_t pos);
    size_t next(size_t pos);

private:
    bool open();
    std::string_view text_;
    struct Icu;
    Icu* icu_ = nullptr;  // opened at the first step that needs it
};
// Where rows may break, by Unicode's line breaking rules (ICU's line break iterator, read in place): never
// inside a cluster, never before closing punctuation such as "，" or "。", between ideographs, after blanks
// and hyphens. `pos` is a byte offset; a row may start at every answer.
class LineBreaks {
public:
    explicit LineBreaks(std::string_view text);
    ~LineBreaks();
    LineBreaks(const LineBreaks&) = delete;
    LineBreaks& operator=(const LineBreaks&) = delete;
    // The first break after `pos` (the text's size at its end).
    size_t after(size_t pos);
    // The last break at or before `pos` (0 when none).
    size_t at_or_before(size_t pos);

private:
    bool open();
    std::string_view text_;
    struct Icu;
    Icu* icu_ = nullptr;  // opened at the first question
    // What the last answers showed: no break inside (from, to), so a long word is read once, not a row at a time.
    size_t after_from_ = 1, after_to_ = 0;    // after(pos) is after_to_ for pos in [from, to)
    size_t before_at_ = 1, before_to_ = 0;    // at_or_before(pos) is before_at_ for pos in [at, to)
};
// Where Backspace at `pos` deletes from: the whole cluster before it after a Latin, Greek or Cyrillic letter
// or a symbol (an emoji), only its last character in other scripts, whose marks are typed one by one.
size_t backspace_from(std::string_view text, size_t pos);

}  // namespace ui
