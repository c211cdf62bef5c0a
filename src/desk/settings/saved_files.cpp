// The settings pages' view of the key, sign-in and server files, read off the frame when they change.
#include "desk/settings/saved_files.hpp"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "catalog/catalog.hpp"
#include "chatgpt/auth.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/system.hpp"

namespace desk::settings {

namespace {

// This program's own changes of the files: a sum of counters that only grow.
std::uint64_t own_changes() { return system::key_generation() + mcp::list_generation(); }

std::vector<std::filesystem::path> watched() {
    const auto home = system::home();
    return {home / catalog::KEYS_FILE, home / system::CHATGPT_FILE, mcp::file(), mcp::import_file()};
}

// What a file's status says of its content: size, modification time and file number (a file replaced
// by a rename is a new one); zeros for none.
std::vector<std::uint64_t> stamps() {
    std::vector<std::uint64_t> out;
    for (const auto& path : watched()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) st = {};
        out.insert(out.end(), {std::uint64_t(st.st_size), std::uint64_t(st.st_mtim.tv_sec),
                               std::uint64_t(st.st_mtim.tv_nsec), std::uint64_t(st.st_ino)});
    }
    return out;
}

SavedFiles::Files read_files() {
    SavedFiles::Files f;
    const auto home = system::home();
    for (std::uint8_t kind = 0; kind < 8; ++kind) f.usable.push_back(system::has_key(kind));
    for (const auto& pr : catalog::PROVIDERS) f.saved.push_back(catalog::key_saved(home, pr.kind));
    f.gpt_file = f.usable[provider::CHATGPT];
    if (auto auth = chatgpt::load(home / system::CHATGPT_FILE)) f.gpt_email = auth->email;
    f.servers = mcp::saved();
    f.imported = mcp::claude_servers();
    return f;
}

}  // namespace

void SavedFiles::take() {
    auto read = slot_->update([](std::optional<Read>& v) { return std::exchange(v, std::nullopt); });
    if (!read) return;
    running_ = false;
    generation_ = read->generation;
    stamps_ = std::move(read->stamps);
    if (read->files) files_ = std::move(*read->files);
}

void SavedFiles::start(bool force, double now, std::shared_ptr<ui::Waker> waker) {
    running_ = true;
    checked_ = now;
    const std::uint64_t generation = own_changes();
    system::detach(
        [slot = slot_, known = stamps_, generation, force, waker] {
            Read read{stamps(), generation, std::nullopt};
            // Looked at before reading: a change made during the read is seen by the next look.
            if (force || read.stamps != known) read.files = read_files();
            const bool changed = read.files.has_value();
            slot->set(std::move(read));
            if (changed && waker) waker->wake();
        },
        [slot = slot_, generation](const std::string&) { slot->set(Read{{}, generation, std::nullopt}); });
}

const SavedFiles::Files& SavedFiles::get(double now, std::shared_ptr<ui::Waker> waker) {
    if (running_) take();
    if (std::exchange(first_, false)) {
        start(true, now, std::move(waker));
        settle(FIRST_WAIT);
        return files_;
    }
    const bool changed = own_changes() != generation_ || due_;
    if (!running_ && (changed || now - checked_ >= RECHECK)) {
        due_ = false;
        start(changed, now, std::move(waker));
    }
    return files_;
}

bool SavedFiles::settle(double seconds) {
    if (!running_) return true;
    slot_->wait_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)),
                    [](const std::optional<Read>& v) { return v.has_value(); });
    take();
    return !running_;
}

}  // namespace desk::settings
