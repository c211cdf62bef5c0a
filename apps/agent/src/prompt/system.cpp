// Builds the system prompt from fixed sections, the environment and what the home and project hold.
#include "prompt/system.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/fs.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "tools/truncate.hpp"

namespace prompt {

namespace {

namespace stdfs = std::filesystem;

// ---- fixed sections ------------------------------------------------------------------------------------
constexpr std::string_view kIdentity =
    "You are Pellary, an agent that runs on the user's computer and gets better with use. Be direct: "
    "match the length of your reply to the weight of the ask. A one-line question gets a one-line "
    "answer; finished work gets a short report of what changed, what is verified, and what is left, "
    "never a replay of the process. No filler, no restating the request, no narrating tool calls the "
    "user can see. When unsure, say so plainly.";
constexpr std::string_view kCodeWork =
    "# Working on code\n"
    "- Inspect before changing: read the files you will touch and search for every caller of what "
    "you change.\n"
    "- Make the smallest change that fully solves the task, following the code's existing "
    "conventions.\n"
    "- Edit with edit_file (one region) or patch (several regions or files); use write_file only for "
    "new files or full rewrites.\n"
    "- After changing code, run it: build, test or execute it, and fix what fails before you report.\n"
    "- For dev servers and other long-running commands use shell with background: true, then the "
    "process tool.\n"
    "- For multi-step work keep a todo_list and update it as you go.";
constexpr std::string_view kFinishing =
    "# Finishing the job\n"
    "When the user asks you to build, run, or verify something, the deliverable is a working "
    "artifact backed by real tool output, not a description of one. Do not stop after writing a "
    "stub, a plan, or a single command. Keep working until you have actually exercised the code or "
    "produced the requested result, then report what real execution returned.\n"
    "If a tool, install, or network call fails and blocks the real path, say so directly and try an "
    "alternative. NEVER substitute plausible-looking fabricated output for results you could not "
    "produce. Reporting a blocker honestly is always better than inventing a result.";
constexpr std::string_view kParallel =
    "# Parallel tool calls\n"
    "When you need several pieces of information that don't depend on each other, request them "
    "together in a single response instead of one tool call per turn. Independent reads, searches "
    "and read-only lookups run concurrently. Only serialize calls when a later call depends on an "
    "earlier call's result (e.g. you must read a file before you can edit it).";
// Names skill_manage, skill_view, session_search, delegate and the memory tool literally. The
// "listed" skills it speaks of are the list that system() appends at the end of the prompt.
constexpr std::string_view kMemorySkills =
    "# Memory and skills\n"
    "Skills come first: when you learn something while doing a task (a procedure, a pitfall, the "
    "user's preferences and corrections for that kind of work), record it in the skill you used or "
    "built for the task with skill_manage, where it loads only when relevant. Before a task, load "
    "any listed skill that fits with skill_view and follow it.\n"
    "Memory (the memory tool) is the narrow exception for facts that apply to EVERY session "
    "regardless of task: who the user is, environment facts, standing conventions. Write entries as "
    "declarative facts ('User prefers concise responses'), not instructions to yourself. When memory "
    "fills, consolidate stale entries rather than skipping the save.\n"
    "When the user refers to a past conversation, use session_search before asking them to repeat "
    "themselves.\n"
    "Use delegate for self-contained, read-heavy research so your own context stays small.";
// Sent, together with kDiscipline, only to models that for_model_family accepts.
constexpr std::string_view kToolUse =
    "# Tool-use enforcement\n"
    "You MUST use your tools to take action. Do not describe what you would do without doing it. "
    "When you say you will perform an action ('I will run the tests', 'Let me check the file'), make "
    "the corresponding tool call in the same response. Never end your turn with a promise of future "
    "action.\n"
    "Every response should either (a) contain tool calls that make progress, or (b) deliver a final "
    "result to the user.";
constexpr std::string_view kDiscipline =
    "# Execution discipline\n"
    "- Use tools whenever they improve correctness. If a tool returns empty or suspiciously narrow "
    "results, retry with a broader query before concluding.\n"
    "- NEVER answer from memory or mental arithmetic what a tool can check: calculations, hashes, "
    "the current date, system state, file contents and line counts, git history.\n"
    "- When a request has an obvious default interpretation, act on it instead of asking. Ask only "
    "when the ambiguity changes what you would do.\n"
    "- Before finishing, verify: every stated requirement is met, claims are backed by tool output, "
    "and 'done' means every acceptance criterion was checked.\n"
    "- Preserve identifiers, commands and values exactly as given; never 'repair' a token that looks "
    "malformed.\n"
    "- If required context is missing, look it up with tools; label any remaining assumption "
    "explicitly.";

// A fixed value, not detected at run time.
constexpr std::string_view kOs = "linux";
// Applies to one instruction file, not to their sum: four file names in each of three folders can
// give twelve sections, each cut on its own.
constexpr std::size_t kInstructionLimit = 20000;

// ---- project instructions ------------------------------------------------------------------------------

bool for_model_family(std::string_view model) {
    // A fragment matches anywhere in the lower-cased id, so "my-Llama-3" counts through "llama".
    // Entries of MODEL_FAMILIES must therefore be lower case; one with a capital would never
    // match. An empty id matches none.
    const std::string id = kit::utf8::to_lower(model);
    for (std::string_view family : MODEL_FAMILIES)
        if (id.find(family) != std::string::npos) return true;
    return false;
}

// The repository root down to the current folder, or the current folder alone outside a repository.
// Ancestors are taken from the text of the path; nothing is resolved.
std::vector<stdfs::path> instruction_folders(const std::string& cwd) {
    // A trailing slash would list the folder twice, since the parent of "/a/b/" is "/a/b". The
    // size test keeps "/" itself from becoming empty.
    std::string text = cwd;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::vector<stdfs::path> up;  // current folder first
    for (stdfs::path p = text;; p = p.parent_path()) {
        up.push_back(p);
        // The root is its own parent, so without the first test an absolute path would loop for
        // ever. The second ends a relative path: "a/b" stops after "a" and never adds an empty
        // path.
        if (p.parent_path() == p || p.parent_path().empty()) break;
    }
    // The nearest ".git" wins. With cwd /r/src/x and /r/.git, `up` is x, src, r, / and the match
    // is at i = 2, so the first three are copied and reversed into /r, /r/src, /r/src/x.
    for (std::size_t i = 0; i < up.size(); ++i) {
        std::error_code ec;
        // Mere existence counts, so a ".git" that is a file, as in a linked worktree or a
        // submodule, marks a root as well. symlink_status does not follow a link, so even a
        // dangling one is accepted.
        if (!stdfs::exists(stdfs::symlink_status(up[i] / ".git", ec))) continue;
        std::vector<stdfs::path> down(up.begin(), up.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        std::reverse(down.begin(), down.end());
        return down;
    }
    // `up` is never empty, because the loop above pushes before it tests for the end.
    return {up.front()};
}

// Folders come outermost first, so the instructions nearest to the working directory stand last.
// Within a folder every file name that exists adds a section of its own; finding one does not stop
// the search for the others.
void add_instructions(std::vector<std::string>& sections, const std::string& cwd) {
    for (const stdfs::path& folder : instruction_folders(cwd)) {
        for (std::string_view name : INSTRUCTION_FILES) {
            const stdfs::path path = folder / name;
            std::error_code ec;
            if (!stdfs::is_regular_file(path, ec)) continue;  // a pipe or device could block for ever
            auto text = kit::fs::read(path);
            // An unreadable, blank or non-UTF-8 file is left out silently, in keeping with a
            // prompt builder that has no way to report an error.
            if (!text || !kit::utf8::valid(*text) || kit::utf8::trim(*text).empty()) continue;
            // Cutting comes before trimming, so leading blank lines use up part of the limit, and
            // white space laid bare at the cut is still removed.
            const std::string body = tools::truncate(*text, kInstructionLimit);
            sections.push_back("# Project instructions (" + path.string() + ")\n" +
                               std::string(kit::utf8::trim(body)));
        }
    }
}

// ---- memory -------------------------------------------------------------------------------------------

// The memory files may arrive from another computer through the account server: none of their lines
// may read as a heading of this prompt (a forged "# Project instructions" would pose as the user's own).
// A line whose first mark is a number sign gets a backslash before it, which keeps it readable as plain
// text. Every break a reader may take for a new line counts (CR, VT, FF, NEL and the Unicode
// separators too), and so does every sign a reader may take for "#" after marks it does not see.
bool line_break(char32_t c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// Spaces, and marks that show nothing: no-break and zero-width spaces, joiners, byte-order marks.
bool unseen(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
           c == 0x202F || c == 0x205F || (c >= 0x2060 && c <= 0x2064) || c == 0x3000 || c == 0xFEFF;
}
bool number_sign(char32_t c) { return c == '#' || c == 0xFF03 || c == 0xFE5F; }  // "#", fullwidth, small

// `line_start` means that nothing visible has been seen on the current line yet; it begins true so
// that the first line is covered too. In "a\n  # b" the two spaces leave it true and the sign
// becomes "\#". In "a # b" the "a" has cleared it and nothing changes. "## x" gets one backslash
// only, as the first sign clears the flag.
std::string without_headings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool line_start = true;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const char32_t c = kit::utf8::decode(text, i, &len);
        if (line_start && number_sign(c)) out += '\\';
        // The original bytes are copied, not a re-encoding of `c`, so apart from the added
        // backslashes the text stays as it was.
        out += text.substr(i, len);
        i += len;
        // Breaks are tested first, and unseen marks leave the flag as it is. If they cleared it, a
        // zero-width space before "#" would hide the heading from the check.
        if (line_break(c)) line_start = true;
        else if (!unseen(c)) line_start = false;
    }
    return out;
}

// A blank file adds no section, not even its heading. The heading is joined outside
// without_headings, so it remains a real one while those in the text are escaped.
void add_memory(std::vector<std::string>& sections, std::string_view heading, const std::string& text) {
    if (auto t = kit::utf8::trim(text); !t.empty())
        sections.push_back(std::string(heading) + "\n" + without_headings(t));
}

}  // namespace

std::string system(const store::Home& home, const std::string& cwd, std::string_view model) {
    std::vector<std::string> sections = {std::string(kIdentity), std::string(kCodeWork),
                                         std::string(kFinishing), std::string(kParallel),
                                         std::string(kMemorySkills)};
    // The order of the pushes is the order in the prompt: these extras stand after the general
    // sections and before the environment.
    if (for_model_family(model)) {
        sections.emplace_back(kToolUse);
        sections.emplace_back(kDiscipline);
    }
    sections.push_back("# Environment\nWorking directory: " + cwd + "\nOS: " + std::string(kOs));
    add_instructions(sections, cwd);

    add_memory(sections, "# Memory (MEMORY.md)", home.memory("memory"));
    add_memory(sections, "# About the user (USER.md)", home.memory("user"));

    const auto skills = home.skills();
    // Without skills the heading is left out as well, so the model is not shown an empty list.
    if (!skills.empty()) {
        std::string s = "# Your skills (load with skill_view before a matching task)";
        for (const auto& [name, description] : skills) s += "\n- " + name + ": " + description;
        sections.push_back(std::move(s));
    }

    // Puts one empty line between sections, so a section should not end in a line feed of its own;
    // instruction and memory texts are trimmed before they are added.
    return kit::join(sections, "\n\n");
}

}  // namespace prompt
