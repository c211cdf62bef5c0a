// Provider keys: keys.json format and mode, validation, and where a key comes from.
#include "catalog/catalog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "testkit.hpp"

namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

TEST(Providers, TableRowsFollowTheirKinds) {
    ASSERT_EQ(catalog::PROVIDERS.size(), 6u);
    const char* ids[] = {"anthropic", "openai", "xai", "gemini", "deepseek", "openrouter"};
    for (std::uint64_t kind = 2; kind <= 7; ++kind) {
        const catalog::Provider* row = catalog::provider(kind);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, kind);
        EXPECT_EQ(row->provider_id, ids[kind - 2]);
        EXPECT_EQ(row->base_url.substr(0, 8), "https://");
        EXPECT_NE(row->base_url.back(), '/');
        EXPECT_EQ(row->key_page.substr(0, 8), "https://");
    }
    EXPECT_EQ(catalog::PROVIDERS[0].label, "Anthropic (Claude)");
    EXPECT_EQ(catalog::PROVIDERS[3].key_var, "GEMINI_API_KEY");
    EXPECT_EQ(catalog::PROVIDERS[3].base_url.substr(catalog::PROVIDERS[3].base_url.size() - 14),
              "/v1beta/openai");
}

TEST(ApiKeys, SavedCompactSortedAndOwnerOnly) {
    testkit::TempDir tmp;
    auto root = tmp / "new/home";
    ASSERT_TRUE(catalog::set_api_key(root, 3, "  sk-open1  ").ok());
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "keys.json"), 0600u);
    ASSERT_TRUE(catalog::set_api_key(root, 2, "sk-ant-12").ok());
    EXPECT_EQ(tmp.read("new/home/keys.json"), R"({"anthropic":"sk-ant-12","openai":"sk-open1"})");
    EXPECT_EQ(mode_of(root / "keys.json"), 0600u);

    // A file someone widened is narrowed again on the next save; other members stay.
    tmp.write("new/home/keys.json", R"({"zzz":"other","openai":"x"})");
    ::chmod((root / "keys.json").c_str(), 0644);
    ASSERT_TRUE(catalog::set_api_key(root, 3, std::nullopt).ok());
    EXPECT_EQ(tmp.read("new/home/keys.json"), R"({"zzz":"other"})");
    EXPECT_EQ(mode_of(root / "keys.json"), 0600u);

    // Removing a key nobody stored still writes the file; no temporary file is left behind.
    ASSERT_TRUE(catalog::set_api_key(root, 4, std::nullopt).ok());
    ASSERT_TRUE(catalog::set_api_key(root, 6, std::nullopt).ok());
    EXPECT_EQ(tmp.read("new/home/keys.json"), R"({"zzz":"other"})");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(root))
        files += e.path().filename() != kit::state_file::LOCK_FILE;  // the home's lock file stays
    EXPECT_EQ(files, 1);

    testkit::TempDir fresh;
    ASSERT_TRUE(catalog::set_api_key(fresh.path(), 7, std::nullopt).ok());
    EXPECT_EQ(fresh.read("keys.json"), "{}");
}

TEST(ApiKeys, RejectedKeysAndKindsChangeNothing) {
    testkit::TempDir tmp;
    tmp.write("keys.json", R"({"openai":"sk-kept-1"})");
    struct Case {
        std::uint64_t kind;
        std::optional<std::string_view> key;
        const char* error;
    } cases[] = {
        {3, "abcdefg", "That doesn't look like an API key"},
        {3, "   abcdefg   ", "That doesn't look like an API key"},
        {3, "abcd efgh", "That doesn't look like an API key"},
        {3, "abcd\nefgh", "That doesn't look like an API key"},
        {3,
         "abcd\xc2\xa0"
         "efgh",
         "That doesn't look like an API key"},
        {3, "", "That doesn't look like an API key"},
        {0, "abcdefgh", "This provider doesn't use a key"},
        {1, std::nullopt, "This provider doesn't use a key"},
        {8, "abcdefgh", "This provider doesn't use a key"},
    };
    for (const auto& c : cases) {
        auto st = catalog::set_api_key(tmp.path(), c.kind, c.key);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(tmp.read("keys.json"), R"({"openai":"sk-kept-1"})");
    }
    for (std::uint64_t kind : {0, 1, 8}) {
        EXPECT_FALSE(catalog::api_key(tmp.path(), kind));
        EXPECT_FALSE(catalog::key_saved(tmp.path(), kind));
    }

    tmp.write("blocked", "a file");
    EXPECT_EQ(catalog::set_api_key(tmp / "blocked/home", 2, "abcdefgh").error(), "Not a directory");
}

TEST(ApiKeys, WhereTheKeyComesFrom) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no keys.json
        const char* env;   // OPENAI_API_KEY, nullptr: unset
        std::optional<std::string> want;
        bool saved;
    } cases[] = {
        {"stored key wins", R"({"openai":"sk-file"})", "sk-env", "sk-file", true},
        {"stored empty string wins over the variable", R"({"openai":""})", "sk-env", std::nullopt, true},
        {"stored blank string", R"({"openai":"   "})", "sk-env", std::nullopt, true},
        {"stored number lets the variable through", R"({"openai":5})", "sk-env", "sk-env", false},
        {"variable only spaces", nullptr, "   ", std::nullopt, false},
        {"variable kept unchanged", nullptr, " sk-env", " sk-env", false},
        {"variable not UTF-8", nullptr, "sk-\xff", std::nullopt, false},
        {"nothing", nullptr, nullptr, std::nullopt, false},
        {"keys.json an array", "[\"sk-file\"]", nullptr, std::nullopt, false},
        {"keys.json unparsable", "{\"openai\":", "sk-env", "sk-env", false},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        testkit::EnvGuard env;
        if (c.file) tmp.write("keys.json", c.file);
        c.env ? env.set("OPENAI_API_KEY", c.env) : env.unset("OPENAI_API_KEY");
        EXPECT_EQ(catalog::api_key(tmp.path(), 3), c.want) << c.name;
        EXPECT_EQ(catalog::key_saved(tmp.path(), 3), c.saved) << c.name;
    }

    testkit::TempDir tmp;
    tmp.write("keys.json", "[1]");
    EXPECT_TRUE(catalog::keys(tmp.path()).empty());
    ASSERT_TRUE(catalog::set_api_key(tmp.path(), 5, "AIza-1234").ok());
    EXPECT_EQ(tmp.read("keys.json"), R"({"gemini":"AIza-1234"})");
}

// One stray comma or one spoilt member costs only itself: the other keys are read and survive a save,
// which first keeps the damaged file aside byte for byte.
TEST(ApiKeys, ADamagedFileKeepsEveryGoodKeyAndIsKeptAside) {
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"trailing comma", R"({"anthropic":"sk-ant-kept","xai":"xai-kept-1",})"},
        {"invalid UTF-8 in another key", "{\"anthropic\":\"sk-ant-kept\",\"deepseek\":\"sk-\xff\",\"xai\":\"xai-kept-1\"}"},
        {"cut short", R"({"anthropic":"sk-ant-kept", "xai":"xai-kept-1", "openai":"sk-o)"},
        {"byte-order mark and a duplicate comma", "\xEF\xBB\xBF{\"anthropic\":\"sk-ant-kept\",,\"xai\":\"xai-kept-1\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        tmp.write("keys.json", c.file);
        EXPECT_EQ(catalog::api_key(tmp.path(), 2), "sk-ant-kept");
        EXPECT_FALSE(catalog::read_keys(tmp.path()).whole);
        auto saved = catalog::set_api_key(tmp.path(), 3, "sk-open-new");
        ASSERT_TRUE(saved.ok()) << saved.error();
        ASSERT_TRUE(saved->has_value());
        EXPECT_EQ(kit::fs::read_or_empty(**saved), c.file);
        EXPECT_EQ((*saved)->parent_path(), tmp.path());
        EXPECT_EQ(tmp.read("keys.json"), R"({"anthropic":"sk-ant-kept","openai":"sk-open-new","xai":"xai-kept-1"})");
        EXPECT_EQ(mode_of(tmp / "keys.json"), 0600u);
        // Whole now: the next save keeps nothing aside.
        auto again = catalog::set_api_key(tmp.path(), 6, "sk-deep-new");
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(again->has_value());
    }
}

// A keys.json that cannot be read is never saved over; one that is a link stays a link to the user's
// file, which keeps its owner-only mode.
TEST(ApiKeys, UnreadableFilesStayAndLinksAreFollowed) {
    testkit::TempDir tmp;
    tmp.write("keys.json/inside", "mine");
    auto saved = catalog::set_api_key(tmp.path(), 2, "sk-ant-new1");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kit::state_file::unreadable("keys.json", "Is a directory"));
    EXPECT_EQ(tmp.read("keys.json/inside"), "mine");

    testkit::TempDir home, dotfiles;
    dotfiles.write("keys.json", R"({"xai":"xai-kept-1"})");
    ::chmod((dotfiles / "keys.json").c_str(), 0600);
    std::filesystem::create_symlink(dotfiles / "keys.json", home / "keys.json");
    ASSERT_TRUE(catalog::set_api_key(home.path(), 2, "sk-ant-new1").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(home / "keys.json"));
    EXPECT_EQ(dotfiles.read("keys.json"), R"({"anthropic":"sk-ant-new1","xai":"xai-kept-1"})");
    EXPECT_EQ(mode_of(dotfiles / "keys.json"), 0600u);
}
