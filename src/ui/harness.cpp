// Headless harness: frames without a window.
#include "ui/harness.hpp"

#include <imgui.h>

#include <atomic>

namespace ui {

// Drives a Ui through whole frames with synthetic input, a fake clipboard and a clock that moves
// only through frame() and advance(). The input calls just queue events, and a view sees them once
// frame() runs. That call answers the clipboard unless it is held, begins and ends the Ui's frame,
// and gathers its commands. The wake counter is atomic, so a wake from another thread can be
// counted while a test reads it.
struct Harness::CountingWaker : Waker {
    std::atomic<int> count{0};
    void wake() override { ++count; }
};

Harness::Harness(Vec2 window_size)
    : size_(window_size), textures_(std::make_shared<NullTextureManager>()), waker_(std::make_shared<CountingWaker>()) {
    viewport_.focused = true;
    viewport_.maximized = false;
    viewport_.fullscreen = false;
    viewport_.monitor_size = Vec2(1440, 900);
    Ui::Options o;
    o.textures = textures_;
    o.clipboard = &clipboard_;
    o.waker = waker_;
    o.recorder = &recorder_;
    ui_ = std::make_unique<Ui>(std::move(o));
    // Like the OpenGL back end, take meshes past 64k vertices through each command's vertex offset,
    // so views can be tested at the sizes people use.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // The IO flags belong to whichever context is current, so the Ui's own is made current for
    // these writes. If none was current before, the Ui's stays current afterwards.
    ImGui::SetCurrentContext(ui_->imgui());
    ImGui::GetIO().BackendRendererName = "pellary_null";
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::SetCurrentContext(previous ? previous : ui_->imgui());
}

Harness::~Harness() = default;

int Harness::wakes() const { return waker_->count.load(); }

void FakeClipboard::request_text(bool primary, std::function<void(std::optional<std::string>)> done) {
    // The clipboard is read when the request is answered, not when it is made, so text set in
    // between is what `done` gets. Empty text arrives as nullopt.
    waiting_.push_back([this, primary, done = std::move(done)] {
        const std::string_view t = (primary ? primary_ : text_).view();
        done(t.empty() ? std::nullopt : std::optional<std::string>(t));
    });
}

void FakeClipboard::request_image(std::function<void(std::optional<Image>)> done) {
    waiting_.push_back([this, done = std::move(done)] { done(image_); });
}

void FakeClipboard::answer() {
    // The queue is moved out first, so a callback may ask again: its request waits for the next
    // answer() instead of growing the vector being walked.
    auto now = std::move(waiting_);
    waiting_.clear();
    for (auto& f : now) f();
}

void Harness::frame(const Frame& f) {
    if (!clipboard_.hold) clipboard_.answer();
    FrameInfo info;
    info.time = now_;
    info.window_size = size_;
    info.native_scale = 1.0f;
    info.viewport = viewport_;
    ui_->begin_frame(info);
    if (f) f(*ui_);
    ui_->end_frame();
    for (auto& c : ui_->take_commands()) commands_.push_back(std::move(c));
    now_ += frame_dt;
}

void Harness::run(const Frame& f, int frames) {
    for (int i = 0; i < frames; ++i) frame(f);
}

void Harness::settle(const Frame& f, int max_frames) {
    int n = 0;
    do {
        // While the clipboard is held, its waiting requests don't count, or each call would run to
        // max_frames.
        frame(f);
    } while ((!ui_->input().empty() || (!clipboard_.hold && clipboard_.waiting())) && ++n < max_frames);
}

// Events carry units from before the zoom: at zoom 2, point (10, 20) is queued as (20, 40).
void Harness::move(Vec2 p) { push(event::PointerMoved{logical(p)}); }
void Harness::press(Vec2 p, Button b, Mods m) {
    move(p);
    push(event::ButtonChanged{b, true, logical(p), m});
}
void Harness::release(Vec2 p, Button b, Mods m) {
    move(p);
    push(event::ButtonChanged{b, false, logical(p), m});
}
void Harness::click(Vec2 p, Button b, Mods m) {
    press(p, b, m);
    push(event::ButtonChanged{b, false, logical(p), m});
}
void Harness::key(Key k, Mods m) {
    push(event::KeyChanged{k, true, false, m});
    push(event::KeyChanged{k, false, false, m});
}
void Harness::type(const std::string& text) { push(event::Text{text}); }
void Harness::scroll(Vec2 delta) { push(event::Scroll{delta}); }

}  // namespace ui
