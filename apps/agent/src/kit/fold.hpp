// Text as a search compares it: one form however it was typed. Compatibility forms (full-width letters,
// ligatures, superscripts) become their plain letters, composed and decomposed accents one form, case
// folded, invisible format characters dropped (Unicode's NFKC_Casefold, through ICU).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::fold {

std::string fold(std::string_view text);
// Whether the folded `needle` is found in `text` (folded here).
bool contains(std::string_view text, std::string_view folded_needle);

// Whether the non-ASCII character `c` folds to text that holds ASCII, or to nothing (a full-width
// letter, a ligature, the Kelvin sign, a soft hyphen): what can hide an ASCII word from a byte search.
bool folds_to_ascii(char32_t c);

// The fold of the character `c` (whose UTF-8 is `itself`) where it stands in a text, when the characters
// around it cannot change it; nothing for a character that may join the one before it (a combining
// mark, a Hangul vowel), which only the whole text can fold.
std::optional<std::string_view> fold_alone(char32_t c, std::string_view itself);

// A folded text that can say where each of its bytes came from in the original.
class Mapped {
public:
    explicit Mapped(std::string_view original);
    const std::string& text() const { return text_; }
    // The original's byte offset where the characters that made folded byte `at` begin.
    std::size_t source_of(std::size_t at) const;

private:
    struct Change {
        std::size_t from, from_length, to, to_length;  // original span and the folded span it became
    };
    std::string text_;
    std::vector<Change> changes_;  // in order
};

}  // namespace kit::fold
