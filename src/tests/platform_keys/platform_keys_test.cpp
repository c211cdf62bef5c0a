// Shortcut labels and the computer's display name.
#include <gtest/gtest.h>

#include "platform/computer_name.hpp"
#include "platform/keys.hpp"
#include "testkit.hpp"

// Respells shortcut labels and picks a display name for the computer, both driven by tables of
// input and expected text. The Mac spelling is tested through mac_keys directly, so its table runs
// on Linux too, where keys hands labels back unchanged. For names, pretty_host_name reads one
// setting from a file, and name_from picks among that value, the host name and two environment
// variables.
TEST(Keys, LinuxKeepsTheNeutralLabels) {
    EXPECT_FALSE(platform::mac());
    for (const char* label : {"Ctrl+K", "Ctrl N", "Shift+Enter", "Ctrl+Space", "Ctrl+Tab", "Alt+1"})
        EXPECT_EQ(platform::keys(label), label);
}

TEST(Keys, MacSpelling) {
    struct Case {
        const char* label;
        const char* mac;
    };
    // Ctrl+Tab and Ctrl+Space get their own spelling only at the start here: "Hold Ctrl+Space"
    // takes the ordinary command sign, and Ctrl+Shift+Tab stays as written. Matching is
    // case-sensitive, so "ctrl+k" is untouched.
    const Case cases[] = {
        {"Ctrl+K", "\u2318K"},
        {"Ctrl N", "\u2318N"},
        {"Ctrl+Enter", "\u2318Enter"},
        {"Shift+Enter", "\u21E7Enter"},
        {"Ctrl+Shift+Alt+P", "\u2318\u21E7\u2325P"},
        {"Ctrl+K / Ctrl+Shift+K", "\u2318K / \u2318\u21E7K"},
        {"Ctrl+Tab", "\u2303Tab"},
        {"Ctrl+Tab / Ctrl+Shift+Tab", "\u2303Tab / Ctrl+Shift+Tab"},
        {"Ctrl+Space", "\u2325 Space"},
        {"Hold Ctrl+Space", "Hold \u2318Space"},
        {"ctrl+k", "ctrl+k"},
        {"Escape", "Escape"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::mac_keys(c.label), c.mac) << c.label;
}

TEST(ComputerName, PrettyHostNameFile) {
    testkit::TempDir dir;
    struct Case {
        std::string file;
        std::optional<std::string> name;
    };
    // The last assignment wins, commented lines do not count, and a blank value is the same as
    // none.
    const std::vector<Case> cases = {
        {"PRETTY_HOSTNAME=\"Anna's Laptop\"\nICON_NAME=computer-laptop\n", "Anna's Laptop"},
        {"PRETTY_HOSTNAME='Work \"box\"'\n", "Work \"box\""},
        {"PRETTY_HOSTNAME=Plain\\ name\n", "Plain name"},
        {"# PRETTY_HOSTNAME=\"commented\"\nPRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"ICON_NAME=computer\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto file = dir.write("machine-info", c.file);
        EXPECT_EQ(platform::pretty_host_name(file), c.name) << c.file;
    }
    EXPECT_EQ(platform::pretty_host_name(dir / "missing"), std::nullopt);
}

TEST(ComputerName, FirstNameThatIsSet) {
    using N = std::optional<std::string>;
    struct Case {
        N pretty, host, computername, hostname;
        std::string name;
    };
    // Blank pretty and host names are passed over, but a COMPUTERNAME that is set ends the search
    // even when empty.
    const std::vector<Case> cases = {
        {"Anna's Laptop", "anna-x1", "WIN", "env-host", "Anna's Laptop"},
        {" \n", " anna-x1\n", "WIN", "env-host", "anna-x1"},
        {std::nullopt, "", "WIN", "env-host", "WIN"},
        {std::nullopt, std::nullopt, "", "env-host", ""},
        {std::nullopt, std::nullopt, std::nullopt, "env-host", "env-host"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "This computer"},
    };
    for (const auto& c : cases) {
        testkit::EnvGuard env;
        // Unsetting matters: an inherited HOSTNAME would hide the "This computer" fallback.
        c.computername ? env.set("COMPUTERNAME", *c.computername) : env.unset("COMPUTERNAME");
        c.hostname ? env.set("HOSTNAME", *c.hostname) : env.unset("HOSTNAME");
        EXPECT_EQ(platform::name_from(c.pretty, c.host), c.name) << c.name;
    }
    EXPECT_FALSE(platform::computer_name().empty());
}
