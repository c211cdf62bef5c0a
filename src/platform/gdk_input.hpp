// Our GDK input back end for the toolkit layer, shaped like ImGui's own back ends: init, shutdown,
// new_frame, process_event, all state in one struct.
//
// Supports: pointer motion and leave, three buttons (double-click events ignored: the frame counts
// clicks itself), smooth and discrete scroll in points, keys with modifiers (Command = Ctrl,
// Option = Alt), committed text and input-method composition through GtkIMContext, focus changes,
// dropped files (text/uri-list), pointer cursor shapes. Events are queued; frames take them one
// step at a time so nothing shorter than a frame is lost.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "ui/input.hpp"
#include "ui/ui.hpp"

namespace platform::gdk {

struct BackendData {
    GtkWidget* widget = nullptr;       // receives pointer events; grabs keyboard focus
    GtkWidget* toplevel = nullptr;     // receives key and focus events
    ui::Ui* ui = nullptr;
    GtkIMContext* im = nullptr;
    std::vector<std::pair<GObject*, gulong>> handlers;
    std::function<void()> on_input;    // asks the host for a frame
    ui::Cursor cursor = ui::Cursor::Default;
    bool composing = false;
    bool ending = false;  // the composition is being ended: what the method commits now is the old field's
    GdkRectangle told{-1, -1, -1, -1};  // the caret the input method was last told of
    // The latest button press, for window moves started from a drag.
    int press_button = 0;
    double press_root_x = 0, press_root_y = 0;
    guint32 press_time = 0;
};

bool init(BackendData& bd, GtkWidget* widget, ui::Ui& ui, std::function<void()> on_input);
void shutdown(BackendData& bd);
// Applies what the last frame asked of the pointer (cursor shape) and of the input method (where the caret
// stands, a composition to end).
void new_frame(BackendData& bd);
// Translates one event into the toolkit's queue; true when it was used.
bool process_event(BackendData& bd, GdkEvent* event);

// Exposed for tests: GDK key value to the toolkit's key, and modifier state to Mods.
ui::Key key_from_keyval(guint keyval);
ui::Mods mods_from_state(guint state);

}  // namespace platform::gdk
