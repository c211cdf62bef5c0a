// Reading and saving provider API keys.
#include "catalog/catalog.hpp"

#include <cstdlib>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace catalog {

const Provider* provider(std::uint64_t kind) {
    if (kind < 2 || kind - 2 >= PROVIDERS.size()) return nullptr;
    return &PROVIDERS[kind - 2];
}

kit::json keys(const std::filesystem::path& root) {
    auto parsed = kit::parse(kit::fs::read_or_empty(root / "keys.json"));
    if (!parsed || !parsed->is_object()) return kit::json::object();
    return std::move(*parsed);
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

kit::Status set_api_key(const std::filesystem::path& root, std::uint64_t kind,
                        std::optional<std::string_view> key) {
    const Provider* row = provider(kind);
    if (!row) return kit::err(std::string(kNoKeyProvider));
    kit::json stored = keys(root);
    const std::string id(row->provider_id);
    if (key) {
        // Invalid UTF-8 would be stored with U+FFFD stand-ins: a key other than the one typed.
        if (!kit::utf8::valid(*key)) return kit::err(std::string(kKeyCharacters));
        std::string_view trimmed = kit::utf8::trim(*key);
        if (trimmed.size() < 8 || has_white_space(trimmed)) return kit::err(std::string(kBadKey));
        if (has_control(trimmed)) return kit::err(std::string(kKeyCharacters));
        stored[id] = std::string(trimmed);
    } else {
        stored.erase(id);
    }
    store::create_root(root);
    // Written owner-only from the first byte, through a temporary file renamed over the old one.
    return kit::fs::write_whole(root / "keys.json", kit::dump(stored), 0600);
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
