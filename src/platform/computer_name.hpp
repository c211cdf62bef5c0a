// The name under which this computer is shown to the user's other devices.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where systemd keeps the pretty host name.
inline constexpr const char* MACHINE_INFO = "/etc/machine-info";
inline constexpr const char* UNNAMED_COMPUTER = "This computer";

// The pretty host name when one is set, else the host name, else COMPUTERNAME, else HOSTNAME, else
// "This computer".
std::string computer_name();

// The steps of computer_name, apart so that each can be checked.
// PRETTY_HOSTNAME of a machine-info file, unquoted and trimmed; nothing when unset or empty.
std::optional<std::string> pretty_host_name(const std::filesystem::path& machine_info);
// The first of the system's names that is not blank, else the environment's, else "This computer".
std::string name_from(const std::optional<std::string>& pretty, const std::optional<std::string>& host);

}  // namespace platform
