// The studio's five windows: the element editor, the command palette, New document, Workspace settings
// and the workspace menu with its account link; what each reports is acted on right after it is drawn.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "dashboard/look.hpp"
#include "dashboard/dialog_kit.hpp"
#include "dashboard/studio.hpp"
#include "desk/glass/glass.hpp"
#include "kit/http.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace studio {

// Draws the studio's windows and turns what happens in them into changes of the Studio.
// Studio::dialogs goes through the windows in a fixed order; a helper draws each one and either
// reports buttons and choices back or edits the fields it was given by reference. Reported choices
// are acted on once the window object is gone, and since later windows are tested afterwards, one
// window can open another within the same frame. The palette filters its entries by a case-folded
// substring, and the workspace menu's link target is checked before it is opened.
bool matches(std::string_view query, std::string_view label) {
    if (query.empty()) return true;
    return kit::fold::contains(label, kit::fold::fold(query));
}

// Any value that is not accepted, including a null one, falls back to the built-in page, so the
// caller gets an address in every case.
std::string account_url(const char* value) {
    if (!value) return dashboard::studio_text::kAccountPage;
    std::string_view v = value;
    if (!kit::utf8::valid(v)) return dashboard::studio_text::kAccountPage;
    if (v == dashboard::studio_text::kAccountPage) return std::string(v);
    // A local account page: plain http to the loopback address on a port written out, as the browser
    // and the HTTP client both read it, ending in "/app".
    constexpr std::string_view kLoopback = "http://127.0.0.1:";
    auto o = kit::http::origin(v);
    auto path = kit::http::url_path(v);
    if (v.starts_with(kLoopback) && v.ends_with("/app") && o && o->scheme == "http" && o->host == "127.0.0.1" &&
        v.size() > kLoopback.size() && std::isdigit(static_cast<unsigned char>(v[kLoopback.size()])) && path &&
        path->ends_with("/app"))
        return std::string(v);
    return dashboard::studio_text::kAccountPage;
}

}  // namespace studio

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
namespace dlg = dialog;

using namespace look;

// Indexed by element number, so the order has to match kElements.
constexpr const char* kKinds[] = {"Heading", "Paragraph", "Button"};


// With both flags false the editor stays open for the next frame.
struct EditorFlags {
    bool cancel = false, apply = false;
};

// Lays its rows out from top to bottom and changes only the editor's draft and prompt flag; the
// page is left to the caller.
void edit_element(dlg::Window& w, ElementEditor& e, EditorFlags& out) {
    ui::Ui& ui = w.ui();
    ui::Painter& p = w.painter();
    Rect head = w.take(26);
    p.text_aligned({head.min.x, head.center().y}, ui::Align::Min, ui::Align::Center, strong(15),
                   kKinds[std::clamp(e.element, 0, 2)], dlg::kText);
    if (w.button_at({{head.max.x - 26, head.min.y}, head.max}, ui::id("edit-element-x"), "×"))
        out.cancel = true;
    w.space(10);
    Rect row = w.take(26);
    // The choice is stored at once, so the labels and the main button below already follow it in
    // this frame. Both modes share one draft, and switching keeps what was typed.
    if (w.selectable_at(Rect::from_xywh(row.min.x, row.min.y, 60, 26), ui::id("edit-element-mode", 0), "Edit",
                        !e.prompt))
        e.prompt = false;
    if (w.selectable_at(Rect::from_xywh(row.min.x + 64, row.min.y, 74, 26), ui::id("edit-element-mode", 1),
                        "Prompt", e.prompt))
        e.prompt = true;
    w.space(14);
    w.label(e.prompt ? "Describe what you want to change" : "Text content");
    w.space(5);
    w.field(ui::id("edit-element-draft"), e.draft, "", plain(13), 100, true, 12);
    w.space(12);
    w.label(e.prompt ? "Adds a brief to the assistant. No AI is run." : "Updates the starter page and its HTML.",
            {ui::kSans, 11}, kDim);
    w.space(14);
    // Both buttons are placed from this one position so that they share a line. The closing space
    // of 26 then accounts for their row.
    float top = w.y();
    if (w.button_at(w.button_rect("Cancel", top, false), ui::id("edit-element-cancel"), "Cancel")) out.cancel = true;
    const char* primary = e.prompt ? "Add to chat  ↗" : "Apply changes";
    if (w.button_at(w.button_rect(primary, top, true), ui::id("edit-element-apply"), primary, dlg::kPrimary))
        out.apply = true;
    w.space(26);
    (void)ui;
}

// Returns the number palette_result expects: a document's index, or 10000 plus a command's index.
// Nothing is returned in a frame without a choice.
std::optional<int64_t> palette(dlg::Window& w, const std::vector<Document>& docs, std::string& query,
                               const std::string& notice) {
    std::optional<int64_t> result;
    w.field(ui::id("palette-query"), query, "Search files and commands…", plain(14), 34);
    if (!notice.empty()) {
        w.space(4);
        w.label(notice);
    }
    w.space(10);
    w.scroll_rest();
    // Closed documents are offered too, and choosing one reopens it. The widget id uses the
    // document index rather than the visible row, so an entry keeps its id while the query narrows
    // the list.
    for (size_t k = 0; k < docs.size(); ++k)
        if (studio::matches(query, docs[k].name) && w.frameless(ui::id("palette-doc", int64_t(k)), "▤   " + docs[k].name))
            result = int64_t(k);
    w.separator();
    for (size_t c = 0; c < std::size(studio_text::kCommands); ++c) {
        // Skipped before a row is taken, so filtered commands leave no gap. The index c still
        // counts them, which keeps the result tied to the full list.
        if (!studio::matches(query, studio_text::kCommands[c])) continue;
        Rect r = w.take(26);
        w.space(2);
        if (w.selectable_at(r, ui::id("palette-command", int64_t(c)), studio_text::kCommands[c], false))
            result = 10000 + int64_t(c);
    }
    return result;
}

// Only collects the name and the button presses; create_document does the trimming and checking,
// and its refusal comes back through notice in a later frame.
void new_document(dlg::Window& w, std::string& name, const std::string& notice, bool& cancel, bool& create) {
    w.label("Create a document in this session.");
    w.space(10);
    w.field(ui::id("new-document-name"), name, "ideas.md", {ui::kSans, 13}, 32);
    if (!notice.empty()) {
        w.space(4);
        w.label(notice, {ui::kSans, 13}, Color::rgb(235, 164, 146));
    }
    w.space(12);
    float top = w.y();
    Rect cancel_r = w.button_rect("Cancel", top, false);
    if (w.button_at(cancel_r, ui::id("new-document-cancel"), "Cancel")) cancel = true;
    // Shifted right by the width of Cancel plus a gap of 8, so a Cancel 70 wide moves it by 78.
    Rect create_r = w.button_rect("Create document", top, false).translate({cancel_r.width() + 8, 0});
    if (w.button_at(create_r, ui::id("new-document-create"), "Create document", dlg::kPrimary)) create = true;
    w.space(26);
}

// The references are the Studio's own fields, so there is nothing to apply or cancel. The panels
// were already laid out when the dialogs are drawn, so a changed checkbox shows from the next
// frame.
void workspace_settings(dlg::Window& w, bool& explorer, bool& assistant, bool& tools, float& font_size) {
    w.label("Appearance");
    w.label("Charcoal", {ui::kSans, 13}, kDim);
    w.separator();
    w.checkbox(ui::id("studio-show-explorer"), "Show Explorer", explorer);
    w.checkbox(ui::id("studio-show-assistant"), "Show assistant", assistant);
    w.checkbox(ui::id("studio-show-terminal"), "Show terminal", tools);
    w.space(12);
    w.slider(ui::id("studio-font-size"), "Editor font size", font_size, 12, 19);
    w.space(16);
    w.label("Ctrl+K  commands     Ctrl+B  Explorer\nCtrl+I  assistant        Ctrl+J  terminal", plain(12), kDim);
}

void workspace_menu(dlg::Window& w, const Studio& s) {
    ui::Ui& ui = w.ui();
    w.label("A little room to make things.", strong(21), dlg::kText);
    w.space(18);
    // Compares each document's whole text with its saved copy, each frame the menu is open.
    size_t edited = size_t(std::count_if(s.documents.begin(), s.documents.end(), [](const Document& d) { return d.edited(); }));
    struct Card {
        const char* caption;
        size_t value;
    };
    const Card cards[] = {{"Documents", s.documents.size()}, {"Edited drafts", edited}, {"Messages", s.briefs.size()}};
    // Three cards and two gaps fill the row: a width of 460 gives (460 - 16) / 3 = 148 per card.
    // The height adds up to 76.
    const float gap = 8, cw = (w.width() - 2 * gap) / 3, ch = 14 + 16 + 32 + 14;
    Rect row = w.take(ch);
    for (int i = 0; i < 3; ++i) {
        Rect card = Rect::from_xywh(row.min.x + float(i) * (cw + gap), row.min.y, cw, ch);
        w.painter().rect_filled(card, 8, Color::grey(40));
        w.painter().text({card.min.x + 14, card.min.y + 14}, {ui::kSans, 11}, cards[i].caption, kDim);
        w.painter().text({card.min.x + 14, card.min.y + 32}, {ui::kSans, 26}, std::to_string(cards[i].value),
                         dlg::kText);
    }
    w.space(18);
    w.label("Starter files and your edits live in this session. No account, model, filesystem or server is "
            "connected.");
    w.space(18);
    // The variable is read at the click, and account_url copes with it being unset.
    if (w.link(ui::id("studio-account-link"), "Account dashboard ↗"))
        ui.open_url(studio::account_url(std::getenv(studio_text::kAccountVar)));
}
}  // namespace

void Studio::dialogs(ui::Ui& ui, const Rect& R) {
    const Rect screen = ui.screen_rect();
    if (editing) {
        // The editor is moved out for the frame because apply_edit resets editing while it still
        // needs the draft. It is put back below unless a button ended it.
        ElementEditor e = std::move(*editing);
        editing.reset();
        // Keeps the 344-wide window inside the frame: with R from 0 to 1200 the largest x is 814,
        // so its right edge is at 1158. The inner max keeps the upper bound from falling below the
        // lower one in a small frame, which std::clamp does not allow.
        float x = std::clamp(e.anchor.x, R.min.x + 70, std::max(R.max.x - 386, R.min.x + 70));
        float y = std::clamp(e.anchor.y, R.min.y + 70, std::max(R.max.y - 390, R.min.y + 70));
        EditorFlags f;
        {
            dlg::Style st{Color::grey(34), Color::grey(66), 18, 14, false};
            dlg::Window w(ui, "edit-element", "Edit element", {{x, y}, {344, 300}}, nullptr, st);
            edit_element(w, e, f);
        }
        // Apply is tested first and so wins over Cancel. If the element is gone, apply_edit opens
        // the palette, which is drawn next in this same frame.
        if (f.apply)
            apply_edit(e.element, e.draft, e.prompt);
        else if (!f.cancel)
            editing = std::move(e);
    }
    if (palette_open) {
        std::optional<int64_t> r;
        {
            dlg::Window w(ui, "palette", "Go to…", dlg::top_centre(screen, 480, 330, 100), &palette_open);
            r = palette(w, documents, palette_query, notice);
        }
        // Handled after the window's block has ended. "New document" and "Workspace settings" set
        // flags that are tested further down, so those windows appear without a frame's delay.
        if (r) palette_result(*r);
    }
    if (new_doc_open) {
        // A local flag stands in for new_doc_open, so that closing the window by itself takes the
        // same path as Cancel and clears the notice too.
        bool open = true, cancel = false, create = false;
        {
            dlg::Window w(ui, "new-document", "New document", dlg::centred(screen, 360, 150), &open);
            new_document(w, new_name, notice, cancel, create);
        }
        // The typed name is kept on cancel and is there again when the window is reopened; only a
        // successful creation empties it.
        if (!open || cancel) {
            new_doc_open = false;
            notice.clear();
        } else if (create) {
            // create_document closes the window itself on success. After a bad or duplicate name
            // the window stays and shows why.
            create_document();
        }
    }
    if (settings_open) {
        dlg::Window w(ui, "studio-settings", "Workspace settings", dlg::centred(screen, 370, 0), &settings_open);
        workspace_settings(w, show_explorer, show_assistant, show_tools, code_font_size);
    }
    if (workspace_open) {
        dlg::Window w(ui, "studio-workspace", "Personal workspace", dlg::centred(screen, 490, 0), &workspace_open);
        workspace_menu(w, *this);
    }
}

}  // namespace dashboard
