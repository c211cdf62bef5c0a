// Safe names and the model-facing text of tool results.
#include "mcp/tools.hpp"

#include "kit/utf8.hpp"
#include "mcp/call.hpp"
#include "mcp/message.hpp"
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

tools::Tool record(json& spec, const std::string& remote_name, const std::string& server_name,
                   const std::shared_ptr<Server>& server) {
    tools::Tool t;
    json* schema = spec.is_object() ? &spec["inputSchema"] : nullptr;
    t.input_schema = schema && schema->is_object() ? std::move(*schema)
                                                   : json{{"type", "object"}, {"properties", json::object()}};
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

namespace {

// Reads one "tools/list" reply as the parser goes: builds at most `room` tools, within what is left of
// the budget, and only counts the rest, so a page naming millions of tools costs no more than the tools
// kept. A tool that would take more than kMaxToolBytes (a huge schema or description, which would also
// go into every model request) stops being built there and is left out by name. Follows the reply's
// members as the whole document would hold them (a member given twice counts by its last value).
class PageReader {
public:
    using json = kit::json;
    PageReader(std::size_t room, std::size_t& left) : room_(room), left_(left) {}

    std::vector<json> tools;   // the tools built, in order; each an object with a string "name"
    std::size_t skipped = 0;   // tools beyond the room
    std::vector<std::string> left_out;  // names of tools too large to keep
    bool error = false;        // the reply has an "error"
    std::optional<std::string> error_message;
    std::optional<std::string> cursor;
    bool over_budget() const { return over_; }

    bool null() {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([](Builder& b) { return b.null(); }) : scalar(nullptr);
    }
    bool boolean(bool v) {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([&](Builder& b) { return b.boolean(v); }) : scalar(nullptr);
    }
    bool number_integer(json::number_integer_t v) {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([&](Builder& b) { return b.number_integer(v); }) : scalar(nullptr);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([&](Builder& b) { return b.number_unsigned(v); }) : scalar(nullptr);
    }
    bool number_float(json::number_float_t v, const json::string_t& t) {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([&](Builder& b) { return b.number_float(v, t); }) : scalar(nullptr);
    }
    bool string(json::string_t& v) {
        if (too_large_) return skipped_value(&v);
        return item_ ? forward([&](Builder& b) { return b.string(v); }) : scalar(&v);
    }
    bool binary(json::binary_t& v) {
        if (too_large_) return skipped_value(nullptr);
        return item_ ? forward([&](Builder& b) { return b.binary(v); }) : scalar(nullptr);
    }
    bool key(json::string_t& k) {
        if (too_large_) {
            skipped_key_ = depth_ == 1 ? k == "name" : false;
            return true;
        }
        if (item_) return forward([&](Builder& b) { return b.key(k); });
        key_ = k.size() <= kMaxKey ? k : std::string();
        return true;
    }
    bool start_object(std::size_t n) {
        if (too_large_) return skipped_open();
        if (item_) return open_item([&](Builder& b) { return b.start_object(n); });
        return open(true, n);
    }
    bool start_array(std::size_t n) {
        if (too_large_) return skipped_open();
        if (item_) return open_item([&](Builder& b) { return b.start_array(n); });
        return open(false, n);
    }
    bool end_object() {
        if (too_large_) return skipped_close();
        return item_ ? close_item([](Builder& b) { return b.end_object(); }) : pop();
    }
    bool end_array() {
        if (too_large_) return skipped_close();
        return item_ ? close_item([](Builder& b) { return b.end_array(); }) : pop();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // What an open container is to the reply.
    enum class Role { root, error, result, tools, other };
    static constexpr std::size_t kMaxKey = 16;  // longer names are none of the ones read here

    Role here() const { return stack_.empty() ? Role::other : stack_.back(); }

    // A scalar value in the current place.
    bool scalar(const json::string_t* text) {
        if (stack_.empty()) return true;  // the reply is not an object
        const Role r = here();
        if (r == Role::root && key_ == "error") {
            error = true;
            error_message.reset();
        } else if (r == Role::error && key_ == "message") {
            error_message = text ? std::optional<std::string>(*text) : std::nullopt;
        } else if (r == Role::result && key_ == "nextCursor") {
            cursor = text ? std::optional<std::string>(*text) : std::nullopt;
        } else if (r == Role::result && key_ == "tools") {
            tools.clear();
            skipped = 0;
        } else if (r == Role::root && key_ == "result") {
            tools.clear();
            skipped = 0;
            cursor.reset();
        }
        return true;
    }
    // A container opens in the current place.
    bool open(bool object, std::size_t n) {
        Role role = Role::other;
        if (stack_.empty()) {
            role = object ? Role::root : Role::other;
        } else if (here() == Role::root && key_ == "error") {
            error = true;
            error_message.reset();
            role = object ? Role::error : Role::other;
        } else if (here() == Role::root && key_ == "result") {
            tools.clear();
            skipped = 0;
            cursor.reset();
            role = object ? Role::result : Role::other;
        } else if (here() == Role::result && key_ == "tools") {
            tools.clear();
            skipped = 0;
            role = object ? Role::other : Role::tools;
        } else if (here() == Role::result && key_ == "nextCursor") {
            cursor.reset();
        } else if (here() == Role::error && key_ == "message") {
            error_message.reset();
        } else if (here() == Role::tools && object) {
            if (tools.size() < room_) {
                item_value_ = json();
                item_.emplace(item_value_, left_);
                item_from_ = left_;
                depth_ = 0;
                return open_item([&](Builder& b) { return b.start_object(n); });
            }
            ++skipped;
        }
        key_.clear();
        stack_.push_back(role);
        return true;
    }
    bool pop() {
        if (!stack_.empty()) stack_.pop_back();
        key_.clear();
        return true;
    }
    template <class F>
    bool forward(F&& f) {
        if (!f(*item_)) {
            over_ = item_->over();
            return false;
        }
        if (item_from_ - left_ > kMaxToolBytes) leave_out();
        return true;
    }
    // The tool being built is too large: what it built is given back, and the rest of it is only read.
    void leave_out() {
        item_.reset();
        auto name = kit::get_str(item_value_, "name");
        skipped_name_ = name ? std::optional<std::string>(kit::utf8::first_chars(*name, kMaxNameChars)) : std::nullopt;
        skipped_key_ = false;
        item_value_ = json();
        left_ = item_from_;
        too_large_ = true;
    }
    bool skipped_value(const json::string_t* text) {
        if (depth_ == 1 && skipped_key_)
            skipped_name_ = text ? std::optional<std::string>(kit::utf8::first_chars(*text, kMaxNameChars)) : std::nullopt;
        skipped_key_ = false;
        return true;
    }
    bool skipped_open() {
        ++depth_;
        skipped_key_ = false;
        return true;
    }
    bool skipped_close() {
        if (--depth_ > 0) return true;
        too_large_ = false;
        if (skipped_name_) left_out.push_back(std::move(*skipped_name_));
        skipped_name_.reset();
        return true;
    }
    template <class F>
    bool open_item(F&& f) {
        ++depth_;
        return forward(f);
    }
    template <class F>
    bool close_item(F&& f) {
        if (!forward(f)) return false;
        if (--depth_ > 0) return true;
        item_.reset();
        if (kit::get_str(item_value_, "name")) tools.push_back(std::move(item_value_));
        item_value_ = json();
        return true;
    }

    const std::size_t room_;
    std::size_t& left_;
    std::vector<Role> stack_;
    std::string key_;
    std::optional<Builder> item_;
    json item_value_;
    std::size_t item_from_ = 0;  // what was left of the budget when the tool began
    std::size_t depth_ = 0;
    bool over_ = false;
    bool too_large_ = false;  // reading the rest of a tool left out
    bool skipped_key_ = false;  // the value read next is the left-out tool's "name"
    std::optional<std::string> skipped_name_;
};

}  // namespace

kit::Result<std::vector<tools::Tool>> Server::tools(const std::atomic<bool>* stop, bool* more,
                                                    std::vector<std::string>* left_out) {
    auto self = shared_from_this();
    if (left_out) left_out->clear();
    std::vector<tools::Tool> out;
    std::optional<std::string> cursor;
    std::size_t pages = 0;
    std::size_t left = limits.max_built;  // what the kept tools may take, over all pages
    if (more) *more = false;
    for (;;) {
        // Empty pages or a cursor that never changes would otherwise keep the listing going for ever.
        if (++pages > kMaxListPages) return kit::err(std::string(texts::listing_endless));
        json params = cursor ? json{{"cursor", *cursor}} : json::object();
        auto text = request_text("tools/list", std::move(params), limits.list, stop);
        if (!text) return kit::err(text.error());
        if (!kit::refuse_before_parse(*text).empty()) return kit::err(texts::unreadable_reply(name));
        const std::size_t room = kMaxTools - out.size();
        PageReader page(room, left);
        const bool parsed = json::sax_parse(text->begin(), text->end(), &page);
        *text = std::string();
        if (page.over_budget()) return kit::err(texts::too_big(name));
        if (!parsed) return kit::err(texts::unreadable_reply(name));
        if (page.error) return kit::err(page.error_message ? *page.error_message : std::string(texts::mcp_error));
        for (auto& spec : page.tools) {
            const std::string remote_name = *kit::get_str(spec, "name");
            out.push_back(record(spec, remote_name, name, self));
        }
        page.tools.clear();
        if (left_out) left_out->insert(left_out->end(), page.left_out.begin(), page.left_out.end());
        if (page.skipped > 0) {
            if (more) *more = true;
            break;
        }
        cursor = std::move(page.cursor);
        // Once the list is full, one more page tells whether the server offers more.
        if (!cursor || room == 0) break;
    }
    return out;
}

}  // namespace mcp
