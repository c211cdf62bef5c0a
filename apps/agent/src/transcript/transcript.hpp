// What a conversation looks like on screen: display entries folded from agent events or rebuilt from a
// saved session, the displayed todo rows, and the short texts tool cards and error lines show.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent.hpp"
#include "kit/json.hpp"
#include "tools/state.hpp"

namespace transcript {

// ---- entries -------------------------------------------------------------------------------------------

// One displayed item. The variant's index is its kind number, also used by the exports.
struct Entry {
    struct User {  // 0
        std::string text;
        bool operator==(const User&) const = default;
    };
    struct Assistant {  // 1
        std::string text;
        std::string thinking;
        bool operator==(const Assistant&) const = default;
    };
    struct Tool {  // 2
        std::string id;
        std::string name;
        kit::json input;                    // null until the full call is known
        std::optional<std::string> result;  // absent until the result arrives
        bool is_error = false;
        bool open = false;  // result shown unfolded
        bool operator==(const Tool&) const = default;
    };
    struct Approval {  // 3
        std::string tool;
        kit::json input;
        std::uint8_t state = 2;  // 2 pending, 1 allowed, 0 denied
        bool operator==(const Approval&) const = default;
    };
    struct Notice {  // 4
        std::string text;
        bool operator==(const Notice&) const = default;
    };
    struct Error {  // 5
        std::string text;
        bool operator==(const Error&) const = default;
    };
    using Value = std::variant<User, Assistant, Tool, Approval, Notice, Error>;

    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> Entry(T&& v) : value(std::forward<T>(v)) {}

    std::size_t index() const { return value.index(); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }
    bool operator==(const Entry&) const = default;
};

// A row of the displayed todo list: id, status and content. It is a display copy made from the
// todo_list calls seen in events, separate from the agent's own list; `parent` stays unset.
using TodoRow = tools::Todo;

// The provider kind of the account's own model; 401s from it mean the desktop sign-in expired.
inline constexpr std::uint64_t kAccountProvider = 0;
// The provider kind of the ChatGPT plan's model; the other kinds use the user's own API key.
inline constexpr std::uint64_t kChatGptProvider = 1;

// Folds one agent event into the lists. Usage and Stop events change nothing. `provider` is the
// provider kind of the backend that produced the event, for the wording of its errors.
void apply(std::vector<Entry>& entries, std::vector<TodoRow>& todos, agent::Event event,
           std::uint64_t provider = kAccountProvider);

// Rebuilds the entries of a saved conversation; the reflection exchange stays hidden up to the next
// real user message. Entries rebuilt from disk start folded. A reply that broke off is followed by the
// error it ended with, worded for `provider` as when it was shown.
std::vector<Entry> entries_from(const std::vector<kit::json>& messages,
                                std::uint64_t provider = kAccountProvider);

// How a turn that did not finish shows at its end: a stop by the user as a quiet notice, any other
// error as what went wrong.
Entry ended(std::string_view error, std::uint64_t provider = kAccountProvider);

// Tool steps still without a result once their turn is over never ran: they get the agent's "not run"
// result (a later result for the same call still replaces it).
void settle(std::vector<Entry>& entries);

// Applies a todo_list call's input to the displayed rows: replaces them, or merges by id when "merge"
// is true. An input whose "todos" is not an array changes nothing.
void merge_todos(std::vector<TodoRow>& todos, const kit::json& input);

// ---- short texts ---------------------------------------------------------------------------------------

// A tool card's title and its one-line detail.
struct Summary {
    std::string title;
    std::string detail;
    bool operator==(const Summary&) const = default;
};
Summary tool_summary(std::string_view name, const kit::json& input);

// The text to show for a backend's error. "API {code}: {body}" texts are reduced to the provider's
// message; a 401 from the account's own model (provider kind 0) asks the user to sign in again, and a 429
// says who sets the limit for this kind of model.
std::string friendly(std::string_view text, std::uint64_t provider = kAccountProvider);

// At most `max` characters, a cut marked with "…".
std::string clip(std::string_view text, std::size_t max);

}  // namespace transcript
