// What differs between the macOS build and this one: the build flag and shortcut labels.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Whether this is the macOS build (false on Linux).
bool mac();

// A shortcut label in the neutral form ("Ctrl+K", "Ctrl N", "Shift+Enter") as this build shows it:
// unchanged here, the macOS signs on a macOS build.
std::string keys(std::string_view label);

// The macOS spelling of a neutral label ("Ctrl+K" -> "⌘K"), whatever the build.
std::string mac_keys(std::string_view label);

}  // namespace platform
