// The model picker: a search field over the catalogue, one row per model with its provider's logo, and
// the choice saved at once (a model whose provider is not set up leads to the Models settings page).
#include <algorithm>
#include <cmath>

#include "desk/menus/menus.hpp"
#include "desk/models.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace menus {

namespace {

const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kAccent = ui::Color::rgb(150, 172, 255);
const ui::FontId kField{glass::kInterface, 13.5f};
const ui::FontId kEmpty{glass::kInterface, 13};
const ui::FontId kLabel{glass::kInterfaceStrong, 13.5f};
const ui::FontId kNote{glass::kInterface, 11.5f};
constexpr float kLogo = 18;
constexpr float kRowTop = 40, kRowPitch = 42, kRowHeight = 40;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view logo_name(std::uint32_t row) {
    if (row >= MODELS.size()) return {};
    const ModelRow& m = MODELS[row];
    if (m.provider == provider::CHATGPT) return "chatgpt";
    const std::string_view id = m.id;
    if (starts(id, "claude") || starts(id, "anthropic/")) return "claude";
    if (starts(id, "gpt") || starts(id, "openai/")) return "codex";
    if (starts(id, "gemini") || starts(id, "google/")) return "gemini";
    if (starts(id, "grok") || starts(id, "x-ai/")) return "grok";
    if (starts(id, "deepseek")) return "deepseek";
    if (starts(id, "qwen")) return "qwen";
    if (starts(id, "z-ai/") || starts(id, "glm")) return "zai";
    return {};
}

void choose_model(Desk& d, std::uint32_t row, bool code) {
    d.model_query.clear();
    (code ? d.code_model : d.model) = row;
    d.popup.id = popup::NONE;
    settings::save(d);
    if (!system::has_key(MODELS[row].provider)) {
        d.go(kind::SETTINGS, 6);
        d.toast(fill(text::SET_UP_HERE, MODELS[row].label));
    }
}

void model_picker(Desk& d, Content& c, bool code) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    const ui::Rect search({c.L() + 2, c.T() + 2}, {c.R() - 2, c.T() + 34});
    p.rect_filled(search, 10, ui::Color::black_alpha(70));
    glass::icon(p, glass::Icon::Search, kGrey, {c.L() + 18, search.center().y}, 5);

    ui::TextFieldOptions opts;
    opts.font = kField;
    opts.text_color = kInk;
    opts.hint = std::string(text::SEARCH_MODELS);
    opts.hint_color = kGrey;
    const ui::Id field = ui::id("model_query");
    // Focus at once, and back again after a stray loss, so typing goes on into the search.
    if (c.first) ui.request_focus(field);
    // Typing while a row has the focus searches: the keyboard goes back to the field, which takes the
    // characters of this frame with it.
    if (!ui.text_input().empty())
        for (std::uint32_t m : Desk::model_choices(d.model_query))
            if (ui.has_focus(ui::id("model_row", m))) ui.request_focus(field, true);
    auto fr = ui.text_field(p, ui::Rect({search.min.x + 32, search.min.y + 4}, {search.max.x - 10, search.max.y - 4}),
                            field, d.model_query, opts);
    // Back after a stray loss that left the keyboard nowhere; Tab and Down move on to the rows.
    if (fr.lost_focus && !ui.focused_id() && d.model_query.empty() && !c.click_ended) ui.request_focus(field);

    const auto rows = Desk::model_choices(d.model_query);
    // Down and Up walk from the search into the rows and along them.
    if (!rows.empty()) {
        std::ptrdiff_t at = -2;  // -1: the search field
        if (ui.has_focus(field)) at = -1;
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (ui.has_focus(ui::id("model_row", rows[k]))) at = std::ptrdiff_t(k);
        if (at >= -1) {
            const std::ptrdiff_t last = std::ptrdiff_t(rows.size()) - 1;
            std::ptrdiff_t to = at;
            if (ui.consume_key({}, ui::Key::ArrowDown)) to = std::min(at + 1, last);
            if (at >= 0 && ui.consume_key({}, ui::Key::ArrowUp)) to = at - 1;
            if (to != at) ui.request_focus(to < 0 ? field : ui::id("model_row", rows[std::size_t(to)]), true);
        }
    }
    std::optional<std::uint32_t> chosen;
    if (fr.lost_focus_with_enter && !rows.empty()) chosen = rows.front();
    if (rows.empty())
        p.text_aligned({c.L() + 10, c.T() + 60}, ui::Align::Min, ui::Align::Center, kEmpty, text::NO_MODELS, kGrey);

    const std::uint32_t current = code ? d.code_model : d.model;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::uint32_t m = rows[k];
        const float top = c.T() + kRowTop + kRowPitch * float(k);
        const ui::Rect r({c.L(), top}, {c.R(), top + kRowHeight});
        auto resp = ui.interact(r, ui::id("model_row", m), ui::Sense::clicks());
        hover_fill(p, r, ui.animate_bool(ui::id("model_row_h", m), resp.hovered, 0.14f));
        const bool ready = system::has_key(MODELS[m].provider);
        ui::Access access{ui::Role::MenuItem, MODELS[m].label};
        access.selected = m == current;
        access.description = ready ? MODELS[m].note : text::SET_UP_MODEL;
        ui.describe(resp.id, access);
        const float cy = r.center().y;
        const std::string_view logo = logo_name(m);
        const std::string_view svg = logo_svg(logo);
        if (svg.empty()) {  // no logo, or a maker whose mark is not embedded
            glass::mark(p, kGrey, {c.L() + 20, cy}, 15);
        } else if (auto tex = glass::logo_svg(ui, logo, svg, kLogo)) {
            const float o = ready ? 1.0f : 0.55f;
            p.image(tex->id(), ui::Rect::from_center({c.L() + 20, cy}, {kLogo, kLogo}), ui::Rect({0, 0}, {1, 1}),
                    ui::Color::grey(255).gamma_multiply(o));
        }
        p.text_aligned({c.L() + 38, top + 13}, ui::Align::Min, ui::Align::Center, kLabel, MODELS[m].label,
                       ready ? kInk : kGrey);
        p.text_aligned({c.L() + 38, top + 28}, ui::Align::Min, ui::Align::Center, kNote,
                       ready ? MODELS[m].note : text::SET_UP_MODEL, kGrey);
        if (m == current) glass::icon(p, glass::Icon::Check, kAccent, {c.R() - 14, cy}, 5);
        if (resp.clicked) chosen = m;
    }
    if (chosen) choose_model(d, *chosen, code);
}

}  // namespace menus

std::vector<std::uint32_t> Desk::model_choices(std::string_view query) {
    const std::string q = kit::fold::fold(kit::utf8::trim(query));
    if (q.empty()) return {menus::DEFAULT_MODELS.begin(), menus::DEFAULT_MODELS.end()};
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < MODELS.size() && out.size() < menus::MAX_MODEL_ROWS; ++i)
        if (kit::fold::contains(MODELS[i].label, q) || kit::fold::contains(MODELS[i].note, q))
            out.push_back(i);
    return out;
}

}  // namespace desk
