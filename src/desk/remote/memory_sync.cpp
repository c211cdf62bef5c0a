// Three-way sync of the memory files with the account server's memory store.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "desk/remote/remote.hpp"
#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "transcript/merge3.hpp"

namespace remote {

namespace {

// A text and the server version it carries.
struct Version {
    std::uint64_t at = 0;
    std::string text;
};

Version version_of(const kit::json& store, std::string_view name) {
    const kit::json* m = kit::member(store, name);
    if (!m) return {};
    return Version{kit::get_u64(*m, "at").value_or(0), kit::str_or(*m, "text")};
}

kit::json record(const Version& v) {
    return kit::json{{"at", v.at}, {"text", v.text}};
}

// The merge base; anything but a JSON object counts as an empty one.
kit::json read_base(const std::filesystem::path& path) {
    auto j = kit::parse(kit::fs::read_or_empty(path));
    return j && j->is_object() ? std::move(*j) : kit::json::object();
}

// The local text. A missing file is empty; a file that exists but cannot be read stops the sync rather
// than passing for empty, which would delete every line of it here and on the server. Invalid bytes are
// replaced, as the memory tool does, for the same reason.
kit::Result<std::string> read_local(const kit::fs::Turn& turn) {
    if (!turn.exists()) return std::string();
    auto read = turn.read();
    if (!read) return kit::err(read.error());
    return kit::utf8::make_valid(*read);
}

// The size the memory tool gives a file's text: its lines, without a CR before each LF, joined by "\n".
std::size_t entries_size(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::size_t size = text.size();
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 1)) --size;
    if (text.ends_with('\r')) --size;
    return size;
}

}  // namespace

kit::Status sync_memory(const std::atomic<bool>* cancel, std::vector<std::string>* notices) {
    const auto home = store::Home::open();
    auto server = call("GET", MEMORY_PATH, std::nullopt, MEMORY_LIMIT, cancel);
    if (!server) return kit::err(server.error());
    // A reply that is not an object would read as every text emptied on the server.
    if (!server->is_object()) return kit::err(std::string(BAD_MEMORY_REPLY));
    const auto base_path = home.root / SYNC_FILE;
    kit::json base = read_base(base_path);

    for (std::string_view name : MEMORY_FILES) {
        const Version theirs = version_of(*server, name);
        const Version old = version_of(base, name);
        auto path = home.memory_path(name);
        if (!path) return kit::err(path.error());
        // Every byte of it would go into every prompt here: a text the memory tool could not have
        // written is refused whole rather than cut, so nothing of the user's is lost on either side.
        if (entries_size(theirs.text) >= store::MEMORY_BUDGET) {
            if (notices) notices->push_back(memory_too_big(path->filename().string(), store::MEMORY_BUDGET));
            continue;
        }

        std::string merged;
        {
            // The memory tool, an agent's file tool or another copy may rewrite the file at any time:
            // read and replace it within its writer's turn, under the home's lock.
            kit::state_file::Lock lock(path->parent_path());
            auto turn = kit::fs::Turn::take(*path, cancel);
            if (!turn) return kit::err(turn.error());
            auto local = read_local(*turn);
            if (!local) return kit::err(local.error());
            const auto save = [&](const std::string& text) {
                return kit::fs::write_file(*turn, text, kit::fs::WriteMode{0644, true, true});
            };
            if (*local == theirs.text) {
                base[std::string(name)] = record(theirs);
                continue;
            }
            if (*local == old.text && old.at != theirs.at) {
                if (auto st = save(theirs.text); !st) return st;
                base[std::string(name)] = record(theirs);
                continue;
            }
            merged = old.at == theirs.at ? *local : transcript::merge3(old.text, *local, theirs.text);
            if (merged != *local)
                if (auto st = save(merged); !st) return st;
        }
        kit::json upload = {{"file", name}, {"text", merged}, {"base", theirs.at}};
        auto put = call("PUT", MEMORY_PATH, upload, MEMORY_LIMIT, cancel);
        if (!put) return kit::err(put.error());
        base[std::string(name)] = record(Version{kit::get_u64(*put, "at").value_or(0), merged});
    }
    return kit::fs::write_whole(base_path, kit::dump(base));
}

}  // namespace remote
