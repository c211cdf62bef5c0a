// The settings view's fixed texts, shared by the pages and their tests.
#pragma once
#include <array>
#include <string_view>

#include "kit/fill.hpp"

namespace desk::settings::labels {

// ---- rail links ----------------------------------------------------------------------------------
inline constexpr std::array<std::string_view, 3> LINKS{"Help & feedback", "How Pellary evolves", "Website"};
// A complete address with its own scheme, ready to open as it stands. EVOLVES_PATH below is just a
// path, so it means nothing until the site's origin is put before it; the two cannot be opened the
// same way.
inline constexpr std::string_view SUPPORT_MAILTO = "mailto:support@pellary.app";
inline constexpr std::string_view EVOLVES_PATH = "/research/how-it-evolves";

// ---- Appearance ------------------------------------------------------------------------------------
inline constexpr std::string_view LOOK = "Look and feel";
inline constexpr std::string_view SKY = "Sky";
inline constexpr std::string_view SKY_DESC = "Moving clouds across the top of the page";
inline constexpr std::string_view REDUCE_MOTION = "Reduce motion";
// Sky and reduced motion are two separate settings (sky and reduce_motion), so both can be on at
// once. By this wording the clouds are then shown but stand still.
inline constexpr std::string_view REDUCE_MOTION_DESC = "Keep the sky still and skip transitions";
// The zoom setting is saved as a row of the ZOOMS table, not as a size, so reordering that table
// changes what existing settings files mean. A stored row past the end is clamped when read: with
// five rows, 9 becomes 4.
inline constexpr std::string_view ZOOM = "Zoom level";
inline constexpr std::string_view ZOOM_DESC = "Size of everything in the app";
inline constexpr std::string_view SIDEBAR = "Sidebar";
// Worded the opposite way round from the setting behind the sidebar, sidebar_open: a sidebar that
// is collapsed has sidebar_open false. A control under this label has to negate the value both
// when it shows it and when it changes it.
inline constexpr std::string_view COLLAPSED = "Collapsed sidebar";
inline constexpr std::string_view COLLAPSED_DESC = "Show the icon rail ({})";
// Fits the gap in COLLAPSED_DESC, giving "Show the icon rail (Ctrl+B)". The "Toggle sidebar" row
// of SHORTCUTS spells the same keys again, so the two have to change together.
inline constexpr std::string_view SIDEBAR_SHORTCUT = "Ctrl+B";
inline constexpr std::string_view RECENT = "Recent chats in sidebar";
inline constexpr std::string_view RECENT_DESC = "How many recent chats and sessions to list";
inline constexpr std::string_view ALL = "All";

// ---- Agents ----------------------------------------------------------------------------------------
inline constexpr std::string_view CODE_SESSIONS = "Code sessions";
inline constexpr std::string_view DEFAULT_ACCESS = "Default access";
inline constexpr std::string_view MAX_STEPS = "Max steps per task";
inline constexpr std::string_view MAX_STEPS_DESC = "Tool calls before the agent must stop and summarise";
inline constexpr std::string_view LEARNING = "Learning";
inline constexpr std::string_view LEARN = "Learn from finished tasks";
inline constexpr std::string_view LEARN_DESC = "After a long task the agent saves what it learned as memory or a skill";
inline constexpr std::string_view SKILLS_FOLDER = "Skills folder";

// ---- Models ----------------------------------------------------------------------------------------
inline constexpr std::string_view OWN_ACCOUNT = "Use your own account";
inline constexpr std::string_view CHATGPT_PLAN = "ChatGPT plan";
inline constexpr std::string_view GPT_WAITING = "Finish signing in, in your browser";
// The browser could not be opened: the sign-in page's address goes to the clipboard instead.
inline constexpr std::string_view GPT_NO_BROWSER = "Your browser didn't open. Copy the address and open it in a browser";
inline constexpr std::string_view COPY_ADDRESS = "Copy address";
inline constexpr std::string_view ADDRESS_COPIED = "Sign-in address copied";
inline constexpr std::string_view GPT_SIGNED_IN = "Signed in as {}";
// For an account with no address on record. SavedFiles::Files::gpt_email tells three states apart:
// no value is signed out, an empty string is signed in without an address, and other text is the
// address. Filling GPT_SIGNED_IN with the empty string would leave "Signed in as " with nothing
// after it.
inline constexpr std::string_view GPT_NO_EMAIL = "ChatGPT account";
inline constexpr std::string_view GPT_OFFER = "Use your ChatGPT Plus or Pro plan";
inline constexpr std::string_view SIGN_OUT = "Sign out";
inline constexpr std::string_view WAITING = "Waiting...";
inline constexpr std::string_view SIGN_IN = "Sign in";
// True of a provider whose flag in SavedFiles::Files::saved is set, meaning keys.json holds its
// key. The usable flag is wider, as a sign-in or a token sets it too, so usable alone does not
// justify this text.
inline constexpr std::string_view KEY_SAVED = "Key saved on this computer";
// Whatever fills the gap appears on screen in clear, so it has to name where the key comes from
// and must not be the key itself.
inline constexpr std::string_view KEY_FROM_ENV = "Using {}";
inline constexpr std::string_view NOT_SET = "Not set";
inline constexpr std::string_view REMOVE = "Remove";
inline constexpr std::string_view ADD_KEY = "Add key";
inline constexpr std::string_view SIGNED_OUT_GPT = "Signed out of ChatGPT";
inline constexpr std::string_view KEY_REMOVED = "Key removed";
// Wording for the armed half of the two-click confirmation declared in settings.hpp. With
// CONFIRM_WINDOW at 4 seconds, a first click at 10.0 arms the action, a second at 13.0 runs it,
// and one at 15.0 comes too late to count as the confirmation.
inline constexpr std::string_view CONFIRM_REMOVE = "Confirm remove";
inline constexpr std::string_view AVAILABLE = "Available models";
// The position carries the meaning: entry 0 speaks of the Pellary account, entry 1 of the ChatGPT
// sign-in, and the six after them of a key. Reordering the table these are matched with means
// reordering this one too. If the size grows without a new text, the extra entry is silently an
// empty view; a text too many does not compile. "Above" also ties the wording to the order of the
// cards on the page.
inline constexpr std::array<std::string_view, 8> MODEL_HINTS{
    "Sign in to Pellary to use", "Sign in with ChatGPT above", "Add a key above", "Add a key above",
    "Add a key above",           "Add a key above",            "Add a key above", "Add a key above"};
inline constexpr std::string_view DEFAULT = "Default";
inline constexpr std::string_view USE = "Use";
inline constexpr std::string_view THINKING = "Thinking";
inline constexpr std::string_view EFFORT = "Effort";
inline constexpr std::string_view EFFORT_DESC = "How long the model thinks before answering";

// ---- Connectors ------------------------------------------------------------------------------------
inline constexpr std::string_view CHECKING = "Checking...";
inline constexpr std::string_view CONNECTED_AS = "Connected as {}";
inline constexpr std::string_view FINISH_SIGN_IN = "Finish signing in, in your browser or the sign-in window";
inline constexpr std::string_view CONNECT = "Connect";
inline constexpr std::string_view DISCONNECT = "Disconnect";
// The compiler joins the two literals with nothing between them, so the space that ends the first
// one is what keeps "this" and "computer." apart. The sentence names the services one by one and
// needs a change when that set changes.
inline constexpr std::string_view CONNECT_NOTE =
    "Connect signs you in with your own Google, GitHub or Notion account in your browser. Tokens stay on this "
    "computer.";
inline constexpr std::string_view MCP_SERVERS = "MCP servers";
inline constexpr std::string_view MCP_CONNECTING = "Connecting...";
// One gap takes both the number and its noun, so the singular comes out right: "Connected · 1
// tool", "Connected · 12 tools".
inline constexpr std::string_view MCP_CONNECTED = "Connected \u00B7 {}";  // the count of TOOLS
inline constexpr std::string_view MCP_CONNECTED_MORE = "Connected \u00B7 {}; it offers more, not used";
// A tail, not a sentence: it starts with its own "; " so that it can follow a connected text
// directly, as in "Connected · 12 tools; 2 tools left out, too large". MCP_HIDDEN is built the
// same way, so both can be appended without another separator.
inline constexpr std::string_view MCP_LEFT_OUT = "; {} left out, too large";  // the count of TOOLS
// The count of TOOLS, the servers whose tools have the names for the model, the hidden tools' names.
inline constexpr std::string_view MCP_HIDDEN = "; {} hidden, names already used by {}: {}";
inline constexpr std::string_view MCP_HIDDEN_SELF = "this server";  // a clash among one server's own tools
inline constexpr kit::Noun TOOLS{"tool", "tools"};
inline constexpr std::string_view MCP_SIGN_IN = "Sign in to connect";
inline constexpr std::string_view ADD_SERVER = "Add an MCP server";
inline constexpr std::string_view IMPORTED = "Set up in Claude Code on this computer";
inline constexpr std::string_view CUSTOM = "Custom server";
inline constexpr std::string_view CUSTOM_DESC = "Any MCP server: a command, or an https URL";
inline constexpr std::string_view ADD = "Add";
inline constexpr std::string_view CONNECTING_TOAST = "Connecting {}";
inline constexpr std::string_view REMOVE_CARD = "Remove";
inline constexpr std::string_view TURNED_OFF = "Turned off";
inline constexpr std::string_view SERVER_REMOVED = "Server removed";

// ---- General ---------------------------------------------------------------------------------------
inline constexpr std::string_view SIGNED_IN_WITH = "Signed in with your Pellary account";
inline constexpr std::string_view OWN_KEYS = "Not signed in \u00B7 using your own keys";
// The dot and its double spaces are part of the pattern, so an empty value on either side leaves
// the dot hanging; both gaps need text. The dot takes two bytes in UTF-8, which makes size()
// larger than the number of characters shown.
inline constexpr std::string_view DOT_PAIR = "{}  \u00B7  {}";
inline constexpr std::string_view PREFERENCES = "Preferences";
inline constexpr std::string_view SEND_ENTER = "Send with Enter";
inline constexpr std::string_view SEND_ENTER_DESC = "Shift+Enter adds a new line";
// The setting behind this, new_tab_code, is a bool, so CHAT and CODE are all it can hold. A third
// mode would need a setting of another type, and old files would still carry true or false.
inline constexpr std::string_view NEW_TAB_MODE = "New tab mode";
inline constexpr std::string_view NEW_TAB_MODE_DESC = "Open new tabs in Chat or Code";
inline constexpr std::string_view CHAT = "Chat";
inline constexpr std::string_view CODE = "Code";
inline constexpr std::string_view ENGINE = "Default search engine";
inline constexpr std::string_view ENGINE_DESC = "Used by the browser's address bar";
inline constexpr std::string_view NOTIFICATIONS = "Notifications";
inline constexpr std::string_view NOTIFY = "Ask for attention when work finishes";
inline constexpr std::string_view NOTIFY_DESC = "When a reply or session finishes while Pellary is in the background";
inline constexpr std::string_view DICTATION = "Dictation";
inline constexpr std::string_view TRANSCRIBE = "Transcribe";
// A promise to the user about their audio, as is DEVICE_DESC: a change in where sound is sent or
// how long it is kept has to change these words as well.
inline constexpr std::string_view CLOUD_DESC =
    "In the cloud: instant and accurate. Audio is sent for transcription and not kept";
inline constexpr std::string_view DEVICE_DESC = "On this computer: private, works offline, slower to start";
inline constexpr std::string_view CLOUD = "Cloud";
inline constexpr std::string_view ON_DEVICE = "On this computer";
// The text on screen, unlike the VOICE_MODEL in store.cpp, which is the key in settings.json. The
// saved value has two states: 0 stays 0 and a larger number is read as 1, so a stored 7 selects
// the same model as 1.
inline constexpr std::string_view VOICE_MODEL = "Voice model";
// The percent sign is in the pattern, so the gap takes a bare number: 37 gives "Downloading 37%".
inline constexpr std::string_view DOWNLOADING = "Downloading {}%";
inline constexpr std::string_view DOWNLOADED = "Downloaded \u00B7 {}";
inline constexpr std::string_view FIRST_USE = "{} download on first use";
inline constexpr std::string_view HOLD_TO_TALK = "Hold to talk";
inline constexpr std::string_view HOLD_TO_TALK_DESC = "Or click the mic in the prompt box. Esc cancels";
// For display: changing this text does not change which keys start dictation, so the two have to
// be edited together.
inline constexpr std::string_view TALK_SHORTCUT = "Alt+Space";  // the keys the workspace listens to

// ---- Account ---------------------------------------------------------------------------------------
inline constexpr std::string_view PROFILE = "Profile";
inline constexpr std::string_view NAME = "Name";
inline constexpr std::string_view EMAIL = "Email";
inline constexpr std::string_view LOADING = "Loading...";
inline constexpr std::string_view MANAGE = "Manage your account";
inline constexpr std::string_view MANAGE_DESC = "Change your name, email and password on the website";
// The part after "#" is a fragment, which a browser keeps to itself and does not send to the
// server. A query added to this address would have to go before the "#", or it would become part
// of the fragment.
inline constexpr std::string_view MANAGE_PATH = "/app#settings";
inline constexpr std::string_view DEVICES = "Devices";
inline constexpr std::string_view THIS_DEVICE = "{}  \u00B7  This device";
// The version is typed into the text, so it has to be raised by hand with each release.
inline constexpr std::string_view DEVICE_LINE = "{}  \u00B7  Pellary desktop 0.1.0";
// Fixed when the program is built and not asked of the system, so a build for another platform
// needs its own value here.
inline constexpr std::string_view PLATFORM = "Linux";
inline constexpr std::string_view PHONE = "Phone";
inline constexpr std::string_view PAIR_PHONE = "Pair a phone";
inline constexpr std::string_view PAIR_DESC = "Follow and steer this computer's chats and sessions from your phone";
// The single use and the ten minutes are just words here; whoever changes how long a pairing code
// lives has to change this sentence too.
inline constexpr std::string_view CODE_DESC = "Type this code in the Pellary app on your phone. It works once, for 10 minutes";
inline constexpr std::string_view PAIR = "Pair";
inline constexpr std::string_view PHONES_PAIRED = "{} paired";  // the count of PHONES
inline constexpr kit::Noun PHONES{"phone", "phones"};
inline constexpr std::string_view PHONES_DESC = "They can follow runs, send prompts, approve tools and stop runs here";
inline constexpr std::string_view SESSION = "Session";
inline constexpr std::string_view SIGN_OUT_DESC = "Disconnect this computer from your Pellary account";
// Without an account: what is true instead of an e-mail, pairing and a sign-out.
inline constexpr std::string_view NOT_SIGNED_IN = "Not signed in";
inline constexpr std::string_view PELLARY_ACCOUNT = "Pellary account";
inline constexpr std::string_view SIGN_IN_DESC = "Not signed in. Sign in for the included AI and phone pairing";
inline constexpr std::string_view PAIR_NEEDS_ACCOUNT = "Pairing a phone needs a Pellary account";

// ---- Plan and usage --------------------------------------------------------------------------------
inline constexpr std::string_view PLAN = "Plan";
inline constexpr std::string_view PLAN_DESC = "Included AI, metered against your daily and weekly allowance";
inline constexpr std::string_view ADJUST_PLAN = "Adjust plan";
inline constexpr std::string_view ALLOWANCE = "Allowance";
inline constexpr std::string_view REFRESH = "Refresh";
inline constexpr std::string_view REFRESH_DESC = "Fetch the latest usage from Pellary";
inline constexpr std::string_view BILLING = "Billing";
inline constexpr std::string_view INVOICES = "Billing and invoices";
// The tail of an allowance value, placed straight after the number with no space: 37 gives "37%
// left", the form allowance_percent is declared to read. Rewording it can make such values fail to
// parse, and then there is no percentage to show.
inline constexpr std::string_view PERCENT_LEFT = "% left";
// Without an account the record describes the user's own key (or plan), which Pellary does not meter.
inline constexpr std::string_view KEY_PLAN_DESC = "Billed by its provider, not metered by Pellary";
inline constexpr std::string_view KEY_USAGE = "Usage";
inline constexpr std::string_view KEY_REFRESH_DESC = "Read the usage again";

// ---- Security and privacy -------------------------------------------------------------------------
inline constexpr std::string_view BROWSER = "Browser";
inline constexpr std::string_view CLEAR_DATA = "Clear browsing data";
inline constexpr std::string_view CLEAR_DATA_DESC = "Cookies, cache and history of the built-in browser";
inline constexpr std::string_view CLEAR = "Clear";
inline constexpr std::string_view CLEARED = "Browsing data cleared";
inline constexpr std::string_view CLEAR_FAILED = "Couldn't clear browsing data: {}";
inline constexpr std::string_view HISTORY = "Chat history";
inline constexpr std::string_view DELETE_ALL = "Delete all chats and sessions";
// The order of the gaps matters, chats first: 3 and 1 give "3 chats and 1 session saved on this
// computer". Each gap takes the number together with its noun.
inline constexpr std::string_view DELETE_ALL_DESC = "{} and {} saved on this computer";  // CHATS, SESSIONS
inline constexpr kit::Noun CHATS{"chat", "chats"};
inline constexpr kit::Noun SESSIONS{"session", "sessions"};
inline constexpr std::string_view DELETE = "Delete";
inline constexpr std::string_view CONFIRM_DELETE = "Confirm delete";
inline constexpr std::string_view ALL_DELETED = "All chats and sessions deleted";
inline constexpr std::string_view PERMISSIONS = "Permissions";
inline constexpr std::string_view FREE_BROWSE = "Chats browse and fetch without asking";
// Describes the switch when it is off, while FREE_BROWSE says what it does when on. If the
// setting's sense were ever reversed, both texts would have to be swapped.
inline constexpr std::string_view FREE_BROWSE_DESC = "Off: every page visit, click and fetch in a chat asks first";

// ---- Memory ----------------------------------------------------------------------------------------
inline constexpr std::string_view REMEMBERS = "What Pellary remembers";
inline constexpr std::string_view FACTS = "Facts";
inline constexpr std::string_view ABOUT_YOU = "About you";
// The count comes from memory_entries, which takes the lines beginning with "-": a file with the
// lines "- a", "note" and "- b" has 2 entries. Text that is not UTF-8 counts as 0.
inline constexpr std::string_view ENTRIES = "{}  \u00B7  {}";  // the count of ENTRY, the path
inline constexpr kit::Noun ENTRY{"entry", "entries"};
// For a failed memory_entries, whose error is the system's own text and fits the second gap. A
// file that cannot be read is thus told apart from one with 0 entries.
inline constexpr std::string_view CANT_READ = "Can't read {}: {}";
inline constexpr std::string_view OPEN = "Open";

// ---- Keyboard shortcuts ----------------------------------------------------------------------------
inline constexpr std::string_view KEYBOARD = "Keyboard";
// Both members are views and own nothing. The literals below last for the whole run, so rows can
// be copied freely; a view of a string built at run time would dangle once that string is gone.
struct Shortcut {
    std::string_view label;
    std::string_view keys;
};
// Descriptions of the shortcuts, not their bindings: editing a row changes what the user reads and
// not what the keys do. The size is written out, so a new row needs it raised to compile, while a
// removed row leaves an empty one at the end unless it is lowered.
inline constexpr std::array<Shortcut, 10> SHORTCUTS{{
    {"New chat or session", "Ctrl+N"},
    {"New tab", "Ctrl+T"},
    {"Close tab", "Ctrl+W"},
    {"Next tab", "Ctrl+Tab"},
    {"Search", "Ctrl+K"},
    {"Settings", "Ctrl+,"},
    {"Toggle sidebar", "Ctrl+B"},
    {"Full screen", "F11"},
    {"Send message", "Enter"},  // "Ctrl+Enter" while Enter does not send
    {"New line", "Shift+Enter"},
}};
// Stands in for the "Enter" of the "Send message" row when the send_enter setting is off. The
// table is constant, so the replacement has to be made while the row is drawn.
inline constexpr std::string_view SEND_CTRL_ENTER = "Ctrl+Enter";

}  // namespace desk::settings::labels
