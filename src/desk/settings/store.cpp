// settings.json: the eighteen user settings read once at start-up with defaults and limits, and
// written whole, keys in byte order, whenever a caller decides to save.
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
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

void apply(Desk& desk, std::string_view text) {
    auto parsed = kit::parse(text);
    if (!parsed || !parsed->is_object()) return;
    const kit::json& obj = *parsed;
    // Accessors read a member of another type as missing; get_u64 also refuses negatives, fractions
    // and exponents (those parse as signed or floating numbers).
    for (const auto& b : BOOLS)
        if (auto v = kit::get_bool(obj, b.key)) desk.*b.field = *v;
    for (const auto& k : INDEXES)
        if (auto v = kit::get_u64(obj, k.key))
            desk.*k.field = static_cast<std::uint32_t>(std::min(*v, k.last));
    if (auto v = kit::get_u64(obj, VOICE_MODEL)) desk.dictation.model = *v == 0 ? 0 : 1;
    if (auto v = kit::get_bool(obj, VOICE_ON_DEVICE)) desk.dictation.on_device = *v;
}

void load(Desk& desk, const std::filesystem::path& home) {
    settings::apply(desk, kit::fs::read_or_empty(home / FILE_NAME));
}

std::string text(const Desk& desk) {
    kit::json obj = kit::json::object();  // keeps its keys in byte order
    for (const auto& b : BOOLS) obj[std::string(b.key)] = desk.*b.field;
    for (const auto& k : INDEXES) obj[std::string(k.key)] = static_cast<std::uint64_t>(desk.*k.field);
    obj[std::string(VOICE_MODEL)] = static_cast<std::uint64_t>(desk.dictation.model);
    obj[std::string(VOICE_ON_DEVICE)] = desk.dictation.on_device;
    return kit::dump(obj, 2);
}

void save(const Desk& desk) {
    const auto home = system::home();
    store::create_root(home);
    (void)kit::fs::write_whole(home / FILE_NAME, text(desk));
}

}  // namespace desk::settings
