// Input events as the hosts deliver them (GDK back end, headless harness) and the queue that hands
// them to frames one step at a time, so a press and release inside one frame are both seen.
#pragma once
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "ui/geom.hpp"

namespace ui {

// Keys the views name. Values index ImGui's key-down table, so they stay below 512.
enum class Key : int {
    None = 0,
    A = 'A', B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0 = '0', Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Enter = 256, Escape, Tab, Backspace, Delete, Insert, Space,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Home, End, PageUp, PageDown,
    Comma, Period, Slash, Backslash, Semicolon, Quote, Minus, Equals, BracketLeft, BracketRight, Backtick,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Menu,  // the context-menu key
    Count
};

// On Linux the Command key of a Mac is Ctrl and the Option key is Alt.
struct Mods {
    bool ctrl = false, shift = false, alt = false, super = false;
    constexpr bool command() const { return ctrl; }
    constexpr bool option() const { return alt; }
    constexpr bool none() const { return !ctrl && !shift && !alt && !super; }
    constexpr bool operator==(const Mods&) const = default;
    static constexpr Mods Ctrl() { return {true, false, false, false}; }
    static constexpr Mods Shift() { return {false, true, false, false}; }
    static constexpr Mods Alt() { return {false, false, true, false}; }
    static constexpr Mods CtrlShift() { return {true, true, false, false}; }
};

enum class Button : int { Primary = 0, Secondary = 1, Middle = 2 };
constexpr int kButtons = 3;

namespace event {
// Positions are in window units before zoom (GDK's logical pixels); the frame divides by the zoom.
struct PointerMoved { Vec2 pos; };
struct PointerLeft {};
// `time`: when it happened by the window system's clock, in seconds (-1: not told, the frame's time is
// taken). Presses are counted together by it, so a busy frame does not split a double click.
struct ButtonChanged { Button button; bool down; Vec2 pos; Mods mods; double time = -1; };
struct Scroll { Vec2 delta; };  // points; positive y moves content down (towards its start)
struct KeyChanged { Key key; bool down; bool repeat; Mods mods; };
struct ModsChanged { Mods mods; };
// Committed text (typing, input method). `ending`: what an input method committed while its
// composition was ended by a move of the focus; it belongs to the field it was typed in.
struct Text { std::string text; bool ending = false; };
// Input-method composition in progress ("" = none), with its cursor in bytes.
struct Preedit { std::string text; size_t cursor = std::string::npos; };
struct DroppedFiles { std::vector<std::string> paths; };
struct Focus { bool focused; };
}  // namespace event

using InputEvent = std::variant<event::PointerMoved, event::PointerLeft, event::ButtonChanged, event::Scroll,
                                event::KeyChanged, event::ModsChanged, event::Text, event::Preedit,
                                event::DroppedFiles, event::Focus>;

// One key press of the frame; views consume the ones they act on so no other handler acts twice.
struct KeyPress {
    Key key = Key::None;
    Mods mods;
    bool repeat = false;
    bool consumed = false;
};

// The user-interface thread's queue of input not yet given to a frame.
class InputQueue {
public:
    void push(InputEvent e) { events_.push_back(std::move(e)); }
    bool empty() const { return events_.empty(); }
    size_t size() const { return events_.size(); }
    std::deque<InputEvent>& events() { return events_; }

private:
    std::deque<InputEvent> events_;
};

}  // namespace ui
