// The system prompt sent with every model call: who the agent is and how it works, the environment,
// the project's instruction files, the user's memory files and the installed skills.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace store {
class Home;
}

namespace prompt {

// Fragments of model ids that get the extra tool-use and discipline sections.
inline constexpr std::array<std::string_view, 13> MODEL_FAMILIES = {
    "gpt",     "codex", "grok",    "deepseek", "kimi",  "qwen", "glm",
    "minimax", "mimo",  "mistral", "gemini",   "gemma", "llama"};

// Project instruction files, in the order they are read in each folder.
inline constexpr std::array<std::string_view, 4> INSTRUCTION_FILES = {"AGENTS.md", "CLAUDE.md", ".pellary.md",
                                                                      ".cursorrules"};

// Never fails: files that cannot be read are left out.
std::string system(const store::Home& home, const std::string& cwd, std::string_view model);

}  // namespace prompt
