// Counting memory entries once per change of the file.
#include "desk/settings/entry_count.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "desk/settings/settings.hpp"

namespace desk::settings {

std::size_t EntryCount::get(const std::filesystem::path& file) {
    if (auto finished = done_->update([](std::optional<Result>& r) { return std::exchange(r, std::nullopt); })) {
        if (counted_ == finished->stamp) {
            count_ = finished->count;
            error_ = std::move(finished->error);
        }
    }
    Stamp now;
    struct stat st {};
    int unreadable = 0;  // why something that stands at the path cannot be read
    if (::stat(file.c_str(), &st) == 0) {
        now = Stamp{static_cast<std::uintmax_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
    } else {
        // Only nothing at all is a missing file: a link to nowhere, or a path through a file, is
        // something the user made that cannot be read (and must not be replaced).
        const int why = errno;
        struct stat link {};
        if (why != ENOENT || ::lstat(file.c_str(), &link) == 0) unreadable = why;
        now.mtime = unreadable;
    }
    if (counted_ == now) return count_;
    counted_ = now;
    auto counted = [now](const kit::Result<std::size_t>& n) {
        return Result{now, n ? *n : 0, n ? std::string() : n.error()};
    };
    if (!now.exists) {
        error_ = unreadable == ENOENT ? std::string(DANGLING)
                 : unreadable         ? std::error_code(unreadable, std::generic_category()).message()
                                      : std::string();
        return count_ = 0;
    }
    if (now.size <= COUNT_IN_FRAME) {
        Result r = counted(memory_entries(file));
        error_ = std::move(r.error);
        return count_ = r.count;
    }
    system::detach([file, counted, done = done_] { done->set(counted(memory_entries(file))); },
                   [now, done = done_](const std::string& why) { done->set(Result{now, 0, why}); });
    return count_;
}

}  // namespace desk::settings
