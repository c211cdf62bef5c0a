// The settings view's building blocks: the page table, the row controls, and the column one frame of a
// page draws its titled cards into. Pages build their rows afresh every frame from the desk.
#pragma once
#include "kit/result.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/glass/glass.hpp"
#include "desk/texts.hpp"
#include "ui/ui.hpp"

namespace desk {
struct Desk;
}

namespace desk::settings {

// ---- pages ---------------------------------------------------------------------------------------

struct PageInfo {
    std::string_view label;
    glass::Icon icon;
    std::string_view group;
};

inline constexpr std::array<PageInfo, 10> SETTINGS_PAGES{{
    {texts::SETTINGS_PAGES[0], glass::Icon::Settings, "Personal"},
    {texts::SETTINGS_PAGES[1], glass::Icon::Palette, "Personal"},
    {texts::SETTINGS_PAGES[2], glass::Icon::User, "Personal"},
    {texts::SETTINGS_PAGES[3], glass::Icon::Card, "Personal"},
    {texts::SETTINGS_PAGES[4], glass::Icon::Lock, "Personal"},
    {texts::SETTINGS_PAGES[5], glass::Icon::Robot, "Agent"},
    {texts::SETTINGS_PAGES[6], glass::Icon::Brain, "Agent"},
    {texts::SETTINGS_PAGES[7], glass::Icon::Plug, "Agent"},
    {texts::SETTINGS_PAGES[8], glass::Icon::Database, "Agent"},
    {texts::SETTINGS_PAGES[9], glass::Icon::Keyboard, "Features"},
}};

namespace page {
inline constexpr std::size_t GENERAL = 0;
inline constexpr std::size_t APPEARANCE = 1;
inline constexpr std::size_t ACCOUNT = 2;
inline constexpr std::size_t PLAN = 3;
inline constexpr std::size_t PRIVACY = 4;
inline constexpr std::size_t AGENTS = 5;
inline constexpr std::size_t MODELS = 6;
inline constexpr std::size_t CONNECTORS = 7;
inline constexpr std::size_t MEMORY = 8;
inline constexpr std::size_t KEYBOARD = 9;
}  // namespace page

// ---- rows ----------------------------------------------------------------------------------------

// The control at a row's right.
struct Ctrl {
    enum class Tag : std::uint8_t { Switch, Button, Danger, Value, Text, Link, None };
    Tag tag = Tag::None;
    bool on = false;   // Switch
    std::string text;  // Button and Danger labels, Value and Text texts

    static Ctrl Switch(bool on) { return {Tag::Switch, on, {}}; }
    static Ctrl Button(std::string_view label) { return {Tag::Button, false, std::string(label)}; }
    static Ctrl Danger(std::string_view label) { return {Tag::Danger, false, std::string(label)}; }
    static Ctrl Value(std::string text) { return {Tag::Value, false, std::move(text)}; }
    static Ctrl Text(std::string text) { return {Tag::Text, false, std::move(text)}; }
    static Ctrl Link() { return {Tag::Link, false, {}}; }
    static Ctrl None() { return {Tag::None, false, {}}; }
};

struct Row {
    std::string label;
    std::string description;  // empty: a short row with its label centred
    Ctrl ctrl;
    // The description wrapped whole, the row as tall as it takes, where cutting it would hide what the
    // user needs to read (a server's failure, the names of its hidden tools); else cut to one line.
    bool wrap = false;
};

Row row(std::string_view label, std::string_view description, Ctrl ctrl);

// Heights of rows and the gaps of the page layout, in points.
inline constexpr float ROW_TALL = 58;
inline constexpr float ROW_SHORT = 46;
inline constexpr float CARD_GAP = 26;
inline constexpr float CARD_HEAD = 22;
inline constexpr float RAIL_W = 220;

inline float row_height(const Row& r) {
    return r.description.empty() ? ROW_SHORT : ROW_TALL;
}
// The description's line centre in a tall row, from the row's top.
inline constexpr float DESC_MIDDLE = ROW_TALL / 2 + 10;

// What a card reports: whether a control was clicked this frame, and the row (the later one when two).
struct Click {
    bool clicked = false;
    std::size_t row = 0;
    bool on(std::size_t r) const { return clicked && row == r; }
};

// The column of one page frame: geometry, the fade and the layout position that cards advance.
struct Column {
    ui::Ui& ui;
    ui::Painter& p;  // clipped to the content area
    float cl = 0, cr = 0, w = 0;
    float y = 0;   // layout position
    float y0 = 0;  // content origin (the area's top minus the scroll offset)
    float fade = 1;
    std::size_t cards = 0;  // drawn so far on this page
    double now = 0;

    ui::Color faded(ui::Color c) const { return c.gamma_multiply(fade); }
    // Draws a titled card of rows at the layout position and moves it below the card.
    Click card(std::string_view title, std::string_view id, const std::vector<Row>& rows);
    // The box of a card (filled, stroked inside), also used by cards with a layout of their own.
    void box(const ui::Rect& r) const;
    // The top of the row at `index` in the card just drawn.
    float row_top(std::size_t index) const;

    float last_box_top = 0;
    std::vector<float> last_heights;
};

// Two-click confirmation of a destructive action: the first click arms `what`, a second one within
// CONFIRM_WINDOW seconds (by the frame clock) goes ahead. True when the action should run now.
inline constexpr double CONFIRM_WINDOW = 4.0;
bool confirm(Desk& d, const std::string& what);
// Whether `what` is armed at this frame's time.
bool armed(const Desk& d, const std::string& what);

// "file:///" and the path with forward slashes (an absolute path keeps its own slash: four in all).
std::string file_url(const std::filesystem::path& path);

// ---- the pages -----------------------------------------------------------------------------------

void appearance_page(Desk& d, Column& c);
void agents_page(Desk& d, Column& c);
void models_page(Desk& d, Column& c);
void connectors_page(Desk& d, Column& c);
void keyboard_page(Desk& d, Column& c);
void general_page(Desk& d, Column& c);
void account_page(Desk& d, Column& c);
void plan_page(Desk& d, Column& c);
void memory_page(Desk& d, Column& c);
void privacy_page(Desk& d, Column& c);

// Forgets the account token (the logout request runs on a thread of its own), empties the usage slot
// so that the next account's figures are fetched, and asks the application for the sign-in screen.
void sign_out(Desk& d);
// For a user without an account: shows the sign-in screen, which can be left again with Esc.
void sign_in(Desk& d);
// Whether the desktop is signed in to a Pellary account (a stored token).
bool has_account();

// Stops and drops every chat and code session with its session file, and every view of one.
void delete_all(Desk& d);

// The percentage of an allowance value such as "37% left"; nothing when it does not parse.
std::optional<double> allowance_percent(std::string_view value);
// The lines of a memory file that begin with "-"; 0 when it is not UTF-8 text; the system's text when
// it cannot be read (a folder in its place, no permission).
kit::Result<std::size_t> memory_entries(const std::filesystem::path& file);
// A usage record's manage link when it is an https address, else the account site's own page.
std::string safe_link(const std::string& link);

}  // namespace desk::settings
