// What the toolkit tells assistive technologies about a frame's controls and texts: a role, a label,
// where it sits and its state. Views describe a control right after registering it and publish the texts
// a user reads; the host (the GTK window) hands the finished frame's list to the accessibility service.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
    Document,  // a place the keyboard enters that is drawn by another (the browser's web page)
    // Texts, not controls: read, never activated.
    Paragraph,     // a message or an answer
    StaticText,    // a short line: a card's message, a code, what an approval asks for
    Alert,         // an error line; announces itself when it appears
    Notification,  // a toast; announces itself when it appears
    Heading,       // a heading of an answer or a page, with its level
    ListEntry,     // an item of a bulleted or numbered list
    Code,          // a block of code
    Quote,         // a quoted passage
};

constexpr bool is_text(Role r) {
    return r == Role::Paragraph || r == Role::StaticText || r == Role::Alert || r == Role::Notification ||
           r == Role::Heading || r == Role::ListEntry || r == Role::Code || r == Role::Quote;
}
// Texts that a screen reader speaks as soon as they appear or change.
constexpr bool is_live(Role r) { return r == Role::Alert || r == Role::Notification; }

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
    std::optional<bool> selected;  // tabs, list items and menu items that mark the current choice
    std::optional<float> value;    // sliders
    std::string_view description;  // a combo box's current value, or what a control does beyond its name
    std::optional<bool> expanded;  // a control that shows or hides a group below it
    constexpr Access(Role r = Role::Button, std::string_view l = {}, bool e = true) : role(r), label(l), enabled(e) {}
};

// A published text, shared by the frames that publish it unchanged and by the access layer: it is made
// once per change, so publishing it again costs nothing and its length is counted once.
struct AccessText {
    std::string text;
    int chars = 0;           // Unicode characters
    std::vector<int> lines;  // character offsets where the shown lines after the first begin (wrapped rows)
    explicit AccessText(std::string t = {}, std::vector<int> line_starts = {});
};

// A node's text: shared, never copied; reads as a string.
struct TextRef {
    std::shared_ptr<const AccessText> p;
    std::string_view view() const { return p ? std::string_view(p->text) : std::string_view(); }
    operator std::string_view() const { return view(); }
    bool empty() const { return view().empty(); }
    int chars() const { return p ? p->chars : 0; }
    friend bool operator==(const TextRef& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& o, const TextRef& t) { return o << t.view(); }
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
    std::optional<bool> selected;
    std::optional<float> value;
    std::optional<bool> expanded;
    std::string description;
    TextRef text;   // a text's words, or a field's contents (a password field's only as bullets)
    int level = 0;  // a heading's level
    int caret = -1;  // a focused field's caret, in characters
    int anchor = -1;  // the other end of its selection (the caret's own place: nothing selected)
    bool multiline = false, password = false;  // text fields
};

}  // namespace ui
