// The chat composer: the multi-line text area both composers share, the plate with its send (or
// stop) button, the message taken out of the workspace with its attachments, and the chat send.
#include "desk/chat/composer.hpp"

#include <algorithm>
#include <utility>

#include "account/account.hpp"

#include "desk/chat/attachments.hpp"
#include "desk/chat/entry.hpp"
#include "desk/chat/look.hpp"
#include "desk/chat/texts.hpp"
#include "desk/desk.hpp"
#include "desk/threads.hpp"
#include "desk/models.hpp"
#include "desk/texts.hpp"
#include "kit/markup.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "ui/editor.hpp"

namespace desk {

namespace {

using ui::Color;
using ui::Rect;

// ---- look -----------------------------------------------------------------------------------------
const ui::FontId kFieldFont{glass::kInterface, 15.5f};
constexpr float kFieldLine = 15.5f * 1.3f;  // the field's row height
constexpr ui::Vec2 kFieldMargin{0, 0};
constexpr Color kPlate = Color::grey(38);
constexpr float kPlateRadius = 22, kSetupStrip = 40;
constexpr float kInsetX = 20, kInsetTop = 14, kInsetBottom = 48;
constexpr float kSendRadius = 16, kSendInset = 26, kSendIcon = 6.5f, kMicInset = 64, kAttach = 30;
constexpr Color kSendIdle = Color::grey(46);
constexpr Color kIconActive = chat::look::kDarkInk, kIconIdle = chat::look::kMuted;

}  // namespace

// ---- text area ------------------------------------------------------------------------------------

// The field keeps a long draft's cost near what it shows: its text is cut into lines and pieces once
// per edit, and a frame lays out and paints only the rows inside the field. Rows wrap at the field's
// width, so the text scrolls only vertically.
bool chat::text_area(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string& text, std::string_view hint,
                     ui::Id id, bool popup) {
    auto clip = ui.clip(p.clip_rect().intersect(rect));
    // A plain Enter never reaches the field, however often it repeats within a frame: only Shift+Enter
    // breaks the line.
    if (ui.has_focus(id))
        ui.consume_all(ui::Key::Enter, {ui::Mods{}, ui::Mods::Ctrl(), ui::Mods::Alt()});

    // The wheel over the field, and keys that move the caret, scroll it.
    float& off = ui.temp<float>(ui::id("offset", id));
    const float most = ui.temp<float>(ui::id("most", id));
    if (const float dy = ui.scroll_delta().y; dy != 0 && ui.pointer_reaches(rect)) off -= dy;
    off = std::clamp(off, 0.0f, most);

    const Color ink = Color::grey(237).gamma_multiply(p.opacity());
    ui::EditorOptions o;
    o.font = kFieldFont;
    o.line_height = kFieldLine;
    o.margin = kFieldMargin;
    o.tabs = false;
    o.whole_area = false;
    o.vertical_keys = !popup;
    o.end_after_change = true;  // a chosen slash command, a sent message
    o.enter_breaks = false;
    o.wrap = true;
    o.caret = o.text = ink;
    const Rect at = rect.translate({0, -off});
    if (auto set = ui.take_field_text(id)) text = std::move(*set);  // by an assistive technology
    auto r = ui::editor(ui, at, id, text, o);
    ui.describe_field(id, hint, text, true);
    if (text.empty() && !hint.empty() && !ui.composing_in(id))
        p.text(at.min + o.margin + ui::Vec2{0, (kFieldLine - kFieldFont.size) / 2}, kFieldFont, hint,
               Color::grey(150));

    ui.temp<float>(ui::id("most", id)) = std::max(0.0f, r.content.y - rect.height());
    if (r.reveal) {
        // The caret's rectangle in the text's own coordinates.
        const Rect c = r.reveal->translate({0, off - rect.min.y});
        if (c.min.y < off) off = std::max(0.0f, c.min.y);
        else if (c.max.y + o.margin.y > off + rect.height()) off = c.max.y + o.margin.y - rect.height();
        ui.request_repaint();
    }
    if (!r.has_focus) return false;
    const auto& presses = ui.key_presses();
    const bool enter = std::any_of(presses.begin(), presses.end(), [](const ui::KeyPress& k) { return k.key == ui::Key::Enter; });
    return enter && !ui.mods().shift;
}

// ---- composer -------------------------------------------------------------------------------------

namespace {

// What tells the two composers apart.
struct Flavour {
    bool code;
    std::string_view hint, text_id, send_id, attach_id, chip_prefix;
};
constexpr Flavour kChat{false, chat::texts::CHAT_HINT, "chat_text", "send", "c_att", "att_x"};
constexpr Flavour kCode{true, chat::texts::CODE_HINT, "code_text", "code_send", "code_att", "catt_x"};

bool composer_box(Desk& d, ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view key,
                  const Flavour& kind, bool busy, float fade) {
    std::string& text = kind.code ? d.code_text : d.chat_text;
    // The chip row grows the box upward; the text band keeps its place.
    const Rect plate({rect.min.x, rect.min.y - d.chip_band(ui, rect.width())}, rect.max);
    Rect footer = rect;
    if (!kind.code && d.setup_strip(ui, p, plate, key, fade)) footer.max.y += kSetupStrip;
    glass::pebble(p, plate, kPlate, kPlateRadius, fade);
    d.composer_plate = plate;

    ui::Painter fp = p.with_opacity(fade);
    if (!d.attachments.empty()) d.attachment_chips(ui, fp, plate, kind.chip_prefix, key);

    const Rect field({rect.min.x + kInsetX, rect.min.y + kInsetTop}, {rect.max.x - kInsetX, rect.max.y - kInsetBottom});
    const ui::Id text_id = ui::id(kind.text_id, key);
    ui.focus_home(text_id);
    // A focus the program places shows its ring, as one moved with the keyboard does.
    if (std::exchange(d.composer_wants_focus, false)) ui.request_focus(text_id, true);
    // While a slash command is being typed, its popup's arrows choose.
    // (A command's name is short: a long draft is not read through every frame for it.)
    const bool slash =
        text.starts_with("/") && text.size() <= 256 && text.find_first_of(" \t\n") == std::string::npos;
    // Typing (or pasting) while the transcript holds the keyboard goes on in the composer.
    const ui::Id reader = chat::transcript_id();
    if (ui.has_focus(reader) &&
        (!ui.text_input().empty() || !ui.preedit().empty() || (ui.key_pressed(ui::Key::V) && ui.mods().ctrl)))
        ui.request_focus(text_id);
    const bool typed_enter = chat::text_area(ui, fp, field, text, kind.hint, text_id, slash);
    // Escape lets go of the draft: the transcript above takes the keyboard, and its keys scroll it.
    if (ui.has_focus(text_id) && ui.widget_rect(reader) && ui.consume_key({}, ui::Key::Escape))
        ui.request_focus(reader, true);
    bool enter = d.send_enter && typed_enter;
    // An Enter that picked a completion does not also send.
    if (d.slash_popup(ui, p, kind.code, enter, plate.min.x, plate.min.y)) enter = false;

    const ui::Vec2 attach{rect.min.x + kSendInset, rect.max.y - kSendInset};
    if (Desk::pill(ui, fp, Rect::from_center(attach, {kAttach, kAttach}), std::uint8_t(glass::Icon::Plus), "",
                   ui::id(kind.attach_id, key), false)
            .clicked)
        d.attach_files();
    ui.describe(ui::id(kind.attach_id, key), {ui::Role::Button, texts::names::ATTACH});

    const bool active = !kit::utf8::trim(text).empty() || !d.attachments.empty() || busy;
    const ui::Vec2 c{rect.max.x - kSendInset, rect.max.y - kSendInset};
    const ui::Id send_id = ui::id(kind.send_id, key);
    auto r = ui.interact(Rect::from_center(c, {2 * kSendRadius, 2 * kSendRadius}), send_id, ui::Sense::clicks());
    ui.describe(send_id, {ui::Role::Button, busy ? texts::names::STOP : texts::names::SEND, active});
    ui.answers(send_id);
    if (!active) r.clicked = false;
    const float hover = ui.animate_bool(send_id, r.hovered, chat::look::kHoverFade);
    const Color fill = active ? Color::grey(225).towards(Color::grey(255), hover) : kSendIdle;
    fp.circle_filled(c, kSendRadius, fill);
    glass::icon(fp, busy ? glass::Icon::Stop : glass::Icon::ArrowUp, active ? kIconActive : kIconIdle, c, kSendIcon);

    d.mic_button(ui, fp, rect, kind.code, {rect.max.x - kMicInset, rect.max.y - kSendInset});
    d.composer_footer(ui, fp, footer, kind.code, key);

    if (busy) return r.clicked;
    return active && (r.clicked || enter);
}

}  // namespace

bool Desk::chat_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id, std::uint8_t state,
                         float fade) {
    return composer_box(*this, ui, p, rect, id, kChat, state == 1, fade);
}

bool Desk::code_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id, std::uint8_t state,
                         float fade) {
    return composer_box(*this, ui, p, rect, id, kCode, state == 1, fade);
}

// ---- the message ----------------------------------------------------------------------------------

namespace {

bool is_image(const Attachment& a) {
    // Only an image attachment is sent as an image: a text file may hold a data URL as its text.
    return chat::is_image_name(a.first) && a.second.size() > 10 && a.second.starts_with(chat::texts::IMAGE_PREFIX);
}

// A file's data as it goes inside its block: a closing tag in it ("</file>", any case, white space
// before ">") loses its "</", so the data cannot end the block and speak as the user.
void append_file_data(std::string& out, std::string_view data) {
    constexpr std::string_view tag = "</file";
    std::size_t from = 0;
    for (std::size_t at = data.find("</"); at != std::string_view::npos; at = data.find("</", at + 2)) {
        if (at + tag.size() > data.size()) break;
        const std::string_view word = data.substr(at, tag.size());
        if (!std::equal(word.begin(), word.end(), tag.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
            }))
            continue;
        std::size_t end = at + tag.size();
        while (end < data.size() && (data[end] == ' ' || data[end] == '\t' || data[end] == '\n' || data[end] == '\r'))
            ++end;
        if (end < data.size() && data[end] != '>') continue;
        out.append(data.substr(from, at - from));
        out += chat::texts::FILE_CLOSE_ESCAPED;
        from = at + 2;
    }
    out.append(data.substr(from));
}

}  // namespace

std::string Desk::message_title(bool code) const {
    const std::string_view typed = kit::utf8::trim(code ? code_text : chat_text);
    if (!typed.empty()) return runner::title_from(typed);
    for (const auto& a : attachments)
        if (!is_image(a)) return runner::title_from(kit::utf8::one_line(a.first));
    return runner::title_from(texts::IMAGE_TITLE);
}

std::pair<std::string, std::vector<Attachment>> Desk::take_message(bool code) {
    // Trimmed in place: a long draft is not copied again.
    std::string text = std::exchange(code ? code_text : chat_text, std::string());
    const std::string_view kept = kit::utf8::trim(text);
    const size_t lead = size_t(kept.data() - text.data()), size = kept.size();
    text.erase(lead + size);
    text.erase(0, lead);
    std::vector<Attachment> images;
    for (auto& a : std::exchange(attachments, {})) {
        if (is_image(a)) {
            images.push_back(std::move(a));
            continue;
        }
        text += chat::texts::FILE_OPEN;
        // A name can never close the block, open another, or start a line of its own.
        text += kit::escape_markup(kit::utf8::one_line(a.first));
        text += chat::texts::FILE_HEAD_END;
        append_file_data(text, a.second);
        text += chat::texts::FILE_CLOSE;
    }
    return {std::move(text), std::move(images)};
}

void Desk::send_chat(bool existing, std::size_t index) {
    std::string title = message_title(false);
    auto [text, images] = take_message(false);
    if (kit::utf8::trim(text).empty() && images.empty()) return;
    if (!existing) {
        runner::Thread t;
        t.folder = store::Home::open().root / "chats";
        t.title = std::move(title);
        t.loaded = true;
        insert_thread(*this, false, std::move(t));
        index = 0;
        go(kind::CHAT, 0);
    }
    if (index >= chats.size()) return;
    chats[index].send(std::move(text), images, model, EFFORTS[std::min<std::size_t>(effort, EFFORTS.size() - 1)], now,
                      chat_free_browse ? 1 : 0);
    save_index();
    stick_bottom = true;
}

bool Desk::provider_usable(std::uint8_t kind) {
    if (kind == provider::ACCOUNT) return account::token().has_value();  // kept in memory after the first read
    const std::uint64_t generation = system::key_generation();
    if (key_check.kind != kind || key_check.generation != generation)
        key_check = KeyCheck{kind, generation, system::has_key(kind)};
    return key_check.usable;
}

}  // namespace desk
