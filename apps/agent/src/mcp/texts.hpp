// The MCP client's fixed texts, protocol constants and default limits, kept together so the code and the
// tests use the same words.
#pragma once
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kit/http.hpp"

namespace mcp::texts {

inline constexpr std::string_view protocol_version = "2025-06-18";
inline constexpr std::string_view client_name = "Pellary";
inline constexpr std::string_view client_version = "0.1.0";

inline constexpr std::string_view no_command_or_url = "No command or URL";
inline constexpr std::string_view no_stdin = "no stdin";
inline constexpr std::string_view no_stdout = "no stdout";
inline constexpr std::string_view mcp_error = "MCP error";
inline constexpr std::string_view no_reply = "No reply from the server";
inline constexpr std::string_view auth_required = "auth_required";
inline constexpr std::string_view no_run = "this tool runs on an MCP server";
inline constexpr std::string_view reply_too_large = "reply too large";
inline constexpr std::string_view reply_not_utf8 = "reply is not valid UTF-8";
inline constexpr std::string_view listing_endless = "The tool listing did not end";
inline constexpr std::string_view stopped_by_user = "Stopped by the user";

// A local server whose program could not be started, `why` being the system's words for it: what happened
// as a user reads it, and what to do.
inline std::string couldnt_start(std::string_view program, std::string_view why) {
    std::string said;
    if (why == std::strerror(ENOENT))
        said = "there is no program by that name. Check the server's command, or install the program";
    else if (why == std::strerror(EACCES))
        said = "it may not be run (permission denied). Check the server's command";
    else
        said = std::string(why) + ". Check the server's command";
    return "Couldn't start " + std::string(program) + ": " + said + ".";
}
// A script whose first line names an interpreter that is not there, which the system reports as a missing
// program although the script itself exists.
inline std::string no_interpreter(std::string_view program, std::string_view interpreter) {
    return "Couldn't start " + std::string(program) + ": its first line asks for " + std::string(interpreter) +
           ", which is not there. Install that program, or change the script's first line.";
}
inline std::string stopped(std::string_view server) { return std::string(server) + " stopped"; }
inline std::string didnt_answer(std::string_view server) { return std::string(server) + " didn't answer"; }
// `why` is the HTTP client's error, worded as every other failed exchange is.
inline std::string couldnt_reach(std::string_view server, std::string_view why) {
    return "Couldn't reach " + std::string(server) + ": " + kit::http::plain_error(why);
}
inline std::string returned_http(std::string_view server, long status) {
    return std::string(server) + " returned HTTP " + std::to_string(status);
}
inline std::string unreadable_reply(std::string_view server) {
    return std::string(server) + " sent an unreadable reply";
}
inline std::string too_long(std::string_view server, std::size_t max_bytes) {
    std::string size = max_bytes >= 1'000'000 ? std::to_string(max_bytes / 1'000'000) + " MB"
                                                : std::to_string(max_bytes) + " bytes";
    return std::string(server) + " sent a message longer than " + size + ", which was dropped";
}
inline std::string too_big(std::string_view server) {
    return std::string(server) + " sent a reply too large to keep";
}
inline std::string more_tools(std::string_view server, std::size_t used) {
    return std::string(server) + " offers more tools than the " + std::to_string(used) + " used here";
}
// Said once for a listing: the tools too large to use, the first few by name.
inline std::string left_out(std::string_view server, const std::vector<std::string>& names) {
    constexpr std::size_t shown = 5;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) list += (i ? ", " : "") + names[i];
    if (names.size() > shown) list += " and " + std::to_string(names.size() - shown) + " more";
    return std::string(server) + " has tools too large to use, left out: " + list;
}
inline std::string cut_note(std::size_t total_chars) {
    return "\n... (cut, " + std::to_string(total_chars) + " chars total)";
}

}  // namespace mcp::texts
