// Text in the scripts the benchmarks read and write: Chinese, Arabic, emoji and Latin lines of the same
// shape, so a case can be run in each and compared.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "kit/utf8.hpp"

namespace bench {

// "zh", "ar", "emoji" or anything else for Latin.
enum class Script { Latin, Chinese, Arabic, Emoji };

inline Script script_named(std::string_view name) {
    if (name == "zh") return Script::Chinese;
    if (name == "ar") return Script::Arabic;
    if (name == "emoji") return Script::Emoji;
    return Script::Latin;
}

// A few words in the script, varying with `i`. Chinese draws on a vocabulary of 3,000 ideographs (what an
// ordinary text uses), so the distinct characters stay well under what the width caches hold.
inline std::string script_words(Script s, std::size_t i, int words = 6) {
    static constexpr std::string_view kArabic[] = {"\u0645\u0644\u0627\u062D\u0638\u0629", "\u0642\u0635\u064A\u0631\u0629",
                                                   "\u0639\u0646", "\u0627\u0644\u062E\u0627\u062F\u0645",
                                                   "\u0648\u0627\u0644\u0637\u0644\u0628", "\u0641\u064A",
                                                   "\u0627\u0644\u0633\u062C\u0644"};
    static constexpr std::string_view kEmoji[] = {"\U0001F334", "\U0001F389", "\U0001F680", "\u2705",
                                                  "\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F4BB", "\u2B50"};
    static constexpr std::string_view kLatin[] = {"a", "short", "note", "about", "the", "server", "log"};
    std::string out;
    for (int w = 0; w < words; ++w) {
        if (w) out += ' ';
        const std::size_t k = (i * 7 + std::size_t(w) * 3) % 7;
        switch (s) {
            case Script::Chinese:
                for (int c = 0; c < 3; ++c)
                    kit::utf8::append(out, char32_t(0x4E00 + (i * 31 + std::size_t(w) * 7 + std::size_t(c) * 1009) % 3000));
                break;
            case Script::Arabic: out += kArabic[k]; break;
            case Script::Emoji: out += "note "; out += kEmoji[k]; break;
            case Script::Latin: out += kLatin[k]; break;
        }
    }
    return out;
}

// A pasted log of about `bytes` in the script: short numbered lines.
inline std::string script_log(Script s, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    for (std::size_t i = 0; out.size() < bytes; ++i) out += std::to_string(i) + " " + script_words(s, i) + "\n";
    return out + "the last line of the log";
}

}  // namespace bench
