// The built-in tool table: the definitions the model reads, access levels and freshness of records.
#include "tools/builtin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kit/fs.hpp"

namespace {

std::vector<std::string> golden_lines(const std::string& name) {
    auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    auto text = kit::fs::read(path);
    EXPECT_TRUE(text.ok()) << path;
    std::vector<std::string> lines;
    std::istringstream in(text.ok() ? *text : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Builtin, DefinitionsMatchTheGoldenFile) {
    const auto expected = golden_lines("builtin_api.jsonl");
    const auto tools = tools::builtin();
    ASSERT_EQ(tools.size(), 16u);
    ASSERT_EQ(expected.size(), 16u);
    for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(kit::dump(tools[i].api()), expected[i]) << i;
}

TEST(Builtin, NamesAndAccessLevels) {
    const std::vector<std::pair<std::string, int>> table = {
        {"read_file", 0},    {"write_file", 1}, {"edit_file", 1},      {"patch", 1},
        {"glob", 0},         {"grep", 0},       {"shell", 2},          {"process", 0},
        {"todo_list", 0},    {"web_search", 0}, {"web_fetch", 1},      {"memory", 0},
        {"skill_manage", 0}, {"skill_view", 0}, {"session_search", 0}, {"delegate", 0},
    };
    const auto tools = tools::builtin();
    ASSERT_EQ(tools.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(tools[i].name, table[i].first);
        EXPECT_EQ(tools[i].level, table[i].second) << table[i].first;
        EXPECT_NE(tools[i].handler, nullptr) << table[i].first;
        EXPECT_EQ(tools[i].link, nullptr) << table[i].first;
    }
}

TEST(Builtin, EveryCallBuildsFreshSchemas) {
    auto first = tools::builtin();
    first[0].input_schema["properties"].erase("path");
    const auto second = tools::builtin();
    EXPECT_TRUE(second[0].input_schema["properties"].contains("path"));
}
