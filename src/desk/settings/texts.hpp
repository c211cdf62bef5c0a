// The settings view's fixed texts, shared by the pages and their tests.
#pragma once
#include <array>
#include <string_view>

namespace desk::settings::labels {

// ---- rail links ----------------------------------------------------------------------------------
inline constexpr std::array<std::string_view, 3> LINKS{"Help & feedback", "How Pellary evolves", "Website"};
inline constexpr std::string_view SUPPORT_MAILTO = "mailto:support@pellary.app";
inline constexpr std::string_view EVOLVES_PATH = "/research/how-it-evolves";

// ---- Appearance ------------------------------------------------------------------------------------
inline constexpr std::string_view LOOK = "Look and feel";
inline constexpr std::string_view SKY = "Sky";
inline constexpr std::string_view SKY_DESC = "Moving clouds across the top of the page";
inline constexpr std::string_view REDUCE_MOTION = "Reduce motion";
inline constexpr std::string_view REDUCE_MOTION_DESC = "Keep the sky still and skip transitions";
inline constexpr std::string_view ZOOM = "Zoom level";
inline constexpr std::string_view ZOOM_DESC = "Size of everything in the app";
inline constexpr std::string_view SIDEBAR = "Sidebar";
inline constexpr std::string_view COLLAPSED = "Collapsed sidebar";
inline constexpr std::string_view COLLAPSED_DESC = "Show the icon rail ({})";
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
inline constexpr std::string_view GPT_SIGNED_IN = "Signed in as {}";
inline constexpr std::string_view GPT_NO_EMAIL = "ChatGPT account";
inline constexpr std::string_view GPT_OFFER = "Use your ChatGPT Plus or Pro plan";
inline constexpr std::string_view SIGN_OUT = "Sign out";
inline constexpr std::string_view WAITING = "Waiting...";
inline constexpr std::string_view SIGN_IN = "Sign in";
inline constexpr std::string_view KEY_SAVED = "Key saved on this computer";
inline constexpr std::string_view KEY_FROM_ENV = "Using {}";
inline constexpr std::string_view NOT_SET = "Not set";
inline constexpr std::string_view REMOVE = "Remove";
inline constexpr std::string_view ADD_KEY = "Add key";
inline constexpr std::string_view SIGNED_OUT_GPT = "Signed out of ChatGPT";
inline constexpr std::string_view KEY_REMOVED = "Key removed";
inline constexpr std::string_view CONFIRM_REMOVE = "Confirm remove";
inline constexpr std::string_view AVAILABLE = "Available models";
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
inline constexpr std::string_view CONNECT_NOTE =
    "Connect signs you in with your own Google, GitHub or Notion account in your browser. Tokens stay on this "
    "computer.";
inline constexpr std::string_view MCP_SERVERS = "MCP servers";
inline constexpr std::string_view MCP_CONNECTING = "Connecting...";
inline constexpr std::string_view MCP_CONNECTED = "Connected \u00B7 {} tools";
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

// ---- Keyboard shortcuts ----------------------------------------------------------------------------
inline constexpr std::string_view KEYBOARD = "Keyboard";
struct Shortcut {
    std::string_view label;
    std::string_view keys;
};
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
inline constexpr std::string_view SEND_CTRL_ENTER = "Ctrl+Enter";

}  // namespace desk::settings::labels
