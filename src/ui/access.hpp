// What the toolkit tells assistive technologies about a frame's controls: a role, a label, where the
// control sits and its state. Views describe a control right after registering it; the host (the GTK
// window) hands the finished frame's list to the desktop's accessibility service.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geom.hpp"
#include "ui/ids.hpp"

namespace ui {

enum class Role : uint8_t {
    None,  // not a control (a backdrop that only swallows clicks, a drag handle)
    Button,
    TextField,
    CheckBox,
    Slider,
    ListItem,
    Link,
    Tab,
    MenuItem,
    ComboBox,
};

// Roles whose control does something when activated (a click, Enter or Space, an assistive action).
constexpr bool activatable(Role r) {
    return r == Role::Button || r == Role::CheckBox || r == Role::ListItem || r == Role::Link || r == Role::Tab ||
           r == Role::MenuItem || r == Role::ComboBox;
}

// A view's description of one control.
struct Access {
    Role role = Role::Button;
    std::string_view label;        // empty: the text painted inside the control
    bool enabled = true;
    std::optional<bool> checked;   // check boxes and toggles
    std::optional<float> value;    // sliders
    constexpr Access(Role r = Role::Button, std::string_view l = {}, bool e = true) : role(r), label(l), enabled(e) {}
};

// One control of a finished frame as assistive technologies see it.
struct AccessNode {
    Id id;
    Role role = Role::None;
    std::string label;
    Rect rect;              // the visible part, in points
    int layer = 0;          // the order of its layer (0: main content)
    bool enabled = true;
    bool focusable = false;  // reachable with Tab
    bool focused = false;
    std::optional<bool> checked;
    std::optional<float> value;
    bool multiline = false, password = false;  // text fields
};

}  // namespace ui
