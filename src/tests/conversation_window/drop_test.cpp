// Files dropped on the real window on a private Xvfb. The window's drawing area gets its drop signal
// with a text/uri-list, as GTK hands it over at the end of a drag from a file manager; from there the
// path runs as in use: URI decoding, the input queue, the frame, the attachment rules and the chips.
// The drag protocol between two X clients is GTK's own and is not driven here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

// From GDK's X11 back end; its header's macros clash with GoogleTest's names.
extern "C" GType gdk_x11_drag_context_get_type(void);

namespace {

class DropWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.set("PELLARY_HOME", (dir_ / "home").string()).set("HOME", (dir_ / "user").string());
        ShotWindowTest::SetUp();
    }
    testkit::TempDir dir_;
    testkit::EnvGuard env_;
};

// The widget whose drop signal the window listens to.
GtkWidget* drop_target(GtkWidget* w) {
    if (gtk_drag_dest_get_target_list(w) &&
        g_signal_has_handler_pending(w, g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), 0, TRUE))
        return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k && !found; k = k->next) found = drop_target(GTK_WIDGET(k->data));
        g_list_free(kids);
    }
    return found;
}

void give_uris(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
    std::vector<gchar*> list;
    for (auto& u : *static_cast<std::vector<std::string>*>(user)) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

// Selection data holding the URIs, made the way GTK makes it for a drop: through a selection
// conversion (of a private selection owned by this process).
GtkSelectionData* uri_list(std::vector<std::string>& uris) {
    GtkClipboard* cb = gtk_clipboard_get(gdk_atom_intern_static_string("PELLARY_TEST_DROP"));
    static const GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(cb, &target, 1, give_uris, nullptr, &uris);
    return gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("text/uri-list"));
}

std::string uri_of(const std::filesystem::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = u ? u : "";
    g_free(u);
    return out;
}

TEST_F(DropWindow, AFileDroppedOnTheWindowBecomesAChip) {
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    const auto notes = dir_ / "my notes.md";  // the space travels as %20 in the URI
    std::ofstream(notes) << "beds: 2";

    std::optional<ui::Rect> field, chip;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        field = ui.widget_rect(ui::id("chat_text", "home"));
        chip = ui.widget_rect(ui::id(std::string_view("att_x"), std::string_view("home"), std::size_t(0)));
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return field.has_value(); }, testkit::ceiling(10)));
    EXPECT_FALSE(chip);

    GtkWidget* area = drop_target(GTK_WIDGET(window_->gtk_window()));
    ASSERT_NE(area, nullptr);
    // A web address among the files is no file and is passed over.
    std::vector<std::string> uris{uri_of(notes), "https://example.org/page"};
    ASSERT_NE(uris[0].find("%20"), std::string::npos);
    GtkSelectionData* data = uri_list(uris);
    ASSERT_NE(data, nullptr);
    GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_new(gdk_x11_drag_context_get_type(), nullptr));
    g_signal_emit_by_name(area, "drag-data-received", context, 300, 400, data, 0u, guint(GDK_CURRENT_TIME));
    gtk_selection_data_free(data);
    g_object_unref(context);

    ASSERT_TRUE(window_->pump_until([&] { return chip.has_value(); }, testkit::ceiling(10))) << "no chip in the composer";
    ASSERT_EQ(d.attachments.size(), 1u);
    EXPECT_EQ(d.attachments[0], (runner::Attachment{"my notes.md", "beds: 2"}));
    // The chip row sits above the text.
    EXPECT_LT(chip->max.y, field->min.y);
}

}  // namespace
