#include "kit/json.hpp"

namespace kit {

std::string refuse_before_parse(std::string_view text) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos) return "NUL byte at offset " + std::to_string(nul);
    int depth = 0;
    bool too_deep = false;
    walk_structure(text, [&](std::size_t, char c) {
        if (c == '{' || c == '[') too_deep = ++depth > MAX_DEPTH;
        else if (c == '}' || c == ']') --depth;
        return !too_deep;
    });
    if (too_deep) return "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
    return {};
}

namespace {

// Takes every event and remembers where the reader gave up.
struct ErrorAt : nlohmann::json_sax<json> {
    std::optional<std::size_t> at;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        at = position;
        return false;
    }
};

}  // namespace

bool cut_short(std::string_view text) {
    // A NUL is no byte the writer puts in a document (it escapes one), and the reader would stop there.
    if (text.find('\0') != std::string_view::npos) return false;
    ErrorAt sax;
    json::sax_parse(text.begin(), text.end(), &sax);
    // The reader counts the end of the input as one more character read: an error found there is the
    // input running out, one found at a byte of the text is that byte's fault.
    return sax.at && *sax.at == text.size() + 1;
}

std::optional<json> parse(std::string_view text) {
    if (!refuse_before_parse(text).empty()) return std::nullopt;
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

Result<json> parse_or_error(std::string_view text) {
    if (std::string why = refuse_before_parse(text); !why.empty()) return err(std::move(why));
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return err(e.what());
    }
}

std::string dump(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ordered_json& j, int indent) {
    return j.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

const json* member(const json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> get_str(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::string str_or(const json& j, std::string_view key, std::string_view fallback) {
    auto s = get_str(j, key);
    return s ? *s : std::string(fallback);
}

std::optional<bool> get_bool(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::uint64_t> get_u64(const json& j, std::string_view key) {
    const json* m = member(j, key);
    // Values built in code are signed even when non-negative; parsed ones are unsigned.
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (!m->is_number_unsigned() && m->get<std::int64_t>() < 0) return std::nullopt;
    return m->get<std::uint64_t>();
}

std::optional<std::int64_t> get_i64(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_number_integer()) return std::nullopt;
    if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return m->get<std::int64_t>();
}

std::optional<double> get_num(const json& j, std::string_view key) {
    const json* m = member(j, key);
    if (!m || !m->is_number()) return std::nullopt;
    return m->get<double>();
}

const json* get_obj(const json& j, std::string_view key) {
    const json* m = member(j, key);
    return m && m->is_object() ? m : nullptr;
}

const json* get_arr(const json& j, std::string_view key) {
    const json* m = member(j, key);
    return m && m->is_array() ? m : nullptr;
}

}  // namespace kit
