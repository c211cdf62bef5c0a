// ATK objects for the toolkit's controls and texts: the canvas's accessible and one child per control
// or text, in reading order.
#include "platform/accessible.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/chars.hpp"
#include "ui/ui.hpp"
#include "ui/words.hpp"

namespace platform::access {
struct Bridge;
}

// ---- GObject types ---------------------------------------------------------------------------

extern "C" {

typedef struct {
    GtkGLArea parent;
} PellaryCanvas;
typedef struct {
    GtkGLAreaClass parent_class;
} PellaryCanvasClass;

typedef struct {
    GtkWidgetAccessible parent;
} PellaryCanvasAccessible;
typedef struct {
    GtkWidgetAccessibleClass parent_class;
} PellaryCanvasAccessibleClass;

typedef struct {
    AtkObject parent;
    platform::access::Bridge* bridge;  // cleared when the control leaves the tree
    uint32_t id;
    gint caret;  // a text's reading position, in characters (a field's is its own)
} PellaryControl;
typedef struct {
    AtkObjectClass parent_class;
} PellaryControlClass;

// A text or a field: a control that also has the text interfaces. Controls without words keep none,
// so a reader does not find an empty text on every button.
typedef struct {
    PellaryControl parent;
} PellaryText;
typedef struct {
    PellaryControlClass parent_class;
} PellaryTextClass;
}

static void pellary_control_component_init(AtkComponentIface* iface);
static void pellary_control_action_init(AtkActionIface* iface);
static void pellary_control_editable_init(AtkEditableTextIface* iface);
static void pellary_control_text_init(AtkTextIface* iface);

G_DEFINE_TYPE(PellaryCanvas, pellary_canvas, GTK_TYPE_GL_AREA)
G_DEFINE_TYPE(PellaryCanvasAccessible, pellary_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(PellaryControl, pellary_control, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, pellary_control_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, pellary_control_action_init))
G_DEFINE_TYPE_WITH_CODE(PellaryText, pellary_text, pellary_control_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, pellary_control_editable_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, pellary_control_text_init))

namespace platform::access {

// What the canvas and its accessible share; owned by the canvas widget.
struct Bridge {
    ui::Ui* ui = nullptr;
    GtkWidget* canvas = nullptr;
    AtkObject* accessible = nullptr;  // not owned: GTK keeps the widget's accessible
    std::function<void()> request_frame;
    std::vector<ui::AccessNode> nodes;              // the last frame's controls, in paint order
    std::vector<AtkObject*> children;               // one owned child per node
    std::unordered_map<ui::Id, size_t> index;       // control -> position in `nodes`

    ~Bridge() { clear(); }
    void clear();
    void sync();
    AtkObject* focused_child() const {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].focused) return children[i];
        return nullptr;
    }
    const ui::AccessNode* node(ui::Id id) const {
        auto it = index.find(id);
        return it == index.end() ? nullptr : &nodes[it->second];
    }
};

namespace {

constexpr const char* kBridgeKey = "pellary-access";
constexpr const char* kClick = "click";

Bridge* bridge_of_widget(GtkWidget* w) {
    return w ? static_cast<Bridge*>(g_object_get_data(G_OBJECT(w), kBridgeKey)) : nullptr;
}

Bridge* bridge_of_canvas_accessible(AtkObject* acc) {
    return bridge_of_widget(gtk_accessible_get_widget(GTK_ACCESSIBLE(acc)));
}

PellaryControl* control(gpointer p) { return reinterpret_cast<PellaryControl*>(p); }

const ui::AccessNode* node_of(gpointer p) {
    PellaryControl* c = control(p);
    return c->bridge ? c->bridge->node(ui::Id{c->id}) : nullptr;
}

AtkRole atk_role(const ui::AccessNode& n) {
    switch (n.role) {
        case ui::Role::Button: return ATK_ROLE_PUSH_BUTTON;
        case ui::Role::TextField:
            return n.password ? ATK_ROLE_PASSWORD_TEXT : n.multiline ? ATK_ROLE_TEXT : ATK_ROLE_ENTRY;
        case ui::Role::CheckBox: return ATK_ROLE_CHECK_BOX;
        case ui::Role::Slider: return ATK_ROLE_SLIDER;
        case ui::Role::ListItem: return ATK_ROLE_LIST_ITEM;
        case ui::Role::Link: return ATK_ROLE_LINK;
        case ui::Role::Tab: return ATK_ROLE_PAGE_TAB;
        case ui::Role::MenuItem: return ATK_ROLE_MENU_ITEM;
        case ui::Role::ComboBox: return ATK_ROLE_COMBO_BOX;
        case ui::Role::Document: return ATK_ROLE_DOCUMENT_WEB;
        case ui::Role::Paragraph: return ATK_ROLE_PARAGRAPH;
        case ui::Role::StaticText: return ATK_ROLE_STATIC;
        case ui::Role::Alert: return ATK_ROLE_ALERT;
        case ui::Role::Notification: return ATK_ROLE_NOTIFICATION;
        case ui::Role::Heading: return ATK_ROLE_HEADING;
        case ui::Role::ListEntry: return ATK_ROLE_LIST_ITEM;
        case ui::Role::Code: return ATK_ROLE_SECTION;  // with the "code" role in its attributes
        case ui::Role::Quote: return ATK_ROLE_BLOCK_QUOTE;
        case ui::Role::None: break;
    }
    return ATK_ROLE_UNKNOWN;
}

// Whether the node's object has the text interfaces.
bool has_text(const ui::AccessNode& n) { return ui::is_text(n.role) || n.role == ui::Role::TextField; }

AtkObject* new_child(Bridge* b, const ui::AccessNode& n) {
    auto* c = control(g_object_new(has_text(n) ? pellary_text_get_type() : pellary_control_get_type(), nullptr));
    c->bridge = b;
    c->id = n.id.value;
    AtkObject* obj = ATK_OBJECT(c);
    atk_object_initialize(obj, nullptr);
    atk_object_set_parent(obj, b->accessible);
    return obj;
}

// A text's change as the two events a screen reader follows: what went and what came, both at `at`. Only
// the changed part and the shorter side of it are counted, so a character typed into a long field costs
// little. The texts are what is shown (a block of an answer, a field), not a whole answer. `caret` is a
// field's caret after the change and [`sel_lo`, `sel_hi`) its selection before it, in characters (-1: none).
struct TextChange {
    gint at = 0, gone = 0, came = 0;
};
TextChange text_change(const ui::TextRef& was_ref, const ui::TextRef& now_ref, gint caret, gint sel_lo, gint sel_hi) {
    const std::string_view was = was_ref.view(), now = now_ref.view();
    const size_t n = std::min(was.size(), now.size());
    size_t same = ui::common_prefix(was, now);
    while (same > 0 && same < now.size() && (static_cast<unsigned char>(now[same]) & 0xC0) == 0x80)
        --same;  // a whole character
    // A selection typed over, pasted over or cut is the edit made when the texts agree: the reader hears of
    // all of it going and all the new text coming ("gamma" pasted over "alpha"), not of the part that
    // happens to differ ("gamm" over "alph").
    if (sel_lo >= 0 && sel_lo < sel_hi && sel_hi <= was_ref.chars()) {
        const char* lo = g_utf8_offset_to_pointer(was.data(), sel_lo);
        const char* hi = g_utf8_offset_to_pointer(lo, sel_hi - sel_lo);
        const size_t before = size_t(lo - was.data()), after = was.size() - size_t(hi - was.data());
        if (before <= same && before + after <= now.size() && now.substr(now.size() - after) == was.substr(was.size() - after))
            return {sel_lo, sel_hi - sel_lo, gint(ui::count_chars(now.substr(before, now.size() - after - before)))};
    }
    size_t tail = ui::common_suffix(was, now, n - same);  // bytes the two end with alike, after the common start
    while (tail > 0 && (static_cast<unsigned char>(now[now.size() - tail]) & 0xC0) == 0x80) --tail;
    TextChange c;
    c.gone = gint(ui::count_chars(was.substr(same, was.size() - tail - same)));
    c.came = gint(ui::count_chars(now.substr(same, now.size() - tail - same)));
    c.at = same <= was.size() / 2 ? gint(ui::count_chars(was.substr(0, same)))
                                  : was_ref.chars() - gint(ui::count_chars(was.substr(same)));
    // A letter typed or deleted inside a run of alike ones ("a" typed into "aa") fits the two texts at
    // several places; the edit made is the one whose insertion ends at the caret or whose deletion starts
    // there, so the reader hears of the place the user edited.
    if (caret >= 0 && (c.gone == 0) != (c.came == 0)) {
        const std::string_view shorter = c.came == 0 ? now : was;
        size_t full = tail;  // bytes the two end with alike, reaching into the common start
        while (full < shorter.size() && was[was.size() - 1 - full] == now[now.size() - 1 - full]) ++full;
        if (shorter.size() - full < same) {
            size_t left = shorter.size() - full;  // the leftmost place the change fits
            while (left < same && (static_cast<unsigned char>(shorter[left]) & 0xC0) == 0x80) ++left;
            const gint slide = gint(ui::count_chars(shorter.substr(left, same - left)));
            const gint want = c.came > 0 ? caret - c.came : caret;
            if (want >= c.at - slide && want < c.at) c.at = want;
        }
    }
    return c;
}

// A live text that appears or changes is spoken once.
void announce(AtkObject* obj, const ui::AccessNode& n) {
    if (!ui::is_live(n.role) || n.text.empty()) return;
    const std::string words(n.text.view());
    g_signal_emit_by_name(obj, "announcement", words.c_str());
}

// Leaves the tree: clients holding the object see it defunct from now on.
void retire(AtkObject* child) {
    control(child)->bridge = nullptr;
    atk_object_notify_state_change(child, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(child);
}

}  // namespace

void Bridge::clear() {
    for (AtkObject* c : children) retire(c);
    children.clear();
    nodes.clear();
    index.clear();
}

void Bridge::sync() {
    if (!ui || !accessible) return;
    const std::vector<ui::AccessNode>& next = ui->access_nodes();
    std::unordered_map<ui::Id, size_t> next_index;
    for (size_t i = 0; i < next.size(); ++i) next_index.emplace(next[i].id, i);

    // A deletion is told while the object still holds the text it was deleted from, as GTK does: the
    // reader's bridge reads the deleted characters from the object as the event goes. Insertions are told
    // once the object holds the new text.
    std::unordered_map<ui::Id, TextChange> changes;
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto found = next_index.find(nodes[i].id);
        if (found == next_index.end()) continue;
        const ui::AccessNode& was = nodes[i];
        const ui::AccessNode& now = next[found->second];
        // Texts are shared while unchanged: comparing the objects costs nothing, whatever their length.
        if (has_text(was) != has_text(now) || was.text.p == now.text.p || was.text.view() == now.text.view()) continue;
        const bool field = now.role == ui::Role::TextField && now.caret >= 0;
        const bool selected = field && was.caret >= 0 && was.anchor >= 0 && was.caret != was.anchor;
        const TextChange c = text_change(was.text, now.text, field ? now.caret : -1,
                                         selected ? std::min(was.caret, was.anchor) : -1,
                                         selected ? std::max(was.caret, was.anchor) : -1);
        changes.emplace(was.id, c);
        if (c.gone > 0) g_signal_emit_by_name(children[i], "text-changed::delete", c.at, c.gone);
    }

    // Controls that are gone, last first so the indexes sent stay those of the list as it is. One that
    // became a text or stopped being one is a new object: its interfaces changed.
    for (size_t i = nodes.size(); i-- > 0;) {
        auto found = next_index.find(nodes[i].id);
        if (found != next_index.end() && has_text(next[found->second]) == has_text(nodes[i])) continue;
        AtkObject* child = children[i];
        g_signal_emit_by_name(accessible, "children-changed::remove", guint(i), child);
        children.erase(children.begin() + long(i));
        nodes.erase(nodes.begin() + long(i));
        retire(child);
    }
    std::unordered_map<ui::Id, AtkObject*> kept;
    std::unordered_map<ui::Id, ui::AccessNode> before;
    for (size_t i = 0; i < nodes.size(); ++i) {
        kept.emplace(nodes[i].id, children[i]);
        before.emplace(nodes[i].id, std::move(nodes[i]));
    }

    nodes = next;
    index = std::move(next_index);
    children.assign(nodes.size(), nullptr);
    std::vector<size_t> added;
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto it = kept.find(nodes[i].id);
        if (it == kept.end()) {
            children[i] = new_child(this, nodes[i]);
            added.push_back(i);
        } else {
            children[i] = it->second;
        }
    }
    for (size_t i : added) {
        g_signal_emit_by_name(accessible, "children-changed::add", guint(i), children[i]);
        // A toast or an error line that appears is spoken at once.
        if (ui::is_live(nodes[i].role)) {
            atk_object_notify_state_change(children[i], ATK_STATE_SHOWING, TRUE);
            announce(children[i], nodes[i]);
        }
    }

    // What changed on controls that stayed; focus last, so it is announced with the new state.
    AtkObject* lost = nullptr;
    AtkObject* gained = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto it = before.find(nodes[i].id);
        const ui::AccessNode& now = nodes[i];
        AtkObject* c = children[i];
        if (it == before.end()) {
            if (now.focused) gained = c;
            continue;
        }
        const ui::AccessNode& was = it->second;
        if (was.label != now.label) g_object_notify(G_OBJECT(c), "accessible-name");
        if (was.description != now.description) g_object_notify(G_OBJECT(c), "accessible-description");
        const auto change = changes.find(now.id);
        const bool new_text = change != changes.end();
        // A selection made, changed or let go; a caret moving with nothing selected is no selection's change.
        const bool had = was.caret >= 0 && was.caret != was.anchor, has = now.caret >= 0 && now.caret != now.anchor;
        const bool reselected =
            now.caret >= 0 && (had || has) &&
            (!had || !has || std::min(was.caret, was.anchor) != std::min(now.caret, now.anchor) ||
             std::max(was.caret, was.anchor) != std::max(now.caret, now.anchor));
        // Typing over a selection lets it go with the deletion, before the typed text comes, as GTK tells it.
        if (reselected && new_text) g_signal_emit_by_name(c, "text-selection-changed");
        if (new_text && change->second.came > 0)
            g_signal_emit_by_name(c, "text-changed::insert", change->second.at, change->second.came);
        if (was.selected.value_or(false) != now.selected.value_or(false))
            atk_object_notify_state_change(c, ATK_STATE_SELECTED, now.selected.value_or(false));
        if (was.expanded.value_or(false) != now.expanded.value_or(false))
            atk_object_notify_state_change(c, ATK_STATE_EXPANDED, now.expanded.value_or(false));
        if (was.role != now.role) g_object_notify(G_OBJECT(c), "accessible-role");
        // An error or notice shown in place of another, or an existing text turned into one, is spoken.
        if (ui::is_live(now.role) && (new_text || !ui::is_live(was.role))) announce(c, now);
        if (now.caret >= 0 && was.caret != now.caret) g_signal_emit_by_name(c, "text-caret-moved", now.caret);
        if (reselected && !new_text) g_signal_emit_by_name(c, "text-selection-changed");
        if (was.enabled != now.enabled) {
            atk_object_notify_state_change(c, ATK_STATE_ENABLED, now.enabled);
            atk_object_notify_state_change(c, ATK_STATE_SENSITIVE, now.enabled);
        }
        if (was.focusable != now.focusable) atk_object_notify_state_change(c, ATK_STATE_FOCUSABLE, now.focusable);
        if (was.checked.value_or(false) != now.checked.value_or(false))
            atk_object_notify_state_change(c, ATK_STATE_CHECKED, now.checked.value_or(false));
        if (was.focused && !now.focused) lost = c;
        if (!was.focused && now.focused) gained = c;
    }
    if (lost) atk_object_notify_state_change(lost, ATK_STATE_FOCUSED, FALSE);
    if (gained) {
        atk_object_notify_state_change(gained, ATK_STATE_FOCUSED, TRUE);
        // As GTK does for its own widgets: the focus tracker records the control, so that GTK's report of
        // the canvas's focus, made once idle (late on a busy machine, after the window came to the front
        // with nothing focused yet), names it rather than the panel.
        if (canvas && gtk_widget_has_focus(canvas)) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            atk_focus_tracker_notify(gained);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
}

namespace {

// The control's rectangle in window-system units: relative to the canvas, its toplevel or the screen.
bool extents(const ui::AccessNode& n, GtkWidget* canvas, AtkCoordType type, gint* x, gint* y, gint* w, gint* h,
             float zoom) {
    double left = n.rect.min.x * zoom, top = n.rect.min.y * zoom;
    // A control clipped away has an empty rectangle, never a negative one.
    *w = gint(std::lround(std::max(0.0f, n.rect.width()) * zoom));
    *h = gint(std::lround(std::max(0.0f, n.rect.height()) * zoom));
    if (type != ATK_XY_PARENT) {
        GtkWidget* top_widget = gtk_widget_get_toplevel(canvas);
        int tx = 0, ty = 0;
        if (!gtk_widget_translate_coordinates(canvas, top_widget, 0, 0, &tx, &ty)) return false;
        left += tx, top += ty;
        if (type == ATK_XY_SCREEN) {
            GdkWindow* gw = gtk_widget_get_window(top_widget);
            if (!gw) return false;
            int ox = 0, oy = 0;
            gdk_window_get_origin(gw, &ox, &oy);
            left += ox, top += oy;
        }
    }
    *x = gint(std::lround(left));
    *y = gint(std::lround(top));
    return true;
}

}  // namespace

}  // namespace platform::access

// ---- the canvas ------------------------------------------------------------------------------

static void pellary_canvas_class_init(PellaryCanvasClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), pellary_canvas_accessible_get_type());
}

static void pellary_canvas_init(PellaryCanvas*) {}

// ---- the canvas's accessible -----------------------------------------------------------------

static void canvas_accessible_initialize(AtkObject* obj, gpointer data) {
    ATK_OBJECT_CLASS(pellary_canvas_accessible_parent_class)->initialize(obj, data);
    atk_object_set_role(obj, ATK_ROLE_PANEL);
    if (platform::access::Bridge* b = platform::access::bridge_of_widget(GTK_WIDGET(data))) {
        // Someone listens: collect the controls from the next frame on.
        b->accessible = obj;
        if (b->ui) b->ui->set_access_output(true);
        if (b->request_frame) b->request_frame();
    }
}

// Named by its window, so that a window coming back to the front is not announced as an unnamed panel.
static const gchar* canvas_accessible_get_name(AtkObject* obj) {
    if (const gchar* set = ATK_OBJECT_CLASS(pellary_canvas_accessible_parent_class)->get_name(obj)) return set;
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    GtkWidget* top = w ? gtk_widget_get_toplevel(w) : nullptr;
    return top && GTK_IS_WINDOW(top) ? gtk_window_get_title(GTK_WINDOW(top)) : nullptr;
}

static gint canvas_accessible_n_children(AtkObject* obj) {
    platform::access::Bridge* b = platform::access::bridge_of_canvas_accessible(obj);
    return b ? gint(b->children.size()) : 0;
}

static AtkObject* canvas_accessible_ref_child(AtkObject* obj, gint i) {
    platform::access::Bridge* b = platform::access::bridge_of_canvas_accessible(obj);
    if (!b || i < 0 || size_t(i) >= b->children.size()) return nullptr;
    return ATK_OBJECT(g_object_ref(b->children[size_t(i)]));
}

// The canvas taking or losing the keyboard (the window coming to the front after the intro or a chooser)
// is told of the control that has the focus inside it, as a reader hears of it by Tab. GTK reports the
// canvas again once idle, by the object the focus tracker last recorded for it: recording the control
// keeps that report on it too, so the panel is never the last word.
static void canvas_accessible_focus_event(AtkObject* obj, gboolean focus_in) {
    platform::access::Bridge* b = platform::access::bridge_of_canvas_accessible(obj);
    AtkObject* focused = b ? b->focused_child() : nullptr;
    AtkObject* target = focused ? focused : obj;
    if (focus_in) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(target);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    atk_object_notify_state_change(target, ATK_STATE_FOCUSED, focus_in);
}

static void pellary_canvas_accessible_class_init(PellaryCanvasAccessibleClass* klass) {
    AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
    k->focus_event = canvas_accessible_focus_event;
    k->initialize = canvas_accessible_initialize;
    k->get_n_children = canvas_accessible_n_children;
    k->get_name = canvas_accessible_get_name;
    k->ref_child = canvas_accessible_ref_child;
}

static void pellary_canvas_accessible_init(PellaryCanvasAccessible*) {}

// ---- one control -----------------------------------------------------------------------------

static const gchar* control_get_name(AtkObject* obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
    return n ? n->label.c_str() : "";
}

static const gchar* control_get_description(AtkObject* obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
    return n ? n->description.c_str() : "";
}

// Live texts say how a screen reader should speak them.
static AtkAttributeSet* attribute(AtkAttributeSet* set, const char* name, const char* value) {
    auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    a->name = g_strdup(name);
    a->value = g_strdup(value);
    return g_slist_prepend(set, a);
}

static AtkAttributeSet* control_get_attributes(AtkObject* obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
    if (n && n->role == ui::Role::Heading && n->level > 0)
        return attribute(nullptr, "level", std::to_string(n->level).c_str());
    if (n && n->role == ui::Role::Code) return attribute(nullptr, "xml-roles", "code");
    if (!n || !ui::is_live(n->role)) return nullptr;
    const char* politeness = n->role == ui::Role::Alert ? "assertive" : "polite";
    AtkAttributeSet* set = nullptr;
    for (const char* name : {"live", "container-live"}) {
        auto* a = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        a->name = g_strdup(name);
        a->value = g_strdup(politeness);
        set = g_slist_prepend(set, a);
    }
    auto* atomic = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    atomic->name = g_strdup("container-atomic");
    atomic->value = g_strdup("true");
    return g_slist_prepend(set, atomic);
}

static AtkRole control_get_role(AtkObject* obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
    return n ? platform::access::atk_role(*n) : ATK_ROLE_UNKNOWN;
}

static gint control_get_index_in_parent(AtkObject* obj) {
    auto* c = platform::access::control(obj);
    if (!c->bridge) return -1;
    auto it = c->bridge->index.find(ui::Id{c->id});
    return it == c->bridge->index.end() ? -1 : gint(it->second);
}

static AtkStateSet* control_ref_state_set(AtkObject* obj) {
    AtkStateSet* set = atk_state_set_new();
    const ui::AccessNode* n = platform::access::node_of(obj);
    if (!n) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    if (n->rect.is_positive()) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (n->enabled) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (n->focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (n->focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (n->checked) {
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
        if (*n->checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
    }
    if (n->selected) {
        atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
        if (*n->selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
    }
    if (n->expanded) {
        atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
        if (*n->expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
    }
    if (ui::is_text(n->role)) atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
    if (n->role == ui::Role::TextField) {
        atk_state_set_add_state(set, ATK_STATE_EDITABLE);
        atk_state_set_add_state(set, n->multiline ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
    }
    return set;
}

static void pellary_control_class_init(PellaryControlClass* klass) {
    AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
    k->get_name = control_get_name;
    k->get_description = control_get_description;
    k->get_attributes = control_get_attributes;
    k->get_role = control_get_role;
    k->get_index_in_parent = control_get_index_in_parent;
    k->ref_state_set = control_ref_state_set;
}

static void pellary_control_init(PellaryControl* c) {
    c->bridge = nullptr;
    c->id = 0;
    c->caret = 0;
}

static void pellary_text_class_init(PellaryTextClass*) {}
static void pellary_text_init(PellaryText*) {}

static void control_get_extents(AtkComponent* comp, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
    *x = *y = *w = *h = 0;
    auto* c = platform::access::control(comp);
    const ui::AccessNode* n = platform::access::node_of(comp);
    if (!n || !c->bridge->canvas || !c->bridge->ui) return;
    platform::access::extents(*n, c->bridge->canvas, type, x, y, w, h, c->bridge->ui->zoom_factor());
}

static gboolean control_grab_focus(AtkComponent* comp) {
    auto* c = platform::access::control(comp);
    const ui::AccessNode* n = platform::access::node_of(comp);
    if (!n || !n->focusable || !c->bridge->ui) return FALSE;
    gtk_widget_grab_focus(c->bridge->canvas);
    c->bridge->ui->request_focus(n->id);
    if (c->bridge->request_frame) c->bridge->request_frame();
    return TRUE;
}

static void pellary_control_component_init(AtkComponentIface* iface) {
    iface->get_extents = control_get_extents;
    iface->grab_focus = control_grab_focus;
}

static gint control_n_actions(AtkAction* action) {
    const ui::AccessNode* n = platform::access::node_of(action);
    return n && ui::activatable(n->role) ? 1 : 0;
}

static gboolean control_do_action(AtkAction* action, gint i) {
    auto* c = platform::access::control(action);
    const ui::AccessNode* n = platform::access::node_of(action);
    if (i != 0 || !n || !n->enabled || !ui::activatable(n->role) || !c->bridge->ui) return FALSE;
    c->bridge->ui->activate(n->id);
    if (c->bridge->request_frame) c->bridge->request_frame();
    return TRUE;
}

static const gchar* control_action_name(AtkAction* action, gint i) {
    return i == 0 && control_n_actions(action) ? platform::access::kClick : nullptr;
}

static void pellary_control_action_init(AtkActionIface* iface) {
    iface->get_n_actions = control_n_actions;
    iface->do_action = control_do_action;
    iface->get_name = control_action_name;
    iface->get_localized_name = control_action_name;
}

static void control_set_text_contents(AtkEditableText* text, const gchar* contents) {
    auto* c = platform::access::control(text);
    const ui::AccessNode* n = platform::access::node_of(text);
    if (!n || n->role != ui::Role::TextField || !n->enabled || !c->bridge->ui) return;
    c->bridge->ui->set_field_text(n->id, contents ? contents : "");
    if (c->bridge->request_frame) c->bridge->request_frame();
}

static void pellary_control_editable_init(AtkEditableTextIface* iface) {
    iface->set_text_contents = control_set_text_contents;
}

// ---- reading a text or a field's contents: offsets count characters ---------------------------

namespace {

const ui::AccessText* text_of(gpointer obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
    return n && n->text.p ? n->text.p.get() : nullptr;
}

// Texts are a block of an answer, a line or a field: an offset is found by walking to it when asked.
const char* at_char(const ui::AccessText& t, gint offset) {
    offset = std::clamp(offset, 0, t.chars);
    return g_utf8_offset_to_pointer(t.text.data(), offset);
}

gchar* slice(const ui::AccessText& t, gint start, gint end) {
    end = std::clamp(end, 0, t.chars);
    start = std::clamp(start, 0, end);
    const char* a = at_char(t, start);
    const char* b = g_utf8_offset_to_pointer(a, end - start);
    return g_strndup(a, gsize(b - a));
}

// The text around an offset, for finding word and sentence edges by the language's rules. Only the
// neighbourhood of the offset is read: a paragraph of an answer, a line, a field.
struct Window {
    std::string_view text;
    gint first = 0;  // the text's offset of text's first character
    size_t byte_of(gint offset) const {
        return size_t(g_utf8_offset_to_pointer(text.data(), offset - first) - text.data());
    }
    gint offset_of(size_t byte) const { return first + gint(ui::count_chars(text.substr(0, byte))); }
};
Window window_around(const ui::AccessText& t, gint offset) {
    constexpr gint kReach = 4096;  // characters either side considered for a word or sentence
    Window w;
    w.first = std::max(0, offset - kReach);
    const char* a = at_char(t, w.first);
    const char* b = g_utf8_offset_to_pointer(a, std::min(t.chars, offset + kReach) - w.first);
    w.text = std::string_view(a, size_t(b - a));
    return w;
}

// A word runs from its start to the next word's, with the blanks and marks between; a sentence holds the
// blanks after it, never those before it. GtkTextView gives a reader the same units.
std::pair<gint, gint> word_or_sentence(const ui::AccessText& t, gint offset, AtkTextGranularity g) {
    const Window w = window_around(t, offset);
    // At the end, the unit of the last character.
    const size_t at = w.byte_of(offset == t.chars && offset > w.first ? offset - 1 : offset);
    if (g == ATK_TEXT_GRANULARITY_WORD) {
        ui::Boundaries words(w.text, ui::Boundaries::Unit::Word);
        const auto [a, b] = words.at(at);
        const size_t start = b > a && words.word_ends_at(b) ? a : words.word_start_before(at);
        return {w.offset_of(start), w.offset_of(words.word_start_after(std::max(at, start)))};
    }
    // Blanks that begin a segment (after a line feed) end the sentence before, as GTK has them.
    ui::Boundaries sentences(w.text, ui::Boundaries::Unit::Sentence);
    auto past_blanks = [&](size_t i, size_t end) {
        while (i < end && (w.text[i] == ' ' || w.text[i] == '\t')) ++i;
        return i;
    };
    auto [a, b] = sentences.at(at);
    if (size_t body = past_blanks(a, b); at < body && a > 0) {
        b = body;
        const auto before = sentences.at(a - 1);
        a = past_blanks(before.first, before.second);
    } else if (at < body) {
        b = body;  // blanks that begin the text: a unit of their own
    } else {
        a = body;
        if (b < w.text.size()) b = past_blanks(b, sentences.at(b).second);
    }
    return {w.offset_of(a), w.offset_of(b)};
}

// The [start, end) of the unit holding `offset`.
std::pair<gint, gint> unit_at(const ui::AccessText& t, const std::vector<int>& lines, gint offset,
                              AtkTextGranularity g) {
    offset = std::clamp(offset, 0, t.chars);
    switch (g) {
        case ATK_TEXT_GRANULARITY_CHAR: return {offset, std::min(offset + 1, t.chars)};
        case ATK_TEXT_GRANULARITY_LINE: {
            // Shown rows, and line feeds inside the text: the nearest line feeds within the row, found in
            // its bytes however long it is.
            auto it = std::upper_bound(lines.begin(), lines.end(), offset);
            const gint row_start = it == lines.begin() ? 0 : std::min(*(it - 1), t.chars);
            const gint row_end = it == lines.end() ? t.chars : std::min(*it, t.chars);
            const char* a = at_char(t, row_start);
            const char* p = g_utf8_offset_to_pointer(a, offset - row_start);
            const char* b = g_utf8_offset_to_pointer(p, row_end - offset);
            gint start = row_start, end = row_end;
            if (const void* nl = p > a ? memrchr(a, '\n', size_t(p - a)) : nullptr)
                start = offset - gint(ui::count_chars({static_cast<const char*>(nl) + 1, size_t(p - static_cast<const char*>(nl) - 1)}));
            if (const void* nl = b > p ? std::memchr(p, '\n', size_t(b - p)) : nullptr)
                end = offset + gint(ui::count_chars({p, size_t(static_cast<const char*>(nl) - p)})) + 1;
            return {start, end};
        }
        case ATK_TEXT_GRANULARITY_WORD:
        case ATK_TEXT_GRANULARITY_SENTENCE: return word_or_sentence(t, offset, g);
        case ATK_TEXT_GRANULARITY_PARAGRAPH: return {0, t.chars};
    }
    return {offset, offset};
}

// Where the lines after the first begin.
const std::vector<int>& lines_of(gpointer, const ui::AccessText& t) { return t.lines; }

AtkTextGranularity granularity_of(AtkTextBoundary b) {
    switch (b) {
        case ATK_TEXT_BOUNDARY_CHAR: return ATK_TEXT_GRANULARITY_CHAR;
        case ATK_TEXT_BOUNDARY_WORD_START:
        case ATK_TEXT_BOUNDARY_WORD_END: return ATK_TEXT_GRANULARITY_WORD;
        case ATK_TEXT_BOUNDARY_SENTENCE_START:
        case ATK_TEXT_BOUNDARY_SENTENCE_END: return ATK_TEXT_GRANULARITY_SENTENCE;
        case ATK_TEXT_BOUNDARY_LINE_START:
        case ATK_TEXT_BOUNDARY_LINE_END: return ATK_TEXT_GRANULARITY_LINE;
    }
    return ATK_TEXT_GRANULARITY_CHAR;
}

// The unit at, before or after `offset` by an old-style boundary. A line by its end runs from the end of
// the line before (the place of that line's feed) to its own end, before its feed; nothing comes after the
// last unit or before the first.
enum class Side { At, Before, After };
std::pair<gint, gint> unit_by(const ui::AccessText& t, const std::vector<int>& lines, gint offset, AtkTextBoundary b,
                              Side side) {
    using Range = std::pair<gint, gint>;
    const AtkTextGranularity g = granularity_of(b);
    const auto [a, e] = unit_at(t, lines, offset, g);
    if (b == ATK_TEXT_BOUNDARY_LINE_END) {
        auto feed = [&](gint i) { return *at_char(t, i) == '\n'; };
        auto by_end = [&](gint at) {
            const auto [s, f] = unit_at(t, lines, at, ATK_TEXT_GRANULARITY_LINE);
            return Range{s > 0 && feed(s - 1) ? s - 1 : s, f > s && feed(f - 1) ? f - 1 : f};
        };
        if (side == Side::Before) return a == 0 ? Range{0, 0} : by_end(a - 1);
        // After a closing line feed comes one more, empty line.
        if (side == Side::After) return e == a || (e == t.chars && !feed(e - 1)) ? Range{t.chars, t.chars} : by_end(e);
        return by_end(offset);
    }
    if (side == Side::Before) return a == 0 ? Range{0, 0} : unit_at(t, lines, a - 1, g);
    if (side == Side::After) return e >= t.chars ? Range{t.chars, t.chars} : unit_at(t, lines, e, g);
    return {a, e};
}

gchar* boundary_text(AtkText* text, gint offset, AtkTextBoundary b, Side side, gint* start, gint* end) {
    const ui::AccessText* t = text_of(text);
    const gint chars = t ? t->chars : 0;
    const gint at = side == Side::At ? offset : std::clamp(offset, 0, chars);
    if (at < 0 || at > chars) {
        *start = *end = -1;
        return g_strdup("");
    }
    if (!t) {
        *start = *end = 0;
        return g_strdup("");
    }
    const auto [a, z] = unit_by(*t, lines_of(text, *t), at, b, side);
    *start = a, *end = z;
    return slice(*t, a, z);
}

gchar* unit_text(AtkText* text, gint offset, AtkTextGranularity g, gint* start, gint* end) {
    *start = *end = offset;
    const ui::AccessText* t = text_of(text);
    // An offset past the end is no unit's, an empty field's too.
    if (offset < 0 || offset > (t ? t->chars : 0)) {
        *start = *end = -1;
        return g_strdup("");
    }
    if (!t) return g_strdup("");
    auto [a, b] = unit_at(*t, lines_of(text, *t), offset, g);
    *start = a, *end = b;
    return slice(*t, a, b);
}

}  // namespace

static gint control_character_count(AtkText* text) {
    const ui::AccessText* t = text_of(text);
    return t ? t->chars : 0;
}

static gchar* control_get_text(AtkText* text, gint start, gint end) {
    const ui::AccessText* t = text_of(text);
    if (!t) return g_strdup("");
    if (end < 0 || end > t->chars) end = t->chars;
    return slice(*t, start, end);
}

static gunichar control_character_at(AtkText* text, gint offset) {
    const ui::AccessText* t = text_of(text);
    if (!t || offset < 0 || offset >= t->chars) return 0;
    return g_utf8_get_char(at_char(*t, offset));
}

static gchar* control_string_at_offset(AtkText* text, gint offset, AtkTextGranularity g, gint* start, gint* end) {
    return unit_text(text, offset, g, start, end);
}

static gchar* control_text_at_offset(AtkText* text, gint offset, AtkTextBoundary b, gint* start, gint* end) {
    return boundary_text(text, offset, b, Side::At, start, end);
}

static gchar* control_text_after_offset(AtkText* text, gint offset, AtkTextBoundary b, gint* start, gint* end) {
    return boundary_text(text, offset, b, Side::After, start, end);
}

static gchar* control_text_before_offset(AtkText* text, gint offset, AtkTextBoundary b, gint* start, gint* end) {
    return boundary_text(text, offset, b, Side::Before, start, end);
}

// A field's caret is where its editing stands; a text's is where the reader left it.
static gint control_caret_offset(AtkText* text) {
    const ui::AccessNode* n = platform::access::node_of(text);
    if (!n) return 0;
    if (n->caret >= 0) return n->caret;
    return std::clamp(platform::access::control(text)->caret, 0, n->text.chars());
}

static gboolean control_set_caret_offset(AtkText* text, gint offset) {
    const ui::AccessNode* n = platform::access::node_of(text);
    if (!n || n->role == ui::Role::TextField) return FALSE;  // a field's caret moves with its keys
    PellaryControl* c = platform::access::control(text);
    const gint at = std::clamp(offset, 0, n->text.chars());
    if (c->caret != at) {
        c->caret = at;
        g_signal_emit_by_name(text, "text-caret-moved", at);
    }
    return TRUE;
}

// A focused field's selection: one range, or none.
static gint control_n_selections(AtkText* text) {
    const ui::AccessNode* n = platform::access::node_of(text);
    return n && n->caret >= 0 && n->anchor >= 0 && n->anchor != n->caret ? 1 : 0;
}

static gchar* control_get_selection(AtkText* text, gint index, gint* start, gint* end) {
    *start = *end = 0;
    const ui::AccessNode* n = platform::access::node_of(text);
    if (index != 0 || control_n_selections(text) == 0) return nullptr;
    *start = std::min(n->caret, n->anchor);
    *end = std::max(n->caret, n->anchor);
    return control_get_text(text, *start, *end);
}

static void pellary_control_text_init(AtkTextIface* iface) {
    iface->get_n_selections = control_n_selections;
    iface->get_selection = control_get_selection;
    iface->get_text = control_get_text;
    iface->get_character_count = control_character_count;
    iface->get_character_at_offset = control_character_at;
    iface->get_caret_offset = control_caret_offset;
    iface->set_caret_offset = control_set_caret_offset;
    iface->get_string_at_offset = control_string_at_offset;
    iface->get_text_at_offset = control_text_at_offset;
    iface->get_text_after_offset = control_text_after_offset;
    iface->get_text_before_offset = control_text_before_offset;
}

// ---- the interface -----------------------------------------------------------------------------

namespace platform::access {

GtkWidget* new_canvas(ui::Ui& ui, std::function<void()> request_frame) {
    GtkWidget* w = GTK_WIDGET(g_object_new(pellary_canvas_get_type(), nullptr));
    auto* b = new Bridge;
    b->ui = &ui;
    b->canvas = w;
    b->request_frame = std::move(request_frame);
    g_object_set_data_full(G_OBJECT(w), kBridgeKey, b, [](gpointer p) { delete static_cast<Bridge*>(p); });
    return w;
}

void after_frame(GtkWidget* canvas) {
    if (Bridge* b = bridge_of_widget(canvas)) b->sync();
}

void detach(GtkWidget* canvas) {
    if (Bridge* b = bridge_of_widget(canvas)) {
        b->clear();
        b->ui = nullptr;
        b->request_frame = nullptr;
    }
}

}  // namespace platform::access
