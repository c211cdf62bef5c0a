// Addresses of the outside services the integrations talk to (GitHub, OpenRouter, the Anthropic
// Console), kept in one place so that tests can point them at a local fake server.
#pragma once
#include <string>

namespace desk::system {

struct Services {
    std::string github_web = "github.com";  // host of repository links and of `gh auth status`
    std::string github_api = "https://api.github.com";
    std::string github_raw = "https://raw.githubusercontent.com";  // where contents downloads live
    std::string openrouter = "https://openrouter.ai";
    std::string anthropic_console = "https://console.anthropic.com";
    std::string chatgpt = "https://chatgpt.com";
};

// The addresses in force (a copy); set_services replaces them for the whole process.
Services services();
void set_services(const Services& s);

}  // namespace desk::system
