// GDK input back end.
#include "platform/gdk_input.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

namespace platform::gdk {

namespace {

// A smooth scroll delta of 1.0 is scaled as one notch, so wheels and touchpads move the page
// alike: a delta_y of 0.5 becomes -20 points.
constexpr float kScrollStep = 40.0f;  // points per wheel notch

ui::Vec2 pos_of(double x, double y) { return {float(x), float(y)}; }

// The event is queued before on_input runs, so a frame drawn in answer to the callback already
// finds it. on_input may be empty.
void push(BackendData& bd, ui::InputEvent e) {
    bd.ui->input().push(std::move(e));
    if (bd.on_input) bd.on_input();
}

// The user pointer is the BackendData handed to connect, so that struct must stay at its address
// while the handlers are connected. TRUE stops GTK from passing the event on; FALSE lets its own
// handling follow.
gboolean on_event(GtkWidget*, GdkEvent* event, gpointer user) {
    return process_event(*static_cast<BackendData*>(user), event) ? TRUE : FALSE;
}

// Text carries bd.ending, which is true only while end_composition runs, so the receiver can tell
// text for the field being left from ordinary typing. Empty commits are dropped.
void on_commit(GtkIMContext*, const gchar* text, gpointer user) {
    auto& bd = *static_cast<BackendData*>(user);
    if (text && *text) push(bd, ui::event::Text{text, bd.ending});
}

// An empty preedit is queued as well, because that is how the toolkit learns that a composition is
// over.
void on_preedit_changed(GtkIMContext* im, gpointer user) {
    auto& bd = *static_cast<BackendData*>(user);
    gchar* text = nullptr;
    gint cursor = 0;
    gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
    // process_event and end_composition read this flag, so it must follow each change of the
    // preedit, including the change to empty.
    bd.composing = text && *text;
    // The event's cursor is a byte offset into UTF-8: in "éa" a cursor of 1 character becomes 2
    // bytes. The clamp keeps a cursor beyond the text from walking the pointer past its end.
    ui::event::Preedit e{text ? text : ""};
    // GTK counts the cursor in characters.
    if (text) e.cursor = size_t(g_utf8_offset_to_pointer(text, std::clamp<glong>(cursor, 0, g_utf8_strlen(text, -1))) - text);
    push(bd, std::move(e));
    // gtk_im_context_get_preedit_string leaves the string to its caller to free.
    g_free(text);
}

// Ends the composition as a widget losing the keyboard does: the method commits it (for the field it was
// typed in) or drops it; one that keeps it past the focus moving (GTK's own) is reset.
void end_composition(BackendData& bd) {
    // The commit signal can be emitted inside either of the next two calls, so the flag has to be
    // up around both for on_commit to mark that text as the old field's.
    bd.ending = true;
    gtk_im_context_focus_out(bd.im);
    // A method that ended the composition on focus-out has already emptied the preedit, and
    // on_preedit_changed has then cleared this flag, so only a composition that is still open is
    // reset.
    if (bd.composing) gtk_im_context_reset(bd.im);
    bd.ending = false;
    // Focus was taken from the method only to end the composition. An active window gives it back
    // so typing goes on; an inactive one does so when its next focus-in event arrives.
    if (GTK_IS_WINDOW(bd.toplevel) && gtk_window_is_active(GTK_WINDOW(bd.toplevel))) gtk_im_context_focus_in(bd.im);
}

// Tells the input method where the caret stands, in the client window's coordinates.
void tell_caret(BackendData& bd) {
    const auto r = bd.ui->text_cursor();
    // With no caret or no window yet, the method keeps the place it was last told.
    if (!r || !gtk_widget_get_realized(bd.widget)) return;
    const float zoom = bd.ui->zoom_factor();
    // Toolkit units become window pixels through the zoom, and the size is kept at 1 or more: at
    // zoom 1.5 a caret at x 10 with width 0 is told as x 15, width 1.
    GdkRectangle at{int(std::lround(r->min.x * zoom)), int(std::lround(r->min.y * zoom)),
                    std::max(1, int(std::lround(r->width() * zoom))), std::max(1, int(std::lround(r->height() * zoom)))};
    // A widget without a GdkWindow of its own draws in its parent's, which is then the client
    // window too, so the widget's offset in that window has to be added.
    if (!gtk_widget_get_has_window(bd.widget)) {
        GtkAllocation a;
        gtk_widget_get_allocation(bd.widget, &a);
        at.x += a.x, at.y += a.y;
    }
    // This runs on every frame, so an unmoved caret is not reported again. The initial width of -1
    // can't match a real one, which is at least 1, so the first caret always gets through.
    if (at.x == bd.told.x && at.y == bd.told.y && at.width == bd.told.width && at.height == bd.told.height) return;
    bd.told = at;
    gtk_im_context_set_cursor_location(bd.im, &at);
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer user) {
    auto& bd = *static_cast<BackendData*>(user);
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            // URIs that name no local file, such as web addresses, give null and are skipped; the
            // drop counts as a success when at least one path is left.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) push(bd, ui::event::DroppedFiles{std::move(paths)});
}

// GTK moves the keyboard to the canvas from a web view over it when Tab (or Shift+Tab) leaves the page;
// the canvas takes that as the same key, so its focus moves on from the page's place.
gboolean on_focus_move(GtkWidget* widget, GtkDirectionType direction, gpointer user) {
    auto& bd = *static_cast<BackendData*>(user);
    if (!bd.ui || (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)) return FALSE;
    // Only from another widget that had the keyboard: the window's first focus is no key.
    GtkWidget* from = GTK_IS_WINDOW(bd.toplevel) ? gtk_window_get_focus(GTK_WINDOW(bd.toplevel)) : nullptr;
    // No previous focus means the window is only now getting its first one, and the canvas as its
    // own predecessor means that the keyboard has not come from elsewhere.
    if (!from || from == widget) return FALSE;
    ui::Mods mods;
    mods.shift = direction == GTK_DIR_TAB_BACKWARD;
    // Press and release are queued as a pair, so this made-up Tab is not left held down in the
    // toolkit's input state.
    push(bd, ui::event::KeyChanged{ui::Key::Tab, true, false, mods});
    push(bd, ui::event::KeyChanged{ui::Key::Tab, false, false, mods});
    return FALSE;  // GTK's own handling gives the canvas the keyboard
}

// Keys that take the keyboard back from a web view: F6 and Ctrl+L (the address field).
bool takes_keyboard_back(ui::Key key, ui::Mods mods) {
    // The modifiers are checked too, so Ctrl+Shift+L or Shift+F6 stays with the page.
    return (key == ui::Key::F6 && mods.none()) || (key == ui::Key::L && mods.ctrl && !mods.alt && !mods.shift);
}

// A widget has no GdkWindow before it is realized, and gets a new one if it is realized again, so
// the input method is given the window each time.
void on_realize(GtkWidget* widget, gpointer user) {
    auto& bd = *static_cast<BackendData*>(user);
    gtk_im_context_set_client_window(bd.im, gtk_widget_get_window(widget));
}

// The id is kept with its object so that shutdown can disconnect it. The list takes no reference,
// so the object must still be alive then.
void connect(BackendData& bd, gpointer object, const char* signal, GCallback cb) {
    gulong id = g_signal_connect(object, signal, cb, &bd);
    bd.handlers.emplace_back(G_OBJECT(object), id);
}

const char* cursor_name(ui::Cursor c) {
    switch (c) {
        case ui::Cursor::Pointer: return "pointer";
        case ui::Cursor::Text: return "text";
        case ui::Cursor::Move: return "move";
        case ui::Cursor::Grab: return "grab";
        case ui::Cursor::Grabbing: return "grabbing";
        case ui::Cursor::ResizeHorizontal: return "ew-resize";
        case ui::Cursor::ResizeVertical: return "ns-resize";
        case ui::Cursor::NotAllowed: return "not-allowed";
        case ui::Cursor::Hidden: return "none";
        case ui::Cursor::Default: break;
    }
    return "default";
}

}  // namespace

// Lock keys and held pointer buttons are also in the state bits but are left out, so Caps Lock
// does not stop a shortcut from matching.
ui::Mods mods_from_state(guint state) {
    ui::Mods m;
    m.ctrl = state & GDK_CONTROL_MASK;
    m.shift = state & GDK_SHIFT_MASK;
    m.alt = state & GDK_MOD1_MASK;
    m.super = state & (GDK_SUPER_MASK | GDK_META_MASK);
    return m;
}

// Letters are folded to upper case, then each range is mapped by its distance from the first key:
// "c" becomes C, 2 after A, so Key::A + 2. This needs the letters, digits and function keys to be
// consecutive in ui::Key. Keypad digits share the keys of the main row.
ui::Key key_from_keyval(guint keyval) {
    using ui::Key;
    guint k = gdk_keyval_to_upper(keyval);
    if (k >= GDK_KEY_A && k <= GDK_KEY_Z) return Key(int(Key::A) + int(k - GDK_KEY_A));
    if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return Key(int(Key::Num0) + int(k - GDK_KEY_0));
    if (k >= GDK_KEY_KP_0 && k <= GDK_KEY_KP_9) return Key(int(Key::Num0) + int(k - GDK_KEY_KP_0));
    if (k >= GDK_KEY_F1 && k <= GDK_KEY_F12) return Key(int(Key::F1) + int(k - GDK_KEY_F1));
    switch (k) {
        case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter: return Key::Enter;
        case GDK_KEY_Escape: return Key::Escape;
        // GDK reports Shift+Tab as ISO_Left_Tab; the direction is then told by the shift modifier
        // alone.
        case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return Key::Tab;
        case GDK_KEY_BackSpace: return Key::Backspace;
        case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return Key::Delete;
        case GDK_KEY_Insert: return Key::Insert;
        case GDK_KEY_space: return Key::Space;
        case GDK_KEY_Menu: return Key::Menu;
        case GDK_KEY_Left: case GDK_KEY_KP_Left: return Key::ArrowLeft;
        case GDK_KEY_Right: case GDK_KEY_KP_Right: return Key::ArrowRight;
        case GDK_KEY_Up: case GDK_KEY_KP_Up: return Key::ArrowUp;
        case GDK_KEY_Down: case GDK_KEY_KP_Down: return Key::ArrowDown;
        case GDK_KEY_Home: return Key::Home;
        case GDK_KEY_End: return Key::End;
        case GDK_KEY_Page_Up: return Key::PageUp;
        case GDK_KEY_Page_Down: return Key::PageDown;
        case GDK_KEY_comma: return Key::Comma;
        case GDK_KEY_period: return Key::Period;
        case GDK_KEY_slash: return Key::Slash;
        case GDK_KEY_backslash: return Key::Backslash;
        case GDK_KEY_semicolon: return Key::Semicolon;
        case GDK_KEY_apostrophe: return Key::Quote;
        case GDK_KEY_minus: return Key::Minus;
        case GDK_KEY_equal: return Key::Equals;
        case GDK_KEY_bracketleft: return Key::BracketLeft;
        case GDK_KEY_bracketright: return Key::BracketRight;
        case GDK_KEY_grave: return Key::Backtick;
        default: return Key::None;
    }
}

// The address of bd goes into every signal handler, so bd must not be moved or copied elsewhere
// before shutdown. The widget should already sit in its window, because the toplevel is looked up
// once, here.
bool init(BackendData& bd, GtkWidget* widget, ui::Ui& ui, std::function<void()> on_input) {
    bd.widget = widget;
    bd.toplevel = gtk_widget_get_toplevel(widget);
    bd.ui = &ui;
    bd.on_input = std::move(on_input);
    // GDK delivers only the event kinds selected on a window, so each one that process_event
    // handles for the pointer has to be in this mask.
    gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK |
                                      GDK_ENTER_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                      GDK_FOCUS_CHANGE_MASK);
    gtk_widget_set_can_focus(widget, TRUE);
    for (const char* sig : {"motion-notify-event", "button-press-event", "button-release-event", "scroll-event",
                            "leave-notify-event"})
        connect(bd, widget, sig, G_CALLBACK(on_event));
    // Keys and focus are taken at the toplevel, ahead of GtkWindow's own handling; process_event
    // then decides from the focused widget whether a key is the canvas's.
    for (const char* sig : {"key-press-event", "key-release-event", "focus-in-event", "focus-out-event"})
        connect(bd, bd.toplevel, sig, G_CALLBACK(on_event));
    connect(bd, widget, "focus", G_CALLBACK(on_focus_move));

    bd.im = gtk_im_multicontext_new();
    gulong id = g_signal_connect(bd.im, "commit", G_CALLBACK(on_commit), &bd);
    bd.handlers.emplace_back(G_OBJECT(bd.im), id);
    id = g_signal_connect(bd.im, "preedit-changed", G_CALLBACK(on_preedit_changed), &bd);
    bd.handlers.emplace_back(G_OBJECT(bd.im), id);
    // An already realized widget will not send "realize" for its present window, so that window is
    // set here; on_realize covers the other case.
    if (gtk_widget_get_realized(widget)) gtk_im_context_set_client_window(bd.im, gtk_widget_get_window(widget));
    connect(bd, widget, "realize", G_CALLBACK(on_realize));

    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    connect(bd, widget, "drag-data-received", G_CALLBACK(on_drag_data_received));
    return true;
}

// Handlers go first, while the input context they partly belong to still exists. Some may already
// be gone with a destroyed widget, hence the check. Clearing ui makes later calls of process_event
// and new_frame do nothing, and a second shutdown finds nothing to undo.
void shutdown(BackendData& bd) {
    for (auto& [obj, id] : bd.handlers)
        if (g_signal_handler_is_connected(obj, id)) g_signal_handler_disconnect(obj, id);
    bd.handlers.clear();
    if (bd.im) {
        gtk_im_context_set_client_window(bd.im, nullptr);
        g_object_unref(bd.im);
        bd.im = nullptr;
    }
    bd.ui = nullptr;
}

void new_frame(BackendData& bd) {
    if (!bd.ui || !bd.widget) return;
    ui::Cursor want = bd.ui->cursor();
    GdkWindow* win = gtk_widget_get_window(bd.widget);
    // Without a window the wanted shape is not recorded, so the next frame tries again.
    if (want != bd.cursor && win) {
        GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(win), cursor_name(want));
        gdk_window_set_cursor(win, c);
        // The cursor may be null when the theme lacks that name; the window holds its own
        // reference to a real one.
        if (c) g_object_unref(c);
        bd.cursor = want;
    }
    // The old composition ends before the caret is told, so the method does not move an unfinished
    // composition to the new field's place.
    if (bd.ui->take_composition_end()) end_composition(bd);
    tell_caret(bd);
}

bool process_event(BackendData& bd, GdkEvent* event) {
    if (!bd.ui) return false;
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
            push(bd, ui::event::PointerMoved{pos_of(event->motion.x, event->motion.y)});
            return true;
        case GDK_LEAVE_NOTIFY:
            // Other crossing modes come from grabs starting or ending, when the pointer has not
            // really left.
            if (event->crossing.mode == GDK_CROSSING_NORMAL) push(bd, ui::event::PointerLeft{});
            return false;
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE: {
            // GDK counts left, middle, right as 1, 2, 3, while the toolkit puts the right button
            // before the middle one: 3 becomes 1 and 2 stays 2. Further buttons, such as 8, are
            // left to GTK.
            int b = event->button.button == 1 ? 0 : event->button.button == 3 ? 1 : event->button.button == 2 ? 2 : -1;
            if (b < 0) return false;
            bool down = event->type == GDK_BUTTON_PRESS;
            if (down) {
                // A click on the canvas takes the keyboard back from a web view, so the keys that
                // follow pass the focus check below.
                gtk_widget_grab_focus(bd.widget);
                bd.press_button = int(event->button.button);
                bd.press_root_x = event->button.x_root;
                bd.press_root_y = event->button.y_root;
                bd.press_time = event->button.time;
            }
            // GDK's milliseconds become seconds, 12500 giving 12.5; an event without a time,
            // reported as 0, is sent as -1.
            push(bd, ui::event::ButtonChanged{ui::Button(b), down, pos_of(event->button.x, event->button.y),
                                              mods_from_state(event->button.state),
                                              event->button.time ? event->button.time / 1000.0 : -1.0});
            return true;
        }
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            return true;  // the frame detects double clicks from the plain presses
        case GDK_SCROLL: {
            ui::Vec2 d;
            switch (event->scroll.direction) {
                case GDK_SCROLL_UP: d = {0, kScrollStep}; break;
                case GDK_SCROLL_DOWN: d = {0, -kScrollStep}; break;
                case GDK_SCROLL_LEFT: d = {kScrollStep, 0}; break;
                case GDK_SCROLL_RIGHT: d = {-kScrollStep, 0}; break;
                case GDK_SCROLL_SMOOTH:
                    // GDK's smooth deltas grow downwards and to the right, so they are negated to
                    // agree with the signs of the discrete directions above.
                    d = {float(-event->scroll.delta_x * kScrollStep), float(-event->scroll.delta_y * kScrollStep)};
                    break;
            }
            push(bd, ui::event::Scroll{d});
            return true;
        }
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: {
            // Keys go where the keyboard focus is: a web view over the canvas that took it gets them
            // from GTK.
            if (GTK_IS_WINDOW(bd.toplevel)) {
                GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(bd.toplevel));
                if (focus && focus != bd.widget) {
                    const ui::Key key = key_from_keyval(event->key.keyval);
                    const ui::Mods mods = mods_from_state(event->key.state);
                    // Other keys, and all releases, are left to the focused widget.
                    if (event->type != GDK_KEY_PRESS || !takes_keyboard_back(key, mods)) return false;
                    // Once the canvas has the focus, the release of this key takes the ordinary
                    // path below, so the press queued here gets its match.
                    gtk_widget_grab_focus(bd.widget);
                    push(bd, ui::event::KeyChanged{key, true, false, mods});
                    return true;
                }
            }
            bool down = event->type == GDK_KEY_PRESS;
            ui::Mods mods = mods_from_state(event->key.state);
            // The IM gets the key first; a key it is composing with is not also a shortcut.
            bool was_composing = bd.composing;
            // The filter can emit commit and preedit-changed before it returns, which changes
            // bd.composing; the state from before the call is the one that tells whether this key
            // belonged to a composition.
            bool used_by_im = gtk_im_context_filter_keypress(bd.im, &event->key);
            ui::Key key = key_from_keyval(event->key.keyval);
            // An Enter that confirms a composition is queued as modifiers only. A plain letter
            // that the method merely turns into text was not composing, so it is queued both as
            // text and as a key.
            if (key != ui::Key::None && !(was_composing && used_by_im)) {
                // GDK sends a held key as further presses without marking them, so a press of a
                // key the toolkit already has down counts as a repeat.
                bool repeat = down && bd.ui->key_down(key);
                push(bd, ui::event::KeyChanged{key, down, repeat, mods});
            } else {
                push(bd, ui::event::ModsChanged{mods});
            }
            return true;
        }
        case GDK_FOCUS_CHANGE: {
            bool in = event->focus_change.in;
            if (in) {
                gtk_im_context_focus_in(bd.im);
                // The window has the user's attention now, so a pending request for it is
                // withdrawn.
                if (GTK_IS_WINDOW(bd.toplevel)) gtk_window_set_urgency_hint(GTK_WINDOW(bd.toplevel), FALSE);
            } else {
                gtk_im_context_focus_out(bd.im);
            }
            push(bd, ui::event::Focus{in});
            // False lets GtkWindow do its own focus handling as well.
            return false;
        }
        default:
            return false;
    }
}

}  // namespace platform::gdk
