// A tool context over a temporary working folder and agent home, for calling handlers directly.
#pragma once
#include <string>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "store/home.hpp"
#include "testkit.hpp"
#include "tools/builtin.hpp"

struct CtxFixture {
    testkit::TempDir dir;
    store::Home home = store::Home::at(dir.path() / "home");
    tools::SharedState state;
    tools::Delegate delegate;

    tools::ToolCtx ctx() { return tools::ToolCtx{dir.path().string(), home, state, delegate}; }
    tools::Outcome call(tools::Outcome (*handler)(const kit::json&, const tools::ToolCtx&),
                        const kit::json& input) {
        return handler(input, ctx());
    }
};
