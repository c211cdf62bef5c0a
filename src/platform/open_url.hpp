// Opens links and files with the desktop's default handler (xdg-open), without a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kit/result.hpp"

namespace platform {

// Only http, https, mailto and file links; never text starting with "-".
bool url_allowed(const std::string& url);

// Whether the page opened: false when the opener could not start (no xdg-open) or ended with a failure
// (no browser to hand the page to).
using Opened = std::function<void(bool opened)>;

// Starts the opener and returns at once; the child is reaped in the background. `opened`, when given,
// hears once how it went: at once when the opener could not start, else from the reaping thread when
// the opener ends.
kit::Status open_url(const std::string& url, Opened opened = {});

// Seam for tests: what runs the opener (argv[0] is the program); its result is also whether the page
// opened. Empty restores xdg-open.
using Spawner = std::function<kit::Status(const std::vector<std::string>& argv)>;
void set_spawner(Spawner spawner);

}  // namespace platform
