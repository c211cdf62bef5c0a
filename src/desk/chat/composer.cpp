// Stand-in composers until the conversation view lands: a text box with a send (or stop) button, the
// message taken with its attachments, and the chat send.
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "desk/texts.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace desk {

namespace {

const ui::FontId kFont{glass::kInterface, 14};

bool composer_box(Desk& d, ui::Ui& ui, ui::Painter& p, const ui::Rect& r, std::string_view id,
                  std::string& text, std::uint8_t state, float fade) {
    p.rect(r, 18, ui::Color::grey(38).gamma_multiply(fade), {1, ui::Color::grey(52).gamma_multiply(fade)});
    ui::TextFieldOptions opts;
    opts.font = kFont;
    opts.multiline = true;
    opts.padding = {16, 14};
    ui::Rect field(r.min, {r.max.x - 48, r.max.y});
    const ui::Id fid = ui::id("composer", id);
    // Enter belongs to the composer only while its field has the focus.
    const bool enter = d.send_enter && ui.has_focus(fid) && ui.consume_key({}, ui::Key::Enter);
    ui.text_field(p, field, fid, text, opts);
    const bool busy = state == 1;
    auto btn = Widgets::icon_btn(ui, p, busy ? glass::Icon::Stop : glass::Icon::ArrowUp,
                                 std::string(id) + "_send", r.max.x - 26, r.max.y - 26, 15, true);
    return btn.clicked || enter;
}

}  // namespace

bool Desk::chat_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id,
                         std::uint8_t state, float fade) {
    return composer_box(*this, ui, p, rect, id, chat_text, state, fade);
}

bool Desk::code_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id,
                         std::uint8_t state, float fade) {
    return composer_box(*this, ui, p, rect, id, code_text, state, fade);
}

std::pair<std::string, std::vector<Attachment>> Desk::take_message(bool code) {
    std::string text = std::exchange(code ? code_text : chat_text, std::string());
    return {std::move(text), std::exchange(attachments, {})};
}

void Desk::send_chat(bool existing, std::size_t index) {
    if (kit::utf8::trim(chat_text).empty() && attachments.empty()) return;
    if (!existing) {
        runner::Thread t;
        t.folder = store::Home::open().root / "chats";
        t.title = runner::title_from(chat_text.empty() ? texts::IMAGE_TITLE : std::string_view(chat_text));
        t.loaded = true;
        chats.insert(chats.begin(), std::move(t));
        index = 0;
        go(kind::CHAT, 0);
    }
    if (index >= chats.size()) return;
    auto [text, files] = take_message(false);
    chats[index].send(text, files, model, EFFORTS[std::min<std::size_t>(effort, EFFORTS.size() - 1)], now,
                      chat_free_browse ? 1 : 0);
    save_index();
    stick_bottom = true;
}

}  // namespace desk
