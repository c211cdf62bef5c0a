// Pieces of the composers around the text: fixed texts of the footer, setup strip and microphone pill,
// and the microphone pill's label.
#pragma once
#include <string>
#include <string_view>

#include "desk/dictation/dictation.hpp"

namespace desk::chat::composer_text {

inline constexpr std::string_view SET_UP_LINE = "Set up {} to use it";
inline constexpr std::string_view SET_UP = "Set up";
inline constexpr std::string_view CHOOSE_FOLDER = "Choose a folder";
inline constexpr std::string_view NO_GIT = "no git";
inline constexpr std::string_view READING_GIT = "reading git\u2026";  // until git has answered for the folder
inline constexpr std::string_view DETACHED = "{} (detached)";  // the commit a detached HEAD stands on
inline constexpr std::string_view VOICE_MODEL = "Voice model {}%";
inline constexpr std::string_view TRANSCRIBING = "Transcribing";

}  // namespace desk::chat::composer_text

namespace desk::chat {

// The microphone pill's label: "m:ss" while this composer records, the download's percentage, or
// "Transcribing" for this composer's speech; empty for no pill.
std::string mic_label(bool here, double seconds, const dictation::Phase& phase, bool for_code, bool code);

}  // namespace desk::chat
