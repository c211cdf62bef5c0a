// The Memory page's entry counts: each memory file is counted once per change of its size or
// modification time, and a large one on a thread of its own, so a huge file never slows the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desk/system/slot.hpp"

namespace desk::settings {

// Why a link that leads nowhere cannot be read.
inline constexpr std::string_view DANGLING = "it is a broken link";
// Files up to this size are counted in the frame that sees them change.
inline constexpr std::uintmax_t COUNT_IN_FRAME = 256 * 1024;

class EntryCount {
  public:
    // The count of the file as it stands, or the last one known while a large file is being counted.
    std::size_t get(const std::filesystem::path& file);
    // Why the file last seen could not be read; empty when it could (or nothing stands at its path).
    const std::string& error() const { return error_; }

  private:
    struct Stamp {
        std::uintmax_t size = 0;
        std::int64_t mtime = 0;
        bool exists = false;
        bool operator==(const Stamp&) const = default;
    };
    struct Result {
        Stamp stamp;
        std::size_t count = 0;
        std::string error;
    };
    std::optional<Stamp> counted_;  // the state of the file the count is for, or being made for
    std::size_t count_ = 0;
    std::string error_;
    system::Shared<std::optional<Result>> done_ = system::make_shared_slot<std::optional<Result>>();
};

}  // namespace desk::settings
