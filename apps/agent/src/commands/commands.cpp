// Expanding built-in and skill slash commands.
#include "commands/commands.hpp"

#include "kit/utf8.hpp"

namespace commands {

namespace {

// Turns a leading "/name argument" into a longer prompt, by filling a built-in template or
// wrapping the text of an installed skill, with these two phrases standing in when no argument was
// given.
constexpr std::string_view kNoArgument = "(the current work)";
constexpr std::string_view kNoTask = "Apply it to the current work.";

// Scans only the template, so a "{}" inside the argument is kept as typed. After the last
// placeholder, the huge count from npos makes substr take the rest.
std::string fill(std::string_view tmpl, std::string_view arg) {
    std::string out;
    for (std::size_t pos = 0;;) {
        std::size_t at = tmpl.find("{}", pos);
        out.append(tmpl.substr(pos, at - pos));
        if (at == std::string_view::npos) return out;
        out.append(arg);
        pos = at + 2;
    }
}

}  // namespace

std::string expand(std::string_view message, const store::Home& home) {
    if (message.empty() || message[0] != '/') return std::string(message);
    std::string_view rest = message.substr(1);
    std::string_view name = rest;
    std::string_view arg;
    // Splits at the first Unicode white space: "/goal  ship it" gives "goal" and "ship it".
    for (std::size_t i = 0; i < rest.size();) {
        std::size_t len;
        if (kit::utf8::is_white_space(kit::utf8::decode(rest, i, &len))) {
            name = rest.substr(0, i);
            arg = kit::utf8::trim(rest.substr(i + len));
            break;
        }
        i += len;
    }
    // Built-ins are checked first, so a skill named "plan" cannot replace the built-in.
    for (const Command& c : COMMANDS)
        if (c.name == name) return fill(c.prompt, arg.empty() ? kNoArgument : arg);

    auto skill = home.skill(name);
    if (!skill) return std::string(message);
    std::string out = "Use the \"";
    out.append(name)
        .append("\" skill below for this request.\n\n<skill name=\"")
        .append(name)
        .append("\">\n");
    out.append(kit::utf8::trim(*skill)).append("\n</skill>\n\n");
    out.append(arg.empty() ? kNoTask : arg);
    return out;
}

}  // namespace commands
