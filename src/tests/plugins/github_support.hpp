// Small pieces shared by the installer and plugins-state tests.
#pragma once
#include <string>

#include "testkit.hpp"

namespace ghtest {

// A 200 reply with a plain body.
inline testkit::Reply body_reply(const std::string& body) {
    testkit::Reply r;
    r.body = body;
    return r;
}

}  // namespace ghtest
