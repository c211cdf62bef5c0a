// The settings page's two small dialogs: entering a provider's API key (masked, stored owner-only) and
// adding an MCP server from a name and a command line or address.
#include <algorithm>

#include "catalog/catalog.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/menus/menus.hpp"
#include "desk/system/saves.hpp"
#include "kit/utf8.hpp"

namespace desk::menus {

namespace {

const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kAccent = ui::Color::rgb(150, 172, 255);
const ui::FontId kTitle{glass::kInterfaceStrong, 14.5f};
const ui::FontId kNote{glass::kInterface, 12};
const ui::FontId kLink{glass::kInterface, 12.5f};
const ui::FontId kKeyFont{glass::kInterface, 14};
const ui::FontId kServerFont{glass::kInterface, 13.5f};

// The field number is used three times: as the index into the desk's server_form, as part of the
// widget's id and as the row's place from the top.
struct FieldRow {
    std::string_view hint;
    std::size_t field;
};
constexpr FieldRow kServerFields[] = {{text::SERVER_NAME_HINT, 0}, {text::SERVER_COMMAND_HINT, 1}};

// The shared field look: a dark box with a thin outline, the text inset inside it.
ui::TextFieldResponse field(Content& c, const ui::Rect& box, ui::Id id, std::string& value, std::string_view hint,
                            const ui::FontId& font, bool password) {
    c.p.rect(box, 10, ui::Color::black_alpha(70), {1, ui::Color::grey(52)});
    ui::TextFieldOptions opts;
    opts.font = font;
    opts.hint = std::string(hint);
    opts.hint_color = kGrey;
    opts.text_color = kInk;
    opts.password = password;
    return c.ui.text_field(c.p, ui::Rect({box.min.x + 12, box.min.y + 6}, {box.max.x - 12, box.max.y - 6}), id,
                           value, opts);
}

}  // namespace

// Runs once a frame while the dialog shows. The typed key lives in d.key_input between frames, so
// a rejected key stays in the field to be corrected, and only an accepted one closes the dialog.
void key_entry(Desk& d, Content& c) {
    // A row past the end falls back to the last provider. The list must not be empty, or size() -
    // 1 would wrap round to a huge index.
    const std::size_t row = std::min<std::size_t>(d.popup.arg, catalog::PROVIDERS.size() - 1);
    const catalog::Provider& provider = catalog::PROVIDERS[row];
    c.p.text_aligned({c.L() + 12, c.T() + 18}, ui::Align::Min, ui::Align::Center, kTitle,
                     fill(text::ADD_KEY, provider.label), kInk);
    c.p.text_aligned({c.L() + 12, c.T() + 40}, ui::Align::Min, ui::Align::Center, kNote, text::KEY_NOTE, kGrey);

    const ui::Id id = ui::id("key_field");
    // The field takes the keyboard when the dialog opens and after a click beside it; Tab moves on.
    if (c.first || (!c.ui.focused_id() && d.key_input.empty())) c.ui.request_focus(id);
    const auto fr = field(c, ui::Rect({c.L() + 8, c.T() + 58}, {c.R() - 8, c.T() + 96}), id, d.key_input,
                          text::PASTE_KEY, kKeyFont, true);
    // Enter and the Save button both only set this flag, so they pass through the same checks
    // below.
    bool submit = fr.lost_focus_with_enter;

    const float lw = glass::text_w(c.ui, text::GET_KEY, kLink);
    c.p.text_aligned({c.L() + 12, c.B() - 24}, ui::Align::Min, ui::Align::Center, kLink, text::GET_KEY, kAccent);
    // The same centre line as the text, 8 up and 8 down, and as wide as the measured label. The
    // click area then reaches 4 further on each side.
    const ui::Rect link({c.L() + 12, c.B() - 24 - 8}, {c.L() + 12 + lw, c.B() - 24 + 8});
    // Only hands the address to the desk. The dialog stays open, ready for the key to be pasted on
    // return.
    if (c.ui.interact(link.expand(4), ui::id("key_page"), ui::Sense::clicks()).clicked)
        d.open_url = std::string(provider.key_page);
    c.ui.describe(ui::id("key_page"), {ui::Role::Link, fill(text::GET_KEY_NAMED, provider.label)});

    if (Desk::pill(c.ui, c.p, ui::Rect({c.R() - 88, c.B() - 40}, {c.R() - 8, c.B() - 10}), kNoIcon, text::SAVE,
                   std::pair{std::string_view("key_save"), std::int64_t(row)}, true)
            .clicked)
        submit = true;

    // A blank field is ignored without a message. The trimmed text is used for this test alone:
    // the check and the save below get the key as typed.
    if (!submit || kit::utf8::trim(d.key_input).empty()) return;
    if (auto ok = catalog::check_key(provider.kind, d.key_input); !ok) {
        d.toast(ok.error());
        return;
    }
    // Written on the saving thread (the home's lock may be held long); told when it is in the file.
    system::save_later([kind = std::uint8_t(provider.kind), key = std::move(d.key_input)] {
        return system::set_api_key(kind, key);
    }, fill(text::KEY_SAVED, provider.label), d.toasts);
    // A moved-from string may hold anything, so it is emptied explicitly. The focus rule above
    // also relies on an empty key_input.
    d.key_input.clear();
    d.popup.id = popup::NONE;
}

// Works like the key dialog: the texts live in d.server_form between frames, and an error leaves
// both them and the dialog in place.
void add_server(Desk& d, Content& c) {
    c.p.text_aligned({c.L() + 12, c.T() + 16}, ui::Align::Min, ui::Align::Center, kTitle, text::ADD_SERVER, kInk);
    bool submit = false;
    for (const FieldRow& f : kServerFields) {
        // A field is 38 high and the step is 46, which leaves 8 between them: the tops are at 36
        // and 82.
        const float top = c.T() + 36 + 46 * float(f.field);
        const ui::Id id = ui::id("mcp_field", f.field);
        // Asked for on the first frame only; asking on each frame would pull the keyboard back out
        // of the command field.
        if (f.field == 0 && c.first) c.ui.request_focus(id);
        const auto fr = field(c, ui::Rect({c.L() + 8, top}, {c.R() - 8, top + 38}), id, d.server_form[f.field],
                              f.hint, kServerFont, false);
        // Enter in the name field only leaves it.
        if (fr.lost_focus_with_enter && f.field == 1) submit = true;
    }
    c.p.text_aligned({c.L() + 12, c.B() - 24}, ui::Align::Min, ui::Align::Center, kNote, text::LOCAL_SERVERS, kGrey);
    if (Desk::pill(c.ui, c.p, ui::Rect({c.R() - 80, c.B() - 40}, {c.R() - 8, c.B() - 10}), kNoIcon, text::ADD,
                   std::string_view("mcp_add"), true)
            .clicked)
        submit = true;
    if (!submit) return;

    // There is no test for blank fields here: mcp::custom alone decides whether the name and
    // command will do, and its error is what the user sees.
    auto config = mcp::custom(d.server_form[0], d.server_form[1]);
    if (!config.ok()) {
        d.toast(config.error());
        return;
    }
    // Made before the call because the job moves the config away. Arguments are evaluated in no
    // fixed order, so filling the text inside the call could read a name that is already gone.
    const std::string connecting = fill(text::CONNECTING, config->name);
    system::save_later([config = std::move(*config)] { return mcp::add(config); }, connecting, d.toasts);
    // Reached only once the config was accepted, so the next opening starts with empty fields.
    d.server_form = {};
    d.popup.id = popup::NONE;
}

}  // namespace desk::menus
