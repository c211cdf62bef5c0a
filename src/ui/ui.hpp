// The toolkit layer every view speaks to: one `Ui` per window, driven by a host (the GTK window or
// the headless harness) one frame at a time. Views get identities, interaction responses,
// animations, temporary memory, key presses, a painter, fonts, text fields, textures, zoom and
// window commands from it, and never touch GTK or ImGui state themselves.
//
// Supported: pointer (three buttons, clicks, double clicks, drags), scroll in points, keys with
// modifiers and consumption, typed and composed text, dropped files, clipboard text and images,
// cursor shapes, layered popups that block what lies under them, repaint on request, keyboard focus
// (Tab and Shift+Tab in paint order, Enter and Space activate) and a description of every control
// for assistive technologies.
#pragma once
#include <algorithm>
#include <any>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/access.hpp"
#include "ui/fonts.hpp"
#include "ui/geom.hpp"
#include "ui/ids.hpp"
#include "ui/image.hpp"
#include "ui/input.hpp"
#include "ui/painter.hpp"
#include "ui/text_layout.hpp"
#include "ui/textures.hpp"
#include "ui/viewport.hpp"

struct ImGuiContext;
struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

namespace ui {

struct Sense {
    bool click = false, drag = false, focus = false;
    static constexpr Sense hover() { return {}; }
    static constexpr Sense clicks() { return {true, false, false}; }
    static constexpr Sense drags() { return {false, true, false}; }
    static constexpr Sense click_and_drag() { return {true, true, false}; }
    static constexpr Sense focusable() { return {true, false, true}; }
    constexpr bool any() const { return click || drag || focus; }
};

struct Response {
    Id id;
    Rect rect;                        // as given
    bool hovered = false;             // pointer over the visible part, nothing on top, no other drag
    bool contains_pointer = false;    // pointer over the visible part, nothing on top
    bool pressed = false;             // primary button went down on it this frame
    bool is_pointer_button_down_on = false;
    bool clicked = false;             // primary press and release on it without dragging
    bool secondary_clicked = false;
    bool middle_clicked = false;
    bool double_clicked = false;      // the second primary click of a double click ended this frame
    bool drag_started = false, dragged = false, drag_stopped = false;
    Vec2 drag_delta;                  // pointer movement this frame while dragged
    bool has_focus = false, gained_focus = false, lost_focus = false;
    bool changed = false;             // set by widgets whose value changed
    std::optional<Vec2> pointer;
};

struct TextFieldOptions {
    FontId font{kSans, 13.0f};
    Color text_color = Color::grey(237);
    Color hint_color = Color::grey(120);
    Color selection_color = Color::from_straight(43, 89, 255, 110);
    std::string hint;
    bool multiline = false;
    bool password = false;
    bool read_only = false;
    Vec2 padding{0, 0};  // inside the rectangle; single-line text is centred vertically anyway
};

struct TextFieldResponse : Response {
    bool lost_focus_with_enter = false;  // focus left the field in a frame in which Enter was pressed
};

struct FrameInfo {
    double time = 0;          // seconds of the input clock
    Vec2 window_size;         // logical window units (before zoom)
    float native_scale = 1;   // display pixels per logical unit
    ViewportInfo viewport;
};

// Records what frames painted and asked for, for headless tests.
struct Recorder {
    struct Widget {
        Id id;
        Rect rect;
        Sense sense;
        int layer = 0;
    };
    std::vector<PaintOp> ops;
    std::vector<Widget> widgets;
    std::vector<ViewportCommand> commands;
    void clear() { ops.clear(), widgets.clear(), commands.clear(); }
    // Texts painted this frame, in order.
    std::vector<std::string> texts() const;
    const PaintOp* find_text(std::string_view text) const;
};

// A galley's text as assistive technologies read it, with where its rows begin.
AccessText access_text(const Galley& galley);

class Ui {
public:
    struct Options {
        std::shared_ptr<TextureManager> textures;
        Clipboard* clipboard = nullptr;
        std::shared_ptr<Waker> waker;
        Recorder* recorder = nullptr;
        bool quick_first_bake = false;  // see FontBook::set_quick_first_bake
        bool bake_fonts_on_thread = false;  // new font sizes bake on a thread that wakes the loop when done
    };
    explicit Ui(Options options);
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // ---- host side --------------------------------------------------------------------------
    InputQueue& input() { return queue_; }
    void begin_frame(const FrameInfo& info);
    ImDrawData* end_frame();
    // Seconds until the next frame is wanted: 0 now, nullopt never (until input or a wake).
    std::optional<double> repaint_after() const;
    std::vector<ViewportCommand> take_commands();
    // What decides the pixels of the last finished frame, textures' contents aside: frames with equal
    // signatures draw the same. Nothing when a paint callback without a key makes it unknowable.
    std::optional<std::string> draw_signature() const;
    Cursor cursor() const { return cursor_; }
    bool in_frame() const { return in_frame_; }
    // What the last frame asked of the input method: where the caret stands, and whether to end the
    // composition (once).
    std::optional<Rect> text_cursor() const { return text_cursor_; }
    bool take_composition_end() { return std::exchange(end_composition_, false); }
    // Renderer hooks: restoring premultiplied blending, running paint callbacks with state saved.
    void set_render_state_hook(std::function<void()> hook) { render_state_hook_ = std::move(hook); }
    using CallbackRunner = std::function<void(const PaintCallbackInfo&, const PaintCallback&)>;
    void set_callback_runner(CallbackRunner runner) { callback_runner_ = std::move(runner); }
    // Whether the font atlas was rebuilt in the last begin_frame (the host re-uploads nothing:
    // the texture manager got the new atlas).
    bool fonts_rebuilt() const { return fonts_rebuilt_; }
    // A font atlas baked on the side goes up at most this many bytes a frame (whole rows, at least one),
    // so that no frame carries the whole copy; 0 for all at once.
    void set_atlas_band_bytes(size_t bytes) { atlas_band_bytes_ = bytes; }
    ImGuiContext* imgui() const { return ctx_; }
    uint64_t frame_number() const { return frame_; }
    // Unique per Ui in the process: caches of textures made through one Ui must not serve another.
    uint64_t serial() const { return serial_; }
    Recorder* recorder() const { return opts_.recorder; }
    // Collects labels and painted texts for assistive technologies; off, describing costs nothing.
    void set_access_output(bool on) { access_on_ = on; }
    bool access_output() const { return access_on_; }
    // The controls of the last finished frame in paint order (filled while the output is on).
    const std::vector<AccessNode>& access_nodes() const { return access_; }

    // ---- clock and geometry -----------------------------------------------------------------
    double time() const { return time_; }
    // When the button's last press happened, on the clock double clicks are timed by: the window
    // system's when it tells, else the frame's. Presses counted together (double, triple) compare these.
    double press_moment(Button b = Button::Primary) const { return buttons_[int(b)].press_at; }
    float dt() const { return dt_; }
    Rect screen_rect() const { return {{0, 0}, screen_}; }
    float zoom_factor() const { return zoom_; }
    // Clamped to 0.9..1.25; the interface rescales from the next frame.
    void set_zoom_factor(float z);
    float pixels_per_point() const { return native_scale_ * zoom_; }
    float native_pixels_per_point() const { return native_scale_; }
    // Before the first frame: the window's own scale, so the fonts can be baked for it ahead.
    void set_native_scale(float scale) { native_scale_ = scale > 0 ? scale : 1.0f; }
    // Starts the first font bake on the font thread, for the first frame to take (see FontBook).
    void bake_fonts_ahead(bool every_family = true) { fonts_.bake_ahead(pixels_per_point(), every_family); }

    // ---- pointer and keys -------------------------------------------------------------------
    std::optional<Vec2> pointer_pos() const { return pointer_; }
    bool button_down(Button b) const { return buttons_[int(b)].down; }
    bool button_pressed(Button b) const { return buttons_[int(b)].pressed; }
    bool button_released(Button b) const { return buttons_[int(b)].released; }
    // A press of the button ended this frame without becoming a drag.
    bool button_clicked(Button b) const { return buttons_[int(b)].released && !buttons_[int(b)].dragging; }
    std::optional<Vec2> press_pos(Button b) const;
    bool any_button_pressed() const;
    Vec2 scroll_delta() const { return scroll_; }
    Mods mods() const { return mods_; }
    bool key_down(Key k) const;
    // This frame's key presses (auto-repeats included), consumed or not.
    const std::vector<KeyPress>& key_presses() const { return presses_; }
    // An unconsumed press of the key this frame, whatever the modifiers (does not consume).
    bool key_pressed(Key k) const;
    bool any_key_pressed() const;
    // Consumes an unconsumed press of the key with exactly these modifiers; true when there was one.
    bool consume_key(Mods mods, Key k);
    // Consumes every unconsumed press of the key this frame with any of these modifiers: a held key repeats,
    // and a slow frame can hold several presses.
    void consume_all(Key k, std::initializer_list<Mods> mods);
    const std::string& text_input() const { return text_; }
    // An input method's composition being typed, with its cursor in bytes.
    const std::string& preedit() const { return preedit_; }
    size_t preedit_cursor() const { return std::min(preedit_cursor_, preedit_.size()); }
    // Whether the field `id` has the keyboard and the composition is being typed into it.
    bool composing_in(Id id) const { return !preedit_.empty() && composing_in_ == id && focus_ == id; }
    // Asks the input method to end the composition (the focus moved on, a press moved the caret): what
    // it commits then belongs to the field it was typed in, which takes it with take_composed.
    void end_composition();
    std::optional<std::string> take_composed(Id id);
    // The focused field's caret (or composition cursor) in points, told every frame it has the keyboard,
    // so that the input method opens its candidates there.
    void set_text_cursor(const Rect& r) { text_cursor_ = r; }
    const std::vector<std::string>& dropped_files() const { return dropped_; }
    bool window_focused() const { return info_.viewport.focused.value_or(true); }

    // ---- widgets ----------------------------------------------------------------------------
    // Reacts only inside the current clip rectangle and never under a blocking upper layer.
    Response interact(const Rect& rect, Id id, Sense sense);
    // Whether the pointer is over the visible part of `rect` with no blocking upper layer on top: where
    // the wheel and hovering belong to the current layer.
    bool pointer_reaches(const Rect& rect) const;
    // Where a widget of this frame sits (its visible part), for tests that drive a real window.
    std::optional<Rect> widget_rect(Id id) const;
    // Narrows the clip rectangle of widgets and of `painter()` until the scope ends.
    class ClipScope {
    public:
        ClipScope(ClipScope&& o) noexcept : ui_(o.ui_) { o.ui_ = nullptr; }
        ~ClipScope() {
            if (ui_) ui_->clips_.pop_back();
        }

    private:
        friend class Ui;
        explicit ClipScope(Ui* ui) : ui_(ui) {}
        Ui* ui_;
    };
    [[nodiscard]] ClipScope clip(const Rect& r) {
        clips_.push_back(clip_rect().intersect(r));
        return ClipScope(this);
    }
    Rect clip_rect() const { return clips_.empty() ? screen_rect() : clips_.back(); }
    // 0..1 moving linearly towards the target over `duration` seconds; the first call returns the
    // target; 0 jumps. A moving value asks for the next frame.
    float animate_bool(Id id, bool target, float duration);
    // Starts a linear move from the current value whenever the target changes.
    float animate_value(Id id, float target, float duration);
    // `keyboard`: the move is the user's (an arrow key), so the focus ring shows.
    void request_focus(Id id, bool keyboard = false) {
        focus_request_ = id;
        if (keyboard) focus_visible_ = true;
    }
    void surrender_focus(Id id) {
        if (focus_ == id) focus_ = Id{};
    }
    bool has_focus(Id id) const { return focus_ == id; }
    // Marks a control that answers for the user (approves, denies, sends): the focus comes to it only by
    // the user's own Tab, arrow or click, never by a move of the program's.
    void answers(Id id) { answers_.push_back(id); }
    Id focused_id() const { return focus_; }
    // Names where the keyboard rests in the view shown this frame (its composer): when the focused control
    // goes away (its row deleted, its view left, its layer closed with nothing left behind it), the focus
    // lands here rather than nowhere, so the next key still reaches the view.
    void focus_home(Id id) { home_ = id; }
    // Names the control a layer starts on when it opens with the keyboard (a popup's main control),
    // rather than its first one.
    void layer_start(Id id) { starts_.push_back(id); }
    // Tells assistive technologies what the control registered this frame under `id` is. Undescribed,
    // a click-sensing control is a button named by the text painted inside it, a text field is named
    // by its hint, and anything else is not a control.
    void describe(Id id, const Access& access);
    // Describes the control registered under `id` as a text field its owner draws (not `text_field`):
    // named by its hint, its contents read by assistive technologies (only while one listens).
    void describe_field(Id id, std::string_view hint, std::string_view contents, bool multiline);
    // The text an assistive technology set for the field `id` this frame, once.
    std::optional<std::string> take_field_text(Id id);
    // Where the caret of a field its owner draws stands and where its selection's other end is, in
    // characters (equal: nothing selected); told only while the field has the focus.
    void describe_caret(Id id, int caret, int anchor);
    // Publishes a text the user reads (a message, an answer, an error line, a toast) for assistive
    // technologies, in reading order with the controls; `role` is one of the text roles. Costs nothing
    // while no assistive technology listens.
    // A text published again unchanged costs a look-up; a changed one is copied once.
    void publish_text(Id id, const Rect& rect, Role role, std::string_view text, int level = 0);
    // Publishes a text made from an immutable `source` (a galley): while the same source is published
    // under the id, `make` is not called again and the text is not compared.
    void publish_text(Id id, const Rect& rect, Role role, std::shared_ptr<const void> source,
                      const std::function<AccessText()>& make, int level = 0);
    // Scrolling content under `viewport` (its widgets are those registered after this call inside its
    // clip): a control below its fold stays a Tab stop, and focus moved onto one scrolls it into view;
    // Page Up/Down, Up/Down, Home and End scroll it while the focus is inside it. Returns the offset moved
    // for that, within 0..max_offset.
    float scroller(const Rect& viewport, float offset, float max_offset);
    // Whether the focused control shows its focus ring (focus reached with the keyboard).
    bool focus_visible() const { return focus_visible_ && focus_; }
    // Clicks the control in the next frame, as an assistive technology's action does.
    void activate(Id id);
    // Replaces a text field's contents in the next frame, as an assistive technology's edit does.
    void set_field_text(Id id, std::string text);

    // Per-identity temporary memory (kept until removed or replaced by another type).
    template <class T>
    T* get_temp(Id id) {
        auto it = memory_.find(id);
        return it == memory_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    T& temp(Id id, T init = T{}) {
        if (T* p = get_temp<T>(id)) return *p;
        auto& slot = memory_[id];
        slot = std::move(init);
        return *std::any_cast<T>(&slot);
    }
    template <class T>
    void insert_temp(Id id, T value) {
        memory_[id] = std::move(value);
    }
    void remove_temp(Id id) { memory_.erase(id); }

    TextFieldResponse text_field(Painter& painter, const Rect& rect, Id id, std::string& text,
                                 const TextFieldOptions& options);
    // A field being edited keeps its own copy of the text; when the owner changes the bound text (a sent
    // draft emptied), the field takes it in its next draw and keeps the keyboard.

    // ---- painting and layers ----------------------------------------------------------------
    // The painter of the current layer, clipped to the screen.
    Painter painter();
    struct LayerOptions {
        Rect rect;
        bool blocking = true;   // widgets of lower layers do not react under it
        int order = 1;          // main content is 0; higher orders lie on top
    };
    class LayerScope {
    public:
        LayerScope(LayerScope&& o) noexcept : ui_(o.ui_) { o.ui_ = nullptr; }
        ~LayerScope();
        Painter painter() const;

    private:
        friend class Ui;
        explicit LayerScope(Ui* ui) : ui_(ui) {}
        Ui* ui_;
    };
    // Opens a layer (popup, overlay, toast) drawn over the main content until the scope ends.
    [[nodiscard]] LayerScope layer(std::string_view name, const LayerOptions& options);
    int current_layer() const;

    FontBook& fonts() { return fonts_; }
    // Text the baked ranges cannot draw is measured as its layout, which shapes it.
    Vec2 text_size(const FontId& font, std::string_view text, float wrap_width = -1.0f) {
        if (needs_shaping(text)) return shaped_text(font, text, wrap_width, Color::grey(255))->size;
        return fonts_.measure(font, text, wrap_width);
    }
    std::shared_ptr<const Galley> shaped_text(const FontId& font, std::string_view text, float wrap_width, Color color);
    // The texture of a page of shaped glyphs (0 until it is up).
    TextureId glyph_texture(size_t page) const { return page < glyph_textures_.size() ? glyph_textures_[page].id() : 0; }
    // The galley of a job; a job laid out in this frame or the previous one is not laid out again.
    std::shared_ptr<const Galley> layout(LayoutJob job) { return galleys_.get(fonts_, std::move(job)); }

    // ---- textures, repaint, window ----------------------------------------------------------
    Texture load_texture(const std::string& name, const Image& image, const TextureOptions& options = {});
    std::shared_ptr<TextureManager> texture_manager() const { return opts_.textures; }
    void request_repaint() { request_repaint_after(0); }
    void request_repaint_after(double seconds);
    std::shared_ptr<Waker> waker() const { return opts_.waker; }
    void send(ViewportCommand command);
    const ViewportInfo& viewport() const { return info_.viewport; }
    void set_cursor(Cursor c) { cursor_ = c; }
    Clipboard* clipboard() const { return opts_.clipboard; }
    void copy_text(const std::string& text);
    // Asks the clipboard (or the primary selection) for its text for the field `id` without waiting: the
    // answer comes out of take_paste(id) in a later frame.
    void request_paste(Id id, bool primary = false);
    std::optional<std::string> take_paste(Id id);
    // The same for an image on the clipboard: each paste's image, in order.
    void request_image_paste(Id id);
    std::optional<Image> take_image_paste(Id id);
    void set_primary(const std::string& text);
    // Offers a text on the clipboard (or as the primary selection) without copying it: other programs
    // are handed it when they ask.
    void offer_text(bool primary, OfferedText text);
    void open_url(const std::string& url, bool new_tab = true) { send(cmd::OpenUrl{url, new_tab}); }

private:
    friend class Painter;
    friend class LayerScope;
    uint64_t serial_;
    struct ButtonState {
        bool down = false, pressed = false, released = false;
        Vec2 press_pos;
        double press_time = -1;
        double press_at = -1;        // the press's own time when the window system told it, else press_time
        bool dragging = false;       // moved past the click distance since the press
        bool drag_started = false;   // ... for the first time in this frame
        bool double_press = false;   // this press is the second of a double click
        Id target;                   // widget the press landed on
        bool target_resolved = false;
    };
    struct LayerRecord {
        std::string name;
        Rect rect;
        bool blocking = true;
        int order = 0;
        int seq = 0;
    };
    struct HitRecord {
        Id id;
        Rect rect;  // clipped
        Sense sense;
        int order = 0, layer_seq = 0, seq = 0;
        Role role = Role::None;
        bool enabled = true, multiline = false, password = false;
        std::optional<bool> checked, selected;
        std::optional<float> value;
        int label = -1, description = -1;  // indexes into labels_
        std::optional<bool> expanded;
        std::shared_ptr<const AccessText> text;
        int level = 0, caret = -1, anchor = -1;
        Rect full;          // as given, before clipping
        int scroller = -1;  // index into scrollers_: the scrolling content it belongs to
    };
    struct Scroller {
        Rect viewport;
        int layer_seq = 0;
        float offset = 0;  // how far its content is scrolled this frame
    };
    struct PaintedText {
        Rect rect;
        int layer = 0, layer_seq = 0;
        int seq = 0;  // the widgets registered before it
        std::string text;
    };
    // A text published in a recent frame under an identity, with what it was made from.
    struct Published {
        std::shared_ptr<const void> source;
        const char* data = nullptr;
        size_t size = 0;
        uint64_t sample = 0;
        std::shared_ptr<const AccessText> text;
        uint64_t frame = 0;
        // A long text is not copied whole in one frame: its next version is brought up to the owner's text
        // kCopy bytes a frame while the last one stays published, and is made from the version before the
        // last one once nobody reads that, so that a small change copies into memory already in use.
        std::shared_ptr<AccessText> own, next, spare;  // `own`: the published one, when made so
    };
    struct Anim {
        float value = 0, from = 0, to = 0;
        double last = 0, start = 0;
    };
    struct CallbackRecord {
        Ui* ui;
        PaintCallback fn;
        PaintCallbackInfo info;
        std::optional<std::string> key;
    };

    void apply_input();
    void bake_fonts_if_needed();
    bool upload_atlas(const ImFontAtlas& atlas, size_t band_bytes);
    void resolve_press_targets();
    bool blocked(Vec2 p, int order, int layer_seq, const std::string& layer_name) const;
    Id topmost_at(Vec2 p, bool want_click) const;
    void open_layer(const std::string& name, const LayerOptions& opts);
    void close_layer();
    void add_render_state_callback(ImDrawList* list);
    void add_paint_callback(ImDrawList* list, const Rect& rect, const Rect& clip, PaintCallback fn,
                            std::optional<std::string> key);
    HitRecord& record_widget(Id id, const Rect& full, const Rect& visible, Sense s);
    bool tab_stop(const HitRecord& h) const;
    const HitRecord* focused_hit(const std::vector<HitRecord>& hits) const;
    void follow_new_layer();
    void paint_focus_ring();
    void activate_focused_with_keys();
    void move_focus_with_tab();
    void move_focus_in_menu();
    void keep_focus_in_view();  // after paging
    bool answering(Id id) const;  // Up and Down between the items of the menu that holds the focus
    void land_lost_focus();
    void build_access_nodes();
    void note_text(const Rect& r, int layer, std::string_view text);
    // The shared text for what `id` publishes this frame: the last one when it did not change.
    std::shared_ptr<const AccessText> intern_text(Id id, std::string_view text);
    void add_painted_texts(std::vector<std::pair<int, size_t>>& order);
    static void render_state_trampoline(const ImDrawList* list, const ImDrawCmd* cmd);
    static void paint_trampoline(const ImDrawList* list, const ImDrawCmd* cmd);

    Options opts_;
    ImGuiContext* ctx_ = nullptr;
    FontBook fonts_;
    ImFontAtlas* imgui_atlas_ = nullptr;  // the context's own atlas, given back before the context goes
    GalleyCache galleys_;
    std::vector<Texture> glyph_textures_;  // one per page of shaped glyphs
    void upload_glyph_pages();
    Texture font_texture_;
    const ImFontAtlas* font_texture_atlas_ = nullptr;  // what font_texture_ holds
    size_t atlas_band_bytes_ = size_t(1) << 20;
    struct AtlasUpload {  // a waiting bake's atlas going up into a texture of its own
        const ImFontAtlas* atlas = nullptr;
        Texture texture;
        int rows = 0;  // rows up so far, from the top
    } atlas_upload_;
    InputQueue queue_;
    FrameInfo info_;
    bool in_frame_ = false;
    bool fonts_rebuilt_ = false;
    uint64_t frame_ = 0;
    double time_ = 0;
    float dt_ = 0;
    Vec2 screen_;
    float zoom_ = 1.0f, next_zoom_ = 1.0f;
    float native_scale_ = 1.0f;
    std::optional<Vec2> pointer_, prev_pointer_;
    Vec2 frame_pointer_delta_;
    ButtonState buttons_[kButtons];
    double last_click_time_ = -1;
    Vec2 last_click_pos_;
    Vec2 scroll_;
    Mods mods_;
    bool keys_down_[int(Key::Count)] = {};
    std::vector<KeyPress> presses_;
    std::string text_, preedit_;
    size_t preedit_cursor_ = 0;
    // The field the composition is typed into, the one an ended composition's text goes to, and that text.
    Id composing_in_, ending_to_;
    std::unordered_map<Id, std::string> composed_;
    bool end_composition_ = false;
    std::optional<Rect> text_cursor_;
    // What the frame's text fields were given to type (the characters typed, after any held over), and
    // what the next frame gives them again: ImGui drops characters while a field is about to edit.
    std::string fed_text_, held_text_;
    std::vector<std::string> dropped_;
    Id focus_, prev_focus_, focus_request_;
    std::unordered_map<Id, Anim> bool_anims_, value_anims_;
    std::unordered_map<Id, std::any> memory_;
    std::vector<LayerRecord> layers_, prev_layers_;
    std::vector<int> layer_stack_;  // indexes into layers_
    std::vector<Rect> clips_;
    std::vector<HitRecord> hits_, prev_hits_;
    std::optional<double> repaint_;
    std::vector<ViewportCommand> commands_;
    Cursor cursor_ = Cursor::Default;
    std::function<void()> render_state_hook_;
    CallbackRunner callback_runner_;
    std::vector<std::unique_ptr<CallbackRecord>> callbacks_;
    std::vector<ImDrawList*> layer_lists_;
    bool enter_pressed_ = false;
    std::string clipboard_buffer_;
    // Pastes asked for and not yet taken: shared with the clipboard's answers, which may come after the Ui.
    struct Pastes {
        std::unordered_map<Id, std::string> answers;
        std::unordered_map<Id, std::vector<Image>> images;
    };
    std::shared_ptr<Pastes> pastes_ = std::make_shared<Pastes>();
    // Keyboard focus and assistive technologies.
    Id activation_, queued_activation_;
    std::optional<std::pair<Id, std::string>> field_text_, queued_field_text_;
    bool access_on_ = false;
    bool focus_visible_ = false;       // the focus came from the keyboard or an assistive technology
    std::vector<Scroller> scrollers_;  // this frame's
    struct Reveal {
        Rect target, viewport;
    };
    std::optional<Reveal> reveal_;     // the focused control, to bring into view in the next frame
    uint64_t keyed_frame_ = 0;         // the last frame whose Enter or Space activated the focused control
    // Where the focused control stood in its scrolling content last frame, and whether wholly in view.
    struct Placed {
        float y = 0;
        bool in_view = false;
    };
    std::optional<Placed> focus_placed_;
    // Keys scrolled the content holding the focus this frame (downwards or not): a focus scrolled out of
    // its view moves onto a control in it at the frame's end.
    struct Paged {
        Rect viewport;
        bool down = true;
    };
    std::optional<Paged> paged_;
    std::vector<Id> answers_;  // this frame's controls marked with answers()
    std::optional<Rect> focus_scroller_;  // the viewport of the scrolling content holding the focus
    std::string focus_layer_;          // a layer opened while a keyboard user had focus: it takes focus
    Id focus_before_layer_;            // where focus goes back when that layer closes
    Id released_field_;                        // a text field that let the focus go with a key, leaving it nowhere
    Id home_;                          // where the keyboard rests in this frame's view
    std::vector<Id> starts_;           // this frame's controls named with layer_start()
    std::vector<std::string> labels_;
    std::vector<PaintedText> painted_;
    std::unordered_map<Id, Published> published_;
    std::vector<AccessNode> access_;
};

}  // namespace ui
