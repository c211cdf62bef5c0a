// settings.json: defaults, what each kind of member gives, limits, the exact file written and a round trip.
#include <fstream>

#include "kit/fs.hpp"
#include "support.hpp"

using desk::Desk;

namespace {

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
    const std::string file = kit::fs::read_or_empty(home.path() / "settings.json");
    EXPECT_EQ(file, values(d));
    EXPECT_EQ(file.find("added_by_hand"), std::string::npos);
    EXPECT_NE(file.back(), '\n');
    Desk again;
    desk::settings::load(again, home.path());
    EXPECT_EQ(values(again), values(d));
}

TEST(Settings, AFailedWriteIsIgnored) {
    ws_test::Home home;
    // The home folder's path runs through a file, so nothing can be created there.
    std::ofstream(home.dir / "blocker") << "x";
    home.env.set("PELLARY_HOME", (home.dir / "blocker" / "home").string());
    Desk d;
    desk::settings::save(d);
    EXPECT_FALSE(std::filesystem::exists(home.dir / "blocker" / "home"));
}

}  // namespace
