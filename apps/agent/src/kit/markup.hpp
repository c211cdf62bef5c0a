// Escaping text for HTML and XML: in element content and inside double-quoted attribute values.
#pragma once
#include <string>
#include <string_view>

namespace kit {

// "&", "<", ">" and '"' as character references, so the text can stand in markup or inside a quoted
// attribute without opening or closing anything.
inline std::string escape_markup(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace kit
