// The file and folder choosers opened from the real window on a private Xvfb, with a window manager:
// each is seen drawn on the screen (its pixels, read back from the X server), the window goes on with
// its idle frames behind it, a path is typed with the real keyboard, and the window takes the result.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "desk/desk.hpp"
#include "kit/clock.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

namespace {

namespace fs = std::filesystem;

// The chooser dialog among the toplevels, once it is on the screen.
GtkWidget* shown_chooser() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w && !found; w = w->next)
        if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

// How many of the window's pixels on the screen differ from black: an undrawn window stays black.
double drawn_share(GtkWidget* w) {
    GdkWindow* gw = gtk_widget_get_window(w);
    const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, width, height);
    if (!pb) return 0;
    const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    long lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guint8* c = px + size_t(y) * stride + size_t(x) * channels;
            lit += c[0] > 24 || c[1] > 24 || c[2] > 24;
        }
    g_object_unref(pb);
    return double(lit) / (double(width) * height);
}

// The probes' limits, measured from the events they wait for: the chooser must show within a generous
// ceiling of the probe's start (the click follows it), and then do its part within a minute of showing
// (each scaled by the machine's pace).
struct ChooserClock {
    static constexpr double kShowCeiling = 150, kAfterShowing = 60;
    double started = kit::steady_now(), shown_at = 0;
    double show_ceiling = testkit::ceiling(kShowCeiling), after_showing = testkit::ceiling(kAfterShowing);

    // Why the probe gives up now, or nothing.
    std::optional<std::string> late(GtkWidget* dialog, double now) {
        if (dialog && shown_at == 0) shown_at = now;
        if (shown_at == 0 && now - started > show_ceiling) return "(the chooser never showed)";
        if (shown_at != 0 && now - shown_at > after_showing) return "within a minute of showing";
        return std::nullopt;
    }
};

// How long a test waits for what follows a chooser: beyond every limit of the probe, which always ends
// with an outcome or an error.
double chooser_outcome() {
    return testkit::ceiling(ChooserClock::kShowCeiling + ChooserClock::kAfterShowing + 30);
}

class PickerWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        // GTK's chooser keeps its own settings: in memory, not in a desktop session's store.
        env_.set("PELLARY_HOME", (dir_ / "home").string())
            .set("HOME", (dir_ / "user").string())
            .set("GSETTINGS_BACKEND", "memory");
        ShotWindowTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        auto wm = x_.start_window_manager();
        ASSERT_TRUE(wm.ok()) << wm.error();
    }

    // What the probe saw while the chooser stood open: whether it drew, the window's frames a second
    // meanwhile, and whether the typed answer went out.
    struct Seen {
        bool drawn = false, typed = false;
        double share = 0, frames_per_second = -1;
        std::string error;
    };

    // Runs in the main loop while the chooser stands open beside the window: waits until the dialog is
    // drawn, counts the window's frames over a second once it has settled, then opens the location
    // field with Ctrl+L and types `answer` and Return into it. The limits run from the chooser's showing
    // (see `ChooserClock`), so a failing test ends and a busy machine fails none.
    void drive_chooser(const std::string& answer) {
        seen_ = {};
        struct Probe {
            PickerWindow* self;
            std::string answer;
            ChooserClock clock;
            double drawn_at = 0, step_at = 0;
            int step = 0;
            long frames_at_counting = -1;
        };
        auto* probe = new Probe{this, answer};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer p) -> gboolean {
                auto* pr = static_cast<Probe*>(p);
                Seen& s = pr->self->seen_;
                const double now = kit::steady_now();
                GtkWidget* dialog = shown_chooser();
                if (auto late = pr->clock.late(dialog, now)) {
                    s.error = s.drawn ? "the chooser took no answer " + *late : "no drawn chooser " + *late;
                    if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                    return G_SOURCE_REMOVE;
                }
                if (!dialog) return pr->step >= 3 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
                if (!s.drawn) {
                    s.share = drawn_share(dialog);
                    if (s.share < 0.5) return G_SOURCE_CONTINUE;
                    s.drawn = true;
                    pr->drawn_at = now;
                    return G_SOURCE_CONTINUE;
                }
                // Half a second for the chooser to list its folder, then a second of counting, longer until
                // two frames came (a busy machine's window draws late), within a ceiling.
                if (pr->frames_at_counting < 0 && now - pr->drawn_at >= 0.5)
                    pr->frames_at_counting = long(pr->self->window_->frames());
                if (now - pr->drawn_at < 1.5 || now - pr->step_at < (pr->step >= 3 ? 1.0 : 0.3)) return G_SOURCE_CONTINUE;
                if (s.frames_per_second < 0 && long(pr->self->window_->frames()) - pr->frames_at_counting < 2 &&
                    now - pr->drawn_at < 1.5 + pr->clock.after_showing / 2)
                    return G_SOURCE_CONTINUE;
                // The keys go where the keyboard focus is: a busy window manager hands it over late.
                if (!gtk_window_is_active(GTK_WINDOW(dialog))) return G_SOURCE_CONTINUE;
                if (s.frames_per_second < 0)
                    s.frames_per_second =
                        double(long(pr->self->window_->frames()) - pr->frames_at_counting) / (now - pr->drawn_at - 0.5);
                // The keys go to whatever has the keyboard focus: the chooser, if it took it.
                auto& x = pr->self->x_;
                kit::Result<std::string> sent = std::string();
                if (pr->step == 0) sent = x.run({"xdotool", "key", "ctrl+l"});
                if (pr->step == 1) sent = x.run({"xdotool", "type", "--delay", "20", pr->answer});
                // Return may only take a completion or go into the typed folder; Alt+O then opens it.
                if (pr->step >= 2) sent = x.run({"xdotool", "key", pr->step % 2 ? "alt+o" : "Return"});
                if (!sent.ok()) s.error = sent.error();
                s.typed = pr->step >= 2 && sent.ok();
                ++pr->step;
                pr->step_at = now;
                return G_SOURCE_CONTINUE;
            },
            probe, [](gpointer p) { delete static_cast<Probe*>(p); });
    }

    // Presses Escape in the chooser once it is drawn and has the keyboard; one never drawn is cancelled
    // (see `ChooserClock`). `seen_.typed` tells that Escape went out.
    void escape_chooser() {
        seen_ = {};
        struct Probe {
            PickerWindow* self;
            ChooserClock clock;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer p) -> gboolean {
                auto* pr = static_cast<Probe*>(p);
                Seen& s = pr->self->seen_;
                GtkWidget* dialog = shown_chooser();
                if (auto late = pr->clock.late(dialog, kit::steady_now())) {
                    s.error = "no drawn chooser with the keyboard " + *late;
                    if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                    return G_SOURCE_REMOVE;
                }
                if (!dialog || drawn_share(dialog) < 0.5 || !gtk_window_is_active(GTK_WINDOW(dialog)))
                    return G_SOURCE_CONTINUE;
                s.drawn = true;
                auto sent = pr->self->x_.run({"xdotool", "key", "Escape"});
                if (!sent.ok()) s.error = sent.error();
                s.typed = sent.ok();
                return G_SOURCE_REMOVE;
            },
            new Probe{this}, [](gpointer p) { delete static_cast<Probe*>(p); });
    }

    // Clicks a widget of the latest frame with the real pointer.
    void click(const ui::Rect& r) {
        const std::string wid = active_window();
        ASSERT_FALSE(wid.empty());
        const auto c = r.center();
        ASSERT_TRUE(x_.run({"xdotool", "mousemove", "--window", wid, "--sync", std::to_string(int(c.x)),
                            std::to_string(int(c.y))})
                        .ok());
        ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
    }

    void expect_seen() {
        EXPECT_TRUE(seen_.error.empty()) << seen_.error;
        EXPECT_TRUE(seen_.drawn) << "the chooser's pixels stayed black: " << seen_.share << " lit";
        // The idle workspace behind it asks for four frames a second; one that spins asks for every frame.
        EXPECT_GT(seen_.frames_per_second, 0) << "the window stood still while the chooser was open";
        EXPECT_LT(seen_.frames_per_second, 20) << "the window spun while the chooser was open";
        EXPECT_TRUE(seen_.typed);
    }

    testkit::TempDir dir_;
    testkit::EnvGuard env_;
    Seen seen_;
};

TEST_F(PickerWindow, TheAttachChooserDrawsTakesTypedKeysAndItsFileBecomesAChip) {
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    const fs::path notes = dir_ / "notes.md";
    std::ofstream(notes) << "beds: 2";

    std::optional<ui::Rect> attach, chip;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        attach = ui.widget_rect(ui::id("c_att", "home"));
        chip = ui.widget_rect(ui::id(std::string_view("att_x"), std::string_view("home"), std::size_t(0)));
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return attach.has_value(); }, testkit::ceiling(60))) << "no attach button";

    drive_chooser(notes.string());
    click(*attach);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return chip.has_value() || !seen_.error.empty(); }, chooser_outcome()))
        << "no chip after the chooser";
    expect_seen();
    ASSERT_EQ(d.attachments.size(), 1u);
    EXPECT_EQ(d.attachments[0], (runner::Attachment{"notes.md", "beds: 2"}));
    // The window shows the chip once the chooser is gone: its fill beside the close mark, on the screen.
    ASSERT_TRUE(chip);
    const ui::Vec2 inside{chip->min.x - 6, chip->center().y};
    bool shown = false;
    window_->pump_until(
        [&] {
            auto shot = window_->capture();
            shown = shot && !shot->empty() && std::abs(int(shot->pixel(int(inside.x), int(inside.y)).g) - 46) <= 6;
            return shown;
        },
        testkit::ceiling(10));
    EXPECT_TRUE(shown) << "the chip is not on the screen";
}

TEST_F(PickerWindow, TheFolderChooserDrawsTakesTypedKeysAndOpensTheFolder) {
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    const fs::path project = dir_ / "project";
    fs::create_directories(project);

    std::optional<ui::Rect> open_folder;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        open_folder = ui.widget_rect(ui::id("pill", "proj_open"));
    });
    ASSERT_FALSE(HasFatalFailure());
    in_frame([&](ui::Ui&) { d.go(desk::kind::PROJECTS, 0); });
    ASSERT_TRUE(window_->pump_until([&] { return open_folder.has_value(); }, testkit::ceiling(60))) << "no Open folder button";

    drive_chooser(project.string());
    click(*open_folder);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return d.repo.has_value() || !seen_.error.empty(); }, chooser_outcome()))
        << "no folder chosen";
    expect_seen();
    ASSERT_TRUE(d.repo);
    EXPECT_EQ(fs::canonical(d.repo->path), fs::canonical(project));
    EXPECT_EQ(d.view.kind, desk::kind::CODE_HOME);
}

TEST_F(PickerWindow, AChooserClosedWithEscapeChangesNothingAndTheWindowGoesOn) {
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    std::optional<ui::Rect> attach;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        attach = ui.widget_rect(ui::id("c_att", "home"));
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return attach.has_value(); }, testkit::ceiling(60)));

    escape_chooser();
    click(*attach);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(window_->pump_until([&] { return (seen_.typed && !shown_chooser()) || !seen_.error.empty(); },
                                    chooser_outcome()))
        << "the chooser is still open after Escape";
    EXPECT_TRUE(seen_.error.empty()) << seen_.error;
    // The chooser closed without an answer: nothing attached, and the next click opens one again.
    const auto frames = window_->frames();
    ASSERT_TRUE(window_->pump_until([&] { return d.choosing == desk::Desk::Choosing::none && window_->frames() > frames; }, testkit::ceiling(30)));
    EXPECT_TRUE(d.attachments.empty());
    const auto after = window_->frames();
    window_->request_frame();
    EXPECT_TRUE(window_->pump_until([&] { return window_->frames() > after; }, testkit::ceiling(10)));
}

}  // namespace
