// Shared block conversions of the OpenAI-protocol backends.
#include "openai/convert.hpp"

#include "kit/utf8.hpp"

namespace openai {

kit::json member_or_null(const kit::json& j, std::string_view key) {
    const kit::json* m = kit::member(j, key);
    return m ? *m : kit::json(nullptr);
}

// Undoes the wrapping done by tool_input, so text the model sent that did not parse goes back to
// it as it was, not as JSON nested in JSON.
std::string arguments_text(const kit::json& tool_use) {
    const kit::json* input = kit::member(tool_use, "input");
    if (!input) return "null";
    if (auto raw = kit::get_str(*input, "__invalid_json")) return *raw;
    return kit::dump(*input);
}

// Blank text counts as a call without parameters, since it would not parse. For example, "{}" and
// "" both give an empty object, while "{\"a\":" is kept under the marker key.
kit::json tool_input(const std::string& arguments) {
    if (kit::utf8::trim(arguments).empty()) return kit::json::object();
    if (auto v = kit::parse(arguments)) return std::move(*v);
    return {{"__invalid_json", arguments}};
}

std::string image_data_url(const kit::json& image) {
    const kit::json* src = kit::member(image, "source");
    std::string media = src ? kit::str_or(*src, "media_type", "image/png") : "image/png";
    std::string data = src ? kit::str_or(*src, "data") : "";
    return "data:" + media + ";base64," + data;
}

}  // namespace openai
