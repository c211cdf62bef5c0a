// Fixed texts of the transcript display and its exports.
#pragma once
#include <string_view>

namespace transcript::texts {

// ---- saved sessions ------------------------------------------------------------------------------------
inline constexpr std::string_view kReflectionPrefix = "[Reflection]";
inline constexpr std::string_view kCompactionPrefix = "[CONTEXT COMPACTION";
inline constexpr std::string_view kImage = "[image]";

// ---- errors --------------------------------------------------------------------------------------------
inline constexpr std::string_view kApiPrefix = "API ";
inline constexpr std::string_view kSignInExpired =
    "Your Pellary sign-in expired. Sign in again from Settings > Account.";
inline constexpr std::string_view kUpgradeHint = "You can upgrade or check usage in Settings > Plan & Usage.";
inline constexpr std::string_view kRateLimited = "The model's rate limit was reached.";
// The model's texts for a broken connection ("network: …", "stream: …") as a user reads them.
inline constexpr std::string_view kUnreachable =
    "Couldn't reach the model's server ({}). Check your internet connection, then send your message again.";
inline constexpr std::string_view kBrokeOff =
    "The answer broke off: the connection to the model's server ended before it was complete. Send your "
    "message again to retry.";
inline constexpr std::string_view kNetworkPrefix = "network: ";
inline constexpr std::string_view kStreamPrefix = "stream: ";

// ---- patch headers named in a patch card ---------------------------------------------------------------
inline constexpr std::string_view kUpdateFile = "*** Update File: ";
inline constexpr std::string_view kAddFile = "*** Add File: ";

// ---- exports -------------------------------------------------------------------------------------------
inline constexpr std::string_view kDataImage = "data:image/";
inline constexpr std::string_view kImageName = "image";
inline constexpr std::string_view kPlanCommand = "/plan ";

}  // namespace transcript::texts
