// Folding for search through ICU's NFKC_Casefold normaliser, with its edits kept for mapping offsets.
#include "kit/fold.hpp"

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

namespace kit::fold {

namespace {

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII folds to its lower case: most texts never reach ICU.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds `s` into `out`, recording the changes in `edits` when given; false when ICU cannot.
bool normalize(std::string_view s, std::string& out, icu::Edits* edits) {
    if (s.size() >= std::size_t(INT32_MAX)) return false;
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(err);
    if (U_FAILURE(err)) return false;
    out.clear();
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    n->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, edits, err);
    return U_SUCCESS(err);
}

// The characters that change when folded (a few thousand, looked at once), each with its fold alone,
// and one bit per code point for those whose fold holds ASCII or is empty.
class CharFolds {
public:
    CharFolds() : changes_(kBits), ascii_(kBits) {
        UErrorCode err = U_ZERO_ERROR;
        normalizer_ = icu::Normalizer2::getNFKCCasefoldInstance(err);
        icu::UnicodeSet changing;
        changing.applyIntPropertyValue(UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED, 1, err);
        if (U_FAILURE(err)) return;
        std::string one, folded;
        for (int32_t r = 0; r < changing.getRangeCount(); ++r) {
            const UChar32 last = changing.getRangeEnd(r);
            for (UChar32 c = std::max<UChar32>(changing.getRangeStart(r), 0x80); c <= last; ++c) {
                one.clear();
                icu::StringByteSink<std::string> sink(&one);
                icu::UnicodeString(c).toUTF8(sink);
                if (!normalize(one, folded, nullptr)) continue;
                set(changes_, c);
                if (folded.empty() || !std::all_of(folded.begin(), folded.end(), [](char b) {
                        return static_cast<unsigned char>(b) >= 0x80;
                    }))
                    set(ascii_, c);
                alone_.emplace(char32_t(c), folded);
            }
        }
    }
    bool ascii(char32_t c) const { return has(ascii_, c); }
    std::optional<std::string_view> alone(char32_t c, std::string_view itself) const {
        if (!normalizer_ || !normalizer_->hasBoundaryBefore(UChar32(c))) return std::nullopt;
        if (!has(changes_, c)) return itself;
        auto it = alone_.find(c);
        return it == alone_.end() ? std::optional<std::string_view>() : std::string_view(it->second);
    }

private:
    static constexpr std::size_t kBits = 0x110000 / 64;
    static void set(std::vector<std::uint64_t>& bits, UChar32 c) {
        bits[std::size_t(c) / 64] |= std::uint64_t(1) << (c % 64);
    }
    static bool has(const std::vector<std::uint64_t>& bits, char32_t c) {
        return c < 0x110000 && (bits[c / 64] >> (c % 64) & 1);
    }
    const icu::Normalizer2* normalizer_ = nullptr;
    std::vector<std::uint64_t> changes_, ascii_;
    std::unordered_map<char32_t, std::string> alone_;
};

// Immutable once made; made at the first search that needs it.
const CharFolds& char_folds() {
    static const CharFolds table;
    return table;
}

}  // namespace

bool folds_to_ascii(char32_t c) { return c >= 0x80 && char_folds().ascii(c); }

std::optional<std::string_view> fold_alone(char32_t c, std::string_view itself) {
    return char_folds().alone(c, itself);
}

std::string fold(std::string_view text) {
    if (ascii(text)) return lower_ascii(text);
    std::string out;
    if (!normalize(text, out, nullptr)) return lower_ascii(text);
    return out;
}

bool contains(std::string_view text, std::string_view folded_needle) {
    return fold(text).find(folded_needle) != std::string::npos;
}

Mapped::Mapped(std::string_view original) {
    icu::Edits edits;
    if (ascii(original) || !normalize(original, text_, &edits)) {
        text_ = lower_ascii(original);
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    for (auto it = edits.getFineChangesIterator(); it.next(err) && U_SUCCESS(err);)
        if (it.hasChange())
            changes_.push_back({std::size_t(it.sourceIndex()), std::size_t(it.oldLength()),
                                std::size_t(it.destinationIndex()), std::size_t(it.newLength())});
}

std::size_t Mapped::source_of(std::size_t at) const {
    // The last change that begins at or before `at`: inside it, its start; past it, the same distance on.
    auto it = std::upper_bound(changes_.begin(), changes_.end(), at,
                               [](std::size_t a, const Change& c) { return a < c.to; });
    if (it == changes_.begin()) return at;
    const Change& c = *(it - 1);
    if (at < c.to + c.to_length) return c.from;
    return c.from + c.from_length + (at - c.to - c.to_length);
}

}  // namespace kit::fold
