// Counting memory entries once per change of the file.
#include "desk/settings/entry_count.hpp"

#include <sys/stat.h>

#include "desk/settings/settings.hpp"

namespace desk::settings {

std::size_t EntryCount::get(const std::filesystem::path& file) {
    if (auto finished = done_->update([](std::optional<Result>& r) { return std::exchange(r, std::nullopt); })) {
        if (counted_ == finished->stamp) count_ = finished->count;
    }
    Stamp now;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        now = Stamp{static_cast<std::uintmax_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
    }
    if (counted_ == now) return count_;
    counted_ = now;
    if (!now.exists) return count_ = 0;
    if (now.size <= COUNT_IN_FRAME) return count_ = memory_entries(file);
    system::detach([file, now, done = done_] { done->set(Result{now, memory_entries(file)}); },
                   [now, done = done_](const std::string&) { done->set(Result{now, 0}); });
    return count_;
}

}  // namespace desk::settings
