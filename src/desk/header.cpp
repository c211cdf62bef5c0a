// The conversation header: the title as a button that opens the thread menu, or the rename field
// while a rename draft exists.
#include <algorithm>
#include <cmath>

#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace {
const ui::FontId kTitle{glass::kInterfaceStrong, 15};
const ui::Color kInk = ui::Color::grey(237);
constexpr float kHeight = 44;
const ui::Id kTitleId = ui::id("header_title");
const ui::Id kRenameId = ui::id("header_rename");
}  // namespace

// Gives back the 44-high band at the top of the card in every case. The draft in `rename` picks
// what is drawn inside it: the title button without one, the text field with one.
ui::Rect Desk::header(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, std::optional<std::string_view> title,
                      Popup menu) {
    const ui::Rect out(card.min, {card.max.x, card.min.y + kHeight});
    // This leaves before the draft is taken, so a frame without a title does not lose a rename in
    // progress.
    if (!title) return out;
    const float x0 = card.min.x, cy = card.min.y + 22, W = card.width();
    // Taking the draft out empties `rename`, and only the last branch below puts it back; a path
    // that does nothing with it closes the field.
    std::optional<std::string> draft = std::exchange(rename, std::nullopt);

    if (!draft) {
        const bool has_menu = menu.id != popup::NONE;
        // With a menu, a title 100 wide in a card 800 wide gives a button of 144 and leaves 106
        // for the text. In a card 200 wide the button stops at 100, and the title is elided to 62.
        const float w = std::min(glass::text_w(ui, *title, kTitle) + (has_menu ? 44 : 26), W * 0.5f);
        const ui::Rect button({x0 + 4, cy - 17}, {x0 + 4 + w, cy + 17});
        auto r = ui.interact(button, kTitleId, ui::Sense::clicks());
        const float t = ui.animate_bool(ui::id("header_title_h"), r.hovered, 0.14f);
        if (t > 0.01f)
            p.rect_filled(button, 10, ui::Color::white_alpha(static_cast<std::uint8_t>(std::floor(12 * t))));
        p.text_aligned({button.min.x + 12, cy}, ui::Align::Min, ui::Align::Center, kTitle,
                       elide(ui, *title, kTitle, w - 38), kInk);
        if (has_menu) {
            glass::icon(p, glass::Icon::ChevronDown, ui::Color::grey(150), {button.max.x - 16, cy}, 4);
            if (r.clicked) open_menu(menu, button);
        }
        return out;
    }

    const ui::Rect box({x0 + 4, cy - 17}, {x0 + 4 + std::min(W * 0.5f, 420.0f), cy + 17});
    p.rect(box, 10, ui::Color::grey(46), {1, ui::Color{90, 103, 153, 153}});
    ui::TextFieldOptions opts;
    opts.font = kTitle;
    opts.text_color = kInk;
    ui.request_focus(kRenameId);
    const bool enter = ui.key_pressed(ui::Key::Enter);
    const bool escape = ui.key_pressed(ui::Key::Escape);
    // The field edits the draft in place before Enter is acted on below, so the saved title is the
    // text as the field leaves it this frame.
    ui.text_field(p, ui::Rect({box.min.x + 12, box.min.y + 8}, {box.max.x - 12, box.max.y - 8}), kRenameId,
                  *draft, opts);
    ui.describe(kRenameId, {ui::Role::TextField, texts::names::RENAME});  // it shows no hint to name it
    if (enter) {
        const std::string_view trimmed = kit::utf8::trim(*draft);
        // A blank draft keeps the old title, and the field still closes.
        if (!trimmed.empty()) {
            auto& list = view.kind == kind::SESSION ? sessions : chats;
            // Kinds other than a session fall to `chats` above, so the kind is tested again here,
            // and the index is checked before it is used.
            if ((view.kind == kind::CHAT || view.kind == kind::SESSION) && view.arg < list.size()) {
                list[view.arg].title = std::string(trimmed);
                save_index();
            }
        }
    } else if (!escape) {
        // Reached only when neither key was pressed; if both were, Enter wins.
        rename = std::move(draft);
    }
    return out;
}

}  // namespace desk
