// Session search: a case-insensitive substring search over every saved conversation, newest first.
//
// Parsing every line of every session is what makes a search slow, so a line is parsed only when
// its raw bytes could hold a match: when they contain the longest plain-ASCII run of the query
// (ASCII case folded), or something that would hide such a run (a \u escape, or one of the two
// characters whose lower case is ASCII). Lines that cannot match contribute nothing either way.
#include <array>
#include <cstring>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "store/lines.hpp"

namespace store {

namespace {

constexpr std::size_t kBefore = 81;   // characters of context before the match
constexpr std::size_t kWindow = 240;  // characters of the whole snippet

const std::array<unsigned char, 256>& fold_table() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
        return t;
    }();
    return table;
}

std::string ascii_fold(std::string_view s) {
    const auto& t = fold_table();
    std::string out(s.size(), '\0');
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(s[i])]);
    return out;
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string lower(std::string_view s) { return is_ascii(s) ? ascii_fold(s) : kit::utf8::to_lower(s); }

bool contains(std::string_view hay, std::string_view needle) {
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// What a raw line must contain (any of) to be worth parsing; empty when every line must be parsed.
struct Filter {
    std::vector<std::string> any;

    explicit Filter(std::string_view q) {
        // Characters that a JSON writer never escapes except through \u.
        auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/'; };
        std::string_view best;
        for (std::size_t i = 0; i < q.size();) {
            if (!plain(static_cast<unsigned char>(q[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < q.size() && plain(static_cast<unsigned char>(q[j]))) ++j;
            if (j - i > best.size()) best = q.substr(i, j - i);
            i = j;
        }
        if (best.empty()) return;
        any.emplace_back(best);
        any.emplace_back("\\u");
        if (best.find('k') != std::string_view::npos) any.emplace_back("\xe2\x84\xaa");  // Kelvin sign
        if (best.find('i') != std::string_view::npos) any.emplace_back("\xc4\xb0");      // I with dot
    }

    bool may_match(std::string_view folded_line) const {
        for (const auto& n : any)
            if (contains(folded_line, n)) return true;
        return false;
    }
};

std::string snippet(std::string_view text, std::size_t offset) {
    offset = kit::utf8::floor_boundary(text, std::min(offset, text.size()));
    std::size_t start = offset;
    for (std::size_t k = 0; k < kBefore && start > 0; ++k) start = kit::utf8::floor_boundary(text, start - 1);
    std::string out(kit::utf8::first_chars(text.substr(start), kWindow));
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out;
}

}  // namespace

std::vector<std::string> Home::search(std::string_view query, std::size_t limit) const {
    std::vector<std::string> results;
    const std::string q = kit::utf8::to_lower(query);
    const Filter filter(q);
    for (const std::string& id : sessions()) {
        auto path = session_path(id);
        if (!path) continue;
        auto data = kit::fs::read(*path);
        if (!data || !kit::utf8::valid(*data)) continue;
        const std::string& raw = *data;
        const std::string folded = filter.any.empty() ? std::string() : ascii_fold(raw);
        bool full = false;
        for_each_line(raw, [&](std::string_view line, bool) {
            if (!filter.any.empty()) {
                std::size_t at = static_cast<std::size_t>(line.data() - raw.data());
                if (!filter.may_match(std::string_view(folded).substr(at, line.size()))) return true;
            }
            auto message = parse_line(line);
            if (!message) return true;
            const std::string role = kit::str_or(*message, "role", "?");
            for (const std::string& text : texts(*message)) {
                std::size_t pos = lower(text).find(q);
                if (pos == std::string::npos) continue;
                results.push_back(id + " [" + role + "]: " + snippet(text, pos));
                if (results.size() >= limit) {
                    full = true;
                    return false;
                }
            }
            return true;
        });
        if (full) break;
    }
    return results;
}

}  // namespace store
