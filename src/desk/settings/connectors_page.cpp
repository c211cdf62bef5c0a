// The Connectors page: the account connectors (Google, GitHub, Notion) with their sign-in pills, the
// saved MCP servers with live statuses, the servers one can add, and the ones turned off to remove.
#include <algorithm>
#include <string>

#include "desk/desk.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "desk/system/saves.hpp"
#include "kit/fill.hpp"
#include "kit/http.hpp"

namespace desk::settings {

namespace {

using Kind = system::Conn::Kind;

const ui::FontId kNameFont{glass::kInterfaceStrong, 15};
const ui::FontId kStatusFont{glass::kInterface, 12.5f};
// The row height also fixes the offsets at the end of account_card, which are plain numbers and do
// not follow it.
constexpr float kConnRow = 72;

// Asks the account server for a sign-in page off the user-interface thread; the page opens in the
// browser, an error comes back as a toast.
void start_connect(Desk& d, std::size_t row) {
    // Both functions take copies of the shared handles and the row number rather than the Desk, so
    // neither needs the frame or its references once the work runs elsewhere.
    system::detach(
        [row, list = d.connectors, toasts = d.toasts] {
            // The list goes along with the row, so the call can work on the shared connector
            // states that account_card reads afresh in each frame.
            auto url = system::connect(row, list);
            if (url.ok())
                system::open_in_browser(*url);
            else
                toasts->update([&](std::vector<std::string>& v) { v.push_back(url.error()); });
        },
        [toasts = d.toasts](const std::string& why) {
            // This path carries a reason as plain text instead of a failed result, but it ends in
            // the same toast list.
            toasts->update([&](std::vector<std::string>& v) { v.push_back(why); });
        });
}

std::pair<std::string, ui::Color> status_line(const system::Conn& conn, std::size_t i) {
    switch (conn.kind) {
        case Kind::Checking:
            return {std::string(labels::CHECKING), ui::Color::grey(150)};
        case Kind::Connected:
            return {kit::fill(labels::CONNECTED_AS, {conn.text}), ui::Color::rgb(74, 222, 128)};
        case Kind::Off:
            return {std::string(system::CONNECTORS[i].description), ui::Color::grey(150)};
        case Kind::Setup:
            return {conn.text, ui::Color::grey(150)};
        // Waiting leaves the switch for the amber line below. With no default case, a compiler can
        // warn when a new Kind is not handled here.
        case Kind::Waiting:
            break;
    }
    return {std::string(labels::FINISH_SIGN_IN), ui::Color::rgb(251, 191, 36)};
}

void account_card(Desk& d, Column& c) {
    // One copy serves the whole frame, so the box height, the status lines and the pills agree
    // even if a worker updates the list in the meantime.
    const system::ConnRows rows = d.connectors->get();
    const float y = c.y;
    c.box(ui::Rect({c.cl, y + 22}, {c.cr, y + 22 + kConnRow * rows.size()}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // t is the row's top edge and m its middle: row 1 starts at y + 22 + 72 = y + 94 and is
        // centred on y + 130.
        const float t = y + 22 + kConnRow * i, m = t + kConnRow / 2;
        if (i > 0) c.p.line({c.cl + 16, t}, {c.cr - 16, t}, {1, ui::Color::grey(52)});
        // A logo list that is shorter than the rows, or a slot without an image, falls back to the
        // connector's icon.
        if (i < d.logos.size() && d.logos[i]) {
            const ui::Vec2 size = d.logos[i].size();
            // The longer side becomes 28 and the proportions stay: 56 by 28 is scaled by 0.5 to 28
            // by 14, and a smaller logo is enlarged. The 1.0f keeps an empty size from dividing by
            // zero.
            const float scale = 28 / std::max({size.x, size.y, 1.0f});
            c.p.image(d.logos[i].id(), ui::Rect::from_center({c.cl + 36, m}, size * scale), ui::Rect({0, 0}, {1, 1}),
                      ui::Color::grey(255).gamma_multiply(c.fade));
        } else {
            glass::icon(c.p, system::CONNECTORS[i].icon, c.faded(ui::Color::grey(237)), {c.cl + 36, m}, 8);
        }
        c.p.text_aligned({c.cl + 66, m - 10}, ui::Align::Min, ui::Align::Center, kNameFont,
                         system::CONNECTORS[i].name, c.faded(ui::Color::grey(237)));
        const auto [line, colour] = status_line(rows[i], i);
        // The line may take c.w - 220, which leaves room for the indent on the left and the pill
        // or spinner on the right.
        c.p.text_aligned({c.cl + 66, m + 11}, ui::Align::Min, ui::Align::Center, kStatusFont,
                         elide_with([&](std::string_view s) { return glass::text_w(c.ui, s, kStatusFont); }, line,
                                    c.w - 220, "\u2026"),
                         c.faded(colour));
        // The spinner takes the pill's place, so no connect or disconnect can be clicked while a
        // check or a sign-in is under way.
        if (rows[i].kind == Kind::Checking || rows[i].kind == Kind::Waiting) {
            glass::spinner(c.p, ui::Color::rgb(150, 172, 255), {c.cr - 40, m}, 7, c.now);
            continue;
        }
        // Off and Setup both offer Connect; the two remaining kinds have already left the loop.
        const std::string_view label = rows[i].kind == Kind::Connected ? labels::DISCONNECT : labels::CONNECT;
        const float pw = Widgets::pill_w(c.ui, false, label);
        const ui::Rect r({c.cr - 16 - pw, m - 15}, {c.cr - 16, m + 15});
        const ui::Response pill = Widgets::pill(c.ui, c.p, r, kNoIcon, label, ui::id("conn_btn", i), false);
        // Several pills can show the same word, so the accessible name adds the connector's own
        // name.
        c.ui.describe(pill.id, {ui::Role::Button, std::string(label) + " " + std::string(system::CONNECTORS[i].name)});
        if (!pill.clicked) continue;
        if (rows[i].kind == Kind::Connected) {
            // Disconnecting is called within the frame and its error goes straight to d.toast,
            // whereas connecting runs on another thread and reports through the shared toasts.
            if (auto st = system::disconnect(i, d.connectors); !st.ok()) d.toast(st.error());
        } else {
            start_connect(d, i);
        }
    }
    // These offsets are fixed and do not follow rows.size(): five rows end at 22 + 5 * 72 = 382,
    // which leaves 14 above the note. A change to the row height or the number of rows has to be
    // carried over here and to c.y below.
    glass::para(c.p, labels::CONNECT_NOTE, kStatusFont, c.faded(ui::Color::grey(105)), {c.cl + 4, y + 396},
                c.w - 8);
    c.y = y + 462;
}

std::string off_line(const ::mcp::Config& cfg) {
    if (cfg.url) return kit::http::public_url(*cfg.url);  // shown on screen: no user, password or key
    std::string args;
    // Arguments are joined by single spaces without quoting, so the text is for reading and not
    // for running: "npx" with "-y" and "pkg" reads "npx -y pkg".
    for (std::size_t i = 0; i < cfg.args.size(); ++i) args += (i ? " " : "") + cfg.args[i];
    return kit::fill("{} {}", {cfg.command.value_or(""), args});
}

// Which of the server's tools the model does not get because their names are taken, and by whom: every
// one by its whole name, since names cut for the model may differ only at their ends.
std::string hidden_text(const std::vector<mcp::Hidden>& hidden, const std::string& server) {
    std::string holders, names;
    // The views point into the hidden entries or at a constant label, so they hold as long as the
    // caller's vector does.
    std::vector<std::string_view> seen;
    for (const auto& h : hidden) {
        const std::string_view who = h.holder == server ? labels::MCP_HIDDEN_SELF : std::string_view(h.holder);
        // Each holder is named once, in the order first met, while every tool is listed below.
        // Tools a and b held by "git" and c by the server itself give a count of 3, two holders
        // and "a, b, c".
        if (std::find(seen.begin(), seen.end(), who) != seen.end()) continue;
        seen.push_back(who);
        holders += (holders.empty() ? "" : ", ") + std::string(who);
    }
    for (std::size_t i = 0; i < hidden.size(); ++i) names += (i ? ", " : "") + hidden[i].tool;
    return kit::fill(labels::MCP_HIDDEN, {kit::count(hidden.size(), labels::TOOLS), holders, names});
}

// A status that matches none of the tests, such as that of a server without a connection, falls
// through to the address or command line from its config.
std::string status_text(const mcp::Status& st, const ::mcp::Config& cfg) {
    if (std::holds_alternative<mcp::Connecting>(st)) return std::string(labels::MCP_CONNECTING);
    if (auto* on = std::get_if<mcp::Connected>(&st)) {
        // The count is of the tools the model gets; the others are named after it.
        const std::vector<mcp::Hidden> hidden = mcp::hidden(cfg.name);
        // The status and the hidden list are read separately and may disagree for a moment. Taking
        // the smaller number keeps the unsigned subtraction from wrapping: 5 tools with 2 hidden
        // give 3, and 1 tool with 2 hidden gives 0.
        const std::size_t used = on->tools - std::min(on->tools, hidden.size());
        std::string text =
            kit::fill(on->more ? labels::MCP_CONNECTED_MORE : labels::MCP_CONNECTED, {kit::count(used, labels::TOOLS)});
        // The extra texts are appended directly, so these labels have to bring their own leading
        // space or punctuation.
        if (on->left_out > 0) text += kit::fill(labels::MCP_LEFT_OUT, {kit::count(on->left_out, labels::TOOLS)});
        if (!hidden.empty()) text += hidden_text(hidden, cfg.name);
        return text;
    }
    if (std::holds_alternative<mcp::NeedsSignIn>(st)) return std::string(labels::MCP_SIGN_IN);
    if (auto* bad = std::get_if<mcp::Failed>(&st)) return bad->text;
    return off_line(cfg);
}

// One line of the add card. An entry without a config stands for the custom server, whose click
// opens the form instead of saving.
struct AddEntry {
    std::string name;
    std::string description;
    std::optional<::mcp::Config> config;
};

}  // namespace

void connectors_page(Desk& d, Column& c) {
    account_card(d, c);
    c.cards = 0;  // the first server card follows the note without a gap

    // Read when the files change, off the frame.
    const SavedFiles::Files& files = d.saved_files.get(d.now, c.ui.waker());
    const std::vector<mcp::Saved>& saved = files.servers;
    if (!saved.empty()) {
        std::vector<Row> rows;
        for (const auto& s : saved) {
            // The status is looked up by name, the same key that saving, signing in and removing
            // use.
            const mcp::Status st = mcp::status(s.config.name);
            rows.push_back(row(s.config.name, status_text(st, s.config),
                               std::holds_alternative<mcp::NeedsSignIn>(st) ? Ctrl::Button(labels::SIGN_IN)
                                                                            : Ctrl::Switch(s.enabled)));
            rows.back().wrap = true;  // hidden tools' names and failures are read whole
        }
        const Click click = c.card(labels::MCP_SERVERS, "mcp", rows);
        if (click.clicked) {
            // The rows were built from saved one for one and in order, so the clicked row is also
            // the index here.
            const mcp::Saved& s = saved[click.row];
            if (std::holds_alternative<mcp::NeedsSignIn>(mcp::status(s.config.name)))
                mcp::sign_in(s.config.name);
            else
                system::save_later([name = s.config.name, on = !s.enabled] { return mcp::set_enabled(name, on); }, "",
                                   d.toasts);
        }
        // A connection can finish without any input from the user, so the page asks for another
        // frame while one is pending. One request is enough, hence the break.
        for (const auto& s : saved)
            if (std::holds_alternative<mcp::Connecting>(mcp::status(s.config.name))) {
                c.ui.request_repaint_after(0.3);
                break;
            }
    }

    // Names decide what is already there: a catalogue or imported server leaves the add card once
    // a saved one has the same name.
    auto is_saved = [&](const std::string& name) {
        for (const auto& s : saved)
            if (s.config.name == name) return true;
        return false;
    };
    std::vector<AddEntry> entries;
    for (auto& [cfg, desc] : mcp::catalogue())
        if (!is_saved(cfg.name)) entries.push_back({cfg.name, desc, cfg});
    for (const auto& cfg : files.imported)
        if (!is_saved(cfg.name)) entries.push_back({cfg.name, std::string(labels::IMPORTED), cfg});
    // The custom entry is added without a condition and last, so the card has at least this row.
    entries.push_back({std::string(labels::CUSTOM), std::string(labels::CUSTOM_DESC), std::nullopt});
    std::vector<Row> add_rows;
    for (const auto& e : entries) add_rows.push_back(row(e.name, e.description, Ctrl::Button(labels::ADD)));
    const Click add = c.card(labels::ADD_SERVER, "mcp_add", add_rows);
    if (add.clicked) {
        const AddEntry& e = entries[add.row];
        if (e.config) {
            // The config is copied into the function because entries is gone when the frame ends,
            // while the save runs later.
            system::save_later([config = *e.config] { return mcp::add(config); },
                               kit::fill(labels::CONNECTING_TOAST, {e.config->name}), d.toasts);
        } else {
            // The form starts empty, so text from an earlier opening does not come back.
            d.server_form = {};
            // row_top measures the card drawn last, so it has to be asked before the next card
            // call replaces those heights.
            const float top = c.row_top(add.row);
            d.open_menu(Popup{popup::ADD_SERVER, 0, 0, {}, 0}, ui::Rect({c.cr - 150, top}, {c.cr, top + ROW_TALL}));
        }
    }

    // These pointers go into saved, which stays unchanged in this function. A server that is on is
    // not collected, so it must be switched off above before it can be removed.
    std::vector<const mcp::Saved*> off;
    for (const auto& s : saved)
        if (!s.enabled) off.push_back(&s);
    if (!off.empty()) {
        std::vector<Row> rows;
        for (const auto* s : off) rows.push_back(row(s->config.name, labels::TURNED_OFF, Ctrl::Danger(labels::REMOVE)));
        const Click rm = c.card(labels::REMOVE_CARD, "mcp_rm", rows);
        if (rm.clicked) {
            system::save_later([name = off[rm.row]->config.name] { return mcp::remove(name); },
                               std::string(labels::SERVER_REMOVED), d.toasts);
        }
    }
    c.y += CARD_GAP;
}

}  // namespace desk::settings
