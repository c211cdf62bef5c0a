// The credential file: exact bytes, strict reading, private atomic writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "chatgpt/auth.hpp"
#include "testkit.hpp"

using chatgpt::Auth;

namespace {
// The model stays unset, which is why the exact bytes expected after a save end in "model":null.
Auth sample() {
    Auth a;
    a.access_token = "acc";
    a.refresh_token = "ref";
    a.account_id = "acct-1";
    a.email = "me@example.com";
    a.expires_at = 1700000000;
    return a;
}

unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed first, so a failed stat yields mode 0 and fails the comparison instead of reading
    // garbage.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits: a private regular file has st_mode 0100600 and gives 0600
    // here.
    return st.st_mode & 0777;
}
}  // namespace

TEST(CredentialFile, SavesExactCompactBytesAndLoadsThemBack) {
    testkit::TempDir dir;
    auto path = dir / "deep" / "er" / "chatgpt.json";  // folders that do not exist yet
    ASSERT_TRUE(chatgpt::save(path, sample()).ok());
    EXPECT_EQ(dir.read("deep/er/chatgpt.json"),
              R"({"access_token":"acc","refresh_token":"ref","account_id":"acct-1","email":"me@example.com",)"
              R"("expires_at":1700000000,"model":null})");
    EXPECT_EQ(chatgpt::load(path), sample());

    Auth odd = sample();
    odd.email = "a\"b\\c \xc3\xa9";
    odd.access_token = "x\ny";
    odd.model = "gpt-6-luna";
    ASSERT_TRUE(chatgpt::save(path, odd).ok());
    std::string text = dir.read("deep/er/chatgpt.json");
    EXPECT_NE(text.find(R"("email":"a\"b\\c )" "\xc3\xa9\""), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("model":"gpt-6-luna"})"));
    EXPECT_EQ(chatgpt::load(path), odd);
}

TEST(CredentialFile, IsPrivateOnEverySaveAndReportsFolderFailures) {
    testkit::TempDir dir;
    // The file exists beforehand and is made world-readable, so a save that kept the mode of the
    // file it replaces would fail here.
    auto path = dir.write("chatgpt.json", "{}");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(chatgpt::save(path, sample()).ok());
    EXPECT_EQ(mode_of(path), 0600u);
    // Counting from the iterator to its default end gives the number of entries; 1 means that the
    // credential file alone is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temp left

    auto blocked = dir / "chatgpt.json" / "inner.json";  // a parent that is a file
    auto st = chatgpt::save(blocked, sample());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Not a directory");
}

TEST(CredentialFile, LoadIsStrict) {
    // Holds the members without their braces, so a case can append a member, repeat a key or put
    // bytes after the closing brace. The order is the one save writes, which the byte comparison
    // at the end of the test relies on.
    const std::string full =
        R"("access_token":"a","refresh_token":"r","account_id":"i","email":"e","expires_at":5)";
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    // Unknown keys, key order and outer white space are tolerated; a missing, repeated or wrongly
    // typed known key is not. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
    // integer can hold, so it must be refused rather than wrapped to 0.
    const Case cases[] = {
        {"complete, model null", "{" + full + R"(,"model":null})", true},
        {"model missing", "{" + full + "}", true},
        {"keys in another order", R"({"expires_at":5,"email":"e","account_id":"i","refresh_token":"r",)"
                                  R"("access_token":"a"})", true},
        {"extra key", "{" + full + R"(,"theme":{"x":[1,2]}})", true},
        {"white space around", " \n{" + full + "}\t\n", true},
        {"missing e-mail", R"({"access_token":"a","refresh_token":"r","account_id":"i","expires_at":5})", false},
        {"expires_at 1.5", R"({"access_token":"a","refresh_token":"r","account_id":"i","email":"e",)"
                           R"("expires_at":1.5})", false},
        {"expires_at -1", R"({"access_token":"a","refresh_token":"r","account_id":"i","email":"e",)"
                          R"("expires_at":-1})", false},
        {"expires_at text", R"({"access_token":"a","refresh_token":"r","account_id":"i","email":"e",)"
                            R"("expires_at":"123"})", false},
        {"expires_at past 64 bits", R"({"access_token":"a","refresh_token":"r","account_id":"i","email":"e",)"
                                    R"("expires_at":18446744073709551616})", false},
        {"duplicate key", "{" + full + R"(,"access_token":"b"})", false},
        {"trailing bytes", "{" + full + "}x", false},
        {"two objects", "{" + full + "}{}", false},
        {"model a number", "{" + full + R"(,"model":3})", false},
        {"token null", R"({"access_token":null,"refresh_token":"r","account_id":"i","email":"e",)"
                       R"("expires_at":5})", false},
        {"an array", "[]", false},
        {"not JSON", "access_token=a", false},
        {"invalid UTF-8", "{" + full + R"(,"x":")" + "\xff" + "\"}", false},
        {"empty", "", false},
    };
    testkit::TempDir dir;
    // The same file is rewritten for each case, and the label is printed on failure because the
    // loop shares one line.
    for (const auto& c : cases) {
        auto path = dir.write("chatgpt.json", c.text);
        EXPECT_EQ(chatgpt::load(path).has_value(), c.loads) << c.what;
    }
    EXPECT_FALSE(chatgpt::load(dir / "missing.json"));

    // An extra key does not survive the next save.
    auto path = dir.write("chatgpt.json", "{" + full + R"(,"theme":1})");
    // Loading drops "theme" since Auth has no place for it, so the save writes the known fields
    // alone and adds the null model that the input lacked.
    ASSERT_TRUE(chatgpt::save(path, *chatgpt::load(path)).ok());
    EXPECT_EQ(dir.read("chatgpt.json"), "{" + full + R"(,"model":null})");
}
