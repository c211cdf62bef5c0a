// settings.json: defaults, what each kind of member gives, limits, the exact file written and a round trip.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>

#include "desk/system/saves.hpp"
#include "desk/texts.hpp"
#include "kit/state_file.hpp"
#include "kit/fs.hpp"
#include "support.hpp"

using desk::Desk;

namespace {

// Saves are written on the saving thread: a test reads the file once they have landed.
void landed() {
    ASSERT_TRUE(desk::system::saves_landed(60));
}

// The eighteen values in key order, for comparing desks.
std::string values(const Desk& d) {
    return desk::settings::text(d);
}

const char* const kDefaultFile = R"({
  "chat_free_browse": true,
  "code_model": 0,
  "effort": 2,
  "engine": 0,
  "model": 0,
  "new_tab_code": false,
  "notify": true,
  "perm": 0,
  "recent": 1,
  "reduce_motion": false,
  "reflect": true,
  "send_enter": true,
  "sidebar_open": true,
  "sky": true,
  "steps": 1,
  "voice_model": 0,
  "voice_on_device": false,
  "zoom": 1
})";

TEST(Settings, DefaultsAndTheExactFile) {
    Desk d;
    EXPECT_EQ(values(d), kDefaultFile);
    for (const char* text : {"", "[1, 2]", "null", "{\"sky\": fal", "\"text\"", "\xff\xfe{}"}) {
        Desk e;
        desk::settings::apply(e, text);
        EXPECT_EQ(values(e), kDefaultFile) << text;
    }
}

TEST(Settings, EachMemberTakesOnlyItsOwnType) {
    struct Case {
        const char* member;
        std::function<std::uint64_t(const Desk&)> read;
        std::uint64_t want;
    };
    auto u = [](std::uint32_t Desk::*f) { return [f](const Desk& d) -> std::uint64_t { return d.*f; }; };
    auto b = [](bool Desk::*f) { return [f](const Desk& d) -> std::uint64_t { return d.*f; }; };
    const Case cases[] = {
        {R"("model": 99)", u(&Desk::model), 21},
        {R"("code_model": 21)", u(&Desk::code_model), 21},
        {R"("code_model": 18446744073709551615)", u(&Desk::code_model), 21},
        {R"("steps": 7)", u(&Desk::steps), 2},
        {R"("zoom": 7)", u(&Desk::zoom), 3},
        {R"("zoom": -1)", u(&Desk::zoom), 1},
        {R"("zoom": 1.0)", u(&Desk::zoom), 1},
        {R"("zoom": 2e0)", u(&Desk::zoom), 1},
        {R"("zoom": 0.5)", u(&Desk::zoom), 1},
        {R"("effort": 1.0)", u(&Desk::effort), 2},
        {R"("effort": "3")", u(&Desk::effort), 2},
        {R"("effort": 0)", u(&Desk::effort), 0},
        {R"("perm": 9)", u(&Desk::perm), 3},
        {R"("engine": 5)", u(&Desk::engine), 2},
        {R"("recent": 3)", u(&Desk::recent), 3},
        {R"("sky": "false")", b(&Desk::sky), 1},
        {R"("sky": 0)", b(&Desk::sky), 1},
        {R"("sky": false)", b(&Desk::sky), 0},
        {R"("send_enter": null)", b(&Desk::send_enter), 1},
        {R"("new_tab_code": true)", b(&Desk::new_tab_code), 1},
        {R"("reduce_motion": true)", b(&Desk::reduce_motion), 1},
        {R"("sidebar_open": false)", b(&Desk::sidebar_open), 0},
        {R"("chat_free_browse": false)", b(&Desk::chat_free_browse), 0},
        {R"("reflect": false)", b(&Desk::reflect), 0},
        {R"("notify": false)", b(&Desk::notify), 0},
        {R"("voice_model": 5)", [](const Desk& d) -> std::uint64_t { return d.dictation.model; }, 1},
        {R"("voice_model": 0)", [](const Desk& d) -> std::uint64_t { return d.dictation.model; }, 0},
        {R"("voice_model": -3)", [](const Desk& d) -> std::uint64_t { return d.dictation.model; }, 0},
        {R"("voice_on_device": true)", [](const Desk& d) -> std::uint64_t { return d.dictation.on_device; },
         1},
        {R"("voice_on_device": 1)", [](const Desk& d) -> std::uint64_t { return d.dictation.on_device; }, 0},
    };
    for (const auto& c : cases) {
        Desk d;
        desk::settings::apply(d, std::string("{") + c.member + "}");
        EXPECT_EQ(c.read(d), c.want) << c.member;
    }
}

TEST(Settings, SaveWritesTheEighteenKeysAndReadsBackTheSame) {
    ws_test::Home home;
    std::filesystem::create_directories(home.path());
    std::ofstream(home.path() / "settings.json") << R"({"sky": false, "added_by_hand": 1, "model": 30})";
    Desk d;
    desk::settings::load(d, home.path());
    EXPECT_FALSE(d.sky);
    EXPECT_EQ(d.model, 21u);
    d.effort = 3;
    d.perm = 2;
    d.engine = 1;
    d.zoom = 0;
    d.recent = 3;
    d.steps = 2;
    d.code_model = 9;
    d.notify = false;
    d.dictation.model = 1;
    d.dictation.on_device = true;
    desk::settings::save(d);
    landed();
    const std::string file = kit::fs::read_or_empty(home.path() / "settings.json");
    EXPECT_EQ(file, values(d));
    EXPECT_EQ(file.find("added_by_hand"), std::string::npos);
    EXPECT_NE(file.back(), '\n');
    Desk again;
    desk::settings::load(again, home.path());
    EXPECT_EQ(values(again), values(d));
}

// One bad value costs only itself; a file that did not read whole is kept aside byte for byte before
// anything is saved, and the user is told.
TEST(Settings, ADamagedFileKeepsEveryGoodValueAndIsKeptAside) {
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"trailing comma", R"({"sky": false, "zoom": 3, "model": 4,})"},
        {"number out of range", R"({"sky": false, "zoom": 3, "effort": 1e400, "model": 4})"},
        {"lone surrogate", R"({"sky": false, "zoom": 3, "perm": "\ud800", "model": 4})"},
        {"invalid UTF-8 in another member", "{\"sky\": false, \"note\": \"\xff\", \"zoom\": 3, \"model\": 4}"},
        {"torn end", R"({"sky": false, "zoom": 3, "model": 4, "steps": )"},
        {"byte-order mark and a trailing comma", "\xEF\xBB\xBF{\"sky\": false, \"zoom\": 3, \"model\": 4,}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws_test::Home home;
        std::filesystem::create_directories(home.path());
        std::ofstream(home.path() / "settings.json") << c.file;
        Desk d;
        desk::settings::load(d, home.path());
        EXPECT_FALSE(d.sky);
        EXPECT_EQ(d.zoom, 3u);
        EXPECT_EQ(d.model, 4u);
        EXPECT_EQ(d.effort, 2u);  // the bad or missing ones keep their defaults
        EXPECT_EQ(d.perm, 0u);
        ASSERT_EQ(d.damaged_notes.size(), 1u);
        std::filesystem::path aside;
        for (const auto& e : std::filesystem::directory_iterator(home.path()))
            if (e.path().filename().string().rfind("settings.json.damaged-", 0) == 0) aside = e.path();
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(kit::fs::read_or_empty(aside), c.file);
        EXPECT_EQ(d.damaged_notes[0], desk::texts::kept_aside("settings.json", aside.filename().string()));
        // Written back at once: a run that changes nothing leaves the file whole with what was read.
        EXPECT_EQ(kit::fs::read_or_empty(home.path() / "settings.json"), values(d));
        desk::settings::save(d);
        landed();
        EXPECT_EQ(kit::fs::read_or_empty(home.path() / "settings.json"), values(d));
        EXPECT_EQ(kit::fs::read_or_empty(aside), c.file);
    }
}

TEST(Settings, IntegersBeyondSixtyFourBitsClampAndWholeFilesStayPut) {
    ws_test::Home home;
    std::filesystem::create_directories(home.path());
    std::ofstream(home.path() / "settings.json")
        << R"({"model": 99999999999999999999999, "zoom": 340282366920938463463374607431768211456, "voice_model": 18446744073709551616, "steps": -99999999999999999999})";
    Desk d;
    desk::settings::load(d, home.path());
    EXPECT_EQ(d.model, 21u);
    EXPECT_EQ(d.zoom, 3u);
    EXPECT_EQ(d.dictation.model, 1u);
    EXPECT_EQ(d.steps, 1u);  // negative: not a setting's number, so the default
    // A whole, well-formed file is not damaged, however odd its values.
    EXPECT_TRUE(d.damaged_notes.empty());

    // Nor is one that starts with a byte-order mark: its values are read.
    std::ofstream(home.path() / "settings.json", std::ios::trunc) << "\xEF\xBB\xBF{\"sky\": false, \"zoom\": 1}";
    Desk e;
    desk::settings::load(e, home.path());
    EXPECT_FALSE(e.sky);
    EXPECT_EQ(e.zoom, 1u);
    EXPECT_TRUE(e.damaged_notes.empty());
}

TEST(Settings, AFileThatCannotBeReadIsKeptAsideAndSavingGoesThroughALink) {
    ws_test::Home home;
    std::filesystem::create_directories(home.path() / "settings.json" / "x");
    Desk d;
    desk::settings::load(d, home.path());
    ASSERT_EQ(d.damaged_notes.size(), 1u);
    EXPECT_FALSE(d.settings_locked);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(home.path()))
        kept |= e.path().filename().string().rfind("settings.json.damaged-", 0) == 0 && std::filesystem::exists(e.path() / "x");
    EXPECT_TRUE(kept);

    // A settings file that is a link stays a link; its target gets the new text.
    std::filesystem::remove_all(home.path() / "settings.json");
    std::ofstream(home.dir / "mine.json") << R"({"sky": false})";
    std::filesystem::create_symlink(home.dir / "mine.json", home.path() / "settings.json");
    Desk e;
    desk::settings::load(e, home.path());
    e.zoom = 2;
    desk::settings::save(e);
    landed();
    EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "settings.json"));
    EXPECT_EQ(kit::fs::read_or_empty(home.dir / "mine.json"), values(e));

    // Locked (it could not be moved aside): never saved over.
    e.settings_locked = true;
    e.zoom = 0;
    desk::settings::save(e);
    landed();
    EXPECT_NE(kit::fs::read_or_empty(home.dir / "mine.json"), values(e));
}

// Two running copies share one settings file: a save writes over it only what this copy changed, so a
// change the other copy saved meanwhile stays, one after the other and when both save at once.
TEST(Settings, TwoCopiesKeepEachOthersChanges) {
    ws_test::Home home;
    Desk a, b;
    desk::settings::load(a, home.path());
    desk::settings::load(b, home.path());
    a.zoom = 2;
    desk::settings::save(a);
    landed();
    b.sky = false;
    desk::settings::save(b);
    landed();
    a.effort = 0;
    desk::settings::save(a);
    landed();
    Desk read;
    desk::settings::load(read, home.path());
    EXPECT_EQ(read.zoom, 2u);
    EXPECT_FALSE(read.sky);
    EXPECT_EQ(read.effort, 0u);

    // At once: each copy flips its own setting many times and ends on a known value.
    EXPECT_TRUE(testkit::in_copies(2, [&](int c) {
        Desk d;
        desk::settings::load(d, home.path());
        for (int i = 0; i < 40; ++i) {
            if (c == 0) d.reduce_motion = i % 2 == 1;  // ends on true, the default's opposite
            else d.notify = i % 2 == 0;                // ends on false
            desk::settings::save(d);
        }
        return desk::system::saves_landed(60);  // a copy that quits first writes what it saved
    }));
    Desk after;
    desk::settings::load(after, home.path());
    EXPECT_TRUE(after.reduce_motion);
    EXPECT_FALSE(after.notify);
    EXPECT_EQ(after.zoom, 2u);
    EXPECT_FALSE(after.sky);
}

// The home's lock is held (by the thread index's writer, another copy, a stuck one): a settings change
// returns at once, and its save lands once the lock is free, after the ones made before it, with
// nothing lost; one made just before quitting lands as the program waits for saves at exit.
TEST(Settings, ASaveMadeWhileTheLockIsHeldLandsLater) {
    ws_test::Home home;
    std::filesystem::create_directories(home.path());
    Desk d;
    desk::settings::load(d, home.path());
    {
        kit::state_file::Lock held(home.path());
        ASSERT_TRUE(held.held());
        d.zoom = 3;
        desk::settings::save(d);
        d.sky = false;
        desk::settings::save(d);
        EXPECT_FALSE(std::filesystem::exists(home.path() / "settings.json")) << "written under another's lock";
    }
    landed();
    Desk read;
    desk::settings::load(read, home.path());
    EXPECT_EQ(read.zoom, 3u);
    EXPECT_FALSE(read.sky);

    // A save handed over just before another copy quits lands while the copy waits at exit.
    std::ofstream(home.path() / "settings.json", std::ios::trunc) << R"({"sky": true, "zoom": 0})";
    Desk other;
    desk::settings::load(other, home.path());
    ASSERT_TRUE(testkit::in_copies(1, [&](int) {
        std::optional<kit::state_file::Lock> held(std::in_place, home.path());
        other.zoom = 2;
        desk::settings::save(other);
        held.reset();
        return desk::system::saves_landed(60);
    }));
    Desk after;
    desk::settings::load(after, home.path());
    EXPECT_EQ(after.zoom, 2u);
    EXPECT_TRUE(after.sky);
}

TEST(Settings, AFailedWriteIsIgnored) {
    ws_test::Home home;
    // The home folder's path runs through a file, so nothing can be created there.
    std::ofstream(home.dir / "blocker") << "x";
    home.env.set("PELLARY_HOME", (home.dir / "blocker" / "home").string());
    Desk d;
    desk::settings::save(d);
    landed();
    EXPECT_FALSE(std::filesystem::exists(home.dir / "blocker" / "home"));
}

}  // namespace

// keys.json and mcp.json found damaged at start-up: kept aside and told of in one toast, and what read of
// them saved back at once, so a run that changes nothing keeps the repair. The repair waits for the home's
// lock on the saving thread, never on the caller's. One that cannot be read is moved aside and nothing is
// written in its place.
TEST(Settings, DamagedKeysAndServerListsAreRepairedAtStartUp) {
    ws_test::Home home;
    std::filesystem::create_directories(home.path());
    const std::string keys = R"({"anthropic":"sk-ant-kept","xai":"xai-kept-1",})";
    const std::string servers = R"({"servers": [{"name": "a", "command": "a-mcp", "env": {"T": "s"}},]})";
    std::ofstream(home.path() / "keys.json") << keys;
    std::ofstream(home.path() / "mcp.json") << servers;
    Desk d;
    {
        kit::state_file::Lock held(home.path());  // as another copy holding it
        ASSERT_TRUE(held.held());
        const auto start = std::chrono::steady_clock::now();
        desk::settings::repair_saved_lists(d, home.path());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for the lock";
        EXPECT_EQ(kit::fs::read_or_empty(home.path() / "keys.json"), keys) << "repaired under another's lock";
    }
    landed();
    const auto notes = d.toasts->get();
    ASSERT_EQ(notes.size(), 1u);
    std::map<std::string, std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) {
        const std::string name = e.path().filename().string();
        if (auto at = name.find(".damaged-"); at != std::string::npos) aside[name.substr(0, at)] = e.path();
    }
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(kit::fs::read_or_empty(aside["keys.json"]), keys);
    EXPECT_EQ(kit::fs::read_or_empty(aside["mcp.json"]), servers);
    EXPECT_EQ(notes[0], desk::texts::kept_aside("keys.json", aside["keys.json"].filename().string()) + " " +
                            desk::texts::kept_aside("mcp.json", aside["mcp.json"].filename().string()));
    EXPECT_EQ(kit::fs::read_or_empty(home.path() / "keys.json"), R"({"anthropic":"sk-ant-kept","xai":"xai-kept-1"})");
    auto list = kit::parse(kit::fs::read_or_empty(home.path() / "mcp.json"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["servers"][0]["env"], (kit::json{{"T", "s"}}));

    // Whole files are left alone; a folder in a file's place is moved aside and not replaced.
    std::filesystem::remove(home.path() / "mcp.json");
    std::filesystem::create_directories(home.path() / "mcp.json/inside");
    Desk e;
    desk::settings::repair_saved_lists(e, home.path());
    landed();
    ASSERT_EQ(e.toasts->get().size(), 1u);
    EXPECT_EQ(e.toasts->get()[0].rfind("mcp.json was damaged", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "mcp.json"));
    EXPECT_EQ(kit::fs::read_or_empty(home.path() / "keys.json"), R"({"anthropic":"sk-ant-kept","xai":"xai-kept-1"})");
}
