// The gallery's fixture home: enough threads, folders and transcripts to fill every screen.
#include <fstream>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "screens.hpp"

namespace screens {

namespace {

using kit::json;

// Writes a small home directory to disk: desk.json as the index of threads, one .jsonl file for
// each transcript, and a list of recent folders. `write_fixture` is the entry point; it makes the
// directories first because the files go into them, then turns the table of threads into the
// index, then writes the conversations. Only the id ties a transcript to its thread, so the two
// must be kept equal. Four of the twelve threads have a transcript.
struct Fixture {
    const char* id;
    const char* title;
    const char* kind;    // "chat" or "code"
    const char* folder;  // under the work folder; "" for chats
    bool starred;
    const char* parent;  // session id or ""
};

// The order here is the order in desk.json. The two pellary-web rows differ by a trailing slash,
// which stays in the path, so their `cwd` values are different strings for one folder. Each
// `parent` names a thread listed above its child.
const Fixture kThreads[] = {
    {TRANSCRIPT_CHAT, "Plan the spring garden", "chat", "", true, ""},
    {"1765000001-0a02", "Compare two espresso grinders", "chat", "", false, ""},
    {"1765000001-0a03", "Soil test kits", "chat", "", false, TRANSCRIPT_CHAT},
    {"1765000001-0a04", "Weekly reading list", "chat", "", false, ""},
    {"1765000001-0a05", "Draft a toast for Sam's wedding", "chat", "", true, ""},
    {"1765000001-0a06", "Trip budget for Lisbon in late September", "chat", "", false, ""},
    {"1765000001-0a07", "Questions about the tax forms", "chat", "", false, ""},
    {"1765000101-0b01", "Fix the flaky login test", "code", "pellary-web", false, ""},
    {"1765000101-0b02", "Add a dark mode toggle", "code", "pellary-web/", false, ""},
    {"1765000101-0b03", "Speed up the CSV import", "code", "data-tools", true, ""},
    {"1765000101-0b04", "Profile the parser", "code", "data-tools", false, "1765000101-0b03"},
    {"1765000101-0b05", "Rename the config keys", "code", "data-tools", false, ""},
};

json user(const std::string& text) {
    return json{{"role", "user"}, {"content", text}};
}
// Unlike the plain string of a user message, the content is an array of typed blocks, here a
// single text block.
json assistant(const std::string& text) {
    return json{{"role", "assistant"}, {"content", json::array({json{{"type", "text"}, {"text", text}}})}};
}

// Puts one JSON value on each line, in the order of the conversation, with a line break after the
// last one too. The sessions folder must already exist.
void transcript(const std::filesystem::path& home, const std::string& id, const std::vector<json>& messages) {
    std::string text;
    for (const auto& m : messages) text += kit::dump(m) + "\n";
    (void)kit::fs::write_whole(home / "sessions" / (id + ".jsonl"), text);
}

}  // namespace

void write_fixture(const std::filesystem::path& home, const std::filesystem::path& work) {
    // Missing parent folders are made as well, and a folder that already exists is no error, so
    // the same home can be written again.
    std::filesystem::create_directories(home / "sessions");
    std::filesystem::create_directories(home / "chats");
    json index = json::array();
    for (const auto& t : kThreads) {
        // Chats share one folder; code threads get theirs under `work`. The kind is wrapped in a
        // string because comparing two char pointers would compare addresses, not text.
        const std::string folder =
            std::string(t.kind) == "code" ? (work / t.folder).string() : (home / "chats").string();
        // `*t.parent` looks at the first character, which is zero for an empty string, so a thread
        // without a parent gets null rather than "".
        index.push_back(json{{"cwd", folder},
                             {"id", t.id},
                             {"kind", t.kind},
                             {"parent", *t.parent ? json(t.parent) : json(nullptr)},
                             {"remote", false},
                             {"starred", t.starred},
                             {"title", t.title}});
    }
    (void)kit::fs::write_whole(home / "desk.json", kit::dump(index, 2));

    // The same constant is the id in the table's first row and the parent of "Soil test kits".
    transcript(
        home, TRANSCRIPT_CHAT,
        {user("Help me plan a small spring garden: two raised beds, mostly vegetables, some herbs."),
         assistant("Here is a simple plan. Bed one: tomatoes at the back, basil between them, lettuce in "
                   "front. Bed two: peas on a trellis, carrots and radishes in rows, and a corner of chives "
                   "and parsley. Sow the radishes first; they are ready in four weeks."),
         user("What should I put in first, given a late frost?"),
         assistant("Start with peas, radishes and lettuce: they shrug off a light frost. Keep tomatoes and "
                   "basil indoors until the nights stay above 10 \u00B0C.")});
    // From here on the ids are literals repeated from the table; a row whose id changes needs the
    // same change here.
    transcript(
        home, "1765000001-0a02",
        {user("Compare two espresso grinders for a small kitchen."),
         assistant("A flat-burr grinder gives a more even grind; a conical one is quieter and cheaper.")});
    transcript(
        home, "1765000101-0b01",
        {user("The login test fails about one run in ten. Find out why."),
         assistant("The test waits a fixed 200 ms for the session cookie. On a slow run the cookie "
                   "arrives later, so the assertion sees the old page. I'll wait for the cookie instead.")});
    transcript(
        home, "1765000101-0b03",
        {user("The CSV import takes a minute for a 200 MB file. Make it faster."),
         assistant("Most of the time goes into splitting each line twice: once to count the columns and "
                   "again to read them. I'll parse each line once and reuse the row buffer."),
         user("Keep the error messages for bad rows as they are."),
         assistant("Done. The import now takes 14 s on the same file, and a bad row still reports its "
                   "line number and the column it stopped at.")});

    // These are the folders named by the table's code rows; a row with a new folder needs it added
    // here, or its `cwd` will not exist on disk.
    for (const char* folder : {"pellary-web", "data-tools"})
        std::filesystem::create_directories(work / folder);
    (void)kit::fs::write_whole(home / "recent_folders.txt", (work / "pellary-web").string() + "\n" +
                                                                (work / "data-tools").string() + "\n");
}

}  // namespace screens
