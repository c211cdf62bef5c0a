// What a frame may ask of the native window, and what the window reports back to the frame.
// Sizes and positions are in points; the host converts with the zoom and the display scale.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/geom.hpp"
#include "ui/image.hpp"

namespace ui {

namespace cmd {
struct InnerSize { Vec2 size; };
struct OuterPosition { Vec2 pos; };
struct Maximized { bool on; };
struct Fullscreen { bool on; };
struct StartDrag {};  // move the window with the pointer (the button is still down)
struct Attention {};  // informational attention request
struct Screenshot { std::function<void(const Image&)> done; };
struct Close {};
struct OpenUrl { std::string url; bool new_tab = true; };
}  // namespace cmd

using ViewportCommand = std::variant<cmd::InnerSize, cmd::OuterPosition, cmd::Maximized, cmd::Fullscreen,
                                     cmd::StartDrag, cmd::Attention, cmd::Screenshot, cmd::Close, cmd::OpenUrl>;

// Filled by the host before each frame; unknown facts stay empty.
struct ViewportInfo {
    std::optional<bool> focused;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<Vec2> monitor_size;   // points
    std::optional<Rect> outer_rect;     // points, screen coordinates
    bool software_renderer = false;     // every pixel drawn costs processor time (llvmpipe and the like)
};

enum class Cursor { Default, Pointer, Text, Move, Grab, Grabbing, ResizeHorizontal, ResizeVertical, NotAllowed, Hidden };

// A text handed to other programs only when one asks for it: the bytes [from, to) of a buffer that
// nobody changes any more, so offering a long text costs no copy.
struct OfferedText {
    std::shared_ptr<const std::string> buffer;
    size_t from = 0, to = 0;
    std::string_view view() const {
        return buffer ? std::string_view(*buffer).substr(from, to - from) : std::string_view();
    }
};

// Host clipboard (GTK's, or a fake in tests).
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Waits for the text: only for short texts where waiting is what the caller wants.
    virtual std::string text() = 0;
    virtual void set_text(const std::string& text) = 0;
    // Premultiplied RGBA, when the clipboard holds an image.
    virtual std::optional<Image> image() = 0;
    // Ask without waiting: `done` is called on the interface thread once the answer is in (nothing when
    // there is no text or image), outside any frame.
    virtual void request_text(bool primary, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void request_image(std::function<void(std::optional<Image>)> done) = 0;
    // The primary selection: what a middle click elsewhere pastes.
    virtual void set_primary(const std::string& text) = 0;
    // Offers the text on the clipboard (or as the primary selection); it is copied when asked for.
    virtual void offer_text(bool primary, OfferedText text) = 0;
};

// Wakes the user-interface thread from any thread; the next frame is then painted.
class Waker {
public:
    virtual ~Waker() = default;
    virtual void wake() = 0;
};

}  // namespace ui
