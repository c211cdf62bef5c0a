// Drop-down lists and menus of the preview screen: one popup open at a time, under its face or title,
// closed by a choice, a click elsewhere or Escape.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "ui/ui.hpp"

namespace dashboard::popup {

// A drop-down whose face shows `current`; the index chosen from `options` in this frame.
std::optional<size_t> dropdown(ui::Ui& ui, const ui::Rect& face, std::string_view key, std::string_view current,
                               std::span<const char* const> options);

// A menu title; while its menu is open, entries are added top to bottom.
class Menu {
public:
    Menu(ui::Ui& ui, const ui::Rect& title_rect, std::string_view title);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    bool is_open() const { return open_; }
    bool item(std::string_view text);
    bool check(std::string_view text, bool& value);
    void separator();
    void close();

private:
    ui::Ui& ui_;
    ui::Id id_;
    bool open_ = false;
    std::optional<ui::Ui::LayerScope> layer_;
    ui::Painter p_;
    ui::Rect box_;
    float y_ = 0;
    int row_ = 0;
};

bool is_open(ui::Ui& ui, std::string_view key);
// Opens the popup of a face or title key (as a click on it would).
void open(ui::Ui& ui, std::string_view key);

}  // namespace dashboard::popup
