// Single- and multi-line text fields bound to std::string, drawn by ImGui inside the current layer.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ui/ui.hpp"
#include "kit/utf8.hpp"

namespace ui {

namespace {
ImVec4 col4(Color c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// What the desktop's own fields do that ImGui's does not, kept per field: pastes that never wait for the
// clipboard, a middle click pasting the primary selection, a selection becoming it, a triple press selecting
// all, and undo in steps of words or pauses.
struct FieldExtras {
    std::optional<std::string> insert;  // a paste that arrived, for the caret
    std::optional<float> paste_x;       // where a middle click asked for one: it goes under the pointer
    std::optional<float> insert_x;
    bool select_all = false;
    double last_press = -1;
    int presses = 0;
    std::string selected, published;  // what is selected, and what was made the primary selection
    std::vector<std::string> undo, redo;
    bool typing = false;
    double last_edit = -1;
};

constexpr double kTypingPause = 1.0, kMultiPress = 0.4;
constexpr size_t kHistory = 100;

struct CallbackData {
    const std::string* reload = nullptr;  // the owner's text, to take in place of ImGui's copy
    FieldExtras* extras = nullptr;
    bool primary = false;  // a selection may become the primary selection (not in a password)
    float text_x = 0;      // where a one-line field's text starts on the screen, as scrolled
};

// The character boundary of a one-line text nearest to `x` points from its start, measured in the current font.
int boundary_at(const char* text, int len, float x) {
    float left = 0;
    for (int i = 0; i < len;) {
        int n = 1;
        while (i + n < len && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        const float w = ImGui::CalcTextSize(text + i, text + i + n).x;
        if (x < left + w / 2) return i;
        left += w;
        i += n;
    }
    return len;
}

// While a field is active ImGui edits its own copy of the text; when the owner changed the text
// meanwhile (a composer emptied by sending), the copy is replaced with the owner's text.
int field_callback(ImGuiInputTextCallbackData* data) {
    auto* c = static_cast<CallbackData*>(data->UserData);
    if (c->reload) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, c->reload->data(), c->reload->data() + c->reload->size());
    }
    FieldExtras& x = *c->extras;
    if (x.insert) {
        // A middle click puts the caret under the pointer first, as the desktop's fields do.
        if (x.insert_x) {
            data->CursorPos = boundary_at(data->Buf, data->BufTextLen, *x.insert_x - c->text_x);
            data->SelectionStart = data->SelectionEnd = data->CursorPos;
            x.insert_x.reset();
        }
        if (data->HasSelection()) {
            const int a = std::min(data->SelectionStart, data->SelectionEnd), b = std::max(data->SelectionStart, data->SelectionEnd);
            data->DeleteChars(a, b - a);
            data->CursorPos = a;
        }
        data->InsertChars(data->CursorPos, x.insert->data(), x.insert->data() + x.insert->size());
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        x.insert.reset();
    }
    if (std::exchange(x.select_all, false)) {
        data->SelectAll();
        data->CursorPos = data->BufTextLen;
    }
    x.selected.clear();
    if (c->primary && data->HasSelection()) {
        const int a = std::min(data->SelectionStart, data->SelectionEnd), b = std::max(data->SelectionStart, data->SelectionEnd);
        x.selected.assign(data->Buf + a, size_t(b - a));
    }
    return 0;
}

// What a paste leaves in a field: no control characters, and in a one-line field no line breaks.
std::string field_paste(std::string_view in, bool multiline) {
    std::string out;
    for (char c : in) {
        if (c == '\n' || c == '\t') out += multiline && c == '\n' ? '\n' : ' ';
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
    return out;
}
}  // namespace

TextFieldResponse Ui::text_field(Painter& painter, const Rect& rect, Id id, std::string& text,
                                 const TextFieldOptions& o) {
    TextFieldResponse r;
    r.id = id;
    r.rect = rect;
    r.pointer = pointer_;
    Rect clip = painter.clip_rect().intersect(clip_rect());
    const size_t hit = hits_.size();
    {
        HitRecord& h = record_widget(id, rect, rect.intersect(clip), Sense::focusable());
        h.role = Role::TextField;
        h.multiline = o.multiline;
        h.password = o.password;
        if (access_on_ && !o.hint.empty()) {
            h.label = int(labels_.size());
            labels_.push_back(o.hint);
        }
    }
    ImFont* font = fonts_.font(o.font);
    if (!font || !in_frame_) return r;
    bool edited_from_outside = false;
    if (field_text_ && field_text_->first == id) {
        if (!o.read_only) text = std::move(field_text_->second), edited_from_outside = true;
        field_text_.reset();
    }

    float s = painter.opacity();
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(o.font.size / font->FontSize);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
    ImGui::PushStyleColor(ImGuiCol_Border, 0u);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_Text, col4(o.text_color.gamma_multiply(s)));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col4(o.hint_color.gamma_multiply(s)));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, col4(o.selection_color.gamma_multiply(s)));
    float pad_y = o.multiline ? o.padding.y : std::max(0.0f, (rect.height() - o.font.size) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(o.padding.x, pad_y));
    ImGui::PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(clip.max.x, clip.max.y), false);
    ImGui::SetCursorScreenPos(ImVec2(rect.min.x, rect.min.y));
    ImGui::PushOverrideID(id.value);
    // ImGui starts editing in the next frame; the field keeps the focus meanwhile.
    const bool requested = focus_request_ == id;
    if (requested) {
        ImGui::SetKeyboardFocusHere();
        focus_request_ = Id{};
    }
    // Focus asked for or moved elsewhere (Tab, an arrow key into a list) takes the keyboard from the field,
    // before it reads this frame's characters: they are for where the focus goes.
    const ImGuiID imgui_id = ImGui::GetID("##text");
    const auto let_go = [&] { return !requested && ((focus_request_ && focus_request_ != id) || (focus_ && focus_ != id)); };
    if (ImGui::GetActiveID() == imgui_id && let_go()) ImGui::ClearActiveID();
    // ImGui takes characters only into a field that was editing before this frame; those typed while
    // the keyboard comes to this one are held over until it does.
    if (!o.read_only && (requested || focus_ == id) && ImGui::GetActiveID() != imgui_id) held_text_ = fed_text_;
    FieldExtras& x = temp<FieldExtras>(ui::id("text_field_extras", id));
    const bool editing = !o.read_only && !requested && focus_ == id && ImGui::GetActiveID() == imgui_id;
    bool undone = false;
    if (!o.read_only) {
        // Pastes are asked for here and inserted when the answer comes, in a later frame.
        // Also in the frame the keyboard comes to the field: left to ImGui, that paste would wait for the
        // clipboard inside the frame.
        if ((editing || requested || focus_ == id) &&
            (consume_key(Mods::Ctrl(), Key::V) || consume_key(Mods::Shift(), Key::Insert)))
            request_paste(id);
        if (pointer_reaches(rect) && button_clicked(Button::Middle)) {
            request_paste(id, true);
            x.paste_x.reset();
            if (!o.multiline && !o.password && pointer_) x.paste_x = pointer_->x;
            if (focus_ != id) request_focus(id);
        }
        if (auto pasted = take_paste(id)) {
            std::string clean = field_paste(*pasted, o.multiline);
            const std::optional<float> at = std::exchange(x.paste_x, std::nullopt);
            if (editing) {
                x.insert = std::move(clean), x.insert_x = at;
            } else {
                // Not editing yet: the field shows its text from the start.
                const size_t pos = at ? size_t(boundary_at(text.data(), int(text.size()), *at - rect.min.x - o.padding.x))
                                      : text.size();
                text.insert(pos, clean), edited_from_outside = true;
            }
        }
        // A third quick press selects everything.
        if (button_pressed(Button::Primary) && pointer_reaches(rect)) {
            x.presses = time_ - x.last_press < kMultiPress && x.presses < 3 ? x.presses + 1 : 1;
            x.last_press = time_;
            x.select_all = x.presses == 3;
        }
        // Undo and redo go by the steps kept below.
        const bool undo = editing && consume_key(Mods::Ctrl(), Key::Z);
        const bool redo = editing && (consume_key(Mods::CtrlShift(), Key::Z) || consume_key(Mods::Ctrl(), Key::Y));
        auto& from = undo ? x.undo : x.redo;
        auto& to = undo ? x.redo : x.undo;
        if ((undo || redo) && !from.empty()) {
            to.push_back(text);
            text = std::move(from.back());
            from.pop_back();
            x.typing = false;
            undone = edited_from_outside = true;
        }
    }
    ImGuiInputTextFlags flags = 0;
    if (o.password) flags |= ImGuiInputTextFlags_Password;
    if (o.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
    // What the field held after the last frame it was active; set only while it is.
    const Id seen_id = ui::id("text_field_seen", id);
    const bool was_active = get_temp<std::string>(seen_id) != nullptr;
    std::string* seen = focus_ == id ? get_temp<std::string>(seen_id) : nullptr;
    const std::string wanted = seen && *seen != text ? text : std::string();
    CallbackData cb{seen && *seen != text ? &wanted : nullptr, &x, !o.password, rect.min.x + o.padding.x};
    if (const ImGuiInputTextState* st = ImGui::GetInputTextState(imgui_id)) cb.text_x -= st->ScrollX;
    if (!o.read_only) flags |= ImGuiInputTextFlags_CallbackAlways;
    bool changed;
    if (o.multiline) {
        changed = ImGui::InputTextMultiline("##text", &text, ImVec2(rect.width(), rect.height()), flags,
                                            field_callback, &cb);
    } else {
        ImGui::SetNextItemWidth(rect.width());
        changed = ImGui::InputTextWithHint("##text", o.hint.c_str(), &text, flags, field_callback, &cb);
    }
    // A user's edit starts a step unless it goes on typing: no pause, and no blank after a word.
    if (changed && seen && !undone && !cb.reload && text != *seen) {
        const std::string& before = *seen;  // still the text of the last frame
        const bool typed = !fed_text_.empty();
        const bool word_ends = typed && (fed_text_[0] == ' ' || fed_text_[0] == '\t') && !before.empty() &&
                               before.back() != ' ';
        if (!(typed && x.typing && time_ - x.last_edit < kTypingPause && !word_ends)) {
            x.undo.push_back(before);
            if (x.undo.size() > kHistory) x.undo.erase(x.undo.begin());
        }
        x.redo.clear();
        x.typing = typed;
        x.last_edit = time_;
    }
    bool active = ImGui::IsItemActive();
    // A request made after the field drew lets go of it in the same way.
    if (active && let_go()) {
        ImGui::ClearActiveID();
        active = false;
    }
    bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::PopClipRect();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(8);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();

    // A selection becomes the primary selection once the pointer lets go of it.
    if (active && x.selected != x.published && !button_down(Button::Primary)) {
        if (!x.selected.empty()) set_primary(x.selected);
        x.published = x.selected;
    }
    if (active || requested) {
        focus_ = id;
        if (active) insert_temp(seen_id, text);
    } else {
        if (focus_ == id) focus_ = Id{};
        remove_temp(seen_id);
    }
    // Assistive technologies read the contents; of a password only how many characters it has.
    if (access_on_ && !text.empty()) {
        if (o.password) {
            std::string dots;
            for (size_t i = kit::utf8::char_count(text); i > 0; --i) dots += "\u2022";
            hits_[hit].text = intern_text(id, dots);
        } else {
            hits_[hit].text = intern_text(id, text);
        }
    }
    // Where the caret stands while the field edits (ImGui counts it in characters).
    if (access_on_ && active)
        if (const ImGuiInputTextState* st = ImGui::GetInputTextState(imgui_id)) {
            const int caret = st->GetCursorPos(), a = st->GetSelectionStart(), b = st->GetSelectionEnd();
            hits_[hit].caret = caret;
            hits_[hit].anchor = a == b ? caret : caret == a ? b : a;
        }
    r.hovered = r.contains_pointer = hovered;
    r.changed = changed || edited_from_outside;
    r.has_focus = active;
    // Edges of ImGui's editing, not of `focus_`, which a focus request sets a frame early.
    r.gained_focus = active && !was_active;
    r.lost_focus = !active && was_active;
    r.lost_focus_with_enter = r.lost_focus && enter_pressed_;
    // Let go by a key, not by a click elsewhere or a focus that moved on.
    if (r.lost_focus && !focus_ && !focus_request_ && !any_button_pressed()) released_field_ = id;
    if (hovered) cursor_ = Cursor::Text;

    // ImGui paints the text itself; the multi-line field has no hint of its own.
    Vec2 text_pos = rect.min + Vec2(o.padding.x, pad_y);
    if (text.empty() && !o.hint.empty() && o.multiline) {
        Painter(painter).text(text_pos, o.font, o.hint, o.hint_color);
    } else if (opts_.recorder) {
        PaintOp op = PaintOp::make(PaintOp::Text, rect, text.empty() ? o.hint_color.gamma_multiply(s) : o.text_color.gamma_multiply(s));
        op.text = text.empty() ? o.hint : o.password ? std::string(kit::utf8::char_count(text), '*') : text;
        op.font = o.font;
        op.clip = clip;
        op.layer = painter.layer();
        opts_.recorder->ops.push_back(std::move(op));
    }
    return r;
}

}  // namespace ui
