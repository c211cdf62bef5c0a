// The slash-command popup over a composer: while the text is "/" and a word, the built-in commands and
// installed skills whose names begin with that word, chosen with the arrows and Enter or a click.
#include <algorithm>

#include "desk/desk.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace {

const ui::FontId kNameFont{glass::kInterfaceStrong, 13.5f};
const ui::FontId kDescFont{glass::kInterface, 12.5f};
constexpr ui::Color kInk = ui::Color::grey(237);
constexpr ui::Color kGrey = ui::Color::grey(150);
constexpr std::size_t kMaxRows = 8;
constexpr float kWidth = 380, kRow = 44, kPad = 6;

// "/" followed by text without white space.
bool slash_word(std::string_view text) {
    // No command's name is this long: a long draft that starts with "/" is not read through every frame.
    constexpr std::size_t kLongest = 256;
    if (text.empty() || text[0] != '/' || text.size() > kLongest) return false;
    for (char32_t c : kit::utf8::to_u32(text.substr(1)))
        if (kit::utf8::is_white_space(c)) return false;
    return true;
}

}  // namespace

bool Desk::slash_popup(ui::Ui& ui, ui::Painter& p, bool code, bool enter, float left, float top) {
    std::string& text = code ? code_text : chat_text;
    if (!slash_word(text)) return false;
    const std::string query = kit::utf8::to_lower(std::string_view(text).substr(1));
    auto entries = plugins::matching(query, skills_cached());
    if (entries.size() > kMaxRows) entries.resize(kMaxRows);
    if (entries.empty()) return false;
    const std::size_t n = entries.size();

    const ui::Id sel_id = ui::id("slash_sel", code);
    std::size_t sel = std::min(ui.temp<std::size_t>(sel_id, 0), n - 1);
    if (ui.consume_key({}, ui::Key::ArrowDown)) sel = (sel + 1) % n;
    if (ui.consume_key({}, ui::Key::ArrowUp)) sel = (sel + n - 1) % n;

    const float h = float(n) * kRow + 12;
    const ui::Rect body({left + 8, top - 10 - h}, {left + 8 + kWidth, top - 10});
    auto layer = ui.layer("slash_popup", {body, true, 5});
    ui::Painter lp = layer.painter();
    lp.rect_filled(body.translate({0, 4}), 16, ui::Color::black_alpha(70));
    lp.rect(body, 16, ui::Color::grey(40), {1, ui::Color::grey(52)});

    const auto row_rect = [&](std::size_t i) {
        return ui::Rect({body.min.x + kPad, body.min.y + kPad + kRow * float(i)},
                        {body.max.x - kPad, body.min.y + kPad + kRow * float(i + 1)});
    };
    // Hover decides the lit row before any row is painted.
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = ui.interact(row_rect(i), ui::id("slash_row", code, i), ui::Sense::clicks());
        if (r.hovered) sel = i;
        if (r.clicked) clicked = i;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ui::Rect row = row_rect(i);
        const bool lit = i == sel;
        if (lit) lp.rect_filled(row, 10, ui::Color::white_alpha(14));
        const float cy = row.center().y;
        glass::icon(lp, entries[i].built_in ? glass::Icon::Bolt : glass::Icon::Book, lit ? kInk : kGrey,
                    {row.min.x + 16, cy}, 5.5f);
        const std::string name = "/" + entries[i].name;
        lp.text_aligned({row.min.x + 32, cy}, ui::Align::Min, ui::Align::Center, kNameFont, name, kInk);
        const float x = row.min.x + 32 + glass::text_w(ui, name, kNameFont) + 10;
        lp.text_aligned({x, cy}, ui::Align::Min, ui::Align::Center, kDescFont,
                        elide(ui, entries[i].description, kDescFont, row.max.x - 24 - x), kGrey);
    }
    ui.insert_temp(sel_id, sel);

    if (!clicked && !enter) return false;
    text = "/" + entries[clicked.value_or(sel)].name + " ";
    return true;
}

}  // namespace desk
