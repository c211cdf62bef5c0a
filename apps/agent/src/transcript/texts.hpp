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

// ---- patch headers named in a patch card ---------------------------------------------------------------
inline constexpr std::string_view kUpdateFile = "*** Update File: ";
inline constexpr std::string_view kAddFile = "*** Add File: ";

// ---- exports -------------------------------------------------------------------------------------------
inline constexpr std::string_view kDataImage = "data:image/";
inline constexpr std::string_view kImageName = "image";
inline constexpr std::string_view kPlanCommand = "/plan ";

}  // namespace transcript::texts
