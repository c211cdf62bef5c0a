// Building the entry list: live from agent events, or from the saved messages of a session.
#include <algorithm>

#include "agent/texts.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "model/model.hpp"
#include "store/lines.hpp"
#include "transcript/texts.hpp"
#include "transcript/transcript.hpp"

namespace transcript {

namespace {

// Counted in characters by first_chars, and applied to the first line only.
constexpr std::size_t kCompactionNoticeChars = 120;

// The latest tool entry with this id: a model may reuse an id, and the newest call is the one answered.
Entry::Tool* latest_tool(std::vector<Entry>& entries, std::string_view id) {
    // The pointer returned leads into the vector, so it must be used before the next push_back,
    // which may move the entries.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (auto* tool = it->get<Entry::Tool>(); tool && tool->id == id) return tool;
    }
    return nullptr;
}

// Looks at the very last entry only: once a tool call or notice follows a reply, this gives null
// and later text opens a new entry.
Entry::Assistant* last_assistant(std::vector<Entry>& entries) {
    return entries.empty() ? nullptr : entries.back().get<Entry::Assistant>();
}

// ---- live events ---------------------------------------------------------------------------------------

struct Folder {
    std::vector<Entry>& entries;
    std::vector<TodoRow>& todos;
    std::uint64_t provider;

    // Text joins an entry that so far holds only thinking, so thinking "t" followed by text "a"
    // makes one entry with both.
    void operator()(agent::Event::Text& e) {
        if (auto* a = last_assistant(entries))
            a->text += e.text;
        else
            entries.push_back(Entry::Assistant{std::move(e.text), {}});
    }
    void operator()(agent::Event::Thinking& e) {
        // Reasoning that follows reply text belongs to the next step, so it opens a new entry.
        if (auto* a = last_assistant(entries); a && a->text.empty())
            a->thinking += e.text;
        else
            entries.push_back(Entry::Assistant{{}, std::move(e.text)});
    }
    // The input stays null until the ToolCall event with the same id fills it in; the missing
    // result marks the call as unanswered.
    void operator()(agent::Event::ToolStart& e) {
        entries.push_back(
            Entry::Tool{std::move(e.id), std::move(e.name), nullptr, std::nullopt, false, false});
    }
    void operator()(agent::Event::ToolCall& e) {
        // Has to come before the input is moved into the entry below.
        if (e.name == "todo_list") merge_todos(todos, e.input);
        if (auto* tool = latest_tool(entries, e.id))
            tool->input = std::move(e.input);
        else
            entries.push_back(Entry::Tool{std::move(e.id), std::move(e.name), std::move(e.input),
                                          std::nullopt, false, false});
    }
    void operator()(agent::Event::ToolResult& e) {
        auto* tool = latest_tool(entries, e.id);
        // A result whose id matches no call is dropped.
        if (!tool) return;
        tool->result = std::move(e.text);
        tool->is_error = e.is_error;
        // A failed call is opened; a successful one keeps whatever state it had.
        if (e.is_error) tool->open = true;
    }
    void operator()(agent::Event::Notice& e) { entries.push_back(Entry::Notice{std::move(e.text)}); }
    void operator()(agent::Event::Error& e) { entries.push_back(Entry::Error{friendly(e.text, provider)}); }
    // Usage and Stop leave the transcript unchanged, but std::visit needs an overload for every
    // alternative.
    void operator()(agent::Event::Usage&) {}
    void operator()(agent::Event::Stop&) {}
};

// ---- saved messages ------------------------------------------------------------------------------------

std::string type_of(const kit::json& block) {
    return kit::str_or(block, "type");
}

// A message the user typed (as opposed to one carrying only tool results) ends a hidden reflection.
bool is_real_user_message(const kit::json& content) {
    if (content.is_string()) return true;
    if (!content.is_array()) return false;
    return std::any_of(content.begin(), content.end(), [](const kit::json& block) {
        const std::string type = type_of(block);
        return type == "text" || type == "image";
    });
}

std::string compaction_notice(std::string_view text) {
    std::string_view first;
    store::for_each_line(text, [&](std::string_view line, bool) {
        first = line;
        return false;
    });
    return std::string(kit::utf8::first_chars(first, kCompactionNoticeChars));
}

// Joins the text of array content by line breaks and skips parts without text: "a", an image and
// "b" give "a\nb". Missing or unusable content gives an empty string, which still counts as a
// result, so settle does not mark the call as not run.
std::string tool_result_text(const kit::json& block) {
    const kit::json* content = kit::member(block, "content");
    if (!content) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return {};
    std::vector<std::string> parts;
    for (const kit::json& part : *content) {
        if (auto text = kit::get_str(part, "text")) parts.push_back(std::move(*text));
    }
    return kit::join(parts, "\n");
}

// Text and image blocks each become a user entry of their own, while a tool_result adds none and
// instead fills in the call it answers. That call must already be in the list, so messages have to
// be handled in their saved order.
void add_user(std::vector<Entry>& entries, const kit::json& content) {
    if (content.is_string()) {
        const auto& text = content.get_ref<const std::string&>();
        if (text.starts_with(texts::kCompactionPrefix))
            entries.push_back(Entry::Notice{compaction_notice(text)});
        else
            entries.push_back(Entry::User{text});
        return;
    }
    if (!content.is_array()) return;
    for (const kit::json& block : content) {
        const std::string type = type_of(block);
        if (type == "text") {
            entries.push_back(Entry::User{kit::str_or(block, "text")});
        } else if (type == "image") {
            entries.push_back(Entry::User{std::string(texts::kImage)});
        } else if (type == "tool_result") {
            if (auto* tool = latest_tool(entries, kit::str_or(block, "tool_use_id"))) {
                tool->result = tool_result_text(block);
                tool->is_error = kit::get_bool(block, "is_error").value_or(false);
            }
        }
    }
}

void add_assistant(std::vector<Entry>& entries, const kit::json& content) {
    if (content.is_string()) {
        entries.push_back(Entry::Assistant{content.get<std::string>(), {}});
        return;
    }
    if (!content.is_array()) return;
    std::string text;
    std::string thinking;
    // Closes the reply gathered so far, and does nothing when there is none. The strings are
    // cleared after the move because a moved-from string has no guaranteed content.
    auto flush = [&] {
        if (text.empty() && thinking.empty()) return;
        entries.push_back(Entry::Assistant{std::move(text), std::move(thinking)});
        text.clear();
        thinking.clear();
    };
    // Blocks are gathered up to the next tool call: thinking "t", text "a", a tool_use and text
    // "b" give an assistant entry with "a" and "t", the tool entry, then an assistant entry with
    // "b".
    for (const kit::json& block : content) {
        const std::string type = type_of(block);
        if (type == "thinking") {
            if (auto t = kit::get_str(block, "thinking")) thinking += *t;
        } else if (type == "text") {
            if (auto t = kit::get_str(block, "text")) text += *t;
        } else if (type == "tool_use") {
            flush();
            const kit::json* input = kit::member(block, "input");
            entries.push_back(Entry::Tool{kit::str_or(block, "id"), kit::str_or(block, "name"),
                                          input ? *input : kit::json(nullptr), std::nullopt, false, false});
        }
    }
    flush();
}

}  // namespace

// Takes the event by value, so the visitor can move from it without affecting the caller's copy.
void apply(std::vector<Entry>& entries, std::vector<TodoRow>& todos, agent::Event event,
           std::uint64_t provider) {
    std::visit(Folder{entries, todos, provider}, event.value);
}

std::vector<Entry> entries_from(const std::vector<kit::json>& messages, std::uint64_t provider) {
    // Stands in for a missing content member; being null, neither a string nor an array, it adds
    // no entries.
    const kit::json none;
    std::vector<Entry> entries;
    // Set by a reflection prompt and cleared by the next message the user typed. Everything
    // between is left out, including tool results, which arrive under the user role but do not end
    // the reflection.
    bool hidden = false;
    for (const kit::json& message : messages) {
        const std::string role = kit::str_or(message, "role");
        const kit::json* found = kit::member(message, "content");
        const kit::json& content = found ? *found : none;
        if (role == "user") {
            // Tested before is_real_user_message, which accepts any string and would otherwise
            // take the prompt for typed input.
            if (content.is_string() &&
                content.get_ref<const std::string&>().starts_with(texts::kReflectionPrefix)) {
                hidden = true;
                continue;
            }
            if (is_real_user_message(content)) hidden = false;
        }
        // Also skips the broken-off note of a hidden reply.
        if (hidden) continue;
        if (role == "user")
            add_user(entries, content);
        else if (role == "assistant")
            add_assistant(entries, content);
        // A reply that broke off shows, after what came of it, what the user was told then.
        if (auto why = kit::get_str(message, model::BROKEN_OFF); why && !why->empty())
            entries.push_back(ended(*why, provider));
    }
    return entries;
}

// Only an exact match with the cancellation text counts as the user's own stop and gives a notice;
// other reasons become errors.
Entry ended(std::string_view error, std::uint64_t provider) {
    if (error == agent::texts::CANCELLED) return Entry::Notice{std::string(texts::kStopped)};
    return Entry::Error{friendly(error, provider)};
}

// Gives every unanswered call an error result. Calls that have a result, even an empty one, are
// left alone, so running it twice changes nothing more.
void settle(std::vector<Entry>& entries) {
    for (auto& e : entries)
        if (auto* tool = e.get<Entry::Tool>(); tool && !tool->result) {
            tool->result = std::string(agent::texts::NOT_RUN_TEXT);
            tool->is_error = true;
        }
}

void merge_todos(std::vector<TodoRow>& todos, const kit::json& input) {
    const kit::json* items = kit::get_arr(input, "todos");
    if (!items) return;
    // A missing merge flag compares unequal to true, so it replaces the list just as false does.
    if (kit::get_bool(input, "merge") != true) todos.clear();
    for (const kit::json& item : *items) {
        std::string id = kit::str_or(item, "id");
        std::string status = kit::get_str(item, "status").value_or("pending");
        std::string content = kit::str_or(item, "content");
        // Searches the rows added by this same call too, so an id repeated within one list updates
        // its first row instead of adding a second.
        auto row = std::find_if(todos.begin(), todos.end(), [&](const TodoRow& r) { return r.id == id; });
        if (row == todos.end()) {
            todos.push_back(TodoRow{std::move(id), std::move(content), std::move(status), std::nullopt});
            continue;
        }
        row->status = std::move(status);
        // An update may leave out the content: a row "Build" that receives only the status "done"
        // keeps its wording. Its position in the list does not change either.
        if (!content.empty()) row->content = std::move(content);
    }
}

}  // namespace transcript
