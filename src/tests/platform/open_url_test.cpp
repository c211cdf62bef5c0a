// The link opener: only web, mail and file links reach xdg-open, as one argument, without a shell.
#include <gtest/gtest.h>

#include "platform/open_url.hpp"

namespace {

TEST(OpenUrl, OnlyWebMailAndFileLinksReachTheOpener) {
    std::vector<std::vector<std::string>> calls;
    platform::set_spawner([&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return kit::Status{};
    });
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c&d=$(id)", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:someone@example.com", true},
        {"file:///tmp/a b.txt", true},
        {"-https://example.com", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"smb://host/share", false},
        {"/etc/passwd", false},
        {"example.com", false},
        {"https:example.com", false},
        {"https://example.com\n--version", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        calls.clear();
        auto st = platform::open_url(c.url);
        EXPECT_EQ(st.ok(), c.opened);
        EXPECT_EQ(platform::url_allowed(c.url), c.opened);
        if (c.opened) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", c.url}));
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_NE(st.error().find("refusing to open"), std::string::npos);
        }
    }
    platform::set_spawner(nullptr);
}

// Whoever asked hears whether the page opened: an opener that cannot start says no, at once.
TEST(OpenUrl, TellsWhetherThePageOpened) {
    for (const bool starts : {true, false}) {
        platform::set_spawner([starts](const std::vector<std::string>&) {
            return starts ? kit::Status{} : kit::Status(kit::err("xdg-open: No such file or directory"));
        });
        std::vector<bool> heard;
        const auto st = platform::open_url("https://example.com/sign-in", [&](bool opened) { heard.push_back(opened); });
        EXPECT_EQ(st.ok(), starts);
        EXPECT_EQ(heard, std::vector<bool>{starts});
        // A refused link is no page at all: nothing to hear.
        heard.clear();
        (void)platform::open_url("-https://example.com", [&](bool opened) { heard.push_back(opened); });
        EXPECT_TRUE(heard.empty());
    }
    platform::set_spawner(nullptr);
}

}  // namespace
