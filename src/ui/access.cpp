// What assistive technologies are told: views describe their controls and publish their texts, and the
// finished frame becomes a list of access nodes; assistive actions come back as activations.
#include "ui/ui.hpp"

#include <algorithm>
#include <unordered_map>

namespace ui {

void Ui::describe(Id id, const Access& a) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
        if (it->id != id) continue;
        it->role = a.role;
        it->enabled = a.enabled;
        it->checked = a.checked;
        it->selected = a.selected;
        it->value = a.value;
        if (access_on_ && !a.label.empty()) {
            it->label = int(labels_.size());
            labels_.emplace_back(a.label);
        }
        if (access_on_ && !a.description.empty()) {
            it->description = int(labels_.size());
            labels_.emplace_back(a.description);
        }
        return;
    }
}

void Ui::publish_text(Id id, const Rect& rect, Role role, std::string_view text) {
    if (!access_on_ || text.empty()) return;
    HitRecord& h = record_widget(id, rect, rect.intersect(clip_rect()), Sense::hover());
    h.role = role;
    h.text = int(labels_.size());
    labels_.emplace_back(text);
}

void Ui::activate(Id id) {
    queued_activation_ = id;
    request_repaint();
}

void Ui::set_field_text(Id id, std::string text) {
    queued_field_text_.emplace(id, std::move(text));
    request_repaint();
}

void Ui::note_text(const Rect& r, int layer, std::string_view text) {
    if (access_on_ && !text.empty() && r.is_positive()) painted_.push_back({r, layer, std::string(text)});
}

void Ui::build_access_nodes() {
    constexpr size_t kMaxLabel = 300;  // bytes of painted text gathered into one name
    access_.clear();
    std::unordered_map<Id, size_t> index;
    std::vector<const HitRecord*> recs;
    for (auto& h : hits_) {
        if (h.role == Role::None) continue;
        auto [it, fresh] = index.try_emplace(h.id, recs.size());
        if (fresh)
            recs.push_back(&h);
        else
            recs[it->second] = &h;  // the last registration is the one described
    }
    std::stable_sort(recs.begin(), recs.end(), [](const HitRecord* a, const HitRecord* b) {
        return a->order != b->order ? a->order < b->order : a->layer_seq < b->layer_seq;
    });
    for (const HitRecord* h : recs) {
        AccessNode& n = access_.emplace_back();
        n.id = h->id;
        n.role = h->role;
        if (h->label >= 0) n.label = labels_[size_t(h->label)];
        n.rect = h->rect;
        n.layer = h->order;
        n.enabled = h->enabled;
        n.focusable = tab_stop(*h);
        n.focused = focus_ == h->id;
        n.checked = h->checked;
        n.selected = h->selected;
        n.value = h->value;
        if (h->description >= 0) n.description = labels_[size_t(h->description)];
        if (h->text >= 0) n.text = labels_[size_t(h->text)];
        n.multiline = h->multiline;
        n.password = h->password;
    }
    // Unlabelled controls are named by the texts painted inside them: each text goes to the smallest
    // control of its layer that holds its centre, so a row does not take its buttons' words.
    for (const PaintedText& t : painted_) {
        Vec2 c = t.rect.center();
        AccessNode* best = nullptr;
        size_t k = 0;
        for (size_t i = 0; i < access_.size(); ++i) {
            AccessNode& n = access_[i];
            if (n.layer != t.layer || is_text(n.role) || !n.rect.contains(c)) continue;
            if (!best || n.rect.width() * n.rect.height() < best->rect.width() * best->rect.height()) best = &n, k = i;
        }
        if (!best || recs[k]->label >= 0 || best->label.size() >= kMaxLabel) continue;
        if (!best->label.empty()) best->label += ' ';
        best->label += t.text;
    }
}

}  // namespace ui
