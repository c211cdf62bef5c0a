// The delegate tool: refuses without a callback, otherwise passes the task and the outcome through.
#include <gtest/gtest.h>

#include "fixture.hpp"

using kit::json;

TEST(Delegate, WithoutCallbackCannotDelegate) {
    CtxFixture f;
    auto out = f.call(tools::delegate, {{"task", "look around"}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "subagents cannot delegate further");
}

TEST(Delegate, PassesTaskAndOutcomeUnchanged) {
    CtxFixture f;
    std::vector<std::string> tasks;
    f.delegate = [&](const std::string& task) -> tools::Outcome {
        tasks.push_back(task);
        if (task == "fail") return kit::err("stopped after 31 model calls without finishing");
        return std::string("\n  answer  \n");
    };
    auto ok = f.call(tools::delegate, {{"task", "find it"}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, "\n  answer  \n");
    auto failed = f.call(tools::delegate, {{"task", "fail"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "stopped after 31 model calls without finishing");
    ASSERT_TRUE(f.call(tools::delegate, {{"task", 5}}).ok());
    EXPECT_EQ(tasks, (std::vector<std::string>{"find it", "fail", ""}));
}
