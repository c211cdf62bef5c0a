// The frame context: input trickling, interaction, scrolling, animation, layers and the ImGui frame.
// Keyboard focus lives in focus.cpp, what assistive technologies are told in access.cpp.
#include "ui/ui.hpp"

#include <atomic>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

namespace ui {

namespace {

// Runs an immediate-mode frame on a private ImGui context. begin_frame() keeps the last frame's
// hits and layers for hit testing, brings font textures up to date, takes as many queued events as
// one frame can tell apart and opens the main layer. Widgets then call interact(), which records
// their rectangles and answers from the button state and press targets found earlier. end_frame()
// settles focus, closes the layers and returns draw data whose callback records live until the
// next begin_frame(). Leftover events and running animations ask for another frame through
// repaint_.
constexpr float kClickDistance = 6.0f;     // points a press may move and still be a click
constexpr double kDoubleClickDelay = 0.3;  // seconds between the two presses
constexpr float kWheelStep = 40.0f;        // points per ImGui wheel line
constexpr float kZoomMin = 0.9f, kZoomMax = 1.25f;

constexpr ImGuiWindowFlags kLayerFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoFocusOnAppearing;

// Scales each colour by its own alpha: white at half alpha, (1, 1, 1, 0.5), becomes (0.5, 0.5,
// 0.5, 0.5). A second run on the same style would darken translucent colours again, so the
// constructor calls it once, after the colours are set.
void premultiply_style(ImGuiStyle& style) {
    for (auto& c : style.Colors) c = ImVec4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
}

}  // namespace

// ---- recorder ------------------------------------------------------------------------------

std::vector<std::string> Recorder::texts() const {
    std::vector<std::string> out;
    for (auto& op : ops)
        if (op.kind == PaintOp::Text) out.push_back(op.text);
    return out;
}

// Gives the first text op that matches exactly. The pointer leads into ops, so it must not be kept
// into the next frame.
const PaintOp* Recorder::find_text(std::string_view text) const {
    for (auto& op : ops)
        if (op.kind == PaintOp::Text && op.text == text) return &op;
    return nullptr;
}

// ---- set-up --------------------------------------------------------------------------------

Ui::Ui(Options options) : opts_(std::move(options)) {
    // Atomic, so that contexts created on different threads still get different serials.
    static std::atomic<uint64_t> next_serial{1};
    serial_ = next_serial++;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    // CreateContext() leaves a context that was already current in place, so the new one has to be
    // selected before its io and style are touched. The previous one is put back at the end.
    ImGui::SetCurrentContext(ctx_);
    fonts_.set_quick_first_bake(opts_.quick_first_bake);
    if (opts_.bake_fonts_on_thread)
        fonts_.set_baker([waker = opts_.waker](std::function<void()> work) {
            try {
                std::thread([work, waker] {
                    work();  // catches its own failures
                    if (waker) waker->wake();
                }).detach();
            } catch (const std::system_error&) {
                work();  // no thread to be had: bake here rather than never
            }
        });
    ImGuiIO& io = ImGui::GetIO();
    // A null name stops ImGui from reading or writing its settings file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "pellary";
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    const std::pair<int, Key> keymap[] = {
        {ImGuiKey_Tab, Key::Tab},       {ImGuiKey_LeftArrow, Key::ArrowLeft}, {ImGuiKey_RightArrow, Key::ArrowRight},
        {ImGuiKey_UpArrow, Key::ArrowUp}, {ImGuiKey_DownArrow, Key::ArrowDown}, {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},       {ImGuiKey_End, Key::End},
        {ImGuiKey_Insert, Key::Insert}, {ImGuiKey_Delete, Key::Delete},       {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Space, Key::Space},   {ImGuiKey_Enter, Key::Enter},         {ImGuiKey_Escape, Key::Escape},
        {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A}, {ImGuiKey_C, Key::C}, {ImGuiKey_V, Key::V},
        {ImGuiKey_X, Key::X},           {ImGuiKey_Y, Key::Y},                 {ImGuiKey_Z, Key::Z},
    };
    // KeyMap tells ImGui which KeysDown slot stands for each of its keys. The slots are numbered
    // by our Key, which is how apply_input() fills them; both Enter keys share one slot.
    for (auto [imgui_key, key] : keymap) io.KeyMap[imgui_key] = int(key);
    // ImGui keeps this raw pointer for the clipboard callbacks, so the Ui must stay at one address
    // for as long as the context lives.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* user) -> const char* {
        auto* self = static_cast<Ui*>(user);
        // ImGui copies the text before it asks again.
        self->clipboard_buffer_ = self->opts_.clipboard ? self->opts_.clipboard->text() : std::string();
        return self->clipboard_buffer_.c_str();
    };
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<Ui*>(user)->copy_text(text ? text : ""); };

    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.WindowRounding = 0;
    style.FrameBorderSize = 0;
    style.FrameRounding = 0;
    style.ItemSpacing = ImVec2(0, 0);
    style.WindowMinSize = ImVec2(1, 1);
    premultiply_style(style);
    if (previous) ImGui::SetCurrentContext(previous);
}

Ui::~Ui() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (in_frame_) {
        ImGui::SetCurrentContext(ctx_);
        // A Ui destroyed in mid-frame ends the ImGui frame first, so the context is not torn down
        // with a frame open.
        ImGui::EndFrame();
    }
    fonts_.release_atlas();
    if (imgui_atlas_) {
        ImGui::SetCurrentContext(ctx_);
        // The context frees the atlas it made itself through io.Fonts. Putting that one back keeps
        // DestroyContext() from freeing the atlas that came from fonts_.
        ImGui::GetIO().Fonts = imgui_atlas_;
    }
    ImGui::DestroyContext(ctx_);
    if (previous && previous != ctx_) ImGui::SetCurrentContext(previous);
}

void Ui::set_zoom_factor(float z) { next_zoom_ = std::clamp(z, kZoomMin, kZoomMax); }

// ---- frame ---------------------------------------------------------------------------------

void Ui::bake_fonts_if_needed() {
    fonts_rebuilt_ = false;
    // A bake made on the side goes up a band of rows a frame into a texture of its own while the frames
    // draw with the atlas they have; it lands once all its rows are up.
    if (const ImFontAtlas* next = fonts_.waiting_atlas();
        next && font_texture_ && !upload_atlas(*next, atlas_band_bytes_))
        return;
    if (!fonts_.update(pixels_per_point())) return;
    ImFontAtlas* atlas = fonts_.atlas();
    if (!atlas || atlas == font_texture_atlas_) return;  // the bake failed: the atlas drawn stays
    // Baked in place, with nothing else to draw with: all its rows now.
    if (atlas_upload_.atlas != atlas) upload_atlas(*atlas, 0);
    // Moving the finished texture in drops the handle on the old atlas texture, which is released
    // if no other handle holds it.
    font_texture_ = std::move(atlas_upload_.texture);
    font_texture_atlas_ = atlas;
    atlas_upload_ = {};
    ImGuiIO& io = ImGui::GetIO();
    // Remembered at the first swap only; later on io.Fonts is an atlas of fonts_, and the
    // destructor needs the context's own.
    if (!imgui_atlas_) imgui_atlas_ = io.Fonts;
    io.Fonts = atlas;
    // The new atlas has no texture id of its own yet, and its glyphs are drawn with whatever id is
    // set here.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(font_texture_.id())));
    io.FontDefault = fonts_.font({kSans, 13.0f});
    fonts_rebuilt_ = true;
}

// Pages of shaped glyphs grow between frames as bakes land; a changed one goes up whole (a page is small).
void Ui::upload_glyph_pages() {
    auto& pages = fonts_.glyph_pages();
    for (size_t k = 0; k < pages.size(); ++k) {
        // Page k and texture k belong together. A page beyond the textures made so far gets one
        // even if it is not marked changed, so the two lists keep the same order.
        if (!pages[k].changed && k < glyph_textures_.size()) continue;
        if (k >= glyph_textures_.size())
            glyph_textures_.push_back(make_texture(opts_.textures, "glyph_page", pages[k].image, TextureOptions{}));
        else
            glyph_textures_[k].update(pages[k].image);
        pages[k].changed = false;
    }
}

std::shared_ptr<const Galley> Ui::shaped_text(const FontId& font, std::string_view text, float wrap_width, Color color) {
    LayoutJob job;
    TextFormat format;
    format.font = font;
    format.color = color;
    job.append(text, format);
    // Zero or a negative width leaves the job's default wrapping alone.
    if (wrap_width > 0) job.wrap_width = wrap_width;
    return layout(std::move(job));
}

// Sends the next band of rows and tells whether all are up. Progress is kept in atlas_upload_
// between calls, and a different atlas starts over with a fresh texture. An atlas without pixels
// counts as height 0 and is done at once.
bool Ui::upload_atlas(const ImFontAtlas& atlas, size_t band_bytes) {
    const unsigned char* pixels = atlas.TexPixelsAlpha8;
    const int width = pixels ? atlas.TexWidth : 0, height = pixels ? atlas.TexHeight : 0;
    AtlasUpload& up = atlas_upload_;
    if (up.atlas != &atlas) {
        up = {};
        up.atlas = &atlas;
        up.texture = make_coverage_texture(opts_.textures, "font_atlas", width, height, TextureOptions{});
    }
    // Zero bytes means the whole height. Otherwise at width 1024 a band of 65536 bytes is 64 rows,
    // so a 512-row atlas takes eight calls. At least one row goes up each time, or an atlas wider
    // than the band would never finish.
    const int band = band_bytes > 0 ? int(std::max<size_t>(1, band_bytes / size_t(std::max(1, width)))) : height;
    const int rows = std::min(band, height - up.rows);
    if (rows > 0) {
        up.texture.update_coverage(up.rows, rows, pixels + size_t(up.rows) * size_t(width));
        up.rows += rows;
    }
    return up.rows >= height;
}

// The order matters: the hits and layers are swapped before apply_input(), which looks up press
// targets in the previous ones, and fonts and input come before ImGui::NewFrame(), which reads
// both from io. Calls to interact() and layer() belong between this and end_frame().
void Ui::begin_frame(const FrameInfo& info) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    info_ = info;
    ++frame_;
    // The first frame has no predecessor, so it counts as a sixtieth of a second. A clock that
    // runs backwards gives 0, not a negative step.
    dt_ = frame_ == 1 ? 1.0f / 60.0f : float(std::max(0.0, info.time - time_));
    time_ = info.time;
    zoom_ = next_zoom_;
    native_scale_ = info.native_scale > 0 ? info.native_scale : 1.0f;
    // Layout works in zoomed points: a window 1250 wide at zoom 1.25 is 1000 points wide. Pointer
    // positions are divided by the same zoom in apply_input().
    screen_ = info.window_size / zoom_;
    repaint_.reset();
    cursor_ = Cursor::Default;
    // The last frame's draw commands hold raw pointers to these records, so that draw data must
    // not be rendered after this.
    callbacks_.clear();
    // Hits and layers move together, because a hit's layer_seq is an index into the layers of its
    // own frame.
    prev_hits_.swap(hits_);
    hits_.clear();
    prev_layers_.swap(layers_);
    layers_.clear();
    // Taken before input can clear or move the focus, so that interact() can tell which widget
    // gained or lost it.
    prev_focus_ = focus_;
    home_ = Id{};
    starts_.clear();
    answers_.clear();
    paged_.reset();
    clips_.clear();
    scrollers_.clear();
    labels_.clear();
    painted_.clear();
    text_cursor_.reset();
    // An activation queued between frames is good for this frame alone.
    activation_ = std::exchange(queued_activation_, Id{});
    field_text_ = std::exchange(queued_field_text_, std::nullopt);
    if (opts_.recorder) opts_.recorder->clear();

    bake_fonts_if_needed();
    upload_glyph_pages();
    galleys_.next_frame(fonts_.rebuild_count());
    apply_input();

    io.DisplaySize = ImVec2(screen_.x, screen_.y);
    io.DisplayFramebufferScale = ImVec2(pixels_per_point(), pixels_per_point());
    // ImGui requires a positive time step, while dt_ may be 0 when two frames carry the same time.
    io.DeltaTime = std::max(dt_, 1e-5f);
    ImGui::NewFrame();
    in_frame_ = true;

    LayerOptions main{screen_rect(), false, 0};
    open_layer("##main", main);
}

// Focus is settled while the layers are still open, since the focus ring needs a draw list to go
// into. Requests for another frame are gathered up to the end, so repaint_after() is meant to be
// read after this returns.
ImDrawData* Ui::end_frame() {
    move_focus_in_menu();
    move_focus_with_tab();
    follow_new_layer();
    keep_focus_in_view();
    land_lost_focus();
    // The keyboard went on to another control: the composition ends in the field it was typed in.
    if (!preedit_.empty() && composing_in_ && focus_ && focus_ != composing_in_) end_composition();
    composed_.clear();  // an ended composition's field that was not drawn to take it lost it with its view
    paint_focus_ring();
    if (access_on_) build_access_nodes();
    activation_ = Id{};  // a control that was not drawn this frame is not clicked later
    field_text_.reset();
    while (layer_stack_.size() > 1) close_layer();
    // The main layer goes last, after any layers above it that were still open, as ImGui wants
    // each Begin() matched by an End() in reverse order.
    if (!layer_stack_.empty()) close_layer();
    // ImGui's text cursor only fills in where no widget chose a cursor of its own.
    if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput && cursor_ == Cursor::Default) cursor_ = Cursor::Text;
    if (ImGui::GetIO().WantTextInput) request_repaint_after(0.5);  // caret blink
    for (auto& b : buttons_)
        if (b.down) request_repaint_after(0.25);  // long presses and drags keep frames coming
    ImGui::Render();
    in_frame_ = false;
    if (fonts_.needs_rebuild(pixels_per_point())) request_repaint();
    // Events held back by apply_input() need a frame of their own, and new input may not come to
    // bring one.
    if (!queue_.empty()) request_repaint();
    if (std::fabs(next_zoom_ - zoom_) > 1e-6f) request_repaint();
    return ImGui::GetDrawData();
}

std::optional<double> Ui::repaint_after() const { return repaint_; }

// The soonest request wins: 0.5 and then 0.25 leaves 0.25, and a later 1.0 changes nothing.
// Negative times count as at once; an empty repaint_ means no frame was asked for.
void Ui::request_repaint_after(double seconds) {
    seconds = std::max(0.0, seconds);
    if (!repaint_ || seconds < *repaint_) repaint_ = seconds;
}

std::vector<ViewportCommand> Ui::take_commands() {
    std::vector<ViewportCommand> out;
    out.swap(commands_);
    return out;
}

void Ui::send(ViewportCommand command) {
    // The recorder gets its copy first, as the command is moved from on the next line.
    if (opts_.recorder) opts_.recorder->commands.push_back(command);
    commands_.push_back(std::move(command));
}

void Ui::copy_text(const std::string& text) {
    if (opts_.clipboard) opts_.clipboard->set_text(text);
}

// The answer may come later, so it is put in the shared pastes_ box under the widget's id and
// waits there for take_paste(). The callback holds the box and the waker but not this. Empty
// answers are dropped.
void Ui::request_paste(Id id, bool primary) {
    if (!opts_.clipboard) return;
    opts_.clipboard->request_text(primary, [box = pastes_, waker = opts_.waker, id](std::optional<std::string> text) {
        if (!text || text->empty()) return;
        std::string& slot = box->answers[id];
        if (slot.empty()) slot = std::move(*text);
        else slot += *text;  // two pastes answered before a frame took the first: both, in order
        if (waker) waker->wake();
    });
}

// Removes the answer as it hands it over, so a paste is inserted once.
std::optional<std::string> Ui::take_paste(Id id) {
    auto it = pastes_->answers.find(id);
    if (it == pastes_->answers.end()) return std::nullopt;
    std::string text = std::move(it->second);
    pastes_->answers.erase(it);
    return text;
}

void Ui::request_image_paste(Id id) {
    if (!opts_.clipboard) return;
    opts_.clipboard->request_image([box = pastes_, waker = opts_.waker, id](std::optional<Image> image) {
        if (!image) return;
        // Unlike text, images cannot be joined, so they queue up and take_image_paste() gives them
        // out one a call, oldest first.
        box->images[id].push_back(std::move(*image));
        if (waker) waker->wake();
    });
}

std::optional<Image> Ui::take_image_paste(Id id) {
    auto it = pastes_->images.find(id);
    if (it == pastes_->images.end()) return std::nullopt;
    Image image = std::move(it->second.front());
    it->second.erase(it->second.begin());
    // An id with no images left is erased at once, which is why front() above can rely on finding
    // one.
    if (it->second.empty()) pastes_->images.erase(it);
    return image;
}

void Ui::set_primary(const std::string& text) {
    if (opts_.clipboard) opts_.clipboard->set_primary(text);
}

void Ui::offer_text(bool primary, OfferedText text) {
    if (opts_.clipboard) opts_.clipboard->offer_text(primary, std::move(text));
}

Texture Ui::load_texture(const std::string& name, const Image& image, const TextureOptions& options) {
    return make_texture(opts_.textures, name, image, options);
}

// ---- input ---------------------------------------------------------------------------------

void Ui::apply_input() {
    ImGuiIO& io = ImGui::GetIO();
    for (auto& b : buttons_) {
        // The target and drag state outlive the release by one frame, so that interact() can still
        // report the click or the end of the drag.
        if (b.released) b.target = Id{}, b.target_resolved = false, b.dragging = false, b.double_press = false;
        b.pressed = b.released = b.drag_started = false;
    }
    scroll_ = {};
    presses_.clear();
    text_.clear();
    dropped_.clear();
    enter_pressed_ = false;
    prev_pointer_ = pointer_;

    bool button_changed[kButtons] = {};
    bool any_button_changed = false;
    std::vector<bool> key_changed(size_t(Key::Count), false);
    auto& events = queue_.events();
    auto to_points = [this](Vec2 p) { return p / zoom_; };
    const std::optional<Vec2> start_pointer = pointer_;
    auto track_drags = [this] {
        for (auto& s : buttons_) {
            // Starts only beyond 6 points from the press and then sticks: moving back to the start
            // does not turn the drag into a click again.
            if (s.down && !s.dragging && pointer_ && (*pointer_ - s.press_pos).length() > kClickDistance)
                s.dragging = s.drag_started = true;
        }
    };
    bool stop = false;
    while (!events.empty() && !stop) {
        // The event is popped only if the handler leaves stop unset. A plain return therefore
        // drops it, as with an unknown button, while stop keeps it at the front for the next
        // frame.
        InputEvent& e = events.front();
        std::visit(
            [&](auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, event::PointerMoved>) {
                    // A move after a button change waits, or the frame would see the button change
                    // at a place the pointer had already left.
                    if (any_button_changed) { stop = true; return; }
                    pointer_ = to_points(ev.pos);
                    track_drags();
                } else if constexpr (std::is_same_v<T, event::PointerLeft>) {
                    if (any_button_changed) { stop = true; return; }
                    pointer_.reset();
                } else if constexpr (std::is_same_v<T, event::ButtonChanged>) {
                    int b = int(ev.button);
                    if (b < 0 || b >= kButtons) return;
                    // One change per button per frame, and a change after a move waits for the next
                    // frame, so the frame sees where the pointer was when it happened.
                    if (button_changed[b] || pointer_ != start_pointer) { stop = true; return; }
                    button_changed[b] = any_button_changed = true;
                    pointer_ = to_points(ev.pos);
                    mods_ = ev.mods;
                    ButtonState& s = buttons_[b];
                    if (ev.down && !s.down) {
                        s.down = s.pressed = true;
                        s.press_pos = *pointer_;
                        s.dragging = false;
                        s.double_press = false;
                        // The event's own time is used when it has one, so that slow frames do not
                        // stretch the gap between two quick presses.
                        const double at = ev.time >= 0 ? ev.time : time_;
                        if (b == int(Button::Primary)) {
                            // Presses at 1.00 and 1.25 seconds less than 6 points apart make a
                            // double press; at 1.00 and 1.30 the second counts as a new first
                            // press. Times that run backwards never match.
                            if (last_click_time_ >= 0 && at >= last_click_time_ &&
                                at - last_click_time_ < kDoubleClickDelay &&
                                (s.press_pos - last_click_pos_).length() < kClickDistance) {
                                s.double_press = true;
                                last_click_time_ = -1;  // a third press starts over
                            } else {
                                last_click_time_ = at;
                                last_click_pos_ = s.press_pos;
                            }
                        }
                        s.press_time = time_;
                        s.press_at = at;
                    } else if (!ev.down && s.down) {
                        s.down = false;
                        s.released = true;
                    }
                } else if constexpr (std::is_same_v<T, event::Scroll>) {
                    scroll_ += ev.delta;
                } else if constexpr (std::is_same_v<T, event::KeyChanged>) {
                    int k = int(ev.key);
                    if (k <= 0 || k >= int(Key::Count)) return;
                    // A second change of a key in one frame waits, so a tap is seen as down and
                    // then up. Repeats are let through and add up in presses_.
                    if (key_changed[k] && !ev.repeat) { stop = true; return; }
                    key_changed[k] = true;
                    mods_ = ev.mods;
                    keys_down_[k] = ev.down;
                    if (ev.down) {
                        presses_.push_back({ev.key, ev.mods, ev.repeat, false});
                        if (ev.key == Key::Enter) enter_pressed_ = true;
                    }
                } else if constexpr (std::is_same_v<T, event::ModsChanged>) {
                    mods_ = ev.mods;
                } else if constexpr (std::is_same_v<T, event::Text>) {
                    // A frame takes its typed text before its keys: text typed after a key that edits or
                    // moves (Enter, Backspace, an arrow) waits for the next frame, so that the two keep
                    // their order.
                    const bool after_edit_key = std::any_of(presses_.begin(), presses_.end(), [](const KeyPress& p) {
                        return p.key >= Key::Enter && p.key <= Key::PageDown && p.key != Key::Space && p.key != Key::Escape;
                    });
                    // Text from an ended composition goes to the field it was typed in, even if
                    // the focus has moved. As it does not join text_, it need not wait behind
                    // editing keys.
                    if (ev.ending && ending_to_) {
                        composed_[ending_to_] += ev.text;
                        return;
                    }
                    if (after_edit_key) { stop = true; return; }
                    text_ += ev.text;
                } else if constexpr (std::is_same_v<T, event::Preedit>) {
                    preedit_ = ev.text;
                    preedit_cursor_ = ev.cursor;
                    // A composition belongs to the field that had the keyboard when it began.
                    if (preedit_.empty()) composing_in_ = Id{};
                    else if (!composing_in_) composing_in_ = focus_;
                } else if constexpr (std::is_same_v<T, event::DroppedFiles>) {
                    dropped_.insert(dropped_.end(), ev.paths.begin(), ev.paths.end());
                } else if constexpr (std::is_same_v<T, event::Focus>) {
                    info_.viewport.focused = ev.focused;
                    ImGui::GetIO().AddFocusEvent(ev.focused);
                    // Keys let go while the window is unfocused may send no release here, and
                    // would otherwise seem held on return.
                    if (!ev.focused) std::fill(std::begin(keys_down_), std::end(keys_down_), false);
                }
            },
            e);
        if (!stop) events.pop_front();
    }

    activate_focused_with_keys();
    frame_pointer_delta_ = (pointer_ && prev_pointer_) ? *pointer_ - *prev_pointer_ : Vec2();
    for (auto& s : buttons_) {
        if (!s.pressed) continue;
        // Nothing has been drawn yet this frame, so the target comes from what the last frame
        // showed at that place.
        s.target = topmost_at(s.press_pos, true);
        // After the first frame the answer is final even when nothing was hit, so a widget that
        // appears under the pointer now cannot take the press. The first frame has no earlier hits
        // and leaves the choice to interact().
        s.target_resolved = s.target || frame_ > 1;
    }
    // A press anywhere but on the focused widget takes focus away; focusable widgets take it back.
    if (buttons_[0].pressed && buttons_[0].target != focus_) focus_ = Id{};
    if (any_button_pressed()) focus_visible_ = false;

    // ImGui takes this far-off position to mean that there is no mouse.
    io.MousePos = pointer_ ? ImVec2(pointer_->x, pointer_->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = buttons_[b].down || buttons_[b].pressed;
    // Turns points into wheel lines: 80 points are 2 lines.
    io.MouseWheel = scroll_.y / kWheelStep;
    io.MouseWheelH = -scroll_.x / kWheelStep;
    for (int k = 0; k < int(Key::Count); ++k) io.KeysDown[k] = keys_down_[k];
    for (auto& p : presses_)
        if (!p.consumed) io.KeysDown[int(p.key)] = true;  // a press released in the same frame still counts
    io.KeyCtrl = mods_.ctrl;
    io.KeyShift = mods_.shift;
    io.KeyAlt = mods_.alt;
    io.KeySuper = mods_.super;
    // Text held over from before goes first, to keep the typing order.
    fed_text_ = std::exchange(held_text_, {}) + text_;
    if (!fed_text_.empty()) io.AddInputCharactersUTF8(fed_text_.c_str());
}

// Does nothing without a composition. Otherwise the field's id moves to ending_to_, so that the
// text still to come with the ending flag is kept in composed_ until that field calls
// take_composed().
void Ui::end_composition() {
    if (!composing_in_) return;
    ending_to_ = std::exchange(composing_in_, Id{});
    end_composition_ = true;
    request_repaint();
}

std::optional<std::string> Ui::take_composed(Id id) {
    auto it = composed_.find(id);
    if (it == composed_.end()) return std::nullopt;
    std::string text = std::move(it->second);
    composed_.erase(it);
    return text;
}

// Still answers in the frame of the release, when the button is already up but a click is being
// judged.
std::optional<Vec2> Ui::press_pos(Button b) const {
    const ButtonState& s = buttons_[int(b)];
    if (s.down || s.pressed || s.released) return s.press_pos;
    return std::nullopt;
}

bool Ui::any_button_pressed() const {
    for (auto& b : buttons_)
        if (b.pressed) return true;
    return false;
}

bool Ui::key_down(Key k) const { return int(k) > 0 && int(k) < int(Key::Count) && keys_down_[int(k)]; }

bool Ui::key_pressed(Key k) const {
    for (auto& p : presses_)
        if (p.key == k && !p.consumed) return true;
    return false;
}

// Counts consumed presses too, unlike key_pressed().
bool Ui::any_key_pressed() const { return !presses_.empty(); }

// Takes one unconsumed press, the oldest, and only if the modifiers match exactly: Ctrl+Shift+Z is
// not taken by a request for Ctrl+Z. Each repeat is a press of its own, so callers that want them
// all loop until this gives false.
bool Ui::consume_key(Mods mods, Key k) {
    for (auto& p : presses_) {
        if (p.key == k && p.mods == mods && !p.consumed) {
            p.consumed = true;
            // Hide the press from ImGui widgets drawn later in the frame.
            if (in_frame_) ImGui::GetIO().KeysDownDuration[int(k)] = 1e-4f;
            return true;
        }
    }
    return false;
}

void Ui::consume_all(Key k, std::initializer_list<Mods> mods) {
    for (Mods m : mods)
        while (consume_key(m, k)) {
        }
}

// ---- layers and hit testing ----------------------------------------------------------------

bool Ui::blocked(Vec2 p, int order, int, const std::string& layer_name) const {
    for (const auto* list : {&prev_layers_, &layers_})
        for (auto& l : *list)
            if (l.blocking && l.order > order && l.name != layer_name && l.rect.contains(p)) return true;
    return false;
}

Id Ui::topmost_at(Vec2 p, bool) const {
    const HitRecord* best = nullptr;
    for (auto& h : prev_hits_) {
        if (!h.sense.any() || !h.rect.contains(p)) continue;
        const std::string& name = prev_layers_[size_t(h.layer_seq)].name;
        if (blocked(p, h.order, h.layer_seq, name)) continue;
        // The higher layer order wins, then the widget recorded later, which is drawn on top.
        // Between hits 3 and 7 of order 0 it is 7, but hit 2 of order 1 beats both.
        if (!best || h.order > best->order || (h.order == best->order && h.seq >= best->seq)) best = &h;
    }
    return best ? best->id : Id{};
}

int Ui::current_layer() const { return layer_stack_.empty() ? 0 : layers_[size_t(layer_stack_.back())].order; }

// The layer's index in layers_ serves as its seq, which is what layer_stack_ and the hits store.
// The stack and layer_lists_ grow and shrink together, so their last entries describe the same
// layer.
void Ui::open_layer(const std::string& name, const LayerOptions& opts) {
    LayerRecord rec{name, opts.rect, opts.blocking, opts.order, int(layers_.size())};
    layers_.push_back(rec);
    layer_stack_.push_back(rec.seq);
    ImGui::SetNextWindowPos(ImVec2(opts.rect.min.x, opts.rect.min.y));
    // ImGui would fit the window to its content along an axis of size 0, so an empty rectangle
    // still gets one point.
    ImGui::SetNextWindowSize(ImVec2(std::max(1.0f, opts.rect.width()), std::max(1.0f, opts.rect.height())));
    ImGuiWindowFlags flags = kLayerFlags;
    // A click on the main layer must not raise it above the others.
    if (opts.order == 0) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin(name.c_str(), nullptr, flags);
    // Layers are raised as they open, so among these the one opened later lies on top.
    if (opts.order != 0) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* list = ImGui::GetWindowDrawList();
    layer_lists_.push_back(list);
    add_render_state_callback(list);
}

void Ui::close_layer() {
    if (layer_stack_.empty()) return;
    ImGui::End();
    layer_stack_.pop_back();
    layer_lists_.pop_back();
}

Ui::LayerScope Ui::layer(std::string_view name, const LayerOptions& options) {
    LayerOptions o = options;
    // Order 0 belongs to the main layer; anything else has to lie above it.
    if (o.order <= 0) o.order = 1;
    open_layer(std::string(name), o);
    return LayerScope(this);
}

Ui::LayerScope::~LayerScope() {
    // The main layer is left for end_frame() to close, and a scope that ends after the frame finds
    // nothing to do.
    if (ui_ && ui_->in_frame_ && ui_->layer_stack_.size() > 1) ui_->close_layer();
}

Painter Ui::LayerScope::painter() const { return ui_->painter(); }

Painter Ui::painter() {
    return Painter(this, layer_lists_.empty() ? nullptr : layer_lists_.back(), clip_rect(),
                   layer_stack_.empty() ? 0 : layers_[size_t(layer_stack_.back())].order);
}

// Stores both the full rectangle and the clipped one. Hit testing uses the clipped one, so a part
// scrolled out of view cannot be clicked.
Ui::HitRecord& Ui::record_widget(Id id, const Rect& full, const Rect& r, Sense s) {
    int seq = layer_stack_.empty() ? 0 : layer_stack_.back();
    HitRecord& h = hits_.emplace_back();
    h.id = id;
    h.rect = r;
    h.full = full;
    // The innermost scrolling content of this layer whose viewport holds the current clip.
    const Rect clip = clip_rect();
    // Runs backwards because an inner scroller registers after the one around it. Half a point of
    // slack absorbs rounding in the clip rectangle.
    for (int i = int(scrollers_.size()) - 1; i >= 0; --i) {
        const Rect& v = scrollers_[size_t(i)].viewport;
        if (scrollers_[size_t(i)].layer_seq == seq && clip.min.x >= v.min.x - 0.5f && clip.max.x <= v.max.x + 0.5f &&
            clip.min.y >= v.min.y - 0.5f && clip.max.y <= v.max.y + 0.5f) {
            h.scroller = i;
            break;
        }
    }
    h.sense = s;
    h.order = layers_.empty() ? 0 : layers_[size_t(seq)].order;
    h.layer_seq = seq;
    h.seq = int(hits_.size()) - 1;
    // A plain click target is a button until described otherwise; drag handles are no controls.
    h.role = s.click && !s.drag ? Role::Button : Role::None;
    if (opts_.recorder) opts_.recorder->widgets.push_back({id, r, s, h.order});
    return h;
}

// ---- interaction ---------------------------------------------------------------------------

std::optional<Rect> Ui::widget_rect(Id id) const {
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
        if (it->id == id) return it->rect;
    return std::nullopt;
}

bool Ui::pointer_reaches(const Rect& rect) const {
    Rect visible = rect.intersect(clip_rect());
    const LayerRecord* layer = layer_stack_.empty() ? nullptr : &layers_[size_t(layer_stack_.back())];
    int order = layer ? layer->order : 0;
    return pointer_ && visible.is_positive() && visible.contains(*pointer_) &&
           !blocked(*pointer_, order, layer ? layer->seq : 0, layer ? layer->name : std::string());
}

// Records the widget for the next frame's hit test and answers from this frame's button state.
// Hover depends on where the pointer is now, but presses, clicks and drags belong to the widget
// that was the press's target, even if the pointer has since left it.
Response Ui::interact(const Rect& rect, Id id, Sense sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.pointer = pointer_;
    record_widget(id, rect, rect.intersect(clip_rect()), sense);
    bool over = pointer_reaches(rect);
    r.contains_pointer = over;
    bool other_drag = false;
    for (auto& b : buttons_)
        if ((b.down || b.released) && b.dragging && b.target != id) other_drag = true;
    r.hovered = over && !other_drag;

    if (sense.any()) {
        for (auto& b : buttons_) {
            // Reached when no earlier frame could name a target: the first widget drawn under the
            // pointer takes the press.
            if (b.pressed && !b.target_resolved && over) b.target = id, b.target_resolved = true;
        }
    }
    auto on = [&](Button which) {
        const ButtonState& b = buttons_[int(which)];
        return sense.any() && b.target_resolved && b.target == id;
    };
    const ButtonState& primary = buttons_[0];
    if (on(Button::Primary)) {
        r.pressed = primary.pressed;
        r.is_pointer_button_down_on = primary.down;
        // A click is a release without a drag; the pointer need not be over the widget at that
        // moment.
        if (sense.click && primary.released && !primary.dragging) {
            r.clicked = true;
            r.double_clicked = primary.double_press;
        }
        if (sense.drag && primary.dragging) {
            r.drag_started = primary.drag_started;
            r.dragged = true;
            // The first step covers the whole way from the press: pressed at x 100 and now at 108
            // gives 8, not just the last move. The later steps then add up to the full distance.
            r.drag_delta = primary.drag_started ? *pointer_ - primary.press_pos : frame_pointer_delta_;
            r.drag_stopped = primary.released;
        }
    }
    if (sense.click && activation_ == id) {
        r.clicked = true;  // Enter or Space on the focused control, or an assistive action
        // Cleared so that a second widget with the same id is not clicked as well.
        activation_ = Id{};
    }
    if (on(Button::Secondary) && sense.click && buttons_[1].released && !buttons_[1].dragging) r.secondary_clicked = true;
    if (on(Button::Middle) && sense.click && buttons_[2].released && !buttons_[2].dragging) r.middle_clicked = true;

    // What the click changed is drawn by the next frame, which no input may bring.
    if (r.clicked) request_repaint();
    if (sense.focus && r.clicked) focus_ = id;
    // A focus request waits until the widget it names is drawn.
    if (focus_request_ == id) focus_ = id, focus_request_ = Id{};
    r.has_focus = focus_ == id;
    r.gained_focus = r.has_focus && prev_focus_ != id;
    r.lost_focus = !r.has_focus && prev_focus_ == id;
    return r;
}

// Registers a scrolling area and returns its new offset. Reveal requests are applied first, then
// keys, and the sum is clamped to 0 through max_offset. Widgets recorded afterwards inside the
// viewport find this entry in record_widget().
float Ui::scroller(const Rect& viewport, float offset, float max_offset) {
    const int seq = layer_stack_.empty() ? 0 : layer_stack_.back();
    const size_t mine = scrollers_.size();
    scrollers_.push_back({viewport, seq});
    // Viewports are matched by place, as there is no id here; less than half a point of difference
    // on each side counts as the same.
    auto same = [&](const Rect& v) {
        return std::fabs(v.min.x - viewport.min.x) < 0.5f && std::fabs(v.min.y - viewport.min.y) < 0.5f &&
               std::fabs(v.max.x - viewport.max.x) < 0.5f && std::fabs(v.max.y - viewport.max.y) < 0.5f;
    };
    float o = offset;
    if (reveal_ && same(reveal_->viewport)) {
        constexpr float kMargin = 16;  // points kept between a revealed control and the viewport's edge
        const Rect& t = reveal_->target;
        // With the viewport ending at 400, a target ending at 410 adds 26, which leaves it 16
        // points above the edge. The top is checked second, against the target's place as it was
        // given.
        if (t.max.y > viewport.max.y - kMargin) o += t.max.y - (viewport.max.y - kMargin);
        if (t.min.y < viewport.min.y + kMargin) o -= viewport.min.y + kMargin - t.min.y;
        reveal_.reset();
    }
    // Keys scroll the content that holds the focus (a field keeps its own), or the one under the pointer
    // when nothing has it.
    const HitRecord* f = focused_hit(prev_hits_);
    const bool ours = f ? f->role != Role::TextField && focus_scroller_ && same(*focus_scroller_)
                        : !focus_ && pointer_reaches(viewport);
    if (ours) {
        constexpr float kLine = 40;
        // A page keeps one line of the old view: at height 400 it moves 360. A small viewport
        // still moves a full line.
        const float page = std::max(kLine, viewport.height() - kLine);
        const std::pair<Key, float> keys[] = {{Key::ArrowDown, kLine}, {Key::ArrowUp, -kLine},
                                              {Key::PageDown, page},   {Key::PageUp, -page},
                                              {Key::End, max_offset},  {Key::Home, -max_offset}};
        const float before = o;
        for (auto [k, step] : keys)
            while (consume_key({}, k)) o += step;
        if (f && o != before) paged_ = Paged{viewport, o > before};
    }
    o = std::clamp(o, 0.0f, std::max(0.0f, max_offset));
    if (o != offset) request_repaint();
    scrollers_[mine].offset = o;
    return o;
}

// A new id starts at its target, so nothing animates when first shown. After that the value moves
// at a constant rate: with a duration of 0.2 seconds, a frame 0.05 seconds later moves it by 0.25.
// A reversal goes on from the current value.
float Ui::animate_bool(Id id, bool target_on, float duration) {
    float target = target_on ? 1.0f : 0.0f;
    auto [it, inserted] = bool_anims_.try_emplace(id);
    Anim& a = it->second;
    if (inserted || duration <= 0) {
        a.value = target;
    } else {
        float step = float(time_ - a.last) / duration;
        a.value = a.value < target ? std::min(target, a.value + step) : std::max(target, a.value - step);
    }
    a.last = time_;
    if (a.value != target) request_repaint();
    return a.value;
}

// Moves in a straight line over the duration: from 10 to 30 in 0.2 seconds, it is at 15 after
// 0.05. A new target starts from the value now shown and takes the full duration again. The exact
// value of a.to is set at the end, so the comparison for another repaint can stop.
float Ui::animate_value(Id id, float target, float duration) {
    auto [it, inserted] = value_anims_.try_emplace(id);
    Anim& a = it->second;
    if (inserted) {
        a.from = a.to = a.value = target;
        a.start = time_;
        return target;
    }
    if (target != a.to) {
        a.from = a.value;
        a.to = target;
        a.start = time_;
    }
    float t = duration > 0 ? float((time_ - a.start) / duration) : 1.0f;
    a.value = t >= 1.0f ? a.to : a.from + (a.to - a.from) * std::max(0.0f, t);
    if (a.value != a.to) request_repaint();
    return a.value;
}

// ---- draw-list callbacks -------------------------------------------------------------------

void Ui::render_state_trampoline(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* self = static_cast<Ui*>(cmd->UserCallbackData);
    if (self->render_state_hook_) self->render_state_hook_();
}

void Ui::paint_trampoline(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* rec = static_cast<CallbackRecord*>(cmd->UserCallbackData);
    if (rec->ui->callback_runner_) rec->ui->callback_runner_(rec->info, rec->fn);
}

void Ui::add_render_state_callback(ImDrawList* list) { list->AddCallback(&Ui::render_state_trampoline, this); }

// Queues custom drawing at this point of the list. The key describes what will be drawn, for
// draw_signature(); without one, that frame has no signature.
void Ui::add_paint_callback(ImDrawList* list, const Rect& rect, const Rect& clip, PaintCallback fn,
                            std::optional<std::string> key) {
    auto rec = std::make_unique<CallbackRecord>();
    rec->ui = this;
    rec->fn = std::move(fn);
    rec->key = std::move(key);
    float ppp = pixels_per_point();
    float fb_h = screen_.y * ppp;
    PaintCallbackInfo& info = rec->info;
    info.rect = rect;
    info.clip = clip;
    info.pixels_per_point = ppp;
    info.screen_size_px = screen_ * ppp;
    auto to_gl = [&](const Rect& r, int out[4]) {
        // The edges are rounded rather than the size, so neighbouring rectangles meet on the same
        // pixel with no gap or overlap.
        int x0 = int(std::lround(r.min.x * ppp)), x1 = int(std::lround(r.max.x * ppp));
        int y0 = int(std::lround(r.min.y * ppp)), y1 = int(std::lround(r.max.y * ppp));
        out[0] = x0;
        // OpenGL counts rows from the bottom. On a screen 600 points high at 2 pixels a point, a
        // rectangle from y 10 to 110 ends at pixel 220, so its lower edge is at 1200 - 220 = 980.
        out[1] = int(std::lround(fb_h)) - y1;
        out[2] = std::max(0, x1 - x0);
        out[3] = std::max(0, y1 - y0);
    };
    to_gl(rect, info.viewport);
    to_gl(rect.intersect(clip), info.scissor);
    // The list keeps a raw pointer. The record is on the heap and owned by callbacks_, so it stays
    // put as more are added, until the next begin_frame().
    list->AddCallback(&Ui::paint_trampoline, rec.get());
    callbacks_.push_back(std::move(rec));
    add_render_state_callback(list);  // the callback may have changed anything
}

// Packs what ImGui is about to draw into bytes, so that two frames can be compared. No value means
// the frame cannot be judged, because a paint callback had no key. Of a texture only the id goes
// in, so new pixels under the same id do not show.
std::optional<std::string> Ui::draw_signature() const {
    const ImDrawData* draw = ImGui::GetDrawData();
    std::string out;
    auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    if (!draw || !draw->Valid) return out;
    put(&draw->DisplayPos, sizeof draw->DisplayPos);
    put(&draw->DisplaySize, sizeof draw->DisplaySize);
    put(&draw->FramebufferScale, sizeof draw->FramebufferScale);
    for (int i = 0; i < draw->CmdListsCount; ++i) {
        const ImDrawList* list = draw->CmdLists[i];
        int sizes[3] = {list->VtxBuffer.Size, list->IdxBuffer.Size, list->CmdBuffer.Size};
        // The sizes go before the data, so that bytes from one buffer cannot be read as part of
        // the next.
        put(sizes, sizeof sizes);
        put(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        put(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            put(&cmd.ClipRect, sizeof cmd.ClipRect);
            ImTextureID tex = cmd.GetTexID();
            put(&tex, sizeof tex);
            unsigned counts[3] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
            put(counts, sizeof counts);
            put(&cmd.UserCallback, sizeof cmd.UserCallback);
            if (cmd.UserCallback != &Ui::paint_trampoline) {
                // Here the pointer itself is compared. For the render state callback it is this
                // Ui, which is the same in each frame.
                put(&cmd.UserCallbackData, sizeof cmd.UserCallbackData);
                continue;
            }
            // A paint callback's record is new each frame: what it draws is told by its key and place.
            const auto* rec = static_cast<const CallbackRecord*>(cmd.UserCallbackData);
            if (!rec->key) return std::nullopt;
            put(rec->info.viewport, sizeof rec->info.viewport);
            put(rec->info.scissor, sizeof rec->info.scissor);
            size_t n = rec->key->size();
            put(&n, sizeof n);
            out += *rec->key;
        }
    }
    return out;
}

}  // namespace ui
