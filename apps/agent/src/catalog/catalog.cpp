// Reading and saving provider API keys.
#include "catalog/catalog.hpp"

#include <cstdlib>
#include <ctime>

#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace catalog {

const Provider* provider(std::uint64_t kind) {
    if (kind < 2 || kind - 2 >= PROVIDERS.size()) return nullptr;
    return &PROVIDERS[kind - 2];
}

namespace {

KeysFile keys_of(kit::state_file::Read read) {
    KeysFile out;
    out.read = std::move(read);
    out.whole = out.read.found == kit::state_file::Found::missing;
    if (out.read.found != kit::state_file::Found::readable) return out;
    out.whole = true;
    const std::string_view text = out.read.text;
    if (kit::state_file::whole(text, '{')) {
        if (auto parsed = kit::parse(text)) out.keys = std::move(*parsed);
        return out;
    }
    // Member by member: a stray comma or one spoilt key costs only itself. A value with invalid UTF-8
    // does not read, so no key is ever stored with stand-ins for the bytes it had.
    out.whole = false;
    for (const auto& m : kit::state_file::members(text))
        if (auto value = kit::parse(m.value)) out.keys[m.key] = std::move(*value);
    return out;
}

}  // namespace

KeysFile read_keys(const std::filesystem::path& root) { return keys_of(kit::state_file::read(root / KEYS_FILE)); }

kit::json keys(const std::filesystem::path& root) { return read_keys(root).keys; }

kit::Result<std::optional<std::filesystem::path>> write_keys(const std::filesystem::path& root, const KeysFile& file) {
    store::create_root(root);
    // Owner-only from the first byte, through a temporary file renamed over the old one.
    return kit::state_file::replace(root / KEYS_FILE, file.read, file.whole, kit::dump(file.keys), true,
                                    std::time(nullptr));
}

namespace {

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        if (kit::utf8::is_white_space(kit::utf8::decode(s, i, &len))) return true;
        i += len;
    }
    return false;
}

// NUL, ESC, DEL and the other C0 and C1 controls: no key has them, and a pasted one that does would be
// sent to the provider broken.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        char32_t cp = kit::utf8::decode(s, i, &len);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
        i += len;
    }
    return false;
}

}  // namespace

kit::Status check_key(std::uint64_t kind, std::optional<std::string_view> key) {
    if (!provider(kind)) return kit::err(std::string(kNoKeyProvider));
    if (!key) return {};
    // Invalid UTF-8 would be stored with U+FFFD stand-ins: a key other than the one typed.
    if (!kit::utf8::valid(*key)) return kit::err(std::string(kKeyCharacters));
    std::string_view trimmed = kit::utf8::trim(*key);
    if (trimmed.size() < 8 || has_white_space(trimmed)) return kit::err(std::string(kBadKey));
    if (has_control(trimmed)) return kit::err(std::string(kKeyCharacters));
    return {};
}

kit::Result<std::optional<std::filesystem::path>> set_api_key(const std::filesystem::path& root, std::uint64_t kind,
                                                             std::optional<std::string_view> key) {
    if (auto st = check_key(kind, key); !st) return kit::err(st.error());
    // Another running copy may set a key at the same moment: read and replace under the home's lock.
    store::create_root(root);
    kit::state_file::Lock lock(root);
    const std::string id(provider(kind)->provider_id);
    // Read and replaced within the file's turn: an agent's edit of keys.json is read in, not written over.
    return kit::state_file::update(root / KEYS_FILE, true, [&](const kit::state_file::Read& read) {
        KeysFile file = keys_of(read);
        if (key)
            file.keys[id] = std::string(kit::utf8::trim(*key));
        else
            file.keys.erase(id);
        return std::optional<kit::state_file::Made>({kit::dump(file.keys), file.whole});
    });
}

std::optional<std::string> api_key(const std::filesystem::path& root, std::uint64_t kind) {
    const Provider* row = provider(kind);
    if (!row) return std::nullopt;
    std::optional<std::string> candidate = kit::get_str(keys(root), row->provider_id);
    if (!candidate) {
        const char* env = std::getenv(std::string(row->key_var).c_str());
        if (!env || !kit::utf8::valid(env)) return std::nullopt;
        candidate = env;
    }
    if (kit::utf8::trim(*candidate).empty()) return std::nullopt;
    return candidate;
}

bool key_saved(const std::filesystem::path& root, std::uint64_t kind) {
    const Provider* row = provider(kind);
    return row && kit::get_str(keys(root), row->provider_id).has_value();
}

}  // namespace catalog
