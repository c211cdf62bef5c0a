// ATK objects for the toolkit's controls and texts: the canvas's accessible and one child per control
// or text, in reading order.
#include "platform/accessible.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/ui.hpp"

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
} PellaryControl;
typedef struct {
    AtkObjectClass parent_class;
} PellaryControlClass;
}

static void pellary_control_component_init(AtkComponentIface* iface);
static void pellary_control_action_init(AtkActionIface* iface);
static void pellary_control_editable_init(AtkEditableTextIface* iface);
static void pellary_control_text_init(AtkTextIface* iface);

G_DEFINE_TYPE(PellaryCanvas, pellary_canvas, GTK_TYPE_GL_AREA)
G_DEFINE_TYPE(PellaryCanvasAccessible, pellary_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(PellaryControl, pellary_control, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, pellary_control_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, pellary_control_action_init)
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
        case ui::Role::Paragraph: return ATK_ROLE_PARAGRAPH;
        case ui::Role::StaticText: return ATK_ROLE_STATIC;
        case ui::Role::Alert: return ATK_ROLE_ALERT;
        case ui::Role::Notification: return ATK_ROLE_NOTIFICATION;
        case ui::Role::None: break;
    }
    return ATK_ROLE_UNKNOWN;
}

AtkObject* new_child(Bridge* b, const ui::AccessNode& n) {
    auto* c = control(g_object_new(pellary_control_get_type(), nullptr));
    c->bridge = b;
    c->id = n.id.value;
    AtkObject* obj = ATK_OBJECT(c);
    atk_object_initialize(obj, nullptr);
    atk_object_set_parent(obj, b->accessible);
    return obj;
}

// A text's change as the two events a screen reader follows: what went and what came. A streamed answer
// only grows, so mostly only its new end is sent.
void notify_text_change(AtkObject* obj, const std::string& was, const std::string& now) {
    size_t same = 0;
    while (same < was.size() && same < now.size() && was[same] == now[same]) ++same;
    while (same > 0 && (static_cast<unsigned char>(now[same]) & 0xC0) == 0x80) --same;  // a whole character
    const gint at = gint(g_utf8_strlen(was.data(), gssize(same)));
    const gint gone = gint(g_utf8_strlen(was.data() + same, gssize(was.size() - same)));
    const gint came = gint(g_utf8_strlen(now.data() + same, gssize(now.size() - same)));
    if (gone > 0) g_signal_emit_by_name(obj, "text-changed::delete", at, gone);
    if (came > 0) g_signal_emit_by_name(obj, "text-changed::insert", at, came);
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

    // Controls that are gone, last first so the indexes sent stay those of the list as it is.
    for (size_t i = nodes.size(); i-- > 0;) {
        if (next_index.count(nodes[i].id)) continue;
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
        if (ui::is_live(nodes[i].role)) atk_object_notify_state_change(children[i], ATK_STATE_SHOWING, TRUE);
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
        if (was.text != now.text) notify_text_change(c, was.text, now.text);
        if (was.selected.value_or(false) != now.selected.value_or(false))
            atk_object_notify_state_change(c, ATK_STATE_SELECTED, now.selected.value_or(false));
        if (was.role != now.role) g_object_notify(G_OBJECT(c), "accessible-role");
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
    if (gained) atk_object_notify_state_change(gained, ATK_STATE_FOCUSED, TRUE);
}

namespace {

// The control's rectangle in window-system units: relative to the canvas, its toplevel or the screen.
bool extents(const ui::AccessNode& n, GtkWidget* canvas, AtkCoordType type, gint* x, gint* y, gint* w, gint* h,
             float zoom) {
    double left = n.rect.min.x * zoom, top = n.rect.min.y * zoom;
    *w = gint(std::lround(n.rect.width() * zoom));
    *h = gint(std::lround(n.rect.height() * zoom));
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

static gint canvas_accessible_n_children(AtkObject* obj) {
    platform::access::Bridge* b = platform::access::bridge_of_canvas_accessible(obj);
    return b ? gint(b->children.size()) : 0;
}

static AtkObject* canvas_accessible_ref_child(AtkObject* obj, gint i) {
    platform::access::Bridge* b = platform::access::bridge_of_canvas_accessible(obj);
    if (!b || i < 0 || size_t(i) >= b->children.size()) return nullptr;
    return ATK_OBJECT(g_object_ref(b->children[size_t(i)]));
}

static void pellary_canvas_accessible_class_init(PellaryCanvasAccessibleClass* klass) {
    AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
    k->initialize = canvas_accessible_initialize;
    k->get_n_children = canvas_accessible_n_children;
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
static AtkAttributeSet* control_get_attributes(AtkObject* obj) {
    const ui::AccessNode* n = platform::access::node_of(obj);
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
}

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

static const std::string& control_text(gpointer obj) {
    static const std::string kNone;
    const ui::AccessNode* n = platform::access::node_of(obj);
    return n ? n->text : kNone;
}

static gint control_character_count(AtkText* text) {
    const std::string& t = control_text(text);
    return gint(g_utf8_strlen(t.data(), gssize(t.size())));
}

static gchar* control_get_text(AtkText* text, gint start, gint end) {
    const std::string& t = control_text(text);
    const gint count = gint(g_utf8_strlen(t.data(), gssize(t.size())));
    if (end < 0 || end > count) end = count;
    start = std::clamp(start, 0, end);
    const char* a = g_utf8_offset_to_pointer(t.data(), start);
    const char* b = g_utf8_offset_to_pointer(t.data(), end);
    return g_strndup(a, gsize(b - a));
}

static gunichar control_character_at(AtkText* text, gint offset) {
    const std::string& t = control_text(text);
    if (offset < 0 || offset >= gint(g_utf8_strlen(t.data(), gssize(t.size())))) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(t.data(), offset));
}

static gint control_caret_offset(AtkText*) { return 0; }

static void pellary_control_text_init(AtkTextIface* iface) {
    iface->get_text = control_get_text;
    iface->get_character_count = control_character_count;
    iface->get_character_at_offset = control_character_at;
    iface->get_caret_offset = control_caret_offset;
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
