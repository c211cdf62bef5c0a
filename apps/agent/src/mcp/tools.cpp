// Safe names and the model-facing text of tool results.
#include "mcp/tools.hpp"

#include "kit/utf8.hpp"
#include "mcp/call.hpp"
#include "mcp/server.hpp"
#include "mcp/texts.hpp"
#include "tools/tool.hpp"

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

kit::Result<std::string> no_run(const json&, const tools::ToolCtx&) { return kit::err(std::string(texts::no_run)); }

// ---- listing ----------------------------------------------------------------------------------------

namespace {

tools::Tool record(const json& spec, const std::string& remote_name, const std::string& server_name,
                   const std::shared_ptr<Server>& server) {
    tools::Tool t;
    const json* schema = kit::get_obj(spec, "inputSchema");
    t.input_schema = schema ? *schema : json{{"type", "object"}, {"properties", json::object()}};
    std::string name = "mcp__" + slug(server_name) + "__" + slug(remote_name);
    t.name = std::string(kit::utf8::first_chars(name, kMaxNameChars));
    auto description = kit::get_str(spec, "description");
    t.description = std::string(kit::utf8::first_chars(description ? *description : remote_name, kMaxDescriptionChars));
    t.handler = &no_run;
    t.link = std::make_shared<const Call>(remote_name, server);
    const json* annotations = kit::get_obj(spec, "annotations");
    t.level = annotations && kit::get_bool(*annotations, "readOnlyHint") == true ? 0 : 1;
    return t;
}

}  // namespace

kit::Result<std::vector<tools::Tool>> Server::tools() {
    auto self = shared_from_this();
    std::vector<tools::Tool> out;
    std::optional<std::string> cursor;
    std::size_t pages = 0;
    do {
        // Empty pages or a cursor that never changes would otherwise keep the listing going for ever.
        if (++pages > kMaxListPages) return kit::err(std::string(texts::listing_endless));
        json params = cursor ? json{{"cursor", *cursor}} : json::object();
        auto page = request("tools/list", std::move(params), limits.list);
        if (!page) return kit::err(page.error());
        if (const json* list = kit::get_arr(*page, "tools"))
            for (const auto& spec : *list)
                if (auto remote = kit::get_str(spec, "name")) out.push_back(record(spec, *remote, name, self));
        cursor = kit::get_str(*page, "nextCursor");
    } while (cursor && out.size() <= kMaxTools);
    return out;
}

}  // namespace mcp
