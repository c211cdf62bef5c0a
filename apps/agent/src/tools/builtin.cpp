// The built-in tool table: names, descriptions, schemas and access levels exactly as the model reads them.
#include "tools/builtin.hpp"

namespace tools {

namespace {

// Leaves the description key out entirely, for parameters whose name says enough.
kit::json prop(std::string_view type) {
    return kit::json{{"type", type}};
}

kit::json prop(std::string_view type, std::string_view description) {
    return kit::json{{"type", type}, {"description", description}};
}

// one_of({"list", "poll"}) gives {"type": "string", "enum": ["list", "poll"]}. Starting from
// array() keeps the enum an array even for no values, and each view is copied so the schema owns
// its text.
kit::json one_of(std::initializer_list<std::string_view> values) {
    kit::json list = kit::json::array();
    for (std::string_view v : values) list.push_back(std::string(v));
    return kit::json{{"type", "string"}, {"enum", std::move(list)}};
}

// The only schema without required names, so it is built by hand.
kit::json todo_schema() {
    // An item's parent is left out of required, since a top-level task has none. The other three
    // must be present on each item, also when merging by id.
    kit::json item = {{"type", "object"},
                      {"properties",
                       {{"id", prop("string")},
                        {"content", prop("string")},
                        {"status", one_of({"pending", "in_progress", "completed", "cancelled"})},
                        {"parent", prop("string", "id of another item, making this a subtask")}}},
                      {"required", {"id", "content", "status"}}};
    kit::json todos = {{"type", "array"}, {"description", "Items to write"}, {"items", std::move(item)}};
    kit::json merge = prop(
        "boolean", "true: update items by id and add new ones. false (default): replace the whole list.");
    return {{"type", "object"},
            {"properties", {{"todos", std::move(todos)}, {"merge", std::move(merge)}}},
            {"additionalProperties", false}};
}

}  // namespace

// Each make call takes the tool's name, access level, handler, description and schema; the second
// list given to obj holds the required names. Unqualified handlers such as glob resolve to the
// functions in namespace tools, so the table has to stay inside it. The push order is the order
// the model sees, so a new entry's position matters.
std::vector<Tool> builtin() {
    std::vector<Tool> t;
    t.reserve(16);
    // The `N|text` form is the one numbered() in files.cpp builds, and edit_file shows the same
    // rows after an approximate match. If the format changes there, this warning about the prefix
    // must change with it.
    t.push_back(
        make("read_file", 0, read_file,
             "Read a text file. Lines come back as `N|text` (N is the line number; never copy the `N|` "
             "prefix into edits). Reads up to 2000 lines; use offset/limit for more.",
             obj({{"path", prop("string")},
                  {"offset", prop("integer", "1-based first line")},
                  {"limit", prop("integer")}},
                 {"path"})));
    t.push_back(
        make("write_file", 1, write_file,
             "Create a file, or fully rewrite one. An existing file must be read first. Prefer edit_file "
             "or patch for changes to existing files.",
             obj({{"path", prop("string")}, {"content", prop("string")}}, {"path", "content"})));
    // Reading first is enforced by check_fresh, which the handler runs before it takes its turn on
    // the file and again while holding it. replace_all can be left out because the handler reads a
    // missing value as false.
    t.push_back(
        make("edit_file", 1, edit_file,
             "Replace text in a file (read it first). old_string should be the exact current text with "
             "enough context to be unique; small whitespace, indentation or quoting differences are "
             "tolerated. Set replace_all to change every occurrence.",
             obj({{"path", prop("string")},
                  {"old_string", prop("string")},
                  {"new_string", prop("string")},
                  {"replace_all", prop("boolean")}},
                 {"path", "old_string", "new_string"})));
    // The model calls this patch, while the handler is patch_tool. The schema holds a single plain
    // string, so this description is the only place in the entry where the patch format is
    // explained.
    t.push_back(
        make("patch", 1, patch_tool,
             "Apply a multi-file V4A patch in one call: '*** Begin Patch', then '*** Update File: path' "
             "with hunks ('@@ nearby line @@', ' context', '-removed', '+added'), '*** Add File: path' "
             "with '+' lines, '*** Delete File: path', '*** Move File: a -> b', then '*** End Patch'. "
             "Validated as a whole: if any hunk fails, nothing is written.",
             obj({{"patch", prop("string")}}, {"patch"})));
    // Only pattern is required; the default for path is told to the model in words and is not a
    // schema default.
    t.push_back(
        make("glob", 0, glob,
             "Find files by glob pattern (e.g. src/**/*.rs) under a directory, respecting .gitignore.",
             obj({{"pattern", prop("string")},
                  {"path", prop("string", "directory to search, default the working directory")}},
                 {"pattern"})));
    // The glob key here is a filter parameter of grep, not a reference to the glob tool.
    t.push_back(
        make("grep", 0, grep,
             "Search file contents with a regular expression, respecting .gitignore. Returns file:line: "
             "text, with optional context lines, or only file names.",
             obj({{"pattern", prop("string")},
                  {"path", prop("string")},
                  {"glob", prop("string", "only files matching this glob")},
                  {"case_insensitive", prop("boolean")},
                  {"context", prop("integer", "lines of context around each match")},
                  {"files_only", prop("boolean")}},
                 {"pattern"})));
    // The only entry with access level 2. The 120 and 600 seconds are words in a description: prop
    // writes no minimum or maximum, so the schema itself accepts 9000 and any limit has to be
    // applied by the handler. Keep the text and the handler in step.
    t.push_back(
        make("shell", 2, shell,
             "Run a shell command (PowerShell on Windows, sh elsewhere) in the working directory; returns "
             "output and exit code. For servers, watchers and other long-running commands set "
             "background: true, then use the process tool.",
             obj({{"command", prop("string")},
                  {"timeout_secs", prop("integer", "default 120, max 600")},
                  {"background", prop("boolean")}},
                 {"command"})));
    // Only action is required, because list needs no id. The schema does not express which actions
    // need one.
    t.push_back(
        make("process", 0, process,
             "Manage background processes started by shell: list, poll (status and recent output), wait "
             "(until exit or timeout_secs), kill.",
             obj({{"action", one_of({"list", "poll", "wait", "kill"})},
                  {"id", prop("string")},
                  {"timeout_secs", prop("integer")}},
                 {"action"})));
    t.push_back(
        make("todo_list", 0, todo_list,
             "Track a task list for multi-step work (3+ steps), or when the user gives several tasks. "
             "Call with no parameters to read the list. List order is priority; keep exactly ONE item "
             "in_progress. Mark an item completed only after the work is verified, never on intent. If "
             "something fails, cancel it and add a revised item. Returns the full list.",
             todo_schema()));
    t.push_back(
        make("web_search", 0, web_search,
             "Search the web. Returns numbered results with title, URL and snippet. Then use web_fetch on "
             "promising URLs (or browser_open for pages that need clicking).",
             obj({{"query", prop("string")}, {"limit", prop("integer", "results, default 8, max 20")}},
                 {"query"})));
    // Has level 1 like the file-writing tools, where web_search has 0; save_to lets this call
    // create a file in the working directory.
    t.push_back(
        make("web_fetch", 1, web_fetch,
             "Fetch a public http(s) URL and return its text. PDFs are converted to text. Set save_to (a "
             "path in the working directory) to also keep the original file, e.g. to download past "
             "papers.",
             obj({{"url", prop("string")}, {"save_to", prop("string")}}, {"url"})));
    // The two file values are exactly the names Home::memory_path accepts, so a new memory file
    // needs a change in both places. text and old stay optional because their use depends on the
    // action: remove, for example, needs old but no new text.
    t.push_back(
        make("memory", 0, memory,
             "Edit persistent memory, loaded into every future session. file 'user': who the user is and "
             "their standing preferences. file 'memory': environment facts and conventions that apply to "
             "every task. Write declarative facts ('User prefers concise replies'), not instructions. "
             "Task procedures belong in skills instead. action add appends an entry; replace and remove "
             "need 'old', a substring of exactly one entry. When memory is long, consolidate stale "
             "entries.",
             obj({{"action", one_of({"add", "replace", "remove"})},
                  {"file", one_of({"memory", "user"})},
                  {"text", prop("string")},
                  {"old", prop("string")}},
                 {"action", "file"})));
    // The hint for name repeats the character set of valid_skill_name in skills.cpp. The
    // description is asked for as one line because Home::write_skill stores it on a single front
    // matter line and Home::skills lists it with a bounded length.
    t.push_back(
        make("skill_manage", 0, skill_manage,
             "Create or update one of your skills: a reusable procedure for a recurring kind of task (when "
             "to use it, steps, pitfalls, the user's preferences for that work). Overwrites the skill with "
             "the same name, so to improve one, load it with skill_view and save the revised version.",
             obj({{"name", prop("string", "a-z, 0-9 and '-'")},
                  {"description", prop("string", "one line: what it does and when to use it")},
                  {"body", prop("string", "markdown: when to use, steps, pitfalls")}},
                 {"name", "description", "body"})));
    // The counterpart of the listing from Home::skills, which carries only names and short
    // descriptions.
    t.push_back(make("skill_view", 0, skill_view, "Load the full text of one of your skills.",
                     obj({{"name", prop("string")}}, {"name"})));
    t.push_back(
        make("session_search", 0, session_search,
             "Search the text of past sessions for a phrase. Use it when the user refers to earlier work, "
             "before asking them to repeat themselves.",
             obj({{"query", prop("string")}, {"limit", prop("integer")}}, {"query"})));
    // The handler passes on nothing from the input but the task string, which is why the text asks
    // for everything needed to be in it. In a context without a delegate callback the call returns
    // an error.
    t.push_back(make("delegate", 0, delegate,
                     "Give a self-contained research subtask to a subagent with read-only tools and a fresh "
                     "context; it returns its final answer. Include everything it needs in the task. Several "
                     "delegate calls in one reply run in parallel.",
                     obj({{"task", prop("string")}}, {"task"})));
    return t;
}

}  // namespace tools
