// What assistive technologies are told: views describe their controls and publish their texts, and the
// finished frame becomes a list of access nodes; assistive actions come back as activations.
#include "ui/ui.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "ui/chars.hpp"
#include "ui/editor.hpp"

namespace ui {

void Ui::describe(Id id, const Access& a) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
        if (it->id != id) continue;
        it->role = a.role;
        it->enabled = a.enabled;
        it->checked = a.checked;
        it->selected = a.selected;
        it->value = a.value;
        it->expanded = a.expanded;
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

void Ui::describe_field(Id id, std::string_view hint, std::string_view contents, bool multiline) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
        if (it->id != id) continue;
        it->role = Role::TextField;
        it->multiline = multiline;
        if (access_on_ && !hint.empty()) {
            it->label = int(labels_.size());
            labels_.emplace_back(hint);
        }
        if (access_on_ && !contents.empty()) it->text = intern_text(id, contents);
        return;
    }
}

void Ui::describe_caret(Id id, int caret, int anchor) {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
        if (it->id == id) {
            it->caret = caret;
            it->anchor = anchor;
            return;
        }
}

std::optional<std::string> Ui::take_field_text(Id id) {
    if (!field_text_ || field_text_->first != id) return std::nullopt;
    std::string text = std::move(field_text_->second);
    field_text_.reset();
    return text;
}

void Ui::publish_text(Id id, const Rect& rect, Role role, std::string_view text, int level) {
    if (!access_on_ || text.empty()) return;
    HitRecord& h = record_widget(id, rect, rect.intersect(clip_rect()), Sense::hover());
    h.role = role;
    h.level = level;
    h.text = intern_text(id, text);
}

void Ui::publish_text(Id id, const Rect& rect, Role role, std::shared_ptr<const void> source,
                      const std::function<AccessText()>& make, int level) {
    if (!access_on_ || !source) return;
    Published& p = published_[id];
    if (p.source != source || !p.text) {
        p = Published{};
        p.source = std::move(source);
        p.text = std::make_shared<const AccessText>(make());
    }
    p.frame = frame_;
    if (p.text->text.empty()) return;
    HitRecord& h = record_widget(id, rect, rect.intersect(clip_rect()), Sense::hover());
    h.role = role;
    h.level = level;
    h.text = p.text;
}

namespace {
// With its place and size, what tells a text held where it was from one that changed there: all of a
// short text (a field, a line), a few dozen bytes spread over a long one and its end, so that a long
// text costs the same every frame.
uint64_t sample_of(std::string_view t) {
    constexpr size_t kWhole = 64 * 1024;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    const size_t step = t.size() <= kWhole ? 1 : t.size() / 64;
    for (size_t i = 0; i < t.size(); i += step) mix(static_cast<unsigned char>(t[i]));
    for (size_t i = t.size() > 16 ? t.size() - 16 : 0; i < t.size(); ++i) mix(static_cast<unsigned char>(t[i]));
    return h;
}

constexpr size_t kLongText = 1024 * 1024;  // a text published in steps from this size
constexpr size_t kCopy = 2 * 1024 * 1024;   // bytes of it copied a frame

// Brings `to` towards `text` by at most kCopy copied bytes: what lies between their common beginning and
// end is replaced, or, when longer, its start (the next call goes on from there). True once they are equal.
bool bring_up(std::string& to, std::string_view text) {
    size_t head = 0, tail = 0;
    auto compare = [&] {
        head = common_prefix(to, text);
        tail = common_suffix(to, text, std::min(to.size(), text.size()) - head);
    };
    compare();
    if (head == to.size() && to.size() == text.size()) return true;
    if (to.capacity() < text.size()) {
        // Grown in a buffer of its own, ahead of need: a long copy into it is never done in one frame.
        std::string grown;
        grown.reserve(text.size() + text.size() / 8);
        if (to.size() <= kCopy) grown = to;
        to.swap(grown);
        compare();
    }
    const size_t wanted = text.size() - tail - head, taken = std::min(wanted, kCopy);
    to.replace(head, to.size() - tail - head, text.substr(head, taken));
    return taken == wanted;
}

}  // namespace

size_t count_chars(std::string_view t) {
    // Every byte but a UTF-8 continuation byte (10xxxxxx) starts a character; eight at a time.
    size_t n = t.size(), i = 0;
    for (; i + 8 <= t.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        // One bit per continuation byte, summed into the top byte.
        n -= size_t((((w & ~(w << 1) & 0x8080808080808080ull) >> 7) * 0x0101010101010101ull) >> 56);
    }
    for (; i < t.size(); ++i) n -= (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
    return n;
}

namespace {
constexpr size_t kBlock = 4096;  // compared with memcmp first, then byte by byte
}  // namespace

size_t common_prefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t common_suffix(std::string_view a, std::string_view b, size_t limit) {
    size_t i = 0;
    while (i + kBlock <= limit &&
           std::memcmp(a.data() + a.size() - i - kBlock, b.data() + b.size() - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

AccessText::AccessText(std::string t, std::vector<int> line_starts)
    : text(std::move(t)), chars(int(count_chars(text))), lines(std::move(line_starts)) {}

AccessText access_text(const Galley& g) {
    // Row starts in bytes, in order.
    std::vector<size_t> starts;
    for (size_t r = 1; r < g.rows.size(); ++r)
        if (g.rows[r].begin < g.glyphs.size()) starts.push_back(g.glyphs[g.rows[r].begin].byte);
    const std::string& t = g.job.text;
    std::string out;
    out.reserve(t.size());
    std::vector<int> lines;
    int chars = 0;
    size_t next = 0;
    for (size_t i = 0; i < t.size();) {
        while (next < starts.size() && starts[next] <= i) {
            if (chars > 0 && (lines.empty() || lines.back() < chars)) lines.push_back(chars);
            ++next;
        }
        size_t len = 1;
        const auto c = static_cast<unsigned char>(t[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        len = std::min(len, t.size() - i);
        // The thin spaces a layout pads code spans with are not words: they are not read.
        const bool padding = len == 3 && c == 0xE2 && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                             static_cast<unsigned char>(t[i + 2]) <= 0x8A;
        if (!padding) {
            out.append(t, i, len);
            ++chars;
        }
        i += len;
    }
    return AccessText(std::move(out), std::move(lines));
}

std::shared_ptr<const AccessText> Ui::intern_text(Id id, std::string_view text) {
    Published& p = published_[id];
    p.frame = frame_;
    // A text the toolkit's editor edits: its count of changes tells an edit that kept a long text's size
    // (which the sample may miss), and its shown rows are the lines a reader is given.
    const EditorState* ed = get_temp<EditorState>(id);
    const uint64_t revision = ed ? ed->revision + 1 : 0;
    const std::shared_ptr<const std::vector<int>> rows = ed ? ed->access_rows : nullptr;
    uint64_t& told_revision = temp<uint64_t>(ui::id("access revision", id));
    const uint64_t rows_of = rows ? ed->access_rows_of + 1 : 0;
    uint64_t& told_rows = temp<uint64_t>(ui::id("access rows", id));
    const bool new_rows = rows_of != told_rows;
    auto lines = [&] { return rows ? *rows : std::vector<int>(); };
    // The same place and size and the same sampled bytes: the text the owner still holds, unchanged.
    const uint64_t sample = sample_of(text);
    if (p.text && !p.source && p.data == text.data() && p.size == text.size() && p.sample == sample &&
        told_revision == revision && !new_rows)
        return p.text;
    if (p.source) p.source.reset(), p.text.reset();
    if (text.size() >= kLongText && (!p.text || p.text->text != text)) {
        if (!p.next) {
            if (p.spare && p.spare.use_count() == 1) p.next = std::move(p.spare);
            else p.next = std::make_shared<AccessText>();
            p.spare.reset();
        }
        if (!bring_up(p.next->text, text)) {
            request_repaint();  // more in a later frame, which nothing else may bring
            return p.text;
        }
        p.next->chars = int(count_chars(text));
        p.next->lines = lines();
        p.spare = std::move(p.own);
        p.own = std::move(p.next);
        p.text = p.own;
    } else if (!p.text || p.text->text != text) {
        p.own.reset(), p.next.reset(), p.spare.reset();
        p.text = std::make_shared<const AccessText>(std::string(text), lines());
    } else if (new_rows) {
        // The same text, wrapped anew.
        if (p.own && p.own == p.text) p.own->lines = lines();
        else p.text = std::make_shared<const AccessText>(std::string(text), lines());
    }
    told_revision = revision;
    told_rows = rows_of;
    p.data = text.data();
    p.size = text.size();
    p.sample = sample;
    return p.text;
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
    if (!access_on_ || text.empty() || !r.is_positive()) return;
    const int seq = layer_stack_.empty() ? 0 : layer_stack_.back();
    painted_.push_back({r, layer, seq, int(hits_.size()), std::string(text)});
}

void Ui::build_access_nodes() {
    constexpr size_t kMaxLabel = 300;  // bytes of painted text gathered into one name
    access_.clear();
    std::unordered_map<Id, size_t> index;
    std::vector<const HitRecord*> recs;
    std::vector<int> first_seq;  // where each control was first registered: its place in reading order
    for (auto& h : hits_) {
        if (h.role == Role::None) continue;
        auto [it, fresh] = index.try_emplace(h.id, recs.size());
        if (fresh) {
            recs.push_back(&h);
            first_seq.push_back(h.seq);
        } else {
            recs[it->second] = &h;  // the last registration is the one described
        }
    }
    std::vector<AccessNode> nodes;
    nodes.reserve(recs.size());
    for (const HitRecord* h : recs) {
        AccessNode& n = nodes.emplace_back();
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
        n.expanded = h->expanded;
        n.value = h->value;
        if (h->description >= 0) n.description = labels_[size_t(h->description)];
        n.text.p = h->text;
        n.level = h->level;
        n.caret = h->caret;
        n.anchor = h->anchor >= 0 ? h->anchor : h->caret;
        n.multiline = h->multiline;
        n.password = h->password;
    }
    // Unlabelled controls are named by the texts painted inside them: each text goes to the smallest
    // control of its layer that holds its centre, so a row does not take its buttons' words. A text
    // in no control and no published text is read as a text of its own.
    std::vector<size_t> loose;
    for (size_t t = 0; t < painted_.size(); ++t) {
        const PaintedText& pt = painted_[t];
        Vec2 c = pt.rect.center();
        AccessNode* best = nullptr;
        bool covered = false;
        size_t k = 0;
        for (size_t i = 0; i < nodes.size(); ++i) {
            AccessNode& n = nodes[i];
            if (n.layer != pt.layer || !n.rect.contains(c)) continue;
            if (is_text(n.role)) {
                covered = true;
                continue;
            }
            if (!best || n.rect.width() * n.rect.height() < best->rect.width() * best->rect.height()) best = &n, k = i;
        }
        if (!best) {
            if (!covered) loose.push_back(t);
            continue;
        }
        // A field's own contents are its text, not its name.
        if (recs[k]->label >= 0 || best->role == Role::TextField || best->label.size() >= kMaxLabel) continue;
        if (!best->label.empty()) best->label += ' ';
        best->label += pt.text;
    }
    // Loose runs on one line, close together (the words of a line painted in pieces), read as one text.
    struct Line {
        Rect rect;
        int layer = 0, layer_seq = 0, seq = 0;
        std::string text;
    };
    std::vector<Line> lines;
    for (size_t t : loose) {
        const PaintedText& pt = painted_[t];
        if (!lines.empty()) {
            Line& l = lines.back();
            const float h = std::min(l.rect.height(), pt.rect.height());
            const float gap = pt.rect.min.x - l.rect.max.x;
            if (l.layer == pt.layer && l.layer_seq == pt.layer_seq &&
                std::fabs(l.rect.center().y - pt.rect.center().y) < h / 2 && gap > -2 && gap < 0.6f * h) {
                if (gap >= 2 && !l.text.ends_with(' ') && !pt.text.starts_with(' ')) l.text += ' ';
                l.text += pt.text;
                l.rect = {{std::min(l.rect.min.x, pt.rect.min.x), std::min(l.rect.min.y, pt.rect.min.y)}, {std::max(l.rect.max.x, pt.rect.max.x), std::max(l.rect.max.y, pt.rect.max.y)}};
                continue;
            }
        }
        lines.push_back({pt.rect, pt.layer, pt.layer_seq, pt.seq, pt.text});
    }
    // Reading order: by layer, then in the order painted; a loose text comes before the control
    // registered after it was painted.
    struct Place {
        int order, layer_seq, key;
        size_t node;
    };
    std::vector<Place> places;
    places.reserve(nodes.size() + lines.size());
    for (size_t i = 0; i < recs.size(); ++i) places.push_back({recs[i]->order, recs[i]->layer_seq, 2 * first_seq[i], i});
    std::unordered_map<uint64_t, int> seen;  // identical loose texts, told apart by their count
    for (Line& l : lines) {
        std::string_view trimmed = l.text;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        if (trimmed.empty()) continue;
        const Id base = id("painted text", l.layer, trimmed);
        const Id nid = id(base.value, seen[base.value]++);
        AccessNode& n = nodes.emplace_back();
        n.id = nid;
        n.role = Role::StaticText;
        n.rect = l.rect;
        n.layer = l.layer;
        n.text.p = intern_text(nid, trimmed);
        places.push_back({l.layer, l.layer_seq, 2 * l.seq - 1, nodes.size() - 1});
    }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.order != b.order) return a.order < b.order;
        if (a.layer_seq != b.layer_seq) return a.layer_seq < b.layer_seq;
        return a.key < b.key;
    });
    access_.reserve(places.size());
    for (const Place& p : places) access_.push_back(std::move(nodes[p.node]));
    // Texts not published for a few frames are let go.
    std::erase_if(published_, [this](const auto& kv) { return kv.second.frame + 2 < frame_; });
}

}  // namespace ui
