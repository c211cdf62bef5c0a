// The sign-in screen: its painting on the stretched design canvas and what each button starts.
#include "login/login.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "desk/glass/glass.hpp"
#include "catalog/catalog.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/saves.hpp"
#include "desk/system/slot.hpp"
#include "desk/system/system.hpp"
#include "desk/models.hpp"

namespace login {

namespace {

using Gpt = desk::system::GptLogin::State;

ui::FontId medium(float size) { return {desk::glass::kMedium, size}; }

std::string approve_text(const std::string& code) {
    std::string out(APPROVE_CODE);
    out.replace(out.find("{}"), 2, code);
    return out;
}

// Hover (and keyboard focus) and press looks of the toolkit's buttons: a little lighter, a little darker.
ui::Color button_fill(ui::Color base, const ui::Response& r) {
    auto shift = [](uint8_t c, int d) { return uint8_t(std::clamp(int(c) + d, 0, 255)); };
    int d = r.is_pointer_button_down_on ? -12 : r.hovered || r.has_focus ? 10 : 0;
    return {shift(base.r, d), shift(base.g, d), shift(base.b, d), base.a};
}

// A button that cannot be used now stays in the tree, announced as disabled, and does nothing; while the
// whole screen is only a picture (fading in) it is no control at all.
ui::Response button(ui::Ui& ui, const ui::Rect& rect, ui::Id id, bool interactive, std::string_view name,
                    bool shown) {
    if (!shown) return ui::Response{id, rect};
    auto r = ui.interact(rect, id, ui::Sense::clicks());
    ui.describe(id, {ui::Role::Button, name, interactive});
    if (!interactive) return ui::Response{id, rect};
    if (r.hovered) ui.set_cursor(ui::Cursor::Pointer);
    return r;
}

}  // namespace

ui::Texture texture(ui::Ui& ui, const std::string& name, const ui::Image& straight) {
    return ui.load_texture(name, ui::Image::premultiplied(straight.width, straight.height, straight.rgba.data()));
}

Login::Login()
    : start_link([](const account::SharedLink& link) { account::link_start(link); }),
      start_gpt([](const desk::system::GptLoginSlot& slot) { desk::system::chatgpt_login(slot); }),
      save_key(save_key_later(nullptr)) {}

std::function<kit::Status(std::string_view)> save_key_later(desk::system::Shared<std::vector<std::string>> toasts) {
    return [toasts = std::move(toasts)](std::string_view key) -> kit::Status {
        // A key that is refused is told on the screen at once. The write waits for the home's lock (another
        // copy may hold it long) on the saving thread; a failure there, or a damaged keys.json kept aside
        // on the way, comes as a toast.
        if (auto st = catalog::check_key(desk::provider::ANTHROPIC, key); !st) return st;
        desk::system::save_later(
            [key = std::string(key)] { return desk::system::set_api_key(desk::provider::ANTHROPIC, key); }, "",
            toasts);
        return {};
    };
}

void Login::load_textures(ui::Ui& ui) {
    textures[0] = texture(ui, TEXTURES[0], art::mark());
    textures[1] = texture(ui, TEXTURES[1], art::showcase());
    for (int i = 0; i < 3; ++i) textures[size_t(2 + i)] = texture(ui, TEXTURES[size_t(2 + i)], art::provider_icon(i));
}

std::optional<std::uint32_t> Login::finish() {
    {
        std::lock_guard lock(link->mu);
        if (link->link.state == account::Link::State::signed_in) link->link = account::Link{};
    }
    link->changed.notify_all();
    gpt->update([](desk::system::GptLogin& g) {
        if (g.state == Gpt::signed_in) g = desk::system::GptLogin{};
    });
    clear_failures();  // shown again after a sign-out, the screen carries no error from before
    return std::exchange(choice, std::nullopt);
}

void Login::clear_failures() {
    bool cleared = false;
    {
        std::lock_guard lock(link->mu);
        if (link->link.state == account::Link::State::failed) link->link = account::Link{}, cleared = true;
    }
    if (cleared) link->changed.notify_all();
    gpt->update([](desk::system::GptLogin& g) {
        if (g.state == Gpt::failed) g = desk::system::GptLogin{};
    });
}

bool Login::submit_key() {
    std::string text = key_entry.value_or("");
    key_entry.reset();
    clear_failures();
    newest_ = Way::link;  // the key's refusal is told on the link's card
    kit::Status st = save_key ? save_key(text) : kit::Status{};
    if (st.ok()) {
        choice = CLAUDE_MODEL;
        return true;
    }
    {
        std::lock_guard lock(link->mu);
        link->link = account::Link{account::Link::State::failed, "", st.error()};
    }
    link->changed.notify_all();
    return false;
}

// The start request runs on a thread of its own, so a slow or silent server never holds the frame;
// the screen shows it waiting until the thread replaces the state.
void Login::begin_link() {
    key_entry.reset();
    if (!start_link) return;
    {
        std::lock_guard lock(link->mu);
        if (link->link.state == account::Link::State::starting) return;
        link->link = account::Link{account::Link::State::starting, "", ""};
    }
    gpt->update([](desk::system::GptLogin& g) {
        if (g.state == Gpt::failed) g = desk::system::GptLogin{};
    });
    newest_ = Way::link;
    link->changed.notify_all();
    auto fail = [slot = link](const std::string& why) {
        {
            std::lock_guard lock(slot->mu);
            if (slot->link.state == account::Link::State::starting)
                slot->link = account::Link{account::Link::State::failed, "", why};
        }
        slot->changed.notify_all();
    };
    desk::system::detach(
        [start = start_link, slot = link] { start(slot); },
        fail);
}

namespace {
// The key field's opening: whether it has asked for the keyboard, and what was typed before it had it.
const ui::Id KEY_ASKED = ui::id("login_key_asked");
const ui::Id KEY_EARLY = ui::id("login_key_early");

// Typed text and a Ctrl+V paste of this frame, without control characters, appended to the key.
void take_early_keys(ui::Ui& ui, std::string& key) {
    auto append = [&key](std::string_view text) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) key += c;
    };
    append(ui.text_input());
    if (ui.clipboard() && ui.consume_key(ui::Mods::Ctrl(), ui::Key::V)) append(ui.clipboard()->text());
}
}  // namespace

bool Login::provider(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, int number, std::string_view label,
                     bool interactive, bool shown) {
    auto r = button(ui, rect, ui::id("login_provider", PROVIDER_NAMES.at(size_t(number))), interactive,
                    PROVIDER_NAMES.at(size_t(number)), shown);
    p.rect_filled(rect, BUTTON_RADIUS, button_fill(PROVIDER_FILL, r));
    ui::Vec2 size = ui.text_size(medium(TEXT_SIZE), label);
    float left = rect.center().x - (size.x + ICON_GAP) / 2;
    float cy = rect.center().y;
    if (const ui::Texture& icon = textures[size_t(2 + number)])
        p.image(icon.id(), ui::Rect::from_center({left + ICON_SIZE / 2, cy}, {ICON_SIZE, ICON_SIZE}));
    p.text({left + ICON_GAP, cy - size.y / 2}, medium(TEXT_SIZE), label, PROVIDER_TEXT);
    return r.clicked;
}

void Login::paint_note(ui::Ui& ui, ui::Painter& p, const Canvas& cv, const account::Link& link_now,
                       const desk::system::GptLogin& gpt_now, bool gpt_speaks, bool interactive) {
    using State = account::Link::State;
    const bool link_waits = link_now.state == State::waiting, gpt_waits = gpt_now.state == Gpt::waiting;
    // A code still waiting for approval stays in sight when a later ChatGPT outcome takes the card, and a
    // ChatGPT sign-in still waiting when the link takes it.
    std::vector<std::string> lines;
    if (gpt_speaks && link_waits) lines.push_back(approve_text(link_now.code));
    if (!gpt_speaks && gpt_waits) lines.emplace_back(GPT_WAITING);
    // The address of the way the card speaks for comes first.
    const bool link_address = link_waits && !link_now.address.empty();
    const bool gpt_address = gpt_waits && !gpt_now.address.empty();
    if (link_address && (!gpt_speaks || !gpt_address)) {
        address_ = link_now.address;
        lines.emplace_back(NO_BROWSER_LINK);
    } else if (gpt_address) {
        address_ = gpt_now.address;
        lines.emplace_back(NO_BROWSER_GPT);
    } else {
        address_.clear();
    }
    if (lines.empty()) return;

    // From the bottom up: the last line ends just above the field, or the card.
    const ui::Rect card = cv.rect(CARD);
    const float wrap = card.width() - 2 * CARD_PAD;
    float bottom = (address_.empty() ? card.min.y : cv.rect(ADDRESS_FIELD).min.y) - NOTE_GAP;
    for (std::size_t i = lines.size(); i-- > 0;) {
        const ui::Vec2 size = ui.text_size(medium(TEXT_SIZE), lines[i], wrap);
        const ui::Rect at{{card.min.x, bottom - size.y}, {card.min.x + wrap, bottom}};
        p.text(at.min, medium(TEXT_SIZE), lines[i], QUIET, wrap);
        ui.publish_text(ui::id("login_note", int(i)), at, ui::Role::Notification, lines[i]);
        bottom = at.min.y - NOTE_GAP / 2;
    }
    if (address_.empty()) return;

    // The address can be selected and copied in the field, or copied whole with the button.
    const ui::Rect field = cv.rect(ADDRESS_FIELD);
    p.rect_filled(field, BUTTON_RADIUS, CARD_FILL);
    ui::TextFieldOptions o;
    o.font = medium(TEXT_SIZE);
    o.text_color = TEXT;
    o.selection_color = SELECTION;
    o.read_only = true;
    const ui::Id field_id = ui::id("login_address");
    (void)ui.text_field(p, {{field.min.x + CARD_PAD, field.min.y}, {field.max.x - CARD_PAD, field.max.y}}, field_id,
                        address_, o);
    ui.describe(field_id, {ui::Role::TextField, ADDRESS_NAME});
    const ui::Rect copy = cv.rect(COPY_BUTTON);
    const std::string_view label = copied_ == address_ ? COPIED : COPY;
    auto r = button(ui, copy, ui::id("login_copy"), interactive, COPY_NAME, interactive);
    p.rect_filled(copy, BUTTON_RADIUS, button_fill(PROVIDER_FILL, r));
    p.text_aligned(copy.center(), ui::Align::Center, ui::Align::Center, medium(TEXT_SIZE), label, PROVIDER_TEXT);
    if (r.clicked) {
        ui.copy_text(address_);
        copied_ = address_;
    }
}

bool Login::paint(ui::Ui& ui, const ui::Rect& screen, bool interactive, float opacity) {
    using State = account::Link::State;
    if (!textures[0]) load_textures(ui);
    auto clip = ui.clip(screen);
    ui::Painter p = ui.painter().with_clip(screen);
    if (std::isfinite(opacity)) p = p.with_opacity(std::clamp(opacity, 0.0f, 1.0f));
    if (!interactive) p = p.with_opacity(DISABLED_DIM);
    Canvas cv(screen);

    if (textures[1]) p.image(textures[1].id(), cv.rect(ARTWORK));
    if (textures[0]) p.image(textures[0].id(), cv.rect(MARK));
    p.text_aligned(cv.at(NAME_AT), ui::Align::Min, ui::Align::Center, medium(NAME_SIZE), NAME, TEXT);
    for (size_t i = 0; i < TAGLINE.size(); ++i)
        p.text(cv.at({TAGLINE_X, TAGLINE_Y[i]}), medium(TAGLINE_SIZE), TAGLINE[i], TEXT);

    account::Link link_now;
    {
        std::lock_guard lock(link->mu);
        link_now = link->link;
    }
    desk::system::GptLogin gpt_now = gpt->get();
    if (gpt_now.state == Gpt::signed_in) {
        choice = CHATGPT_MODEL;
        return true;
    }
    {
        // A way that went back to idle has nothing to say; one that moved to anything else is the newest.
        bool link_moved = link_now.state != State::idle &&
                          (link_now.state != seen_link_.state || link_now.code != seen_link_.code ||
                           link_now.message != seen_link_.message);
        bool gpt_moved = gpt_now.state != Gpt::idle &&
                         (gpt_now.state != seen_gpt_.state || gpt_now.error != seen_gpt_.error);
        if (link_moved != gpt_moved) newest_ = link_moved ? Way::link : Way::gpt;
        seen_link_ = link_now;
        seen_gpt_ = gpt_now;
    }

    std::string message;
    ui::Color colour = TEXT;
    const bool gpt_speaks = gpt_now.state != Gpt::idle && (newest_ == Way::gpt || link_now.state == State::idle);
    if (gpt_speaks && gpt_now.state == Gpt::waiting) {
        message = GPT_WAITING;
    } else if (gpt_speaks) {
        message = gpt_now.error;
        colour = ERROR_TEXT;
    } else {
        switch (link_now.state) {
            case State::idle: message = can_go_back ? IDLE_BACK : IDLE, colour = QUIET; break;
            case State::starting: message = STARTING_NOTE, colour = QUIET; break;
            case State::waiting: message = approve_text(link_now.code); break;
            case State::signed_in: message = SIGNED_IN; break;
            case State::failed: message = link_now.message, colour = ERROR_TEXT; break;
        }
    }

    paint_note(ui, p, cv, link_now, gpt_now, gpt_speaks, interactive);
    ui::Rect card = cv.rect(CARD);
    p.rect_filled(card, CARD_RADIUS, CARD_FILL);
    bool submit = false, start = false;
    // Escape closes the key field and gives the keyboard back to the button that opened it.
    if (key_entry && interactive && ui.consume_key({}, ui::Key::Escape)) {
        key_entry.reset();
        ui.request_focus(ui::id("login_provider", PROVIDER_NAMES.at(2)), true);  // its opener
    } else if (can_go_back && interactive && ui.consume_key({}, ui::Key::Escape)) {
        went_back = true;
    }
    if (!key_entry) {
        float wrap = card.width() - 2 * CARD_PAD;
        ui::Vec2 size = ui.text_size(medium(TEXT_SIZE), message, wrap);
        p.text({card.min.x + CARD_PAD, card.center().y - size.y / 2}, medium(TEXT_SIZE), message, colour, wrap);
        // The card's words change in place as a sign-in goes on: each new notice or error is spoken.
        ui.publish_text(ui::id("login_message"), card, colour == ERROR_TEXT ? ui::Role::Alert : ui::Role::Notification,
                        message);
    } else {
        ui::Rect field{{card.min.x + CARD_PAD, card.min.y + FIELD_PAD_Y}, {card.max.x - CARD_PAD, card.max.y - FIELD_PAD_Y}};
        ui::Id field_id = ui::id("login_key");
        ui::TextFieldOptions o;
        o.font = medium(TEXT_SIZE);
        o.text_color = TEXT;
        o.hint_color = HINT;
        o.hint = std::string(KEY_HINT);
        o.selection_color = SELECTION;
        o.password = true;
        o.read_only = !interactive;
        // The toolkit's field takes the keyboard from the frame after it asks for it, and then selects what it
        // holds. What is typed or pasted before then is kept aside and put in front of the key once the field
        // has the keyboard (with the caret after it), so the first key press after opening is never lost.
        bool& asked = ui.temp<bool>(KEY_ASKED, false);
        std::string& early = ui.temp<std::string>(KEY_EARLY);
        if (interactive && !asked) {
            take_early_keys(ui, early);
            ui.request_focus(field_id);
            ui.request_repaint();
            asked = true;
        }
        // A click beside the empty field leaves the keyboard nowhere: the field takes it back. Tab moves on.
        if (interactive && !ui.focused_id() && key_entry->empty()) ui.request_focus(field_id);
        auto r = ui.text_field(p, field, field_id, *key_entry, o);
        if (r.has_focus && !early.empty()) {
            key_entry->insert(0, early);
            early.clear();
            ui.request_repaint();
        }
        if (interactive && r.lost_focus_with_enter) submit = true;
    }

    const bool starting = link_now.state == State::starting;
    std::string_view main_label = key_entry                          ? SAVE_KEY
                                  : starting                         ? STARTING
                                  : link_now.state == State::waiting ? OPEN_AGAIN
                                                                     : CONTINUE;
    ui::Rect main = cv.rect(MAIN_BUTTON);
    {
        const bool live = interactive && (key_entry || !starting);
        ui::Painter mp = live || !interactive ? p : p.with_opacity(DISABLED_DIM);
        auto mr = button(ui, main, ui::id("login_main"), live, main_label, interactive);
        mp.rect_filled(main, BUTTON_RADIUS, button_fill(MAIN_FILL, mr));
        mp.text_aligned(main.center(), ui::Align::Center, ui::Align::Center, medium(MAIN_LABEL_SIZE), main_label,
                        MAIN_TEXT);
        if (mr.clicked) (key_entry ? submit : start) = true;
    }

    // While a link is being asked for, its button is drawn dimmed and announced as disabled.
    ui::Painter first = interactive && starting ? p.with_opacity(DISABLED_DIM) : p;
    if (provider(ui, first, cv.rect(PROVIDER_BUTTONS[0]), 0, PROVIDER_LABELS[0], interactive && !starting, interactive))
        start = true;
    if (provider(ui, p, cv.rect(PROVIDER_BUTTONS[1]), 1, PROVIDER_LABELS[1], interactive, interactive)) {
        key_entry.reset();
        clear_failures();
        newest_ = Way::gpt;
        if (start_gpt) start_gpt(gpt);
    }
    // The keyboard rests on the button that opens the key field: a stray Enter there opens a field, where
    // the other buttons would start a sign-in with a server.
    const ui::Id key_button = ui::id("login_provider", PROVIDER_NAMES.at(2));
    if (interactive) {
        if (!key_entry) ui.focus_home(key_button);
        if (std::exchange(wants_focus, false) && !key_entry) ui.request_focus(key_button, true);  // with its ring
    }
    if (provider(ui, p, cv.rect(PROVIDER_BUTTONS[2]), 2, PROVIDER_LABELS[2], interactive, interactive)) {
        key_entry = key_entry ? std::nullopt : std::optional<std::string>(std::string());
        if (key_entry) clear_failures();
        ui.insert_temp(KEY_ASKED, false);
        ui.insert_temp(KEY_EARLY, std::string());
        if (key_entry) take_early_keys(ui, ui.temp<std::string>(KEY_EARLY));  // typed in the frame of the click
        ui.request_repaint();  // the field shows at once, before the next key press
    }

    if (submit) {
        if (submit_key()) return true;
    } else if (start) {
        begin_link();
    }

    if (link_now.state == State::waiting || starting || gpt_now.state == Gpt::waiting)
        ui.request_repaint_after(WAIT_REPAINT);
    return link_now.state == State::signed_in;
}

}  // namespace login
