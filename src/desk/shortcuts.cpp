// The keyboard handled by the frame itself: Ctrl shortcuts and tab cycling, push-to-talk dictation and
// its results, pasted images and dropped files, and Escape for popups, search and rename.
#include <cmath>

#include "desk/chat/attachments.hpp"
#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace {

const ui::Id kHeldId = ui::id("push_to_talk_held");

bool composing_view(const View& v) {
    return v.kind == kind::CHAT_HOME || v.kind == kind::CHAT || v.kind == kind::CODE_HOME ||
           v.kind == kind::SESSION;
}

// Premultiplied to straight alpha, in place.
void unpremultiply(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 0 || a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c)
            rgba[i + c] =
                static_cast<std::uint8_t>(std::min(255.0, std::floor(rgba[i + c] * 255.0 / a + 0.5)));
    }
}

}  // namespace

void Desk::shortcuts(ui::Ui& ui) {
    const ui::Mods ctrl = ui::Mods::Ctrl();
    if (ui.consume_key(ctrl, ui::Key::K)) {
        search_open = now;
        search_query.clear();
    }
    if (ui.consume_key(ctrl, ui::Key::N)) {
        (code_section ? code_text : chat_text).clear();
        go(code_section ? kind::CODE_HOME : kind::CHAT_HOME, 0);
        composer_wants_focus = true;
    }
    if (ui.consume_key(ctrl, ui::Key::Comma)) go(kind::SETTINGS, 0);
    if (ui.consume_key(ctrl, ui::Key::B)) sidebar_open = !sidebar_open;
    if (ui.consume_key(ctrl, ui::Key::T)) new_tab();
    if (ui.consume_key(ctrl, ui::Key::W)) close_tab(active);
    if (ui.consume_key(ctrl, ui::Key::Tab) && tabs.size() > 1) switch_tab((active + 1) % tabs.size());

    // Push-to-talk: Alt+Space held.
    const bool in_composer_view = composing_view(view);
    const bool held = ui.key_down(ui::Key::Space) && ui.mods().option();
    const bool was_held = ui.get_temp<bool>(kHeldId) && *ui.get_temp<bool>(kHeldId);
    if (held != was_held) ui.insert_temp(kHeldId, held);
    const bool recording = dictation.stream != nullptr;
    if (in_composer_view && held && !was_held && !recording) {
        if (auto st = dictation.start(view.code(), now); !st.ok()) toast(st.error());
    }
    if (in_composer_view && !held && was_held && recording) dictation.stop();

    if (dictation.stream && ui.consume_key({}, ui::Key::Escape)) dictation.cancel();
    if (auto text = dictation.take_text())
        desk::dictation::append_text(dictation.for_code ? code_text : chat_text, *text);
    if (auto failed = dictation.take_error()) toast(*failed);
    if (dictation.stream || dictation.busy()) ui.request_repaint();

    // Pasted images (asked for without waiting, taken in when the clipboard answers) and dropped files.
    const ui::Id pasted_image = ui::id("pasted_image");
    if (in_composer_view) {
        for (const auto& k : ui.key_presses())
            if (k.key == ui::Key::V && k.mods.command()) {
                ui.request_image_paste(pasted_image);
                break;
            }
        if (!ui.dropped_files().empty()) attach_paths(ui.dropped_files());
    }
    while (auto image = ui.take_image_paste(pasted_image)) {
        const std::size_t need = std::size_t(std::max(image->width, 0)) * std::size_t(std::max(image->height, 0)) * 4;
        if (image->rgba.size() < need || image->empty()) {
            toast(texts::PASTE_FAILED);
        } else {
            std::vector<std::uint8_t> rgba(image->rgba.begin(), image->rgba.begin() + std::ptrdiff_t(need));
            unpremultiply(rgba);
            // Counted with the ones still being made, so two quick pastes get two names.
            const std::size_t count = attachments.size() + chat::coming(*this);
            attach_image(chat::pasted_name(count + 1), image->width, image->height, rgba);
        }
    }

    // Escape: one of popup, search, rename.
    if ((popup.id != popup::NONE || search_open || rename) && ui.consume_key({}, ui::Key::Escape)) {
        if (popup.id != popup::NONE)
            popup.id = popup::NONE;
        else if (search_open)
            search_open.reset();
        else
            rename.reset();
    }
}

}  // namespace desk
