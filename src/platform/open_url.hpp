// Opens links and files with the desktop's default handler (xdg-open), without a shell.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kit/result.hpp"

namespace platform {

// Only http, https, mailto and file links; never text starting with "-".
bool url_allowed(const std::string& url);

// Starts the opener and returns at once; the child is reaped in the background.
kit::Status open_url(const std::string& url);

// Seam for tests: what runs the opener (argv[0] is the program). Empty restores xdg-open.
using Spawner = std::function<kit::Status(const std::vector<std::string>& argv)>;
void set_spawner(Spawner spawner);

}  // namespace platform
