// The conversation view's colours, shared by its painters (composer, entries, step groups, todo card).
#pragma once
#include "ui/ui.hpp"

namespace desk::chat::look {

using ui::Color;

inline constexpr Color kInk = Color::grey(0xed);                   // primary text
inline constexpr Color kSecondary = Color::rgb(0xcd, 0xcd, 0xd4);  // secondary text
inline constexpr Color kMuted = Color::grey(0x96);                 // muted text and icons
inline constexpr Color kFaint = Color::grey(0x69);                 // faint text
inline constexpr Color kHairline = Color::grey(0x34);              // 1-point strokes
inline constexpr Color kAccent = Color::rgb(0x96, 0xac, 0xff);     // spinners, live marks, links
inline constexpr Color kRed = Color::rgb(0xf8, 0x71, 0x71);        // errors, denials
inline constexpr Color kGreen = Color::rgb(0x4a, 0xde, 0x80);      // success
inline constexpr Color kDarkInk = Color::rgb(0x0e, 0x0e, 0x10);    // on light buttons and marks
inline constexpr float kHoverFade = 0.14f;                         // seconds, linear

}  // namespace desk::chat::look
