// The microphone button beside each composer's send button, with its status pill: the recording time
// and level meter, the voice model's download, or the transcription of this composer's speech.
#include <algorithm>
#include <cmath>

#include "desk/chat/composer_parts.hpp"
#include "desk/desk.hpp"
#include "kit/fill.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

namespace ct = chat::composer_text;
using Kind = dictation::Phase::Kind;

const ui::FontId kLabelFont{glass::kInterface, 12.5f};
constexpr ui::Color kLabel = ui::Color::rgb(205, 205, 212);
constexpr ui::Color kSpinner = ui::Color::rgb(150, 172, 255);
constexpr float kPillWidth = 196, kBars = 24;

}  // namespace

// Picks one status by priority: a recording in this composer hides the other two, and an empty
// result tells mic_button to draw no pill.
std::string chat::mic_label(bool here, double seconds, const dictation::Phase& phase, bool for_code, bool code) {
    if (here) {
        // Negative times count as zero and fractions are cut off, so 65.9 seconds gives s = 65,
        // rest = 5 and the text "1:05".
        const auto s = static_cast<long>(std::max(0.0, seconds));
        const long rest = s % 60;
        return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
    }
    // A download is not tied to a composer, so both show it; a fraction of 0.426 reads as 43.
    if (phase.kind == Kind::Downloading)
        return kit::fill(ct::VOICE_MODEL, {std::to_string(std::lround(phase.fraction * 100))});
    if (phase.kind == Kind::Transcribing && for_code == code) return std::string(ct::TRANSCRIBING);
    return {};
}

void Desk::mic_button(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, bool code, ui::Vec2 centre) {
    const dictation::Phase phase = dictation.phase_now();
    bool here = dictation.stream && dictation.for_code == code;

    const ui::Rect area = ui::Rect::from_center(centre, {30, 30});
    // The id includes `code`, so each composer's button keeps its own click and hover animation
    // state.
    const ui::Id id = ui::id("mic", code);
    const auto resp = ui.interact(area, id, ui::Sense::clicks());
    ui.describe(id, {ui::Role::Button, here ? texts::names::MIC_STOP : texts::names::MIC});
    const float t = ui.animate_bool(id, resp.hovered, 0.12f);

    bool stopped_here = false;
    if (resp.clicked) {
        // The same button stops its own recording, but a click while dictation is busy elsewhere
        // does nothing; a failed start is reported as a toast.
        if (here) {
            dictation.stop();
            stopped_here = true;
        } else if (!dictation.busy()) {
            if (auto st = dictation.start(code, now); !st.ok()) toast(st.error());
        }
    }

    if (here) {
        // The sine is mapped to 0..1, so the halo's radius swings between 15 and 18 and never
        // shrinks inside the disc of 15 drawn over it.
        const float pulse = 15 + 3 * (0.5f + 0.5f * std::sin(4 * float(now)));
        p.circle_filled(centre, pulse, ui::Color::from_straight(44, 88, 255, 64));
        p.circle_filled(centre, 15, ui::Color::rgb(43, 89, 255));
        p.rect_filled(ui::Rect::from_center(centre, {9, 9}), 2, ui::Color::grey(255));
        // The pulse, clock and meter change without any input, so each frame has to ask for the
        // next.
        ui.request_repaint();
    } else {
        if (t > 0.01f) p.circle_filled(centre, 15, ui::Color::white_alpha(std::uint8_t(std::lround(16 * t))));
        if (phase.kind == Kind::Downloading || (phase.kind == Kind::Transcribing && dictation.for_code == code))
            glass::spinner(p, kSpinner, centre, 6, now);
        else
            glass::icon(p, glass::Icon::Mic, ui::Color::grey(std::uint8_t(std::lround(150 + 87 * t))), centre, 5.8f);
    }

    const std::string label =
        chat::mic_label(here, now - dictation.started, phase, dictation.for_code, code);
    if (label.empty()) return;
    // The pill is centred across the composer's box but takes its height from the button's area,
    // so it lines up with the button.
    const ui::Rect pill({box.center().x - kPillWidth / 2, area.min.y}, {box.center().x + kPillWidth / 2, area.max.y});
    p.rect_filled(pill, 15, ui::Color::black_alpha(90));
    const float label_w = glass::text_w(ui, label, kLabelFont);
    // The label is right-aligned and its measured left edge limits the meter, so the bars narrow
    // as the time gets longer.
    const float label_left = pill.max.x - 14 - label_w;
    p.text_aligned({pill.max.x - 14, pill.center().y}, ui::Align::Max, ui::Align::Center, kLabelFont, label, kLabel);
    if (!here) return;

    // The last 24 input levels, older missing ones flat.
    const std::vector<float> levels = dictation.level_history();
    // With a label 24 wide, the bars span 14 to 146 from the pill's left edge, which makes each
    // slot 132 / 24 = 5.5 wide.
    const float from = pill.min.x + 14, to = label_left - 12, slot = (to - from) / kBars;
    for (int j = 0; j < int(kBars); ++j) {
        // Signed arithmetic lets k go below zero: with 10 levels, bars 0 to 13 get k from -14 to
        // -1 and bar 14 shows the oldest level.
        const std::ptrdiff_t k = std::ptrdiff_t(levels.size()) - std::ptrdiff_t(kBars) + j;
        const float level = k >= 0 ? std::clamp(levels[std::size_t(k)], 0.0f, 1.0f) : 0.0f;
        // A silent bar stays 3 high at half shade; a full one is 19 high, still inside the pill's
        // 30.
        const float bar_h = 16 * level + 3, shade = 0.5f + 0.5f * level;
        const ui::Vec2 c{from + slot * (float(j) + 0.5f), pill.center().y};
        const ui::Color colour = ui::Color::from_straight(std::uint8_t(std::lround(150 * shade)),
                                                          std::uint8_t(std::lround(172 * shade)),
                                                          std::uint8_t(std::lround(255 * shade)),
                                                          std::uint8_t(std::lround(255 * shade)));
        p.rect_filled(ui::Rect::from_center(c, {2.4f, bar_h}), 1, colour);
    }
}

}  // namespace desk
