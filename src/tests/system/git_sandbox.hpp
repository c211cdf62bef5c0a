// A temp folder where git sees only its own configuration: HOME, XDG_CONFIG_HOME and the global and
// system configuration all point inside it, with a fixed identity and default branch.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/system/system.hpp"
#include "testkit.hpp"

namespace sandbox {

class GitSandbox {
  public:
    GitSandbox() {
        dir.write("gitconfig",
                  "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
                  "[advice]\n\tdetachedHead = false\n");
        env.set("HOME", (dir / "home").string())
            .set("XDG_CONFIG_HOME", (dir / "xdg").string())
            .set("GIT_CONFIG_GLOBAL", (dir / "gitconfig").string())
            .set("GIT_CONFIG_NOSYSTEM", "1")
            .set("GIT_CEILING_DIRECTORIES", dir.path().string())
            .unset("PELLARY_HOME")
            .unset("USERPROFILE")
            .unset("GIT_DIR")
            .unset("GIT_WORK_TREE");
    }

    // Runs git in the folder and fails the test when it fails.
    std::string git(const testkit::fs::path& folder, const std::vector<std::string>& args) {
        auto r = desk::system::run(folder, "git", args);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : "";
    }

    // A repository with one commit on main.
    testkit::fs::path repo(const std::string& name) {
        auto path = dir.write(name + "/README.md", "hello\n").parent_path();
        git(path, {"init", "-q"});
        git(path, {"add", "."});
        git(path, {"commit", "-q", "-m", "first"});
        return path;
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
};

}  // namespace sandbox
