// GTK file and folder choosers.
#include "platform/pickers.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <utility>

namespace platform {

namespace {

// The application's window that has the focus, so the chooser opens over it and stays above it.
GtkWindow* active_window() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w && !found; w = w->next)
        if (gtk_window_is_active(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
    g_list_free(all);
    return found;
}

// Opens the chooser without a loop of its own: the response signal hands the answer over, so the
// application's main loop, and with it the window's frames, go on while it stands open.
void open_chooser(GtkFileChooserAction action, const PickOptions& o, Chosen done) {
    const char* title = o.title.empty() ? (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Choose a folder" : "Choose files")
                                        : o.title.c_str();
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title, active_window(), action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    // A folder is chosen from the folders, not from the recently used files.
    if (!o.start_folder.empty())
        gtk_file_chooser_set_current_folder(chooser, o.start_folder.c_str());
    else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (!o.patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        for (auto& p : o.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    auto* handler = new Chosen(std::move(done));
    g_signal_connect_data(
        dlg, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            std::vector<std::string> out;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* f = files; f; f = f->next) {
                    out.emplace_back(static_cast<char*>(f->data));
                    g_free(f->data);
                }
                g_slist_free(files);
            }
            Chosen& chosen = *static_cast<Chosen*>(data);
            if (chosen) std::exchange(chosen, nullptr)(std::move(out));
            // The dialog goes once it has answered; its last reference is the one taken at creation.
            g_object_unref(d);
        }),
        handler, [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

class GtkPickers : public Pickers {
public:
    void pick_files(const PickOptions& o, Chosen done) override {
        open_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, o, std::move(done));
    }
    void pick_folder(const PickOptions& o, Chosen done) override {
        open_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, o, std::move(done));
    }
};

std::atomic<Pickers*>& installed() {
    static std::atomic<Pickers*> p{nullptr};  // the one process-wide seam
    return p;
}

}  // namespace

Pickers& gtk_pickers() {
    static GtkPickers p;
    return p;
}

Pickers& pickers() {
    Pickers* p = installed().load();
    return p ? *p : gtk_pickers();
}

void set_pickers(Pickers* p) { installed().store(p); }

void pick_files(const PickOptions& o, Chosen done) { pickers().pick_files(o, std::move(done)); }
void pick_folder(const PickOptions& o, Chosen done) { pickers().pick_folder(o, std::move(done)); }

}  // namespace platform
