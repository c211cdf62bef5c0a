// Fixed texts of the transcript display and its exports.
#pragma once
#include <string_view>

namespace transcript::texts {

// ---- saved sessions ------------------------------------------------------------------------------------
inline constexpr std::string_view kReflectionPrefix = "[Reflection]";
inline constexpr std::string_view kCompactionPrefix = "[CONTEXT COMPACTION";
inline constexpr std::string_view kImage = "[image]";

// ---- the end of a turn ---------------------------------------------------------------------------------
// What a stop by the user leaves under what was kept of the answer.
inline constexpr std::string_view kStopped = "Stopped";

// ---- errors --------------------------------------------------------------------------------------------
inline constexpr std::string_view kApiPrefix = "API ";
inline constexpr std::string_view kSignInExpired =
    "Your Pellary sign-in expired. Sign in again from Settings > Account.";
// What to do about a rate limit depends on who sets it: the account's plan (which has an upgrade), the
// user's ChatGPT plan, or the provider that bills the user's own key (Pellary meters none of those).
inline constexpr std::string_view kUpgradeHint = "You can upgrade or check usage in Settings > Plan & Usage.";
inline constexpr std::string_view kChatGptPlanHint =
    "Your ChatGPT plan sets this limit: try again later, or switch model.";
inline constexpr std::string_view kOwnKeyHint =
    "Your API key's limits are set and billed by {}: wait a moment and send your message again, or check the "
    "key's plan with {}.";
inline constexpr std::string_view kWaitHint = "Wait a moment, then send your message again.";
inline constexpr std::string_view kRateLimited = "The model's rate limit was reached.";
// The model's texts for a broken connection ("network: …", "stream: …") as a user reads them.
inline constexpr std::string_view kUnreachable =
    "Couldn't reach the model's server: {}. Check your internet connection, then send your message again.";
inline constexpr std::string_view kBrokeOff =
    "The answer broke off: the connection to the model's server ended before it was complete. Send your "
    "message again to retry.";
// The program's own limit, not the connection: sending again gets the same cut.
inline constexpr std::string_view kTooLong =
    "The answer was longer than Pellary keeps (16 MiB), so it was ended there. Sending the same message "
    "again would end the same way: ask for a shorter answer, or for it in parts.";
inline constexpr std::string_view kNotText =
    "The answer broke off: the model's server sent something that is not text (invalid UTF-8). Send your "
    "message again to retry; if it happens again, choose another model.";
inline constexpr std::string_view kServerError =
    "The model's server reported an error while answering: {} Send your message again to retry.";
inline constexpr std::string_view kUnreadable =
    "The answer broke off: the model's server sent a part of it that could not be read. Send your message "
    "again to retry; if it happens again, choose another model.";
inline constexpr std::string_view kNoClient =
    "Pellary couldn't load libcurl, the library it reaches the network with ({}). Install it (the libcurl4 "
    "package), then start Pellary again.";
inline constexpr std::string_view kNetworkPrefix = "network: ";
inline constexpr std::string_view kStreamErrorPrefix = "stream error: ";
inline constexpr std::string_view kBadEventPrefix = "bad event: ";
inline constexpr std::string_view kStreamPrefix = "stream: ";

// ---- patch headers named in a patch card ---------------------------------------------------------------
inline constexpr std::string_view kUpdateFile = "*** Update File: ";
inline constexpr std::string_view kAddFile = "*** Add File: ";

// ---- exports -------------------------------------------------------------------------------------------
inline constexpr std::string_view kDataImage = "data:image/";
inline constexpr std::string_view kImageName = "image";
inline constexpr std::string_view kPlanCommand = "/plan ";

}  // namespace transcript::texts
