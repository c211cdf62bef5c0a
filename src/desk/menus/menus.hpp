// The popups' shared frame and their contents: placement next to the anchor, the opening animation, the
// fixed texts and the pieces each popup's file draws with. Only `Desk::menus` and the tests use it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "desk/desk.hpp"

namespace desk::menus {

// ---- fixed texts ----------------------------------------------------------------------------------
namespace text {
inline constexpr std::string_view SEARCH_MODELS = "Search models";
inline constexpr std::string_view NO_MODELS = "No models match";
inline constexpr std::string_view SET_UP_MODEL = "Set up in Settings > Models";
inline constexpr std::string_view SET_UP_HERE = "Set up {} here";

inline constexpr std::string_view MAX_AS_HIGH = "Max runs as High on this model";
inline constexpr std::string_view CONTEXT = "Context";
inline constexpr std::string_view USED = "% used";
inline constexpr std::string_view STARTS_FILLING = "Starts filling with the first message";
inline constexpr std::string_view AUTO_COMPACTS = "Auto-compacts at {}";
inline constexpr std::string_view COMPACTING = "Compacting older turns on the next message";

inline constexpr std::string_view OPEN_FOLDER = "Open folder...";
inline constexpr std::string_view NOT_GIT = "Not a git repository";
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view NEW_WORKTREE = "New worktree";
inline constexpr std::string_view NEW_WORKTREE_HINT = "new branch beside this repo";
inline constexpr std::string_view SWITCHED = "Switched to {}";
inline constexpr std::string_view SWITCH_FAILED = "Couldn't switch: {}";
inline constexpr std::string_view WORKTREE_READY = "Worktree ready: {}";
inline constexpr std::string_view WORKTREE_FAILED = "Couldn't create worktree: {}";
inline constexpr std::string_view OPTION_BRANCH = "a branch name may not start with \"-\"";
inline constexpr std::string_view MODE = "Mode";
inline constexpr std::string_view BYPASS = "Bypass permissions";
inline constexpr std::string_view TURN_OFF = "Turn off";
inline constexpr std::string_view ENABLE = "Enable";

inline constexpr std::string_view ACCOUNT = "Account";
inline constexpr std::string_view USAGE_SOURCE = "Usage source: {}";
inline constexpr std::string_view MANAGE_USAGE = "Manage usage";

inline constexpr std::string_view STAR = "Star";
inline constexpr std::string_view UNSTAR = "Unstar";
inline constexpr std::string_view RENAME = "Rename";
inline constexpr std::string_view DELETE = "Delete";
inline constexpr std::string_view COPIED = "Copied";
inline constexpr std::string_view SUB_CHAT_TITLE = "Sub-chat";
inline constexpr std::string_view SEND_FIRST = "Send a message first, then add a sub-chat";
inline constexpr std::string_view REMOTE_ON = "Remote control on: this chat is on your phone";
inline constexpr std::string_view REMOTE_OFF = "Remote control off";

inline constexpr std::string_view ADD_KEY = "Add your {} key";
inline constexpr std::string_view KEY_NOTE = "Kept on this computer only. The provider bills your usage.";
inline constexpr std::string_view PASTE_KEY = "Paste the key";
inline constexpr std::string_view GET_KEY = "Get a key";
inline constexpr std::string_view GET_KEY_NAMED = "Get a key for {}";
inline constexpr std::string_view SAVE = "Save";
inline constexpr std::string_view KEY_SAVED = "{} key saved";
inline constexpr std::string_view ADD_SERVER = "Add an MCP server";
inline constexpr std::string_view SERVER_NAME_HINT = "Name, e.g. Blender";
inline constexpr std::string_view SERVER_COMMAND_HINT = "Command (npx -y ...) or https URL";
inline constexpr std::string_view LOCAL_SERVERS = "Local servers run on this computer";
inline constexpr std::string_view ADD = "Add";
inline constexpr std::string_view CONNECTING = "Connecting {}";
}  // namespace text

// "{}" in the pattern replaced by the value.
std::string fill(std::string_view pattern, std::string_view value);
// The text up to its first line break, without a trailing carriage return.
std::string first_line(std::string_view text);

// ---- the frame ------------------------------------------------------------------------------------

inline constexpr float kMargin = 8;        // from the window's edges and the anchor
inline constexpr double kOpening = 0.22;   // seconds of the opening animation
inline constexpr double kClickGrace = 0.1; // an outside click this soon after opening is ignored
inline constexpr int kLayerOrder = 5;      // above the views, below the search overlay and the toast

// The panel's (width, height) for the open popup.
ui::Vec2 panel_size(const Desk& d, const Popup& popup);
// Where a panel of this size goes next to the anchor: below it, or above when it would stick out of
// the window's bottom; shifted left to stay right of `right_limit`, never nearer the left edge than 8.
ui::Rect place(const ui::Rect& anchor, ui::Vec2 size, const ui::Rect& window, float right_limit);
// The opening animation's progress t for the time since opening, and the panel's scale at t.
float progress(double since_open);
float scale(float t);
// The placed rectangle as drawn at scale s: about its horizontal centre and the edge nearest the anchor.
ui::Rect scaled(const ui::Rect& placed, float s, bool below);

// What a popup's content draws with: the inner rectangle, the content opacity and the painter faded
// by it (`plain` is not faded).
struct Content {
    ui::Ui& ui;
    ui::Painter& p;
    ui::Painter& plain;
    ui::Rect inner;
    float a = 1;
    bool first = false;          // the first frame in which the content is drawn
    bool click_ended = false;    // a pointer click ended this frame
    float L() const { return inner.min.x; }
    float T() const { return inner.min.y; }
    float R() const { return inner.max.x; }
    float B() const { return inner.max.y; }
};

// A popup's hover fill: white at alpha 10 x hover, radius 10.
void hover_fill(ui::Painter& p, const ui::Rect& r, float hover);

// ---- contents, one file each ----------------------------------------------------------------------
void model_picker(Desk& d, Content& c, bool code);
void effort(Desk& d, Content& c);
void context(Desk& d, Content& c);
void folders(Desk& d, Content& c);
void branches(Desk& d, Content& c);
void access(Desk& d, Content& c);
void account(Desk& d, Content& c);
void usage(Desk& d, Content& c);
void thread_menu(Desk& d, Content& c);
void context_menu(Desk& d, Content& c);
void key_entry(Desk& d, Content& c);
void add_server(Desk& d, Content& c);

// ---- model picker ---------------------------------------------------------------------------------
inline constexpr std::array<std::uint32_t, 5> DEFAULT_MODELS{7, 6, 2, 1, 12};
inline constexpr std::size_t MAX_MODEL_ROWS = 8;
// The embedded logo's name for a catalogue row, or empty for the product mark.
std::string_view logo_name(std::uint32_t row);
// The logo's SVG document (the maker's own mark), or empty when none of that name is embedded.
std::string_view logo_svg(std::string_view name);
// Chooses a catalogue row for the chat (or code) picker: saves, and sends the user to the Models page
// when the row's provider is not set up.
void choose_model(Desk& d, std::uint32_t row, bool code);

// ---- effort and context ---------------------------------------------------------------------------
inline constexpr std::uint64_t CONTEXT_WINDOW = 200000;
inline constexpr std::uint64_t COMPACT_AT = 120000;
// The stop nearest to x; on a tie the lower one.
std::uint32_t nearest_stop(const std::array<float, 4>& stops, float x);
// From a muted blue at Low to a bright one at Max.
ui::Color effort_colour(float v);
// Whether the Max effort runs as High on the model: everywhere but the Anthropic-key models.
bool max_as_high(std::uint32_t effort, std::uint32_t model);
// Below 1000 the count, else thousands with one decimal and "K".
std::string tokens_text(std::uint64_t n);
// The context size of the chat or code session in view (0 for any other view).
std::uint64_t context_size(const Desk& d);
// The six context rows from the context size and the fixed parts (prompt in bytes, the rest in tokens).
std::array<ContextPart, 6> parts(std::uint64_t context, std::uint64_t tools, std::uint64_t prompt_bytes,
                                 std::uint64_t memory, std::uint64_t skills);

}  // namespace desk::menus

namespace desk {
// The effort slider's track and its fill up to the knob at x = k, for effort value v at time t.
void effort_track(ui::Painter& p, const ui::Rect& track, float k, float v, float t, float a);
}  // namespace desk
