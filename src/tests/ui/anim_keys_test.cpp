// Headless animations, repaint requests, temporary memory and key presses with consumption.
#include <gtest/gtest.h>

#include "ui/harness.hpp"

namespace {

using ui::Harness;
using ui::Key;
using ui::Mods;

// Each frame advances the clock by 0.1 s against a 0.4 s duration, so a moving value changes by
// 0.1 / 0.4 = 0.25 per frame.
TEST(Animate, BoolIsLinearAfterAFirstCallThatReturnsTheTarget) {
    Harness h;
    h.frame_dt = 0.1;
    bool on = true;
    std::vector<float> values;
    std::vector<std::optional<double>> repaint;
    // The target is captured by reference, so flipping it between steps takes effect in the next
    // frame.
    auto frame = [&](ui::Ui& ui) { values.push_back(ui.animate_bool(ui::id("hover"), on, 0.4f)); };
    auto step = [&] {
        h.frame(frame);
        // Read after every frame, so repaint[i] describes the same frame as values[i].
        repaint.push_back(h.ui().repaint_after());
    };
    step();  // first call: the target at once
    on = false;
    // Four frames take the value from 1 to 0; the fifth shows that it stays there and has stopped
    // asking for frames.
    for (int i = 0; i < 5; ++i) step();
    on = true;
    step();
    ASSERT_EQ(values.size(), 7u);
    const float want[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.25f};
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], want[i], 1e-4) << "frame " << i;
    // A moving value asks for the next frame; a settled one does not.
    EXPECT_FALSE(repaint[0].has_value());
    EXPECT_EQ(repaint[1], std::optional<double>(0.0));
    EXPECT_FALSE(repaint[5].has_value());
}

TEST(Animate, ZeroDurationJumpsAndValuesRestartFromWhereTheyAre) {
    Harness h;
    h.frame_dt = 0.1;
    float target = 10, got = 0, jump = 0;
    bool flag = false;
    auto frame = [&](ui::Ui& ui) {
        got = ui.animate_value(ui::id("v"), target, 1.0f);
        jump = ui.animate_bool(ui::id("j"), flag, 0.0f);
    };
    h.frame(frame);
    EXPECT_EQ(got, 10);
    target = 20;
    flag = true;
    h.frame(frame);
    EXPECT_NEAR(got, 10, 1e-4);  // starts moving now
    EXPECT_EQ(jump, 1.0f);
    // Five frames are 0.5 s of the one-second run: 10 + (20 - 10) * 0.5 = 15.
    h.run(frame, 5);  // half-way: 15
    EXPECT_NEAR(got, 15, 1e-3);
    target = 0;  // from 15 towards 0 over one second
    h.frame(frame);
    // The frame above only sets the new start at 15, so these five cover half the way down: 15 *
    // 0.5 = 7.5.
    h.run(frame, 5);
    EXPECT_NEAR(got, 7.5, 1e-3);
    // This goes past the full second, so the value must rest exactly on its target, with no
    // tolerance.
    h.run(frame, 10);
    EXPECT_EQ(got, 0);
}

TEST(Repaint, TheSmallestPendingRequestWins) {
    Harness h;
    // The larger request comes second, so a plain overwrite would leave 1.0.
    h.frame([](ui::Ui& ui) {
        ui.request_repaint_after(0.25);
        ui.request_repaint_after(1.0);
    });
    EXPECT_EQ(h.ui().repaint_after(), std::optional<double>(0.25));
    h.frame([](ui::Ui& ui) {
        ui.request_repaint_after(0.25);
        // An immediate request counts as a delay of 0 and beats the 0.25 already pending.
        ui.request_repaint();
    });
    EXPECT_EQ(h.ui().repaint_after(), std::optional<double>(0.0));
    // A frame that asks for nothing ends with nothing pending: requests do not carry over.
    h.frame(nullptr);
    EXPECT_FALSE(h.ui().repaint_after().has_value());
}

TEST(Memory, TemporaryValuesBelongToOneIdentity) {
    Harness h;
    h.frame([](ui::Ui& ui) {
        // The default 5 seeds the slot and the returned reference is changed in place, leaving 6;
        // the next frame's default of 0 is then ignored.
        ui.temp<int>(ui::id("a"), 5) += 1;
        ui.insert_temp(ui::id("b"), std::string("x"));
    });
    h.frame([](ui::Ui& ui) {
        EXPECT_EQ(ui.temp<int>(ui::id("a"), 0), 6);
        ASSERT_NE(ui.get_temp<std::string>(ui::id("b")), nullptr);
        EXPECT_EQ(ui.get_temp<int>(ui::id("b")), nullptr);  // another type is not there
        ui.remove_temp(ui::id("a"));
        EXPECT_EQ(ui.get_temp<int>(ui::id("a")), nullptr);
    });
}

TEST(Keys, APressIsSeenInOneFrameAndConsumedOnce) {
    Harness h;
    std::vector<int> seen, consumed_k, consumed_plain;
    auto frame = [&](ui::Ui& ui) {
        // Must be read before the consuming calls below, which take the press away.
        seen.push_back(ui.key_pressed(Key::K));
        consumed_plain.push_back(ui.consume_key(Mods{}, Key::K));  // wrong modifiers: not this press
        int first = ui.consume_key(Mods::Ctrl(), Key::K);
        int second = ui.consume_key(Mods::Ctrl(), Key::K);
        // Packs both results into one number: 1 means only the first call got the press, 11 would
        // mean both did.
        consumed_k.push_back(first + second * 10);
        if (first) {
            EXPECT_FALSE(ui.key_pressed(Key::K));  // consumed presses are gone for others
        }
    };
    h.frame(frame);
    h.key(Key::K, Mods::Ctrl());
    h.settle(frame);
    h.run(frame, 2);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 0, 0}));
    EXPECT_EQ(consumed_plain, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(consumed_k, (std::vector<int>{0, 1, 0, 0, 0}));
}

TEST(Keys, TwoQuickPressesOfOneKeyAreTwoPresses) {
    Harness h;
    int presses = 0;
    auto frame = [&](ui::Ui& ui) {
        // Sums over all frames, so the total is 2 whether the presses arrive in one frame or two.
        for (auto& p : ui.key_presses()) presses += p.key == Key::Escape;
    };
    h.frame(frame);
    h.key(Key::Escape);
    h.key(Key::Escape);
    h.settle(frame);
    EXPECT_EQ(presses, 2);
}

}  // namespace
