// The Appearance, Agents and Keyboard shortcuts pages: settings that cycle through their option tables
// or flip, the skills-folder link and the read-only list of shortcuts.
#include <string>

#include "desk/desk.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "kit/fill.hpp"
#include "platform/keys.hpp"

namespace desk::settings {

namespace {

// Adding 0.5 before the cast rounds a positive factor to the nearest whole percent: 1.125 gives
// 112.5 + 0.5 = 113, shown as "113%".
std::string percent(float factor) {
    return std::to_string(static_cast<int>(factor * 100 + 0.5f)) + "%";
}

// An index beyond the table shows its last entry: 9 in a table of four becomes 3. The table must
// not be empty, since size() - 1 would wrap around.
template <class Table>
std::size_t at(const Table& table, std::uint32_t index) {
    return std::min<std::size_t>(index, table.size() - 1);
}

}  // namespace

std::string file_url(const std::filesystem::path& path) {
    std::string s = path.string();
    for (char& ch : s)
        if (ch == '\\') ch = '/';
    return "file:///" + s;
}

// Each card is drawn with the values as they were, and the clicks are applied afterwards, so a
// change shows from the next frame on.
void appearance_page(Desk& d, Column& c) {
    const Click look = c.card(labels::LOOK, "app",
                              {row(labels::SKY, labels::SKY_DESC, Ctrl::Switch(d.sky)),
                               row(labels::REDUCE_MOTION, labels::REDUCE_MOTION_DESC, Ctrl::Switch(d.reduce_motion)),
                               row(labels::ZOOM, labels::ZOOM_DESC, Ctrl::Value(percent(ZOOMS[at(ZOOMS, d.zoom)])))});
    if (look.on(0)) d.sky = !d.sky;
    if (look.on(1)) d.reduce_motion = !d.reduce_motion;
    // The modulo leads from the last entry back to the first: with five entries, 4 + 1 = 5 becomes
    // 0.
    if (look.on(2)) d.zoom = (d.zoom + 1) % ZOOMS.size();

    const std::size_t recent = at(RECENT_LIMITS, d.recent);
    // The first switch shows the opposite of sidebar_open, since the row speaks of the sidebar
    // being collapsed. The limit that equals UNLIMITED is shown as a word instead of its number.
    const Click side = c.card(
        labels::SIDEBAR, "side",
        {row(labels::COLLAPSED, kit::fill(labels::COLLAPSED_DESC, {platform::keys(labels::SIDEBAR_SHORTCUT)}),
             Ctrl::Switch(!d.sidebar_open)),
         row(labels::RECENT, labels::RECENT_DESC,
             Ctrl::Value(RECENT_LIMITS[recent] == UNLIMITED ? std::string(labels::ALL)
                                                            : std::to_string(RECENT_LIMITS[recent])))});
    if (side.on(0)) d.sidebar_open = !d.sidebar_open;
    if (side.on(1)) d.recent = (d.recent + 1) % RECENT_LIMITS.size();
}

void agents_page(Desk& d, Column& c) {
    // The description under the access row belongs to the chosen mode, so it changes along with
    // the value.
    const PermMode& mode = PERM_MODES[at(PERM_MODES, d.perm)];
    const Click agents =
        c.card(labels::CODE_SESSIONS, "agents",
               {row(labels::DEFAULT_ACCESS, mode.description, Ctrl::Value(std::string(mode.label))),
                row(labels::MAX_STEPS, labels::MAX_STEPS_DESC,
                    Ctrl::Value(std::to_string(STEP_LIMITS[at(STEP_LIMITS, d.steps)])))});
    if (agents.on(0)) d.perm = (d.perm + 1) % PERM_MODES.size();
    if (agents.on(1)) d.steps = (d.steps + 1) % STEP_LIMITS.size();

    const std::filesystem::path skills = system::home() / "skills";
    const Click learn = c.card(labels::LEARNING, "learn",
                               {row(labels::LEARN, labels::LEARN_DESC, Ctrl::Switch(d.reflect)),
                                row(labels::SKILLS_FOLDER, skills.string(), Ctrl::Link())});
    if (learn.on(0)) d.reflect = !d.reflect;
    // The page only leaves the address in d.open_url and does not open the folder itself.
    if (learn.on(1)) d.open_url = file_url(skills);
}

void keyboard_page(Desk& d, Column& c) {
    std::vector<Row> rows;
    rows.reserve(labels::SHORTCUTS.size());
    for (std::size_t i = 0; i < labels::SHORTCUTS.size(); ++i) {
        std::string_view keys = labels::SHORTCUTS[i].keys;
        // The number 8 is the place of the send shortcut in labels::SHORTCUTS, so it has to move
        // if that table is reordered. This row alone depends on a setting.
        if (i == 8 && !d.send_enter) keys = labels::SEND_CTRL_ENTER;
        rows.push_back(row(labels::SHORTCUTS[i].label, "", Ctrl::Text(platform::keys(keys))));
    }
    (void)c.card(labels::KEYBOARD, "keys", rows);
}

}  // namespace desk::settings
