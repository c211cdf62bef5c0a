// The conversation view's fixed texts, shared by the painters and their tests.
#pragma once
#include <string_view>

namespace desk::chat::texts {

// ---- composer -------------------------------------------------------------------------------------
inline constexpr std::string_view CHAT_HINT = "Give Pellary a task or ask anything";
inline constexpr std::string_view CODE_HINT = "Describe a change, or @ to mention a file";
inline constexpr std::string_view FILE_OPEN = "\n\n<file name=\"";
inline constexpr std::string_view FILE_HEAD_END = "\">\n";
inline constexpr std::string_view FILE_CLOSE = "\n</file>";
// A closing tag inside a file's data is sent with this in place of its "</".
inline constexpr std::string_view FILE_CLOSE_ESCAPED = "<\\/";
inline constexpr std::string_view IMAGE_PREFIX = "data:image/";

// ---- step groups ----------------------------------------------------------------------------------
inline constexpr std::string_view THINKING = "Thinking";
// What a copy button copies, after "Copy" in its name.
inline constexpr std::string_view COPY_MESSAGE = "message";
inline constexpr std::string_view COPY_ANSWER = "answer";
inline constexpr std::string_view PLANNED = "Planned the work";
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view DENIED_TAG = "denied";
inline constexpr std::string_view NOT_RUN_TAG = "not run";
inline constexpr std::string_view MORE_LINES = " more lines";
inline constexpr std::string_view TODO_TOOL = "todo_list";

// ---- entries --------------------------------------------------------------------------------------
inline constexpr std::string_view ALLOW = "Allow";
inline constexpr std::string_view DENY = "Deny";
inline constexpr std::string_view ALLOWED = "Allowed";
inline constexpr std::string_view DENIED = "Denied";
inline constexpr std::string_view COPIED = "Copied";

}  // namespace desk::chat::texts
