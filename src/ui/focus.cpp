// Keyboard focus: which controls are Tab stops, moving between them, Enter and Space on the focused
// control, the focus following a layer that opens and closes, and the focus ring.
#include "ui/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ui {

namespace {

// The focus ring: light on dark surroundings, dark on light ones.
const Color kFocusLight = Color::rgb(150, 190, 255);
const Color kFocusDark = Color::rgb(0, 0, 0);

}  // namespace

bool Ui::tab_stop(const HitRecord& h) const {
    if (!h.enabled || !(h.sense.focus || (h.sense.click && activatable(h.role)))) return false;
    const std::string& name = layers_[size_t(h.layer_seq)].name;
    if (h.rect.is_positive()) return !blocked(h.rect.center(), h.order, h.layer_seq, name);
    // Outside its scrolling content's viewport it is reached by scrolling it into view; a control clipped
    // to nothing anywhere else is out of reach.
    if (h.scroller < 0 || !h.full.is_positive()) return false;
    const Rect& v = scrollers_[size_t(h.scroller)].viewport;
    if (h.full.max.x <= v.min.x || h.full.min.x >= v.max.x) return false;
    const Vec2 c{std::clamp(h.full.center().x, v.min.x, v.max.x), std::clamp(h.full.center().y, v.min.y, v.max.y)};
    return !blocked(c, h.order, h.layer_seq, name);
}

const Ui::HitRecord* Ui::focused_hit(const std::vector<HitRecord>& hits) const {
    if (!focus_) return nullptr;
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        if (it->id == focus_) return &*it;
    return nullptr;
}

void Ui::activate_focused_with_keys() {
    if (!focus_) return;
    const HitRecord* h = nullptr;
    for (auto& p : prev_hits_)
        if (p.id == focus_) h = &p;
    if (!h || !h->enabled || !h->sense.click || !activatable(h->role)) return;
    for (auto& p : presses_) {
        if (!p.consumed && p.mods.none() && (p.key == Key::Enter || p.key == Key::Space)) {
            p.consumed = true;
            activation_ = focus_;
            keyed_frame_ = frame_;
            return;
        }
    }
}

void Ui::move_focus_in_menu() {
    const HitRecord* f = focused_hit(hits_);
    if (!f || f->role != Role::MenuItem) return;
    // The items of the focused one's menu, in the order drawn; one per identity.
    std::vector<Id> items;
    for (const HitRecord& h : hits_)
        if (h.role == Role::MenuItem && h.layer_seq == f->layer_seq && tab_stop(h) &&
            std::find(items.begin(), items.end(), h.id) == items.end())
            items.push_back(h.id);
    const auto at = std::find(items.begin(), items.end(), focus_);
    if (at == items.end()) return;
    std::size_t i = std::size_t(at - items.begin());
    const std::size_t n = items.size();
    bool moved = false;
    for (auto& p : presses_) {
        if (p.consumed || !p.mods.none() || (p.key != Key::ArrowDown && p.key != Key::ArrowUp)) continue;
        p.consumed = true;
        i = p.key == Key::ArrowDown ? (i + 1) % n : (i + n - 1) % n;
        moved = true;
    }
    if (!moved) return;
    focus_ = focus_request_ = items[i];
    focus_visible_ = true;
    request_repaint();
}

void Ui::move_focus_with_tab() {
    bool any = false;
    for (auto& p : presses_) any = any || (!p.consumed && p.key == Key::Tab && !p.mods.alt && !p.mods.super);
    if (!any) return;
    // Paint order: lower layers first, then the order of registration; one stop per identity.
    std::vector<const HitRecord*> stops;
    for (auto& h : hits_) {
        if (!tab_stop(h)) continue;
        bool seen = false;
        for (auto* s : stops) seen = seen || s->id == h.id;
        if (!seen) stops.push_back(&h);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const HitRecord* a, const HitRecord* b) {
        return a->order != b->order ? a->order < b->order : a->layer_seq < b->layer_seq;
    });
    for (auto& p : presses_) {
        if (p.consumed || p.key != Key::Tab || p.mods.alt || p.mods.super) continue;
        p.consumed = true;
        if (stops.empty()) continue;
        const int n = int(stops.size());
        int at = -1;
        for (int i = 0; i < n; ++i)
            if (stops[size_t(i)]->id == focus_) at = i;
        int next;
        if (at >= 0) {
            next = (at + (p.mods.shift ? n - 1 : 1)) % n;
        } else {
            // From nowhere, into the topmost layer that has a stop (an open dialog before the page).
            int first = n - 1;
            while (first > 0 && stops[size_t(first - 1)]->order == stops.back()->order) --first;
            next = p.mods.shift ? n - 1 : first;
        }
        focus_ = focus_request_ = stops[size_t(next)]->id;
        focus_visible_ = true;
    }
    // A text field being edited lets go of the keyboard; one that takes focus starts editing next frame.
    if (in_frame_ && ImGui::GetActiveID() != 0) ImGui::ClearActiveID();
    request_repaint();
}

void Ui::follow_new_layer() {
    // Where the focus lives, for the keys of the next frame's scrolling content.
    const HitRecord* f = focused_hit(hits_);
    focus_scroller_.reset();
    std::optional<Placed> placed;
    if (f && f->scroller >= 0) {
        const Scroller& s = scrollers_[size_t(f->scroller)];
        const Rect& v = s.viewport;
        focus_scroller_ = v;
        placed = Placed{f->full.min.y - v.min.y + s.offset, f->full.min.y >= v.min.y && f->full.max.y <= v.max.y};
        // Focus moved with the keyboard onto a control outside the view, or what a key press did moved the
        // focused control out of it (a row above it added), or the page's layout did while it stayed
        // focused (a row added above it when a save landed, frames after the key): the next frame scrolls
        // to it. Scrolling alone moves no control in its content: the focus may be scrolled out of view.
        const bool keyed = frame_ <= keyed_frame_ + 2;
        const bool pushed = focus_ == prev_focus_ && focus_placed_ && focus_placed_->in_view &&
                            std::fabs(focus_placed_->y - placed->y) > 0.5f;
        if (focus_visible_ && (focus_ != prev_focus_ || keyed || pushed) && !placed->in_view)
            reveal_ = Reveal{f->full, v};
    }
    focus_placed_ = placed;
    auto shown = [](const std::vector<LayerRecord>& layers, const std::string& name) {
        return std::any_of(layers.begin(), layers.end(), [&](const LayerRecord& l) { return l.name == name; });
    };
    // A blocking layer that opens while the keyboard is in use (a menu opened with Enter) takes the focus
    // once it has a control, and gives it back when it closes.
    if (focus_visible_ && focus_) {
        for (const LayerRecord& l : layers_)
            if (l.blocking && l.order > 0 && !shown(prev_layers_, l.name) && (!f || f->order < l.order)) {
                focus_layer_ = l.name;
                focus_before_layer_ = focus_;
            }
    }
    if (focus_layer_.empty()) return;
    if (!shown(layers_, focus_layer_)) {
        // The focus went with the layer: back to the control that opened it.
        // When that control went too (the row it acted on was deleted), the lost focus lands after.
        if (!f && focus_visible_) {
            focus_ = focus_before_layer_;
            if (focused_hit(hits_)) focus_request_ = focus_;
        }
        focus_layer_.clear();
        focus_before_layer_ = Id{};
        return;
    }
    if (f && layers_[size_t(f->layer_seq)].name == focus_layer_) return;
    const HitRecord* to = nullptr;
    for (const HitRecord& h : hits_) {
        if (layers_[size_t(h.layer_seq)].name != focus_layer_ || !tab_stop(h) || answering(h.id)) continue;
        const bool start = std::find(starts_.begin(), starts_.end(), h.id) != starts_.end();
        if (!to || start) to = &h;
        if (start) break;
    }
    if (!to) return;
    focus_ = focus_request_ = to->id;
    request_repaint();
}

bool Ui::answering(Id id) const { return std::find(answers_.begin(), answers_.end(), id) != answers_.end(); }

void Ui::keep_focus_in_view() {
    if (!paged_) return;
    const HitRecord* f = focused_hit(hits_);
    // A focused control the page moved far enough is no longer drawn: its content is the one paged.
    int scroller = f ? f->scroller : -1;
    for (size_t i = 0; !f && i < scrollers_.size(); ++i) {
        const Rect& r = scrollers_[i].viewport;
        if (std::fabs(r.min.y - paged_->viewport.min.y) < 0.5f && std::fabs(r.min.x - paged_->viewport.min.x) < 0.5f)
            scroller = int(i);
    }
    if (scroller < 0) return;
    const Rect& v = scrollers_[size_t(scroller)].viewport;
    auto inside = [&](const Rect& r) { return r.min.y >= v.min.y - 0.5f && r.max.y <= v.max.y + 0.5f; };
    if (std::fabs(v.min.y - paged_->viewport.min.y) > 0.5f || (f && inside(f->full))) return;
    // The first control wholly in view after paging down, the last after paging up; never one that
    // answers for the user. None: the focus stays where it was.
    const HitRecord* to = nullptr;
    for (const HitRecord& h : hits_) {
        if (h.scroller != scroller || !inside(h.full) || !tab_stop(h)) continue;
        if (answering(h.id)) continue;
        if (!to || (paged_->down ? h.full.min.y < to->full.min.y : h.full.min.y > to->full.min.y)) to = &h;
    }
    if (!to) return;
    focus_ = focus_request_ = to->id;
    request_repaint();
}

void Ui::land_lost_focus() {
    // A field let go with Enter or Escape leaves the focus nowhere while it stays; when it goes too (its
    // dialog closed, the key it took was refused) the focus was lost with it.
    if (focus_ || focus_request_ || any_button_pressed()) {
        released_field_ = Id{};
    } else if (released_field_) {
        bool drawn = false;
        for (const HitRecord& h : hits_) drawn = drawn || h.id == released_field_;
        if (!drawn) focus_ = std::exchange(released_field_, Id{});
    }
    // A layer that closed this frame still keeps Tab off what lay under it for a frame; the focus it
    // leaves behind lands there all the same.
    auto landable = [&](const HitRecord& h) {
        if (tab_stop(h)) return true;
        if (!h.enabled || !h.rect.is_positive() || !(h.sense.focus || (h.sense.click && activatable(h.role))))
            return false;
        const std::string& name = layers_[size_t(h.layer_seq)].name;
        for (const LayerRecord& l : layers_)
            if (l.blocking && l.order > h.order && l.name != name && l.rect.contains(h.rect.center())) return false;
        return true;
    };
    auto home_landable = [&] {
        for (const HitRecord& h : hits_)
            if (home_ && h.id == home_ && landable(h)) return true;
        return false;
    };
    // Nothing holds the keyboard once a click is over (it fell on a control that takes no focus, like
    // Allow, or on nothing; a field let go with Enter): the view's resting place takes it, so the next
    // key still reaches the view. Never while a button is held, nor past an open dialog.
    if (!focus_ && !focus_request_ && home_) {
        bool held = false;
        for (const auto& b : buttons_) held = held || b.down || b.pressed;
        // An open popup or dialog anywhere keeps its own way of taking the keyboard (an empty field
        // that takes it back), even where it does not cover the resting place.
        bool dialog = false;
        for (const HitRecord& h : hits_)
            if (h.id == home_)
                for (const LayerRecord& l : layers_)
                    dialog = dialog || (l.blocking && l.order > h.order && l.name != layers_[size_t(h.layer_seq)].name);
        if (!held && !dialog && home_landable()) {
            focus_ = focus_request_ = home_;
            request_repaint();
        }
        return;
    }
    // A control asked for focus and not drawn yet (a field that opens next frame) keeps its claim.
    if (!focus_ || focus_request_ || focused_hit(hits_)) return;
    Id to;
    if (home_landable()) to = home_;
    // Nothing named, or the named place lies under an open dialog: the dialog's first control.
    if (!to) {
        const HitRecord* first = nullptr;
        for (const HitRecord& h : hits_)
            if (h.order > 0 && layers_[size_t(h.layer_seq)].blocking && tab_stop(h) && !answering(h.id) &&
                (!first || h.order > first->order))
                first = &h;
        if (first) to = first->id;
    }
    focus_ = focus_request_ = to;
    request_repaint();
}

void Ui::paint_focus_ring() {
    const HitRecord* f = focus_visible() ? focused_hit(hits_) : nullptr;
    if (!f || !f->rect.is_positive() || !in_frame_) return;
    // A light ring inside a dark one: one of the two stands out 3:1 or more against any surroundings.
    const Rect r = f->rect;
    const float radius = std::min(10.0f, r.height() / 2 + 3);
    Painter p(this, ImGui::GetForegroundDrawList(), screen_rect(), std::numeric_limits<int>::max());
    p.rect_stroke(r.expand(4.5f), radius + 4.5f, {1.5f, kFocusDark});
    p.rect_stroke(r.expand(3), radius + 3, {2, kFocusLight});
}

}  // namespace ui
