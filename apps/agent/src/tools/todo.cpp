// The todo_list tool: writes the list whole or merges items by id, and always answers the full list.
#include "tools/todo.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

namespace {

// tidy cuts the list here after an update, so the items that go are the last ones.
constexpr std::size_t kMaxItems = 256;
// Counted in characters, not bytes, so the cut in read_item cannot split one.
constexpr std::size_t kMaxContentChars = 4000;
// render has one counter for each of these names; a status added here needs a counter there too.
constexpr std::array<std::string_view, 4> kStatuses = {"pending", "in_progress", "completed", "cancelled"};

// Compares exactly, case included, which is why read_item lowers the text before asking.
bool is_status(std::string_view s) {
    return std::find(kStatuses.begin(), kStatuses.end(), s) != kStatuses.end();
}

bool blank(std::string_view s) {
    return kit::utf8::trim(s).empty();
}

// One element of "todos" read as a new item.
kit::Result<Todo> read_item(const kit::json& el) {
    // Only missing or blank content is an error. A missing id becomes "?", an unknown status
    // becomes "pending" and an unusable parent is dropped, so a slightly malformed list is still
    // accepted.
    Todo t;
    auto id = kit::get_str(el, "id");
    t.id = id && !blank(*id) ? std::string(kit::utf8::trim(*id)) : "?";
    auto content = kit::get_str(el, "content");
    if (!content || blank(*content)) return kit::err(texts::empty_todo(t.id));
    t.status = "pending";
    if (auto status = kit::get_str(el, "status")) {
        std::string lower = kit::utf8::to_lower(*status);
        if (is_status(lower)) t.status = std::move(lower);
    }
    if (auto parent = kit::get_str(el, "parent")) {
        std::string_view p = kit::utf8::trim(*parent);
        // An item naming itself as parent becomes a top-level one. Whether the parent exists is
        // left to tidy, since it may come later in the same input.
        if (!p.empty() && p != t.id) t.parent = std::string(p);
    }
    t.content = std::string(kit::utf8::first_chars(kit::utf8::trim(*content), kMaxContentChars));
    return t;
}

// Merge mode changes only what the element gives in a usable form.
void update_item(Todo& t, const kit::json& el) {
    // Blank content is passed over instead of refused, so an element with just an id and a status
    // can tick an item off.
    if (auto content = kit::get_str(el, "content"); content && !blank(*content))
        t.content = std::string(kit::utf8::trim(*content));
    if (auto status = kit::get_str(el, "status"); status && is_status(*status)) t.status = *status;
    // An absent parent leaves the old one, while a present one that is null, empty or not a string
    // clears it. That is how a subtask is moved back to the top level.
    if (const kit::json* parent = kit::member(el, "parent")) {
        if (parent->is_string() && !parent->get_ref<const std::string&>().empty())
            t.parent = parent->get<std::string>();
        else
            t.parent.reset();
    }
}

// The cut comes before the ids are collected, so a parent that fell off the end counts as missing
// and its children lose the link. Collecting the ids in a pass of their own lets a child stand
// before its parent.
void tidy(std::vector<Todo>& list) {
    if (list.size() > kMaxItems) list.resize(kMaxItems);
    std::unordered_set<std::string> ids;
    for (const Todo& t : list) ids.insert(t.id);
    bool any_parent = false;
    for (Todo& t : list) {
        if (t.parent && !ids.count(*t.parent)) t.parent.reset();
        any_parent = any_parent || t.parent.has_value();
    }
    if (any_parent) return;  // subtasks keep the order the model gave
    // With nothing in progress this is the end of the list, and the check before the rotation then
    // leaves the order alone.
    auto active =
        std::find_if(list.begin(), list.end(), [](const Todo& t) { return t.status == "in_progress"; });
    auto pending = std::find_if(list.begin(), active, [](const Todo& t) { return t.status == "pending"; });
    // Moves the first active item in front of the first pending one and keeps the others in order:
    // completed a, pending b, pending c, active d becomes a, d, b, c.
    if (active != list.end() && pending != active) std::rotate(pending, active, active + 1);
}

// Needs statuses from kStatuses: any other name would create a null counter, and reading that as a
// number throws.
std::string render(const std::vector<Todo>& list) {
    kit::json summary = {
        {"cancelled", 0u}, {"completed", 0u}, {"in_progress", 0u}, {"pending", 0u}, {"total", list.size()}};
    kit::json items = kit::json::array();
    for (const Todo& t : list) {
        summary[t.status] = summary[t.status].get<std::size_t>() + 1;
        kit::json item = {{"content", t.content}, {"id", t.id}, {"status", t.status}};
        if (t.parent) item["parent"] = *t.parent;
        items.push_back(std::move(item));
    }
    return kit::dump(kit::json{{"summary", std::move(summary)}, {"todos", std::move(items)}});
}

}  // namespace

Outcome todo_list(const kit::json& input, const ToolCtx& ctx) {
    std::lock_guard lock(ctx.state.mutex);
    std::vector<Todo>& current = ctx.state.value.todos;
    if (const kit::json* todos = kit::get_arr(input, "todos")) {
        const bool merge = kit::get_bool(input, "merge") == true;
        // Changes are made on a separate list and moved in at the end, so an element that fails
        // halfway leaves the stored list as it was.
        std::vector<Todo> list = merge ? current : std::vector<Todo>{};
        for (const kit::json& el : *todos) {
            auto id = kit::get_str(el, "id");
            auto match = list.end();
            if (id)
                match = std::find_if(list.begin(), list.end(), [&](const Todo& t) { return t.id == *id; });
            // In merge mode a known id is patched in place; an unknown one falls through to
            // read_item and so needs content.
            if (match != list.end() && merge) {
                update_item(*match, el);
                continue;
            }
            auto item = read_item(el);
            if (!item) return kit::err(item.error());
            // When the whole list is written, a repeated id overwrites the earlier item at its
            // place: ids 1, 2, 1 give two items, with 1 holding the later content.
            if (match != list.end())
                *match = std::move(*item);
            else
                list.push_back(std::move(*item));
        }
        tidy(list);
        current = std::move(list);
    }
    return render(current);
}

// Takes no lock, so a caller passing the shared list must hold its mutex. An active item 2 gives
// the line "- [>] 2. Fix parser (in_progress)".
std::optional<std::string> todos_for_injection(const std::vector<Todo>& items) {
    std::string out(texts::kInjectionHeading);
    bool any = false;
    for (const Todo& t : items) {
        const bool active = t.status == "in_progress";
        if (!active && t.status != "pending") continue;
        any = true;
        out += '\n';
        // Subtasks are indented by one step however deep they are, even when the parent is
        // finished and so not shown.
        if (t.parent) out += "  ";
        out += active ? "- [>] " : "- [ ] ";
        out += t.id + ". " + t.content + " (" + t.status + ")";
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace tools
