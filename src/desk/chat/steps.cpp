// Step words, approval words and the folding of entries into display rows.
#include "desk/chat/steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "agent/texts.hpp"
#include "desk/chat/texts.hpp"

namespace desk::chat {

namespace {

struct VerbRow {
    std::string_view tool;
    Verbs verbs;
};
// The size is written out, so a new row needs it raised. A size larger than the rows given would
// leave blank rows at the end, and verbs() would match an empty tool name to empty words.
constexpr std::array<VerbRow, 21> kVerbs{{
    {"read_file", {"Read", "Reading"}},
    {"write_file", {"Created", "Creating"}},
    {"edit_file", {"Edited", "Editing"}},
    {"patch", {"Patched", "Patching"}},
    {"glob", {"Listed", "Listing"}},
    {"grep", {"Searched for", "Searching for"}},
    {"shell", {"Ran", "Running"}},
    {"process", {"Checked", "Checking"}},
    {"web_fetch", {"Fetched", "Fetching"}},
    {"web_search", {"Searched the web for", "Searching the web for"}},
    {"memory", {"Updated memory", "Updating memory"}},
    {"skill_view", {"Read skill", "Reading skill"}},
    {"skill_manage", {"Saved skill", "Saving skill"}},
    {"session_search", {"Searched past sessions for", "Searching past sessions for"}},
    {"delegate", {"Delegated", "Delegating"}},
    {"browser_open", {"Opened", "Opening"}},
    {"browser_read", {"Read the page", "Reading the page"}},
    {"browser_click", {"Clicked", "Clicking"}},
    {"browser_type", {"Typed into the page", "Typing into the page"}},
    {"browser_scroll", {"Scrolled the page", "Scrolling the page"}},
    {"browser_back", {"Went back", "Going back"}},
}};
// Taken by names absent from the table, connector tools among them: a running "mcp__notes__find"
// is labelled "Using find (notes)".
constexpr Verbs kOtherVerbs{"Used", "Using"};
constexpr std::string_view kConnectorPrefix = "mcp__";

// The summary's parts, in the order they are joined. Each part words its calls that worked, failed
// and were denied apart, so a failure never reads as done.
struct Phrase {
    // Must contain "{}", since add_phrase() cuts around it without checking that it was found.
    std::string_view tmpl;  // "{}" takes the count phrase
    std::string_view one;
    std::string_view many;  // the noun after a count above 1
};
struct Part {
    Phrase ok, failed, denied;
};
// A row's position is the index part_of() returns, so reordering or inserting rows here means
// changing the numbers there too.
constexpr std::array<Part, 7> kParts{{
    {{"read {}", "1 file", "files"}, {"couldn't read {}", "1 file", "files"}, {"denied reading {}", "1 file", "files"}},
    {{"created {}", "1 file", "files"},
     {"couldn't create {}", "1 file", "files"},
     {"denied creating {}", "1 file", "files"}},
    {{"edited {}", "1 file", "files"}, {"couldn't edit {}", "1 file", "files"}, {"denied editing {}", "1 file", "files"}},
    {{"ran {}", "1 command", "commands"}, {"{} failed", "1 command", "commands"}, {"denied {}", "1 command", "commands"}},
    {{"searched {}", "once", "times"}, {"{} failed", "1 search", "searches"}, {"denied {}", "1 search", "searches"}},
    {{"browsed {}", "1 page", "pages"}, {"couldn't load {}", "1 page", "pages"}, {"denied {}", "1 page", "pages"}},
    {{"{}", "1 other step", "other steps"},
     {"{} failed", "1 other step", "other steps"},
     {"denied {}", "1 other step", "other steps"}},
}};

constexpr Phrase kNotRun{"{} not run", "1 step", "steps"};

// Appends one phrase to a comma-separated list. A count of zero adds nothing, not even a comma, so
// summary() can call it for each cell of its table without testing first.
void add_phrase(std::string& out, const Phrase& ph, std::size_t n) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    // The singular carries its own count, which lets one template serve irregular wording:
    // "searched {}" gives "searched once" for 1 and "searched 3 times" for 3.
    const std::string count = n == 1 ? std::string(ph.one) : std::to_string(n) + " " + std::string(ph.many);
    const std::size_t at = ph.tmpl.find("{}");
    out += ph.tmpl.substr(0, at);
    out += count;
    out += ph.tmpl.substr(at + 2);
}

// Maps a tool to its row in kParts. Names not listed fall to 6, "other steps"; the planning tool
// would land there as well, so summary() leaves it out before calling this.
std::size_t part_of(std::string_view tool) {
    if (tool == "read_file") return 0;
    if (tool == "write_file") return 1;
    if (tool == "patch" || tool == "edit_file") return 2;
    if (tool == "shell") return 3;
    if (tool == "session_search" || tool == "web_search" || tool == "grep" || tool == "glob") return 4;
    if (tool.starts_with("browser_") || tool == "web_fetch") return 5;
    return 6;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A missing value becomes an empty string, so callers need no separate case for incomplete input.
std::string str_input(const kit::json& input, const char* key) {
    return one_line(kit::get_str(input, key).value_or(std::string()));
}

// The id as JSON text, so a number 7 reads "7"; input that is no object or has no id reads "null"
// instead of being indexed.
std::string json_id(const kit::json& input) {
    if (!input.is_object() || !input.contains("id")) return "null";
    return kit::dump(input["id"]);
}

// For display: the prefix match is case-sensitive. The view points into the by-value parameter, so
// the result is copied out before that parameter dies.
std::string without_scheme(std::string url) {
    std::string_view v = url;
    while (v.starts_with("https://")) v.remove_prefix(8);
    while (v.starts_with("http://")) v.remove_prefix(7);
    return std::string(v);
}

const Entry::Assistant* assistant(const Entry& e) { return e.get<Entry::Assistant>(); }

// False for user and tool entries as well as for an assistant entry whose text is still empty.
// Both the folding in build_rows() and the choice of final answer rest on this test.
bool has_text(const Entry& e) {
    const auto* a = assistant(e);
    return a && !a->text.empty();
}

}  // namespace

// ---- step words -----------------------------------------------------------------------------------

Verbs verbs(std::string_view tool) {
    for (const auto& row : kVerbs)
        if (row.tool == tool) return row.verbs;
    return kOtherVerbs;
}

std::string target(std::string_view tool, const kit::json& input) {
    if (tool == "browser_click" || tool == "browser_type") return one_line("#" + json_id(input));
    if (tool == "web_search") return str_input(input, "query");
    if (tool == "browser_open") return without_scheme(str_input(input, "url"));
    if (tool.starts_with(kConnectorPrefix)) {
        // "mcp__{server}__{tool}": the tool, then its server.
        std::string_view rest = tool.substr(kConnectorPrefix.size());
        // Splits at the first "__" after the prefix: "notes__find" is cut at 5 and gives "find
        // (notes)", and a later "__" stays in the tool's part. With no separator, or nothing on
        // one side of it, the rest is shown unsplit.
        const std::size_t cut = rest.find("__");
        if (cut == std::string_view::npos || cut == 0 || cut + 2 == rest.size()) return std::string(rest);
        return std::string(rest.substr(cut + 2)) + " (" + std::string(rest.substr(0, cut)) + ")";
    }
    std::string detail = transcript::tool_summary(tool, input).detail;
    if (tool == "read_file" || tool == "edit_file" || tool == "write_file") {
        // Either kind of slash ends a directory, so "src/chat/a.cpp" and "src\chat\a.cpp" both
        // become "a.cpp".
        if (auto cut = detail.find_last_of("/\\"); cut != std::string::npos) detail.erase(0, cut + 1);
    }
    return one_line(std::move(detail));
}

// Classifies by the result's exact text, compared with the agent's constants. Any other error text
// counts as failed, so rewording a result outside those constants would turn a denial into a
// failure. A step without a result yet reads as ok.
Outcome outcome(const Entry::Tool& t) {
    if (!t.result || !t.is_error) return Outcome::ok;
    const std::string& r = *t.result;
    if (r == agent::texts::DENIED_TEXT) return Outcome::denied;
    if (r == agent::texts::NOT_RUN_TEXT || r == agent::texts::CANCELLED_TEXT || r == agent::texts::MAX_TOKENS_TEXT)
        return Outcome::not_run;
    return Outcome::failed;
}

bool any_failed(const std::vector<Entry>& entries, std::span<const std::size_t> members) {
    return std::any_of(members.begin(), members.end(), [&](std::size_t i) {
        // Members are indices into entries and can be assistant texts gathered into the group;
        // those have no outcome and are passed over.
        const auto* t = entries[i].get<Entry::Tool>();
        if (!t || t->name == texts::TODO_TOOL) return false;
        const Outcome o = outcome(*t);
        return o == Outcome::failed || o == Outcome::denied;
    });
}

bool any_not_run(const std::vector<Entry>& entries, std::span<const std::size_t> members) {
    return std::any_of(members.begin(), members.end(), [&](std::size_t i) {
        const auto* t = entries[i].get<Entry::Tool>();
        return t && t->name != texts::TODO_TOOL && outcome(*t) == Outcome::not_run;
    });
}

std::string summary(const std::vector<Entry>& entries, std::span<const std::size_t> members) {
    // One row per part, one column per outcome in the enum's order: ok 0, failed 1, denied 2.
    std::array<std::array<std::size_t, 3>, kParts.size()> counts{};
    std::size_t not_run = 0;
    for (std::size_t i : members)
        if (const auto* t = entries[i].get<Entry::Tool>(); t && t->name != texts::TODO_TOOL) {
            const Outcome o = outcome(*t);
            // not_run is 3 in the enum, past the three columns, so it has to be taken out before
            // the outcome is used as an index.
            if (o == Outcome::not_run) ++not_run;
            else ++counts[part_of(t->name)][static_cast<std::size_t>(o)];
        }
    std::string out;
    // Phrases follow the table's order, not the order of the calls: a failed shell call followed
    // by two good reads gives "read 2 files, 1 command failed", then a capital R below.
    for (std::size_t k = 0; k < kParts.size(); ++k) {
        add_phrase(out, kParts[k].ok, counts[k][0]);
        add_phrase(out, kParts[k].failed, counts[k][1]);
        add_phrase(out, kParts[k].denied, counts[k][2]);
    }
    // Steps that never ran are no file read or command run: counted apart, whatever their tool.
    add_phrase(out, kNotRun, not_run);
    // Reached when the members are only texts and planning steps, none of which is counted.
    if (out.empty()) return std::string(texts::PLANNED);
    // A summary that opens with a number, such as "1 command failed", is left as it is.
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string group_label(const std::vector<Entry>& entries, std::span<const std::size_t> members, bool live) {
    if (!live) return summary(entries, members);
    if (members.empty()) return std::string(texts::THINKING);
    const auto* t = entries[members.back()].get<Entry::Tool>();
    // Only the newest member can name the live work. Once it has its result, or is a text or a
    // planning step, no tool call is known to be running there and the label falls back to
    // thinking.
    if (!t || t->result || t->name == texts::TODO_TOOL) return std::string(texts::THINKING);
    std::string doing(verbs(t->name).doing);
    std::string aim = target(t->name, t->input);
    return aim.empty() ? doing : doing + " " + aim;
}

// Fractions are dropped and negative times become 0. Minutes are the largest unit: 125.9 gives "2m
// 5s" and 3600 gives "60m 0s".
std::string running_time(double seconds) {
    const auto s = static_cast<std::uint64_t>(std::max(0.0, std::floor(seconds)));
    if (s < 60) return std::to_string(s) + "s";
    return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
}

std::size_t line_count(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Counts an unterminated last line too: "a\nb" has one line feed and "a\nb\n" two, yet both
    // are 2 lines.
    return text.back() == '\n' ? n : n + 1;
}

// 40 lines give 40, while 41 and 500 both give 41.
std::size_t shown_lines(std::size_t lines) { return std::min<std::size_t>(lines, 40) + (lines >= 41 ? 1 : 0); }

// The returned views point into the caller's text, which must outlive them. The scan stops after
// max lines, so a long result is not read to its end.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t max) {
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < max) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return is dropped only when a line feed follows; one at the end of an
        // unterminated last line is kept.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// ---- approval words -------------------------------------------------------------------------------

Ask ask_words(std::string_view tool, const kit::json& input) {
    if (tool == "shell") return {"Run a command", str_input(input, "command")};
    // Details from tool_summary() are passed on as they come, without the line-feed replacement
    // that str_input() applies to the others. Paths below are kept whole, where target() cuts them
    // to the file name.
    if (tool == "patch") return {"Change files", transcript::tool_summary(tool, input).detail};
    if (tool == "web_fetch") return {"Open a web page", without_scheme(str_input(input, "url"))};
    if (tool == "edit_file") return {"Edit a file", str_input(input, "path")};
    if (tool == "write_file") return {"Create a file", str_input(input, "path")};
    if (tool == "browser_open") return {"Open a page in the browser", without_scheme(str_input(input, "url"))};
    if (tool == "browser_type") return {"Type on the page", "\"" + str_input(input, "text") + "\""};
    if (tool == "browser_click") return {"Click on the page", "Element " + json_id(input)};
    return {"Use " + std::string(tool), transcript::tool_summary(tool, input).detail};
}

// ---- display rows ---------------------------------------------------------------------------------

bool todo_flag(const std::vector<transcript::TodoRow>& todos, bool busy) {
    // Any status other than "completed" keeps the card up, "cancelled" included. An empty list
    // never shows it.
    return busy && std::any_of(todos.begin(), todos.end(), [](const auto& t) { return t.status != "completed"; });
}

// Walks the entries turn by turn: a user entry gets its own row, and what follows up to the next
// one folds into at most one group. Answers and other entries outside the group keep rows of their
// own.
void build_rows(const std::vector<Entry>& entries, bool busy, bool todos, Rows& out) {
    out.rows.clear();
    out.members.clear();
    const std::size_t n = entries.size();
    auto entry_row = [&](std::size_t i) { out.rows.push_back(Row{Row::Kind::entry, false, i, 0, 0}); };
    std::size_t i = 0;
    while (i < n) {
        if (entries[i].get<Entry::User>()) {
            entry_row(i++);
            continue;
        }
        std::size_t end = i;
        while (end < n && !entries[end].get<Entry::User>()) ++end;
        const bool last_turn = end == n;
        // n stands for "none found", as no valid index reaches it.
        std::size_t first_tool = n, last_tool = n;
        for (std::size_t j = i; j < end; ++j)
            if (entries[j].get<Entry::Tool>()) {
                if (first_tool == n) first_tool = j;
                last_tool = j;
            }
        if (first_tool == n) {
            for (std::size_t j = i; j < end; ++j) entry_row(j);
            i = end;
            continue;
        }
        // The members vector is shared by all groups, so this turn's slice starts where the
        // previous one ended.
        const auto first = static_cast<std::uint32_t>(out.members.size());
        std::size_t held = 0;  // rows kept aside, placed after the group
        bool preamble = false, texts_inside = false;
        for (std::size_t j = i; j < end; ++j) {
            const Entry& e = entries[j];
            bool member = false;
            if (e.get<Entry::Tool>()) {
                member = true;
            } else if (const auto* a = assistant(e)) {
                // The first text before any tool stays outside as the turn's opening words. Later
                // assistant entries up to the last tool join the group; after it, only a still
                // empty one in the running turn does. So text A, tool, text B, tool, text C gives
                // A, a group of three, then C.
                if (!preamble && !a->text.empty() && j < first_tool) {
                    preamble = true;
                } else {
                    member = j <= last_tool || (a->text.empty() && last_turn && busy);
                }
            }
            if (member) {
                out.members.push_back(j);
                // A text among the members ends the group's live state, so its header shows the
                // summary even while the turn runs. The opening text is no member and does not
                // count.
                texts_inside |= has_text(e);
            } else if (out.members.size() == first) {
                entry_row(j);
            } else {
                entry_row(j);
                ++held;
            }
        }
        // The held rows were pushed after the rows above the group; move the todo and group rows
        // in front of them.
        Row group{Row::Kind::group, last_turn && busy && !texts_inside, out.members[first], first,
                  static_cast<std::uint32_t>(out.members.size() - first)};
        const std::size_t at = out.rows.size() - held;
        out.rows.insert(out.rows.begin() + static_cast<std::ptrdiff_t>(at), group);
        if (last_turn && todos)
            out.rows.insert(out.rows.begin() + static_cast<std::ptrdiff_t>(at), Row{Row::Kind::todo, false, 0, 0, 0});
        i = end;
    }
    answer_marks(entries, busy, out.marks);
}

// Marks the last non-empty assistant text of each finished turn. A candidate is replaced by any
// later text and confirmed only when the next user entry closes its turn; entries.size() means
// there is no candidate.
void answer_marks(const std::vector<Entry>& entries, bool busy, std::vector<std::uint8_t>& out) {
    out.assign(entries.size(), 0);
    std::size_t remembered = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].get<Entry::User>()) {
            if (remembered < entries.size()) out[remembered] = 1;
            remembered = entries.size();
        } else if (has_text(entries[i])) {
            remembered = i;
        }
    }
    // The last turn has no user entry after it, so its answer is confirmed by the thread being
    // idle. While busy it stays unmarked, since a later text may still replace it.
    if (!busy && remembered < entries.size()) out[remembered] = 1;
}

}  // namespace desk::chat
