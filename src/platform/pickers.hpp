// File and folder pickers (GTK dialogs) behind a seam that tests replace.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PickOptions {
    std::string title;
    std::string start_folder;
    bool multiple = false;           // files only
    std::vector<std::string> patterns;  // e.g. "*.png"; empty = any file
};

// What a chooser hands back when it closes: the chosen paths, empty when the user cancelled.
using Chosen = std::function<void(std::vector<std::string>)>;

class Pickers {
public:
    virtual ~Pickers() = default;
    // Opens the chooser and returns at once: the window goes on drawing while it stands open, and
    // `done` runs on the user-interface thread once the user answers (at once for a test's own pickers).
    virtual void pick_files(const PickOptions& options, Chosen done) = 0;
    // The same for one folder (at most one path).
    virtual void pick_folder(const PickOptions& options, Chosen done) = 0;
};

// The GTK choosers (native where the desktop offers a portal), modal over the active window.
Pickers& gtk_pickers();
// The pickers in use (GTK unless a test installed its own); nullptr restores GTK.
Pickers& pickers();
void set_pickers(Pickers* pickers);

void pick_files(const PickOptions& options, Chosen done);
void pick_folder(const PickOptions& options, Chosen done);

}  // namespace platform
