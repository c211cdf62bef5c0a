// settings.json: the eighteen user settings read once at start-up with defaults and limits, and
// written whole, keys in byte order, whenever a caller decides to save.
#include <algorithm>
#include <limits>

#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace desk::settings {

namespace {

struct BoolKey {
    std::string_view key;
    bool Desk::*field;
};
struct IndexKey {
    std::string_view key;
    std::uint32_t Desk::*field;
    std::uint64_t last;  // the option table's last row
};

const BoolKey BOOLS[] = {
    {"send_enter", &Desk::send_enter},
    {"new_tab_code", &Desk::new_tab_code},
    {"sky", &Desk::sky},
    {"reduce_motion", &Desk::reduce_motion},
    {"sidebar_open", &Desk::sidebar_open},
    {"chat_free_browse", &Desk::chat_free_browse},
    {"reflect", &Desk::reflect},
    {"notify", &Desk::notify},
};
const IndexKey INDEXES[] = {
    {"model", &Desk::model, MODELS.size() - 1},
    {"code_model", &Desk::code_model, MODELS.size() - 1},
    {"effort", &Desk::effort, EFFORTS.size() - 1},
    {"perm", &Desk::perm, PERM_MODES.size() - 1},
    {"engine", &Desk::engine, ::browser::ENGINES.size() - 1},
    {"zoom", &Desk::zoom, ZOOMS.size() - 1},
    {"recent", &Desk::recent, RECENT_LIMITS.size() - 1},
    {"steps", &Desk::steps, STEP_LIMITS.size() - 1},
};
constexpr std::string_view VOICE_MODEL = "voice_model";
constexpr std::string_view VOICE_ON_DEVICE = "voice_on_device";

}  // namespace

namespace {

// The member's key when the item reads as `"key": value`, with the value's raw text.
std::optional<std::pair<std::string, std::string_view>> split_member(std::string_view item) {
    if (item.empty() || item.front() != '"') return std::nullopt;
    std::size_t end = 1;
    while (end < item.size() && item[end] != '"') end += item[end] == '\\' ? 2 : 1;
    if (end >= item.size()) return std::nullopt;
    auto key = kit::parse(item.substr(0, end + 1));
    if (!key || !key->is_string()) return std::nullopt;
    std::string_view rest = kit::utf8::trim(item.substr(end + 1));
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    return std::pair{key->get<std::string>(), kit::utf8::trim(rest.substr(1))};
}

// A non-negative integer; a run of digits too long for 64 bits reads as the largest one, so it clamps
// to the row's limit like any other value past it.
std::optional<std::uint64_t> whole_number(std::string_view raw) {
    auto value = kit::parse(raw);
    if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
    const bool digits = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return std::numeric_limits<std::uint64_t>::max();
    return std::nullopt;
}

}  // namespace

bool apply(Desk& desk, std::string_view text) {
    // Member by member, so one bad value (a stray comma, a number out of range, a broken string)
    // costs only itself; nlohmann's reader would refuse the whole file.
    for (std::string_view item : kit::state_file::items(text, '{')) {
        auto member = split_member(item);
        if (!member) continue;
        const auto& [key, raw] = *member;
        for (const auto& b : BOOLS)
            if (key == b.key)
                if (auto v = kit::parse(raw); v && v->is_boolean()) desk.*b.field = v->get<bool>();
        for (const auto& k : INDEXES)
            if (key == k.key)
                if (auto v = whole_number(raw)) desk.*k.field = static_cast<std::uint32_t>(std::min(*v, k.last));
        if (key == VOICE_MODEL)
            if (auto v = whole_number(raw)) desk.dictation.model = *v == 0 ? 0 : 1;
        if (key == VOICE_ON_DEVICE)
            if (auto v = kit::parse(raw); v && v->is_boolean()) desk.dictation.on_device = v->get<bool>();
    }
    auto parsed = kit::utf8::valid(text) ? kit::parse(text) : std::nullopt;
    return parsed && parsed->is_object();
}

void load(Desk& desk, const std::filesystem::path& home) {
    const auto path = home / FILE_NAME;
    auto read = kit::state_file::read(path);
    if (read.found == kit::state_file::Found::missing) return;
    const bool whole = read.found == kit::state_file::Found::readable && settings::apply(desk, read.text);
    if (!whole) desk.settings_locked = !desk.keep_damaged(path);
}

std::string text(const Desk& desk) {
    kit::json obj = kit::json::object();  // keeps its keys in byte order
    for (const auto& b : BOOLS) obj[std::string(b.key)] = desk.*b.field;
    for (const auto& k : INDEXES) obj[std::string(k.key)] = static_cast<std::uint64_t>(desk.*k.field);
    obj[std::string(VOICE_MODEL)] = static_cast<std::uint64_t>(desk.dictation.model);
    obj[std::string(VOICE_ON_DEVICE)] = desk.dictation.on_device;
    return kit::dump(obj, 2);
}

namespace {
Values values(const Desk& desk) {
    static_assert(std::size(BOOLS) + std::size(INDEXES) + 2 == VALUE_COUNT);
    static_assert(std::is_same_v<decltype(Desk::settings_saved), std::optional<Values>>);
    Values v{};
    std::size_t i = 0;
    for (const auto& b : BOOLS) v[i++] = desk.*b.field;
    for (const auto& k : INDEXES) v[i++] = desk.*k.field;
    v[i++] = desk.dictation.model;
    v[i++] = desk.dictation.on_device;
    return v;
}
}  // namespace

void save(const Desk& desk) {
    desk.settings_saved = values(desk);
    if (desk.settings_locked) return;
    const auto home = system::home();
    store::create_root(home);
    (void)kit::state_file::save(home / FILE_NAME, text(desk));
}

void save_if_changed(Desk& desk) {
    const Values now = values(desk);
    if (!desk.settings_saved)
        desk.settings_saved = now;
    else if (*desk.settings_saved != now)
        save(desk);
}

}  // namespace desk::settings
