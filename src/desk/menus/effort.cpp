// The effort popup (a four-stop slider that glows and sparkles more the harder the model thinks, with the
// model's name as a way into the picker) and the context popup (how full the context window is, and
// an estimate of what fills it).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desk/browser/browser.hpp"
#include "desk/chat/chat.hpp"
#include "desk/menus/menus.hpp"
#include "desk/models.hpp"
#include "prompt/system.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"

namespace desk {

namespace {

// What assistive technologies call the popup's controls.
constexpr std::string_view kSliderName = "Effort";
constexpr std::string_view kResetName = "Reset effort";

// Rounds first, then limits: 254.6 gives 255, 300 gives 255 and -3 gives 0. Converting a double
// outside the byte's range would be undefined without the clamp.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kSoft{205, 205, 212, 255};
const ui::FontId kModelFont{glass::kInterface, 13};
const ui::FontId kNoteFont{glass::kInterface, 11};
const ui::FontId kTitleFont{glass::kInterfaceStrong, 14};
const ui::FontId kPercentFont{glass::kInterfaceStrong, 13.5f};
const ui::FontId kRowFont{glass::kInterface, 13};
const ui::FontId kShareFont{glass::kInterfaceStrong, 13};
const ui::FontId kFootFont{glass::kInterface, 12.5f};
// Stands for "no change yet": a time far enough before the clock's zero that the glow has died out
// and the ring below is long over.
constexpr double kChangeAbsent = -10;
// Seconds between measures of the context's fixed parts while the popup shows.
constexpr double RECHECK_CONTEXT = 3.0;

// Keeps the sign, so -2.3 gives -0.3. Callers that need 0 to 1 from a value that may be negative
// take the absolute value.
double fract(double x) { return x - std::trunc(x); }

ui::Color rgb(double r, double g, double b) { return ui::Color::rgb(channel(r), channel(g), channel(b)); }

}  // namespace

// ---- effort -----------------------------------------------------------------------------------------

namespace menus {

// On a tie the lower stop wins, as only a strictly smaller distance replaces the best. With stops
// at 10, 110, 210 and 310, x = 60 gives stop 0 and x = 170 gives stop 2.
std::uint32_t nearest_stop(const std::array<float, 4>& stops, float x) {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < stops.size(); ++i)
        if (std::fabs(stops[i] - x) < std::fabs(stops[best] - x)) best = i;
    return best;
}

// Takes the animated effort, so values between stops give blends. At 1.5 the mix is half and half:
// 135, 183, 228.
ui::Color effort_colour(float v) {
    const double f = std::clamp(v / 3.0, 0.0, 1.0);
    return rgb(120 + 30 * f, 150 + 65 * f, 200 + 55 * f);
}

// Models are told apart by their index in MODELS: at the top stop, 5 to 9 get no note and the
// others do. Reordering that table changes who gets it.
bool max_as_high(std::uint32_t effort, std::uint32_t model) { return effort == 3 && (model < 5 || model > 9); }

// The title is drawn before the slider reads its input, so a new effort shows there one frame
// later. Reset, keys and pointer all write d.effort, and one comparison with the value at the
// start decides about the animation and the save.
void effort(Desk& d, Content& c) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    const std::uint32_t before = d.effort;
    const float t = static_cast<float>(d.now);
    // The colours, glow and sparkles follow this gliding value rather than the whole-number
    // effort, so they fade between stops instead of jumping.
    const float v = ui.animate_value(ui::id("effort_value"), float(d.effort), 0.3f);
    const ui::Id change_id = ui::id("effort_changed");
    const double* changed_at = ui.get_temp<double>(change_id);
    const double change = changed_at ? *changed_at : kChangeAbsent;
    // Is 1 at the moment of change and dies away fast: about 0.41 after a tenth of a second and
    // 0.01 after half a second. It briefly swells the bolt, the title and the knob.
    const float g = static_cast<float>(std::exp(-9 * (d.now - change)));
    const float f = std::clamp(v / 3, 0.0f, 1.0f);
    const ui::Color col = effort_colour(v);

    // Title row.
    const ui::Vec2 bolt{c.L() + 14, c.T() + 20};
    // The halo starts above stop 2 with no strength and reaches 0.14 at stop 3, so it fades in
    // without a step.
    if (v > 2) p.circle_filled(bolt, 9 + std::sin(4 * t), col.gamma_multiply((v - 2) * 0.14f));
    const auto towards = [f](std::uint8_t from, std::uint8_t to) { return channel(from + (to - from) * double(f)); };
    glass::icon(p, glass::Icon::Bolt, ui::Color::rgb(towards(150, col.r), towards(150, col.g), towards(150, col.b)),
                bolt, 6 * (1 + 0.25f * g));
    p.text_aligned({(c.L() + c.R()) / 2, c.T() + 20}, ui::Align::Center, ui::Align::Center,
                   {glass::kInterfaceStrong, 15 * (1 + 0.18f * g)}, chat::effort_name(d.effort), col);
    if (Desk::icon_btn(ui, p, glass::Icon::Retry, "effort_reset", c.R() - 14, c.T() + 20, 12, false).clicked)
        d.effort = 2;
    ui.describe(ui::id("icon_btn", "effort_reset"), {ui::Role::Button, kResetName});

    // The model line opens the picker in this popup's place.
    const std::uint32_t model = d.code_section ? d.code_model : d.model;
    const std::string_view label = MODELS[std::min<std::size_t>(model, MODELS.size() - 1)].label;
    const float lw = glass::text_w(ui, label, kModelFont);
    const ui::Vec2 lc{(c.L() + c.R()) / 2 - 6, c.T() + 44};
    const ui::Rect label_rect({lc.x - lw / 2, lc.y - 8}, {lc.x + lw / 2, lc.y + 8});
    p.text_aligned(lc, ui::Align::Center, ui::Align::Center, kModelFont, label, kSoft);
    glass::icon(p, glass::Icon::ChevronDown, kGrey, {label_rect.max.x + 8, lc.y}, 3.4f);
    // Only remembered here. The popup is swapped at the very end, after the slider has been
    // handled and a changed effort saved.
    bool to_picker = ui.interact(label_rect.expand(4), ui::id("effort_model"), ui::Sense::clicks()).clicked;

    // The track and its stops.
    const ui::Rect track({c.L() + 8, c.B() - 34}, {c.R() - 8, c.B() - 8});
    // The outer stops sit 14 inside the track's ends, and three gaps lie between four stops. A
    // track 238 wide has a span of 70 and stops at 14, 84, 154 and 224.
    const float span = (track.width() - 28) / 3;
    std::array<float, 4> stops{};
    for (std::size_t i = 0; i < stops.size(); ++i) stops[i] = track.min.x + 14 + float(i) * span;
    const float cy = track.center().y;
    // A Tab stop of its own: the arrows move it a stop at a time, Home and End to either end.
    auto resp = ui.interact(track.expand(4), ui::id("effort_track"), ui::Sense{true, true, true});
    ui::Access slider{ui::Role::Slider, kSliderName};
    slider.value = float(d.effort);
    ui.describe(resp.id, slider);
    ui.layer_start(resp.id);  // opened with the keyboard, the popup starts on what it is for
    // The loops use up several presses that arrive in one frame. The key is consumed before the
    // limit is tested, so a press at either end is taken too, while the effort stays within 0 to
    // 3.
    if (resp.has_focus) {
        for (ui::Key down : {ui::Key::ArrowLeft, ui::Key::ArrowDown})
            while (ui.consume_key({}, down) && d.effort > 0) --d.effort;
        for (ui::Key up : {ui::Key::ArrowRight, ui::Key::ArrowUp})
            while (ui.consume_key({}, up) && d.effort < 3) ++d.effort;
        if (ui.consume_key({}, ui::Key::Home)) d.effort = 0;
        if (ui.consume_key({}, ui::Key::End)) d.effort = 3;
    }
    const bool dragging = resp.dragged;
    std::optional<float> x;
    // A drag may leave the track, so the pointer is held between the outer stops and the knob
    // cannot run off the end.
    if (resp.pointer) x = std::clamp(resp.pointer->x, stops[0], stops[3]);
    if (x && (dragging || resp.clicked)) d.effort = nearest_stop(stops, *x);
    // The local change still holds the old time in this frame, which is why the ring below tests
    // for a change itself.
    if (d.effort != before) ui.insert_temp(change_id, d.now);

    // While dragged, the knob stays under the pointer although the effort already snaps to stops.
    // On release the target becomes the stop, and the knob glides there in 0.22 seconds.
    const float target = dragging && x ? *x : stops[0] + float(d.effort) * span;
    const float k = ui.animate_value(ui::id("effort_knob"), target, dragging ? 0.0f : 0.22f);
    // Trails behind the knob, so the distance between the two grows with the knob's speed and
    // shrinks to nothing at rest.
    const float k_lag = ui.animate_value(ui::id("effort_vel"), k, 0.08f);
    effort_track(c.plain, track, k, v, t, c.a);

    // A stop within 12 of the knob's centre is left out, as the knob lies over it. Those the knob
    // has passed are brighter.
    for (float s : stops)
        if (std::fabs(s - k) > 12)
            p.circle_filled({s, cy}, 2.2f, ui::Color::white_alpha(k + 1 >= s ? 150 : 55));

    const float hover = ui.animate_bool(ui::id("effort_knob_h"), resp.hovered || dragging, 0.12f);
    const float r = 11 + 1.5f * hover + 2 * g;
    // The ring starts at zero in the very frame of the change. Halfway, at 0.225 seconds, it is 8
    // outside the knob, 1 thick and at half strength.
    const double since = d.now - (d.effort != before ? d.now : change);
    if (since < 0.45) {
        const float q = static_cast<float>(since / 0.45);
        p.circle_stroke({k, cy}, r + 16 * q, {2 * (1 - q), col.gamma_multiply(1 - q)});
    }
    if (v > 2) {
        const float q = (v - 2) * 0.06f * (1 + 0.4f * std::sin(3 * t));
        for (float extra : {3.5f, 7.0f, 10.5f}) p.circle_filled({k, cy}, r + extra, col.gamma_multiply(q));
    }
    p.circle_filled({k, cy + 1.5f}, r, ui::Color::black_alpha(60));
    // A lag of 5 gives 0.2, which makes the knob 1.2 times as wide and 0.88 times as high. From
    // 6.25 on, the limit of 0.25 holds.
    const float squash = std::min(0.25f, 0.04f * std::fabs(k_lag - k));
    p.ellipse_filled({k, cy}, {r * (1 + squash), r * (1 - 0.6f * squash)}, ui::Color::white_alpha(255));
    // The shimmer and the sparkles depend on the time alone, so frames are needed even when there
    // is no input.
    ui.request_repaint();

    if (max_as_high(d.effort, model))
        c.plain.text_aligned({(c.L() + c.R()) / 2, c.B() - 42}, ui::Align::Center, ui::Align::Center, kNoteFont,
                             text::MAX_AS_HIGH, ui::Color::grey(105));
    // Runs only in a frame that changed the effort, which during a drag means each time the
    // nearest stop changes.
    if (d.effort != before) settings::save(d);
    if (to_picker) {
        // Cleared before open_menu, since clearing afterwards could take away the picker just
        // asked for.
        d.popup.id = popup::NONE;
        d.open_menu(Popup{d.code_section ? popup::CODE_MODEL : popup::MODEL}, label_rect);
    }
}

}  // namespace menus

// Paints from back to front: the dark groove, the filled part up to the knob, then the sparkles.
// Here k is the knob's x, v the effort from 0 to 3, t the time in seconds and a the opacity.
// Nothing is kept between frames, so the same arguments give the same picture.
void effort_track(ui::Painter& p, const ui::Rect& track, float k, float v, float t, float a) {
    const float x0 = track.min.x, x1 = track.max.x;
    const float h = track.height() / 2, m = track.center().y;
    p.rect_filled(track, std::round(h), ui::Color::black_alpha(channel(std::min(255.0f, 80 * a))));
    // The fill reaches half a track height past the knob's centre, so its round end surrounds the
    // knob, but stops at the track's end. A fill no wider than 1 is skipped, which also keeps the
    // divisions by its width below away from zero.
    const float e = std::min(k + h, x1);
    if (e <= x0 + 1) return;
    const double dv = v / 3.0, f = std::clamp(dv, 0.0, 1.0);
    // The colours of the fill's two ends, both brighter with effort: the left goes from 44, 64,
    // 104 to 30, 92, 220 and the right from 78, 108, 156 to 110, 205, 255.
    const double left[3] = {44 - 14 * f, 64 + 28 * f, 104 + 116 * f};
    const double right[3] = {78 + 32 * f, 108 + 97 * f, 156 + 99 * f};
    double lc[3], rc[3];
    for (int i = 0; i < 3; ++i) lc[i] = std::round(left[i]), rc[i] = std::round(right[i]);
    // No shimmer up to effort 1.5, half at 2.25 and full at 3.
    const double glow = std::clamp(v - 1.5, 0.0, 1.5) / 1.5;
    // The band of light travels from 0.3 of the fill's width before its start to 0.3 past its end,
    // so it comes and goes out of sight. More effort speeds it up: at 3 a pass takes 1.6 / 0.6,
    // about 2.7 seconds.
    const double xc = x0 + (std::fmod((0.25 * dv + 0.35) * t, 1.6) - 0.3) * (e - x0);

    // Slices about 2 wide, so that the round ends look smooth. A fill 101 wide has 51 slices, 52
    // columns and 104 vertices.
    const int n = std::max(2, static_cast<int>(std::ceil((e - x0) / 2)));
    ui::Mesh mesh;
    mesh.vertices.reserve(2 * (n + 1));
    for (int i = 0; i <= n; ++i) {
        const float xi = x0 + float(i) * (e - x0) / float(n);
        // How far this column lies inside either round end, zero in the straight middle. With h =
        // 13, a column 8 from the left edge has u = 5 and half = 12; at the edge itself the height
        // is zero.
        const float u = std::max({0.0f, (x0 + h) - xi, xi - (e - h)});
        const float half = std::sqrt(std::max(0.0f, h * h - u * u));
        const double pos = std::clamp((xi - x0) / double(e - x0), 0.0, 1.0);
        // Brightest at the band's centre and falling off smoothly to both sides. It moves the
        // colour at most 0.45 of the way to white.
        const double w = std::clamp(std::exp(-std::pow((xi - xc) / 40, 2)) * glow * 0.45, 0.0, 1.0);
        std::uint8_t ch[3];
        for (int j = 0; j < 3; ++j) {
            const double base = std::round(lc[j] + (rc[j] - lc[j]) * pos);
            ch[j] = channel(base + (255 - base) * w);
        }
        const ui::Color col = ui::Color::rgb(ch[0], ch[1], ch[2]).gamma_multiply(a);
        mesh.vertices.push_back({{xi, m - half}, {}, col});
        mesh.vertices.push_back({{xi, m + half}, {}, col});
    }
    // Column i owns vertices 2i (top) and 2i + 1 (bottom). Each slice is two triangles sharing a
    // diagonal: the first is 0, 1, 2 and 1, 3, 2.
    for (std::uint32_t i = 1; i <= std::uint32_t(n); ++i)
        mesh.indices.insert(mesh.indices.end(), {2 * i - 2, 2 * i - 1, 2 * i, 2 * i - 1, 2 * i + 1, 2 * i});
    p.mesh(mesh);

    // Six sparkles for each step of effort, the newest one fading in. At 1.25 that is 7.5, so
    // eight are drawn and the eighth has half strength; at 0 there are none.
    const int count = static_cast<int>(std::ceil(6 * v));
    for (int j = 0; j < count; ++j) {
        const double kj = std::clamp(6.0 * v - j, 0.0, 1.0);
        // Scattered numbers made from the index alone, so a sparkle keeps its place, speed and
        // size from frame to frame without being stored.
        const double r1 = std::fabs(fract(std::sin(12.9898 * j) * 43758.547));
        const double r2 = std::fabs(fract(std::sin(78.233 * j) * 12543.123));
        // The sparkle's way along the fill, from 0 to 1 and then over again. r1 sets where it
        // starts, and r2 and the effort how fast it drifts.
        const double ph = fract((0.05 * r2 + 0.03 + 0.05 * dv) * t + r1);
        // Runs from 0.6 h inside the left edge to h before the right one. In a fill too short for
        // that the run is zero instead of going backwards.
        const double sx = x0 + 0.6 * h + ph * std::max(0.0, double(e - x0) - 1.6 * h);
        const double sy = m + (r2 - 0.5) * 1.2 * h;
        const double twinkle = 0.5 + 0.5 * std::sin((3 * r2 + 2) * t + 1.7 * j);
        // Fades in over the first sixth of the way and out over the last, which hides the jump
        // back to the start.
        const double edge = std::min({1.0, 6 * ph, 6 * (1 - ph)});
        const double o = edge * twinkle * kj * a;
        if (o < 0.02) continue;
        const double s = 1.6 * r1 * (0.4 * dv + 0.6) + 0.8;
        const ui::Vec2 at{float(sx), float(sy)};
        p.circle_filled(at, float(0.6 * s), ui::Color::white_alpha(channel(255 * o)));
        // Only the larger sparkles get a cross. Size grows with effort, so at 3 those with r1
        // above 0.5 have one, at the lowest effort only those above about 0.83.
        if (s > 1.6) {
            const ui::Stroke star{0.8f, ui::Color::white_alpha(channel(0.7 * 255 * o))};
            const float l = float(1.8 * s);
            p.line(at - ui::Vec2{l, 0}, at + ui::Vec2{l, 0}, star);
            p.line(at - ui::Vec2{0, l}, at + ui::Vec2{0, l}, star);
        }
    }
}

// ---- context ----------------------------------------------------------------------------------------

namespace menus {

// 999 stays "999", 1000 becomes "1.0K" and 12340 "12.3K". There is no larger unit, so a million
// reads "1000.0K".
std::string tokens_text(std::uint64_t n) {
    if (n < 1000) return std::to_string(n);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fK", double(n) / 1000);
    return buf;
}

// Zero also stands for a view that is neither a chat nor a session and for an index past the end
// of its list, so callers can't tell these from an empty conversation.
std::uint64_t context_size(const Desk& d) {
    if (d.view.kind == kind::CHAT && d.view.arg < d.chats.size()) return d.chats[d.view.arg].context;
    if (d.view.kind == kind::SESSION && d.view.arg < d.sessions.size()) return d.sessions[d.view.arg].context;
    return 0;
}

// The percentage and bar come from the conversation's own count, while the rows come from the
// estimate in context_parts, so the rows need not add up to the figure above them.
void context(Desk& d, Content& c) {
    ui::Painter& p = c.p;
    const std::uint64_t n = context_size(d);
    // Limited to 1 so the bar stays inside its groove. The token figures beside it are not limited
    // and can show more than the window.
    const float q = std::min(1.0f, float(double(n) / double(CONTEXT_WINDOW)));
    p.text_aligned({c.L() + 10, c.T() + 16}, ui::Align::Min, ui::Align::Center, kTitleFont, text::CONTEXT, kInk);
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.0f", 100.0 * q);
    p.text_aligned({c.L() + 10, c.T() + 40}, ui::Align::Min, ui::Align::Center, kPercentFont,
                   std::string(pct) + std::string(text::USED), kInk);
    p.text_aligned({c.R() - 10, c.T() + 40}, ui::Align::Max, ui::Align::Center, kRowFont,
                   tokens_text(n) + " / " + tokens_text(CONTEXT_WINDOW), kGrey);
    const ui::Rect bar({c.L() + 10, c.T() + 54}, {c.R() - 10, c.T() + 58});
    c.plain.rect_filled(bar, 2, ui::Color::white_alpha(24));
    if (q > 0)
        c.plain.rect_filled(ui::Rect(bar.min, {bar.min.x + bar.width() * q, bar.max.y}), 2, chat::context_colour(q));

    float y = c.T() + 80;
    for (const ContextPart& part : d.context_parts()) {
        p.rect_filled(ui::Rect({c.L() + 11.5f, y - 4.5f}, {c.L() + 20.5f, y + 4.5f}), 2, part.colour);
        p.text_aligned({c.L() + 30, y}, ui::Align::Min, ui::Align::Center, kRowFont, part.label, kSoft);
        p.text_aligned({c.R() - 62, y}, ui::Align::Max, ui::Align::Center, kRowFont, tokens_text(part.tokens), kSoft);
        char share[24];
        // Shares are of the whole window, not of the used part, so free space can be listed on the
        // same scale.
        std::snprintf(share, sizeof share, "%.1f%%", double(part.tokens) / double(CONTEXT_WINDOW) * 100);
        p.text_aligned({c.R() - 10, y}, ui::Align::Max, ui::Align::Center, kShareFont, share, kInk);
        y += 28;
    }
    p.line({c.L() + 6, y - 8}, {c.R() - 6, y - 8}, {1, ui::Color::grey(52)});
    const std::string foot = n == 0                  ? std::string(text::STARTS_FILLING)
                             : n < COMPACT_AT ? fill(text::AUTO_COMPACTS, tokens_text(COMPACT_AT))
                                              : std::string(text::COMPACTING);
    p.text_aligned({c.L() + 10, y + 12}, ui::Align::Min, ui::Align::Center, kFootFont, foot, kGrey);
}

// Only prompt_bytes is in bytes; the other four arguments are tokens already, and the caller has
// to convert them.
std::array<ContextPart, 6> parts(std::uint64_t context, std::uint64_t tools, std::uint64_t prompt_bytes,
                                 std::uint64_t memory, std::uint64_t skills) {
    // Counts four bytes as a token and rounds up: 4 bytes give 1, 5 give 2.
    const auto quarter = [](std::uint64_t bytes) { return (bytes + 3) / 4; };
    // Stops at zero, because these numbers are unsigned and a negative difference would wrap to a
    // huge count.
    const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    // The prompt's text includes the memory files and skills, which have rows of their own, so
    // they are taken off here. With 8000 bytes, memory 300 and skills 200, 1500 remain. Tools of
    // 4000 make the fixed part 6000, and a context of 10000 leaves 4000 for messages.
    const std::uint64_t prompt = minus(quarter(prompt_bytes), memory + skills);
    const std::uint64_t fixed = tools + prompt + memory + skills;
    // The fixed parts take their room even before a conversation has a count, or when its count is
    // smaller than the estimate, so free space never ignores them.
    const std::uint64_t used = std::max(fixed, context);
    return {{{"Messages", context == 0 ? 0 : minus(context, fixed), ui::Color::rgb(150, 172, 255)},
             {"Tools", tools, ui::Color::rgb(251, 191, 36)},
             {"System prompt", prompt, ui::Color::rgb(74, 222, 128)},
             {"Memory files", memory, ui::Color::grey(150)},
             {"Skills", skills, ui::Color::grey(110)},
             {"Free space", minus(CONTEXT_WINDOW, used), ui::Color::grey(70)}}};
}

}  // namespace menus

// Called while drawing, so it does not wait: it picks up a finished measurement, starts a new one
// in the background if needed, and returns rows from the latest figures it has.
std::array<ContextPart, 6> Desk::context_parts() {
    const bool session = code_section && view.kind == kind::SESSION && view.arg < sessions.size();
    const store::Home home = store::Home::open();
    const std::string folder = session ? sessions[view.arg].folder.string() : (home.root / "chats").string();
    const std::uint32_t row = std::min<std::size_t>(code_section ? code_model : model, MODELS.size() - 1);
    auto& m = context_measure;
    // The exchange empties the slot as it reads it, so each result lands once. An empty slot means
    // the job is still at work and the old figures stay.
    if (m.running)
        if (auto landed = m.slot->update([](auto& v) { return std::exchange(v, std::nullopt); })) {
            m.running = false;
            m.fixed = std::move(*landed);
        }
    // Figures for another folder or model are replaced without waiting out RECHECK_CONTEXT. Only
    // one job runs at a time: after a switch in mid-run, the old result lands first and the new
    // job starts in that same frame.
    const bool other = !m.fixed || m.fixed->folder != folder || m.fixed->row != row;
    if (!m.running && (other || now - m.asked >= RECHECK_CONTEXT)) {
        // The prompt reads the memory files, the skills folder and the project's instruction files: never
        // on the frame.
        m.running = true;
        m.asked = now;
        // The job works on its own copies and its handle to the slot, not on the desk. On failure
        // the second function stores zero figures with the same folder and row: this ends the
        // running state, and since they match, the next try waits the usual 3 seconds instead of
        // starting at once.
        system::detach(
            [slot = m.slot, home, folder, row] {
                ContextFixed f{folder, row};
                // Measures the tools as compact JSON text. The replace handler swaps invalid UTF-8
                // for a substitute character, where the default would throw and lose the whole
                // measurement.
                for (const auto& list : {tools::builtin(), ::browser::tools()})
                    for (const auto& t : list)
                        f.tools += t.api().dump(-1, ' ', false, kit::json::error_handler_t::replace).size();
                f.memory = home.memory("memory").size() + home.memory("user").size();
                for (const auto& [name, description] : home.skills()) f.skills += name.size() + description.size() + 8;
                f.prompt_bytes = prompt::system(home, folder, MODELS[row].id).size();
                slot->set(std::move(f));
            },
            [slot = m.slot, folder, row](const std::string&) { slot->set(ContextFixed{folder, row}); });
    }
    // Until the first measurement lands all the fixed parts are zero, so the whole count appears
    // under messages.
    const ContextFixed f = m.fixed.value_or(ContextFixed{});
    // Tools, memory and skills are turned from bytes to tokens here, rounded up. The prompt goes
    // in as bytes because parts converts it itself.
    return menus::parts(menus::context_size(*this), (f.tools + 3) / 4, f.prompt_bytes, (f.memory + 3) / 4,
                        (f.skills + 3) / 4);
}

}  // namespace desk
