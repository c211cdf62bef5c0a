// Headless harness for view tests: a Ui with fonts baked on the CPU, a null texture manager, a
// recording painter and viewport, synthetic pointer and key input and an injected clock. Frames run
// without a window or OpenGL.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.hpp"

namespace ui {

class FakeClipboard : public Clipboard {
public:
    // A read that would wait for the clipboard's owner; counted so tests can see none happens.
    std::string text() override {
        ++reads;
        return std::string(text_.view());
    }
    void set_text(const std::string& t) override { text_ = {std::make_shared<const std::string>(t), 0, t.size()}; }
    std::optional<Image> image() override { return image_; }
    void set_image(std::optional<Image> i) { image_ = std::move(i); }
    // Requests are answered by answer(), which the harness calls before each frame unless `hold` is set.
    void request_text(bool primary, std::function<void(std::optional<std::string>)> done) override;
    void request_image(std::function<void(std::optional<Image>)> done) override;
    void set_primary(const std::string& t) override {
        primary_ = {std::make_shared<const std::string>(t), 0, t.size()};
    }
    void offer_text(bool primary, OfferedText t) override { (primary ? primary_ : text_) = std::move(t); }
    std::string primary() const { return std::string(primary_.view()); }
    // What is offered, as another program would be handed it.
    const OfferedText& offered(bool primary) const { return primary ? primary_ : text_; }
    void answer();
    size_t waiting() const { return waiting_.size(); }
    bool hold = false;
    size_t reads = 0;

private:
    OfferedText text_, primary_;
    std::optional<Image> image_;
    std::vector<std::function<void()>> waiting_;
};

class Harness {
public:
    using Frame = std::function<void(Ui&)>;
    explicit Harness(Vec2 window_size = {884, 552});
    ~Harness();

    Ui& ui() { return *ui_; }
    Recorder& recorder() { return recorder_; }
    NullTextureManager& textures() { return *textures_; }
    FakeClipboard& clipboard() { return clipboard_; }
    ViewportInfo& viewport() { return viewport_; }
    // Every command sent by every frame so far.
    const std::vector<ViewportCommand>& commands() const { return commands_; }
    int wakes() const;

    // The input clock: each frame runs at `now()` and then moves it on by `frame_dt`.
    double now() const { return now_; }
    void advance(double seconds) { now_ += seconds; }
    double frame_dt = 1.0 / 60.0;

    void frame(const Frame& f);
    void run(const Frame& f, int frames);
    // Runs frames until every queued input event has reached a frame and the clipboard has answered what
    // it was asked (at least one frame).
    void settle(const Frame& f, int max_frames = 50);

    // Synthetic input, positions in points.
    void move(Vec2 p);
    void press(Vec2 p, Button b = Button::Primary, Mods m = {});
    void release(Vec2 p, Button b = Button::Primary, Mods m = {});
    void click(Vec2 p, Button b = Button::Primary, Mods m = {});
    void key(Key k, Mods m = {});
    void type(const std::string& text);
    void scroll(Vec2 delta);
    void push(InputEvent e) { ui_->input().push(std::move(e)); }

private:
    Vec2 logical(Vec2 p) const { return p * ui_->zoom_factor(); }
    Vec2 size_;
    double now_ = 1.0;
    Recorder recorder_;
    std::shared_ptr<NullTextureManager> textures_;
    FakeClipboard clipboard_;
    struct CountingWaker;
    std::shared_ptr<CountingWaker> waker_;
    ViewportInfo viewport_;
    std::vector<ViewportCommand> commands_;
    std::unique_ptr<Ui> ui_;
};

}  // namespace ui
