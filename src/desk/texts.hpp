// The workspace's fixed texts, shared by the views and their tests.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "kit/fill.hpp"

namespace desk::texts {

// ---- views ----------------------------------------------------------------------------------------
inline constexpr std::string_view NEW_CHAT = "New chat";
// The constants here are views of string literals, which live as long as the program, so a view
// may be kept without copying. Joining one to a std::string with + needs a std::string made from
// it first, as tab_label does.
inline constexpr std::string_view NEW_SESSION = "New session";
// CHAT and SESSION label a tab whose position is outside its list; otherwise the thread's own
// title is shown. CHAT_SEGMENT, TAG_CHAT and names::NEW_CHAT_RAIL hold the same word separately,
// so changing one leaves the others as they are.
inline constexpr std::string_view CHAT = "Chat";
inline constexpr std::string_view SESSION = "Session";
inline constexpr std::string_view PROJECTS = "Projects";
inline constexpr std::string_view PLUGINS = "Plugins";
// Ends in a space because tab_label puts the page name straight after it, as in "Settings ·
// Models".
inline constexpr std::string_view SETTINGS_TAB = "Settings \u00B7 ";
// The order is the page number: tab_label indexes this array with the view's arg, so inserting a
// page in the middle renames every later one. Keep the size in step too: too few names would
// compile and leave blank labels at the end, while too many would not compile. The last entry is
// also what an arg beyond the end shows.
inline constexpr std::array<std::string_view, 10> SETTINGS_PAGES{
    "General", "Appearance", "Account",    "Plan & Usage", "Security & Privacy",
    "Agents",  "Models",     "Connectors", "Memory",       "Keyboard shortcuts"};

// ---- frame ----------------------------------------------------------------------------------------
inline constexpr std::string_view CHAT_HERO = "What shall we work on?";
inline constexpr std::string_view CODE_HERO = "What should we build?";
inline constexpr std::string_view CHOOSE_FOLDER = "Choose a folder for the session first";
inline constexpr std::string_view PUSHING_PR = "Pushing and opening a pull request...";
inline constexpr std::string_view DELETED = "Deleted";
// A state file that could not be read whole at start-up.
inline std::string kept_aside(std::string_view file, std::string_view aside) {
    // The closing full stop is added here, so pass bare names: "a.json" and "a.old" give "a.json
    // was damaged; the original is kept as a.old."
    return std::string(file) + " was damaged; the original is kept as " + std::string(aside) + ".";
}
inline std::string left_in_place(std::string_view file) {
    // This only words the promise. Whoever shows it must also keep the file from being saved over,
    // or the message is untrue.
    return std::string(file) + " couldn't be read; it is left as it is and won't be saved over.";
}
inline constexpr std::string_view PROJECTS_SUB =
    "Folders you work in. Open one to start a coding session there.";
inline constexpr std::string_view OPEN_FOLDER = "Open folder";
inline constexpr std::string_view NO_FOLDERS = "No folders yet. Open one to get started.";
// The form for one comes first, then the form for several.
inline constexpr kit::Noun SESSIONS{"session", "sessions"};  // a project row's count
inline constexpr std::string_view IMAGE_TITLE = "Image";
// The trailing space is part of the prefix and keeps the command apart from the words after it;
// without it the two would run together.
inline constexpr std::string_view PLAN_PREFIX = "/plan ";
inline constexpr std::string_view BROWSER_HINT = "Search or enter a URL";
inline constexpr std::string_view NOT_BUILT = "This page is on its way.";

// ---- sidebar --------------------------------------------------------------------------------------
inline constexpr std::string_view PRODUCT = "Pellary";
inline constexpr std::string_view SEARCH = "Search";
inline constexpr std::string_view STARRED = "Starred";
inline constexpr std::string_view RECENTS = "Recents";
inline constexpr std::string_view NO_CHATS = "No chats yet";
inline constexpr std::string_view NO_SESSIONS = "No sessions yet";
inline constexpr std::string_view CHAT_SEGMENT = "Chat";
inline constexpr std::string_view CODE_SEGMENT = "Code";
// Shortcut texts are for display and bind no keys, so a changed key binding needs its text changed
// here as well.
inline constexpr std::string_view NEW_SHORTCUT = "Ctrl+N";
inline constexpr std::string_view SEARCH_SHORTCUT = "Ctrl+K";

// ---- shortcuts and search -------------------------------------------------------------------------
inline constexpr std::string_view PASTE_FAILED = "Couldn't read the pasted image";
inline constexpr std::string_view SEARCH_HINT = "Search chats and sessions";
inline constexpr std::string_view TAG_CHAT = "Chat";
inline constexpr std::string_view TAG_SESSION = "Session";
inline constexpr std::string_view TAG_MATCH = "Match";
inline constexpr std::string_view NO_MATCHES = "No matches";
inline constexpr std::string_view NOTHING_TO_SEARCH = "Nothing to search yet";
// Two spaces stand on each side of the dot, against one in SETTINGS_TAB, so the two hints read as
// separate.
inline constexpr std::string_view SEARCH_FOOTER = "Enter to open  \u00B7  Esc to close";

// ---- what assistive technologies call the controls drawn without words -----------------------------
namespace names {
// Names passed to icon_btn must not be empty, because it leaves a button without a name
// undescribed.
inline constexpr std::string_view SEND = "Send message";
inline constexpr std::string_view STOP = "Stop the answer";
inline constexpr std::string_view ATTACH = "Attach files";
inline constexpr std::string_view MIC = "Dictate";
inline constexpr std::string_view MIC_STOP = "Stop dictation";
inline constexpr std::string_view CONTEXT = "Context used";
inline constexpr std::string_view USAGE = "Usage";
inline constexpr std::string_view SIDEBAR_HIDE = "Collapse sidebar";
inline constexpr std::string_view SIDEBAR_SHOW = "Expand sidebar";
// The strip adds the full label, not the shortened one drawn on the tab, so a narrow tab is still
// announced whole: "Close tab Settings · Account".
inline constexpr std::string_view CLOSE_TAB = "Close tab ";  // followed by the tab's label
inline constexpr std::string_view NEW_TAB = "New tab";
// The strip's globe button keeps this one name whether the panel is open or closed; only its look
// changes.
inline constexpr std::string_view BROWSER = "Browser";
// The strip uses BACK and FORWARD for live and disabled history buttons alike, and tells the state
// apart with a separate flag.
inline constexpr std::string_view BACK = "Back";
inline constexpr std::string_view FORWARD = "Forward";
inline constexpr std::string_view RELOAD = "Reload";
inline constexpr std::string_view CLOSE_BROWSER = "Close browser";
inline constexpr std::string_view WEB_PAGE = "Web page";  // the browser's page as a stop of the Tab order
// Like CLOSE_TAB and SET_UP, it needs its trailing space, since the name is joined directly to it.
inline constexpr std::string_view REMOVE = "Remove ";  // followed by the attachment's name
inline constexpr std::string_view PREVIEW = "Preview";
inline constexpr std::string_view TERMINAL = "Terminal";
inline constexpr std::string_view CHANGES = "Changes";
inline constexpr std::string_view PULL_REQUEST = "Open a pull request";
inline constexpr std::string_view CLOSE_PANE = "Close pane";
inline constexpr std::string_view NEW_CHAT_RAIL = "Chat";
inline constexpr std::string_view COPY = "Copy";
inline constexpr std::string_view TRANSCRIPT = "Conversation";  // the transcript holding the keyboard
// The composer's pills open a choice: named by what they choose, their value told apart.
inline constexpr std::string_view ACCESS_MODE = "Access mode";
inline constexpr std::string_view EFFORT = "Effort";
inline constexpr std::string_view MODEL = "Model";
inline constexpr std::string_view FOLDER = "Folder";
inline constexpr std::string_view BRANCH = "Branch";
inline constexpr std::string_view SET_UP = "Set up ";  // followed by the model's name
inline constexpr std::string_view RENAME = "Thread title";
// A thread row's state, told beside its title.
inline constexpr std::string_view WORKING = "Working";
inline constexpr std::string_view WAITING = "Waiting for approval";
}  // namespace names

}  // namespace desk::texts
