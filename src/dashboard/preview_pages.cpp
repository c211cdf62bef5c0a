// The preview screen's sidebar (navigation, projects, recent conversations, account row) and its
// conversation page (bubbles or the welcome, and a composer that only appends).
#include <algorithm>

#include "dashboard/dashboard.hpp"
#include "dashboard/look.hpp"
#include "dashboard/popup.hpp"
#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
namespace wui = workspace_ui;

using namespace look;

// Draws the sidebar and the conversation page from the dashboard's members and writes clicks
// straight back to them: the page, the active conversation, the draft and the dialogs' flags. Both
// pages scroll through this record, kept in the toolkit's memory: scrolled() bounds the offset by
// the content height stored in the previous frame, the caller lays out its rows from the returned
// top, then stores the height it measured. That last step must not be left out, or the area could
// not scroll. In chat() the composer comes after the messages, and send() after all controls that
// may edit the draft.
struct Scroll {
    float offset = 0;
    float content = 0;
};
// A vertical scroll area's top for this frame; the wheel moves it when the pointer is over it.
float scrolled(ui::Ui& ui, Scroll& s, const Rect& view, bool follow_end = false) {
    // Content of 900 in a view of 400 can scroll by 500; from an offset of 480, a wheel step of
    // -60 gives 540, clamped to 500. With nothing measured yet this is 0, so a new area starts at
    // its top.
    float most = std::max(0.0f, s.content - view.height());
    float dy = ui.scroll_delta().y;
    if (dy != 0 && ui.pointer_reaches(view)) s.offset -= dy;
    else if (follow_end) s.offset = most;
    // Clamped in frames without the wheel too, so a list that became shorter or a view that grew
    // never leaves the offset past the end.
    s.offset = std::clamp(s.offset, 0.0f, most);
    return view.min.y - s.offset;
}
}  // namespace

// ---- sidebar -------------------------------------------------------------------------------------

void Dashboard::sidebar_ui(ui::Ui& ui, const Rect& win, float S) {
    // The sidebar starts under the 40 points of the header and stops 26 above the window's bottom.
    const float L = win.min.x, CT = win.min.y + 40, CB = win.max.y - 26;
    auto clip = ui.clip({{L, CT}, {L + S, CB}});
    ui::Painter p = ui.painter();
    p.rect_filled({{L, CT}, {L + S, CB}}, 0, Color::grey(31));
    p.line({L + S, CT}, {L + S, CB}, {1, kRule});
    if (mark) p.image(mark.id(), {{L + 17, CT + 19}, {L + 38, CT + 40}}, Rect({0, 0}, {1, 1}), kBright);
    p.text_aligned({L + 47, CT + 29}, ui::Align::Min, ui::Align::Center, strong(17), "Pellary", kBright);

    // Kept from going negative when the sidebar is narrower than its two margins of 9.
    const float rw = std::max(S - 18, 0.0f);
    struct Nav {
        const char* label;
        wui::Icon icon;
    };
    static constexpr Nav kNav[] = {{"New conversation", wui::Icon::Plus},
                                   {"Search", wui::Icon::Search},
                                   {"Files", wui::Icon::Folder},
                                   {"Skills", wui::Icon::Sparkle}};
    for (int n = 0; n < 4; ++n) {
        // The first two entries are actions and are never shown as selected; only Files and Skills
        // stand for a page.
        bool selected = (n == 2 && page == Page::Files) || (n == 3 && page == Page::Skills);
        Rect r{{L + 9, CT + 65 + 35.0f * n}, {L + 9 + rw, CT + 97 + 35.0f * n}};
        if (!wui::button(ui, r, ui::id("main_nav", n), kNav[n].label, kNav[n].icon, selected).clicked) continue;
        if (n == 0) new_chat();
        else if (n == 1) search_open = true;
        else page = n == 2 ? Page::Files : Page::Skills;
    }

    p.text_aligned({L + 19, CT + 234}, ui::Align::Min, ui::Align::Center, strong(12), "Projects", kFaint);
    if (wui::icon_button(ui, {{L + S - 37, CT + 222}, {L + S - 13, CT + 246}}, "new_project", "New project",
                         wui::Icon::Plus, false)
            .clicked)
        new_project_open = true;
    // A copy, so the loop's bound and its labels hold whatever select_project does to the
    // projects.
    const std::vector<std::string> names = projects;
    for (size_t j = 0; j < names.size(); ++j) {
        Rect r{{L + 9, CT + 254 + 34.0f * j}, {L + 9 + rw, CT + 285 + 34.0f * j}};
        if (wui::button(ui, r, ui::id("project", int64_t(j)), names[j], wui::Icon::Folder, j == selected_project)
                .clicked)
            select_project(j);
    }

    // With three projects the last row ends at CT + 353 and this heading is centred at CT + 380,
    // so the recent list moves down by 34 for each project.
    const float Yr = CT + 278 + 34.0f * float(names.size());
    p.text_aligned({L + 19, Yr}, ui::Align::Min, ui::Align::Center, strong(12), "Recent", kFaint);
    Rect list{{L + 8, Yr + 20}, {L + S - 8, CB - 74}};
    // Many projects or a low window can leave little or no room here; the list is then left out
    // whole.
    if (list.height() > 40) {
        auto inner = ui.clip(list);
        ui::Painter lp = ui.painter();
        // One scroll position serves all projects; after a switch to a project with fewer
        // conversations the clamp brings it back into range.
        Scroll& sc = ui.temp<Scroll>(ui::id("preview-recent-scroll"));
        float y = scrolled(ui, sc, list);
        const float top = y;
        bool any = false;
        // Runs from the last conversation to the first. The test comes before the decrement is
        // used, so the unsigned index is safe at zero: three conversations give 2, 1, 0, and an
        // empty list gives no pass.
        for (size_t k = conversations.size(); k-- > 0;) {
            const Conversation& c = conversations[k];
            if (c.project != selected_project || c.messages.empty()) continue;
            any = true;
            Rect r = Rect::from_xywh(list.min.x, y, list.width() - 4, 31);
            bool selected = k == active_conversation && page == Page::Conversation;
            if (wui::button(ui, r, ui::id("conversation", int64_t(k)), c.title, std::nullopt, selected).clicked) {
                active_conversation = k;
                page = Page::Conversation;
            }
            y += 31 + 4;
        }
        if (!any) lp.text({list.min.x, y}, plain(11.5f), preview_text::kNoRecent, kFaint);
        // Measured from the scrolled top, so the offset cancels out: five rows give 5 * 35 = 175.
        sc.content = any ? y - top : 20;
    }

    p.line({L, CB - 62}, {L + S, CB - 62}, {1, kRule});
    // The button has no text of its own and goes first, so that the disc, names and icon below are
    // painted over its fill while the whole row stays clickable.
    if (wui::button(ui, {{L + 9, CB - 53}, {L + 9 + rw, CB - 10}}, ui::id("workspace_account"), "", std::nullopt,
                    false)
            .clicked)
        workspace_settings_open = true;
    p.circle_filled({L + 29, CB - 31.5f}, 12, Color::grey(63));
    p.text_aligned({L + 29, CB - 31.5f}, ui::Align::Center, ui::Align::Center, strong(11), "P", kBright);
    p.text_aligned({L + 50, CB - 36.5f}, ui::Align::Min, ui::Align::Center, strong(12), "Your workspace", kBright);
    p.text_aligned({L + 50, CB - 20.5f}, ui::Align::Min, ui::Align::Center, plain(10.5f), "Personal", kFaint);
    wui::icon(p, wui::Icon::Settings, kDim, {L + S - 24, CB - 31.5f});
}

// ---- conversation page ---------------------------------------------------------------------------

void Dashboard::chat(ui::Ui& ui, const PreviewLayout& l) {
    const float ML = l.main_left, MR = l.main_right, PT = l.page_top, CB = l.content_bottom;
    // The column leaves 36 points on each side but stays within 280 and 768: a page 1000 wide
    // gives 768, one of 500 gives 428, and one of 300 gives 280.
    const float K = std::min(std::max(MR - ML - 72, 280.0f), 768.0f), X = (ML + MR) / 2;
    // The index must be valid, as nothing here checks it.
    Conversation& conv = conversations[active_conversation];
    ui::Painter p = ui.painter();
    const ui::Id composer = ui::id("workspace_composer");

    if (!conv.messages.empty()) {
        Rect area{{X - K / 2, PT + 12}, {X + K / 2, CB - 170}};
        auto clip = ui.clip(area);
        ui::Painter cp = ui.painter();
        // Keyed by conversation, so each one keeps its own place when the user switches between
        // them.
        Scroll& sc = ui.temp<Scroll>(ui::id("messages", int64_t(active_conversation)));
        float y = scrolled(ui, sc, area);
        const float top = y, width = area.width() - 12, most = std::min(0.76f * area.width(), 570.0f);
        for (const std::string& m : conv.messages) {
            y += 24;
            // Measured with the same font and wrapping width as the drawing below; if the two
            // differed, the text would not fit its bubble. The 28 added to each side length is a
            // padding of 14 all round.
            Vec2 size = ui.text_size(plain(message_size), m, most);
            Rect bubble{{area.min.x + width - size.x - 28, y}, {area.min.x + width, y + size.y + 28}};
            // Bubbles out of sight are not drawn, but y still moves past them, as the content
            // height needs them all.
            if (bubble.max.y >= area.min.y && bubble.min.y <= area.max.y) {
                cp.rect_filled(bubble, 16, Color::grey(44));
                cp.text(bubble.min + Vec2(14, 14), plain(message_size), m, kBright, most);
            }
            y = bubble.max.y;
        }
        y += 26;
        cp.text({area.min.x, y}, plain(12), preview_text::kNotConnected, kFaint);
        y += 16;
        sc.content = y - top;
    } else {
        // At its lowest, CB - 267, the starter cards end at Y + 109 = CB - 158, which keeps them
        // 13 points above the composer's top at CB - 145.
        const float Y = std::min(PT + 0.36f * (CB - PT), CB - 267);
        if (mark) p.image(mark.id(), {{X - 15, Y - 57}, {X + 15, Y - 27}}, Rect({0, 0}, {1, 1}), kBright);
        p.text_aligned({X, Y + 3}, ui::Align::Center, ui::Align::Center, strong(25), "Let’s get to work.", kBright);
        p.text_aligned({X, Y + 36}, ui::Align::Center, ui::Align::Center, plain(14),
                       "Bring an idea, a file, or a question.", kDim);
        if (CB - PT > 440) {
            // Three cards and two gaps of 8 share at most 570 points: a column of 768 gives (570 -
            // 16) / 3, about 184.7 each.
            const float w = (std::min(K, 570.0f) - 16) / 3;
            for (int i = 0; i < 3; ++i) {
                Rect card = Rect::from_xywh(X - (3 * w + 16) / 2 + float(i) * (w + 8), Y + 75, w, 34);
                p.rect_stroke(card, 8, {1, kRule});
                if (wui::button(ui, card, ui::id("starter", i), preview_text::kStarters[i].label, std::nullopt, false)
                        .clicked) {
                    // A starter replaces the whole draft and is not sent; the focus moves to the
                    // composer so it can be edited first.
                    conv.draft = preview_text::kStarters[i].prompt;
                    ui.request_focus(composer);
                }
            }
        }
    }

    // Composer.
    Rect box{{X - K / 2, CB - 145}, {X + K / 2, CB - 33}};
    p.rect(box, 16, Color::grey(43), {1, Color::grey(65)});
    // Enter and the disc both only set this flag, so using them in one frame still sends once.
    bool send_now = false;
    if (ui.has_focus(composer)) {
        for (const auto& k : ui.key_presses())
            if (k.key == ui::Key::Enter && !k.consumed && !k.mods.shift) send_now = true;
        // Must come before text_field, which would otherwise get the Enter in its multiline text.
        // Shift+Enter is not among the consumed combinations and still reaches the field as a new
        // line, while Ctrl+Enter and Alt+Enter send.
        if (send_now)
            ui.consume_all(ui::Key::Enter, {ui::Mods{}, ui::Mods::Ctrl(), ui::Mods::Alt()});
    }
    ui::TextFieldOptions o;
    o.font = plain(14);
    o.text_color = kBright;
    o.multiline = true;
    o.hint = preview_text::kComposerHint;
    ui.text_field(p, {{X - K / 2 + 15, CB - 133}, {X + K / 2 - 15, CB - 80}}, composer, conv.draft, o);
    if (wui::icon_button(ui, Rect::from_center({X - K / 2 + 24, CB - 56}, {28, 28}), "composer_attach",
                         "Files and attachments", wui::Icon::Plus, false)
            .clicked) {
        show_context = true;
        page = Page::Files;
    }
    // A value comes back only in the frame of a choice, so the mode is otherwise left as it is.
    if (auto m = popup::dropdown(ui, Rect::from_xywh(X - K / 2 + 44, CB - 69, 75, 27), "workspace_mode", chat_mode,
                                 preview_text::kModes))
        chat_mode = preview_text::kModes[*m];
    if (auto m = popup::dropdown(ui, Rect::from_xywh(X + K / 2 - 158, CB - 69, 90, 27), "workspace_model", chat_model,
                                 preview_text::kModels))
        chat_model = preview_text::kModels[*m];

    // Send: a disc, enabled only for a draft with something besides white space.
    const bool enabled = !kit::utf8::trim(conv.draft).empty();
    Rect disc = Rect::from_center({X + K / 2 - 25, CB - 56}, {30, 30});
    // With a blank draft the disc senses hovering only, so it takes neither clicks nor focus.
    ui::Response sr = ui.interact(disc, ui::id("workspace_send"), enabled ? ui::Sense::focusable() : ui::Sense::hover());
    ui.describe(sr.id, {ui::Role::Button, preview_text::kSendLabel, enabled});
    p.circle_filled(disc.center(), 15, enabled ? Color::rgb(178, 202, 245) : Color::grey(63));
    wui::icon(p, wui::Icon::ArrowUp, enabled ? Color::grey(25) : kFaint, disc.center());
    if (enabled && sr.clicked) send_now = true;
    // Enter sets the flag without looking at `enabled`, so send() can also be called with a blank
    // draft.
    if (send_now) send();

    p.text_aligned({X, CB - 15}, ui::Align::Center, ui::Align::Center, plain(11),
                   "Enter to send · Shift+Enter for a new line", kFaint);
}

}  // namespace dashboard
