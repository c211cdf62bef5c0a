// The skill and session-search tools over a temporary agent home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

using kit::json;

TEST(SkillTools, SaveViewAndNameRule) {
    CtxFixture f;
    auto saved =
        f.call(tools::skill_manage, {{"name", "pdf-tools"}, {"description", "Extract"}, {"body", "v1"}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const auto path = f.home.root / "skills" / "pdf-tools" / "SKILL.md";
    EXPECT_EQ(*saved, "saved skill to " + path.string());
    ASSERT_TRUE(
        f.call(tools::skill_manage, {{"name", "pdf-tools"}, {"description", "Extract"}, {"body", "v2"}})
            .ok());
    auto viewed = f.call(tools::skill_view, {{"name", "pdf-tools"}});
    ASSERT_TRUE(viewed.ok());
    EXPECT_EQ(*viewed, "---\nname: pdf-tools\ndescription: Extract\n---\n\nv2\n");

    auto bad = f.call(tools::skill_manage, {{"name", "My Skill"}, {"description", "d"}, {"body", "b"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "skill name 'My Skill' must be 1-64 chars of a-z, 0-9 and '-'");
    EXPECT_FALSE(std::filesystem::exists(f.home.root / "skills" / "My Skill"));

    auto missing = f.call(tools::skill_view, {{"name", "absent"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no skill named 'absent'");
    auto unnamed = f.call(tools::skill_view, {{"name", 3}});
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error(), "skill name '' must be 1-64 chars of a-z, 0-9 and '-'");
}

namespace {

// A home with one session of 150 user messages all containing "needle".
struct Sessions : CtxFixture {
    Sessions() {
        for (int i = 0; i < 150; ++i)
            EXPECT_TRUE(home.append("1800000000-0000",
                                    {{"role", "user"}, {"content", "needle " + std::to_string(i)}}));
    }
    std::size_t lines(const json& input) {
        auto out = call(tools::session_search, input);
        EXPECT_TRUE(out.ok());
        return out.ok() ? std::count(out->begin(), out->end(), '\n') + 1 : 0;
    }
};

}  // namespace

TEST(SessionSearchTool, LimitRule) {
    Sessions f;
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {R"({"query":"needle"})", 20},
        {R"({"query":"needle","limit":500})", 100},
        {R"({"query":"needle","limit":7})", 7},
        {R"({"query":"needle","limit":0})", 1},
        {R"({"query":"needle","limit":-1})", 20},
        {R"({"query":"needle","limit":2.5})", 20},
        {R"({"query":"needle","limit":1e1})", 20},
        {R"({"query":"needle","limit":"5"})", 20},
        {R"({"limit":3})", 3},  // no query: the empty text matches every text
    };
    for (const auto& [input, n] : cases) EXPECT_EQ(f.lines(json::parse(input)), n) << input;
    EXPECT_EQ(f.lines({{"query", "needle"}, {"limit", 4}}), 4u);  // a limit built in code is signed
}

TEST(SessionSearchTool, AnswersLinesOrNoMatches) {
    CtxFixture f;
    ASSERT_TRUE(
        f.home.append("1800000000-0000", {{"role", "user"}, {"content", "Please check the Parser output"}}));
    auto found = f.call(tools::session_search, {{"query", "parser"}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, "1800000000-0000 [user]: Please check the Parser output");
    auto none = f.call(tools::session_search, {{"query", "absent"}});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "no matches");
}
