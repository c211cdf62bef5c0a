// GTK file and folder choosers.
#include "platform/pickers.hpp"

#include <gtk/gtk.h>

#include <atomic>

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

std::vector<std::string> run_chooser(GtkFileChooserAction action, const PickOptions& o) {
    const char* title = o.title.empty() ? (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Choose a folder" : "Choose files")
                                        : o.title.c_str();
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title, active_window(), action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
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
    std::vector<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
            out.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    g_object_unref(dlg);
    return out;
}

class GtkPickers : public Pickers {
public:
    std::vector<std::string> pick_files(const PickOptions& o) override { return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, o); }
    std::optional<std::string> pick_folder(const PickOptions& o) override {
        auto r = run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, o);
        if (r.empty()) return std::nullopt;
        return r.front();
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

std::vector<std::string> pick_files(const PickOptions& o) { return pickers().pick_files(o); }
std::optional<std::string> pick_folder(const PickOptions& o) { return pickers().pick_folder(o); }

}  // namespace platform
