// Slash commands: "/name argument" at the start of a user message becomes a fuller instruction, from
// the built-in table or from the installed skill of that name.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "store/home.hpp"

namespace commands {

struct Command {
    std::string_view name;
    std::string_view description;
    std::string_view prompt;  // "{}" stands for the argument
};

inline constexpr std::array<Command, 5> COMMANDS = {{
    {"plan", "Plan the work before changing anything",
     "Before changing anything, write a short step-by-step plan for this, with your assumptions and open "
     "questions, then wait for my go-ahead.\n\n{}"},
    {"grill-me", "Get questioned until the idea is sharp",
     "Interview me about this, one question per message. Push on weak spots and unstated assumptions until "
     "we both understand it clearly. Don't build anything yet.\n\n{}"},
    {"goal", "Set the goal for this conversation",
     "The goal for this conversation is below. Work toward it, report progress against it, and tell me when "
     "it's met.\n\nGoal: {}"},
    {"review", "Review work for bugs and risks",
     "Review this for bugs, risks and needless complexity. List findings by severity, with file and line "
     "where you can.\n\n{}"},
    {"explain", "Explain something simply",
     "Explain this clearly and briefly, with one concrete example.\n\n{}"},
}};

// The message with a leading slash command expanded; any other message unchanged. Never fails.
std::string expand(std::string_view message, const store::Home& home);

}  // namespace commands
