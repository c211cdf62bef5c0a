// The screen gallery: named states of the real views, each drawn in a window of its own on a private
// Xvfb and written as one PNG. Every screen registers its states from a source file of its own
// (states_<screen>.cpp) with a static `Registration`; nothing lists them in one place.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "ui/ui.hpp"

namespace screens {

// What one state draws. `prepare` runs before the first frame; the workspace is already built from
// the fixture home (threads, transcripts, recent folders, settings).
struct Scene {
    std::filesystem::path home;  // the fixture home folder (PELLARY_HOME)
    desk::Desk& desk;
    // The frame; the workspace's own unless a state draws another screen.
    std::function<void(ui::Ui&)> frame;
    // Runs inside the first frame, before `frame`, for set-up that needs the toolkit.
    std::function<void(ui::Ui&)> first;
    // Where the pointer rests while the picture is taken (hover states).
    std::optional<ui::Vec2> pointer;
    // Seconds of frames before the picture, so animations settle.
    double settle = 0.8;
    // Take the picture from the window system, web views over the canvas included (the canvas's own
    // read-back does not hold them).
    bool window_capture = false;
    // When set, the picture waits (bounded) until the window shows what this looks for, after `settle`:
    // for content that arrives on its own time, such as a web page.
    std::function<bool(const ui::Image&)> shows;
};

struct State {
    std::string name;  // file name without ".png": lower case, digits and underscores
    std::function<void(Scene&)> prepare;
    ui::Vec2 size{1280, 800};  // window size in points
};

// Adds a state to the gallery; used through a static `Registration` in a states_<screen>.cpp file.
struct Registration {
    explicit Registration(State state);
};

// Signs the state's desktop in to a Pellary account (a stored token; requests go to a closed local
// port). Every state starts signed out.
void sign_in(const Scene& scene);

// Every registered state, sorted by name.
std::vector<State> states();

// Writes the fixture home into `home`: chats and code sessions (starred, sub-chats, two folders),
// a few transcripts, recent folders and default settings. `work` receives the project folders.
void write_fixture(const std::filesystem::path& home, const std::filesystem::path& work);

// The session id of a fixture thread with a transcript, for states that open it.
inline constexpr const char* TRANSCRIPT_CHAT = "1765000001-0a01";

}  // namespace screens
