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

class Pickers {
public:
    virtual ~Pickers() = default;
    // Chosen paths; empty when the user cancelled.
    virtual std::vector<std::string> pick_files(const PickOptions& options) = 0;
    virtual std::optional<std::string> pick_folder(const PickOptions& options) = 0;
};

// The GTK dialogs; runs on the user-interface thread and returns when the dialog closes.
Pickers& gtk_pickers();
// The pickers in use (GTK unless a test installed its own); nullptr restores GTK.
Pickers& pickers();
void set_pickers(Pickers* pickers);

std::vector<std::string> pick_files(const PickOptions& options);
std::optional<std::string> pick_folder(const PickOptions& options);

}  // namespace platform
