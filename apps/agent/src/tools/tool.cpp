// Tool record operations: the wire definition, the input check and the object-schema builder.
#include "tools/tool.hpp"

#include <unordered_set>

#include "tools/texts.hpp"

namespace tools {

// Handler, level and link stay out: they matter to the agent and not to the model.
kit::json Tool::api() const {
    return kit::json{{"description", description},
                     {"eager_input_streaming", true},
                     {"input_schema", input_schema},
                     {"name", name}};
}

namespace {

// Only these four type names are checked; any other passes.
bool wrong_type(std::string_view type, const kit::json& value) {
    if (type == "string") return !value.is_string();
    if (type == "integer") return !value.is_number_integer();  // 5.0 and 1e3 parse as floats
    if (type == "boolean") return !value.is_boolean();
    if (type == "array") return !value.is_array();
    return false;
}

}  // namespace

// Presence is checked before types, and the first problem found is returned. A required field set
// to null counts as present, then fails as a wrong type if its property is a "string".
kit::Status Tool::validate(const kit::json& input) const {
    if (!input.is_object()) return kit::err(std::string(texts::kNotObject));
    if (const kit::json* required = kit::get_arr(input_schema, "required")) {
        for (const kit::json& name : *required) {
            if (!name.is_string()) continue;
            const auto& n = name.get_ref<const std::string&>();
            if (!input.contains(n)) return kit::err(texts::missing_field(n));
        }
    }
    const kit::json* props = kit::get_obj(input_schema, "properties");
    if (!props) return {};
    for (const auto& [key, value] : input.items()) {
        const kit::json* prop = kit::member(*props, key);
        // Members the schema does not describe are passed over here, not refused.
        if (!prop) continue;
        auto type = kit::get_str(*prop, "type");
        // A "type" that is not a single string, such as a list of alternatives, leaves the value
        // unchecked.
        if (!type) continue;
        if (wrong_type(*type, value)) return kit::err(texts::wrong_type(key));
    }
    return {};
}

Tool make(std::string_view name, std::uint8_t level, Handler handler, std::string_view description,
          kit::json schema) {
    Tool t;
    t.input_schema = std::move(schema);
    t.name = std::string(name);
    t.description = std::string(description);
    t.handler = handler;
    t.level = level;
    return t;
}

kit::json obj(kit::json properties, std::initializer_list<std::string_view> required) {
    kit::json names = kit::json::array();
    for (std::string_view r : required) names.push_back(std::string(r));
    return kit::json{{"additionalProperties", false},
                     {"properties", std::move(properties)},
                     {"required", std::move(names)},
                     {"type", "object"}};
}

// The base is copied, never changed, because other agents may hold the same table. One set of
// names covers both sources, so a repeat inside `more` is dropped as well, and the first one
// stays.
SharedTable extend(const SharedTable& base, std::vector<Tool> more) {
    auto out = std::make_shared<Table>();
    if (base) *out = *base;
    std::unordered_set<std::string> taken;
    for (const auto& t : out->tools) taken.insert(t.name);
    for (auto& t : more) {
        if (!taken.insert(t.name).second) continue;
        // The definition must be built before the move on the next line empties the tool. Pushing
        // both together keeps specs and tools at matching indexes.
        out->specs.push_back(t.api());
        out->tools.push_back(std::move(t));
    }
    return out;
}

}  // namespace tools
