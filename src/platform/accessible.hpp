// The canvas widget and what it tells the desktop's assistive technologies: its ATK accessible (which
// GTK's bridge carries to AT-SPI) has one child per control of the last frame, with the control's
// role, name, states (enabled, focusable, focused, checked), extents, a "click" action and focus
// events. Nothing is collected until an assistive technology first asks for the canvas.
#pragma once
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace ui {
class Ui;
}

namespace platform::access {

// A GtkGLArea whose accessible lists the controls of `ui`'s frames; `request_frame` asks for a frame
// (an action or a focus request waits for one).
GtkWidget* new_canvas(ui::Ui& ui, std::function<void()> request_frame);
// After each frame: brings the accessible children up to date and sends the events of what changed.
void after_frame(GtkWidget* canvas);
// The toolkit is going: every child becomes defunct.
void detach(GtkWidget* canvas);

}  // namespace platform::access
