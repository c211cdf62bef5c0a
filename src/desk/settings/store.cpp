// settings.json: the eighteen user settings read once at start-up with defaults and limits, and
// written whole, keys in byte order, whenever a caller decides to save.
#include <algorithm>
#include <ctime>
#include <limits>

#include "catalog/catalog.hpp"
#include "desk/desk.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/models.hpp"
#include "desk/system/saves.hpp"
#include "desk/texts.hpp"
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

namespace {

// Every setting's value, in the order of BOOLS, INDEXES, the voice model and on-device voice.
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

void put(Desk& desk, const Values& v) {
    std::size_t i = 0;
    for (const auto& b : BOOLS) desk.*b.field = v[i++] != 0;
    for (const auto& k : INDEXES) desk.*k.field = v[i++];
    desk.dictation.model = v[i++];
    desk.dictation.on_device = v[i++] != 0;
}

// Reads each readable member of the text over `v`; true when the text was a whole, well-formed object.
bool read_values(Values& v, std::string_view text) {
    // Member by member, so one bad value (a stray comma, a number out of range, a broken string)
    // costs only itself; nlohmann's reader would refuse the whole file.
    constexpr std::size_t voice = std::size(BOOLS) + std::size(INDEXES);
    for (const auto& [key, raw] : kit::state_file::members(text)) {
        for (std::size_t i = 0; i < std::size(BOOLS); ++i)
            if (key == BOOLS[i].key)
                if (auto b = kit::parse(raw); b && b->is_boolean()) v[i] = b->get<bool>();
        for (std::size_t i = 0; i < std::size(INDEXES); ++i)
            if (key == INDEXES[i].key)
                if (auto n = whole_number(raw))
                    v[std::size(BOOLS) + i] = static_cast<std::uint32_t>(std::min(*n, INDEXES[i].last));
        if (key == VOICE_MODEL)
            if (auto n = whole_number(raw)) v[voice] = *n == 0 ? 0 : 1;
        if (key == VOICE_ON_DEVICE)
            if (auto b = kit::parse(raw); b && b->is_boolean()) v[voice + 1] = b->get<bool>();
    }
    return kit::state_file::whole(text, '{');
}

std::string text_of(const Values& v) {
    kit::json obj = kit::json::object();  // keeps its keys in byte order
    std::size_t i = 0;
    for (const auto& b : BOOLS) obj[std::string(b.key)] = v[i++] != 0;
    for (const auto& k : INDEXES) obj[std::string(k.key)] = static_cast<std::uint64_t>(v[i++]);
    obj[std::string(VOICE_MODEL)] = static_cast<std::uint64_t>(v[i++]);
    obj[std::string(VOICE_ON_DEVICE)] = v[i++] != 0;
    return kit::dump(obj, 2);
}

}  // namespace

bool apply(Desk& desk, std::string_view text) {
    Values v = values(desk);
    const bool whole = read_values(v, text);
    put(desk, v);
    return whole;
}

void load(Desk& desk, const std::filesystem::path& home) {
    const auto path = home / FILE_NAME;
    auto read = kit::state_file::read(path);
    const bool whole = read.found == kit::state_file::Found::missing ||
                       (read.found == kit::state_file::Found::readable && settings::apply(desk, read.text));
    // What this copy changes from here on is what it writes over the file.
    desk.settings_saved = values(desk);
    if (whole) return;
    desk.settings_locked = !desk.keep_damaged(path);
    // What was read is written back at once: a run that changes nothing must not leave the file gone.
    if (!desk.settings_locked) (void)kit::state_file::save(path, text(desk));
}

namespace {

bool damaged(const kit::state_file::Read& read, bool whole) {
    return read.found != kit::state_file::Found::missing && !whole;
}

// Under the home's lock, on the saving thread: each list still damaged is moved aside and, where it read
// in part, what read is written back at once, so the repair outlasts a run that changes nothing. Gives
// the notes for the user.
std::string repair_lists(const std::filesystem::path& home) {
    std::string notes;
    auto repair = [&](std::string_view name, const kit::state_file::Read& read, auto write_back) {
        auto aside = kit::state_file::keep_aside(home / name, std::time(nullptr));
        notes += (notes.empty() ? "" : " ") +
                 (aside ? texts::kept_aside(name, aside->filename().string()) : texts::left_in_place(name));
        if (aside && read.found == kit::state_file::Found::readable) write_back();
    };
    kit::state_file::Lock lock(home);
    auto keys = catalog::read_keys(home);
    if (damaged(keys.read, keys.whole))
        repair(catalog::KEYS_FILE, keys.read, [&] {
            (void)catalog::write_keys(home, catalog::KeysFile{{}, std::move(keys.keys), true});
        });
    auto servers = mcp::read_list();
    if (damaged(servers.read, servers.whole)) repair(mcp::FILE_NAME, servers.read, [&] { (void)mcp::save(servers.list); });
    return notes;
}

}  // namespace

void repair_saved_lists(Desk& desk, const std::filesystem::path& home) {
    // Looked at without the lock (a state file is only ever replaced whole, so a read sees one version of
    // it): a start with nothing to repair never waits for another copy. A repair waits on the saving thread.
    auto keys = catalog::read_keys(home);
    auto servers = mcp::read_list();
    if (!damaged(keys.read, keys.whole) && !damaged(servers.read, servers.whole)) return;
    system::save_later([home]() -> kit::Result<std::string> { return repair_lists(home); }, "", desk.toasts);
}

std::string text(const Desk& desk) { return text_of(values(desk)); }

namespace {

// Writes this copy's values over settings.json: another running copy shares the file and may have saved
// its own changes since this copy read it; those stay, and only the values this copy changed (from
// `base`) are written over them.
void merge_and_write(const std::filesystem::path& home, const Values& mine, const std::optional<Values>& base) {
    store::create_root(home);
    const auto path = home / FILE_NAME;
    kit::state_file::Lock lock(home);
    // Read and written within the file's turn as well: an agent's edit of settings.json, which takes
    // only that, waits for this save and then is merged in, instead of being written over.
    (void)kit::state_file::update(path, false, [&](const kit::state_file::Read& read) {
        Values out = mine;
        if (base && read.found == kit::state_file::Found::readable) {
            Values theirs = mine;
            (void)read_values(theirs, read.text);
            for (std::size_t i = 0; i < VALUE_COUNT; ++i)
                if (mine[i] == (*base)[i]) out[i] = theirs[i];
        }
        return std::optional<kit::state_file::Made>({text_of(out), true});
    });
}

}  // namespace

void save(const Desk& desk) {
    const Values mine = values(desk);
    const std::optional<Values> base = desk.settings_saved;
    desk.settings_saved = mine;
    if (desk.settings_locked) return;
    // The home's lock may be held long (the thread index being saved, another copy): the frame hands
    // the write over. Saves land in the order they were made, each merging over the one before.
    system::save_later([home = system::home(), mine, base] { merge_and_write(home, mine, base); });
}

void save_if_changed(Desk& desk) {
    const Values now = values(desk);
    if (!desk.settings_saved)
        desk.settings_saved = now;
    else if (*desk.settings_saved != now)
        save(desk);
}

}  // namespace desk::settings
