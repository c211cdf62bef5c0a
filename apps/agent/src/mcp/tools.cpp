// Safe names and the model-facing text of tool results.
#include "mcp/tools.hpp"

#include "kit/utf8.hpp"
#include "mcp/texts.hpp"

namespace mcp {

using kit::json;

std::string slug(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t c = kit::utf8::decode(text, i, &len);
        i += len;
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            out += static_cast<char>(c);
        else
            out += '_';
    }
    return out;
}

namespace {

std::string str_member(const json& j, std::string_view key) { return kit::str_or(j, key, ""); }

std::string part_text(const json& part) {
    auto type = kit::get_str(part, "type");
    if (!type) return kit::dump(part);
    if (*type == "text") return str_member(part, "text");
    if (*type == "image" || *type == "audio") return "[" + *type + " " + str_member(part, "mimeType") + "]";
    if (*type == "resource") {
        const json* res = kit::get_obj(part, "resource");
        if (!res) return "[resource ]";
        if (auto text = kit::get_str(*res, "text")) return *text;
        return "[resource " + str_member(*res, "uri") + "]";
    }
    if (*type == "resource_link") return "[link " + str_member(part, "uri") + "]";
    return kit::dump(part);
}

}  // namespace

std::string result_text(const json& result) {
    std::string text;
    bool any = false;
    if (const json* content = kit::get_arr(result, "content")) {
        for (const auto& part : *content) {
            if (any) text += '\n';
            text += part_text(part);
            any = true;
        }
    }
    if (!any) {
        const json* structured = kit::member(result, "structuredContent");
        if (structured && !structured->is_null()) text = kit::dump(*structured);
    }
    std::size_t chars = kit::utf8::char_count(text);
    if (chars <= kMaxResultChars) return text;
    std::string cut(kit::utf8::first_chars(text, kMaxResultChars));
    return cut + texts::cut_note(chars);
}

}  // namespace mcp
