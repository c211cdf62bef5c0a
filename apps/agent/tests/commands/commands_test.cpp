// Slash-command expansion: built-in rows, skills, and messages that pass through unchanged.
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include "testkit.hpp"

namespace {

// An unknown name gives an empty string, which no row's expected prompt equals, so a missing row
// fails its comparison.
std::string row_prompt(std::string_view name) {
    for (const auto& c : commands::COMMANDS)
        if (c.name == name) return std::string(c.prompt);
    return "";
}

// Builds the expected expansion from the table itself, so Expand checks the substitution while
// TableRows pins the wording. Only the first {} is replaced. If the row is missing or has no {},
// find returns npos and replace throws, so the test fails loudly.
std::string filled(std::string_view name, const std::string& arg) {
    std::string p = row_prompt(name);
    return p.replace(p.find("{}"), 2, arg);
}

}  // namespace

TEST(SlashCommands, TableRows) {
    const char* rows[][2] = {
        {"plan", "Plan the work before changing anything"},
        {"grill-me", "Get questioned until the idea is sharp"},
        {"goal", "Set the goal for this conversation"},
        {"review", "Review work for bugs and risks"},
        {"explain", "Explain something simply"},
    };
    // An assertion rather than an expectation, because the loop below indexes five rows. It also
    // makes the order of the table part of the contract.
    ASSERT_EQ(commands::COMMANDS.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(commands::COMMANDS[i].name, rows[i][0]);
        EXPECT_EQ(commands::COMMANDS[i].description, rows[i][1]);
    }
    EXPECT_EQ(
        row_prompt("plan"),
        "Before changing anything, write a short step-by-step plan for this, with your assumptions and open "
        "questions, then wait for my go-ahead.\n\n{}");
    EXPECT_EQ(
        row_prompt("grill-me"),
        "Interview me about this, one question per message. Push on weak spots and unstated assumptions "
        "until we both understand it clearly. Don't build anything yet.\n\n{}");
    EXPECT_EQ(
        row_prompt("goal"),
        "The goal for this conversation is below. Work toward it, report progress against it, and tell me "
        "when it's met.\n\nGoal: {}");
    EXPECT_EQ(
        row_prompt("review"),
        "Review this for bugs, risks and needless complexity. List findings by severity, with file and line "
        "where you can.\n\n{}");
    EXPECT_EQ(row_prompt("explain"), "Explain this clearly and briefly, with one concrete example.\n\n{}");
}

TEST(SlashCommands, Expand) {
    testkit::TempDir tmp;
    store::Home home = store::Home::at(tmp.path());
    ASSERT_TRUE(home.write_skill("pdf-tools", "PDFs", "Run pdftotext.").ok());
    // Takes the name of a built-in command, so the "/plan x" case can show that the built-in row
    // wins and this text never appears.
    ASSERT_TRUE(home.write_skill("plan", "shadowed", "never used").ok());
    // A skill expands to its whole stored file, front matter included, between the tags, followed
    // by a blank line and the task.
    const std::string wrapper =
        "Use the \"pdf-tools\" skill below for this request.\n\n<skill name=\"pdf-tools\">\n---\nname: "
        "pdf-tools\n"
        "description: PDFs\n---\n\nRun pdftotext.\n</skill>\n\n";

    // A command counts only when the slash is the first character and a known name follows
    // directly; otherwise the message comes back byte for byte, and names are case-sensitive. The
    // name ends at any white space, including U+3000, whose three UTF-8 bytes must all be dropped.
    // Outer white space is trimmed from the argument, but inner line breaks stay. With no
    // argument, built-ins and skills each use their own default wording.
    struct Case {
        const char* name;
        std::string message;
        std::string want;
    } cases[] = {
        {"built-in with argument", "/plan add a cache layer", filled("plan", "add a cache layer")},
        {"built-in alone", "/goal", filled("goal", "(the current work)")},
        {"split at a line break, argument trimmed", "/review\nthe patch below  ",
         filled("review", "the patch below")},
        {"split at Unicode white space", "/explain\xe3\x80\x80monads", filled("explain", "monads")},
        {"inner line breaks kept", "/grill-me a\nb", filled("grill-me", "a\nb")},
        {"built-in shadows a skill", "/plan x", filled("plan", "x")},
        {"case differs", "/Plan x", "/Plan x"},
        {"skill with task", "/pdf-tools summarise report.pdf", wrapper + "summarise report.pdf"},
        {"skill alone", "/pdf-tools", wrapper + "Apply it to the current work."},
        {"unknown skill", "/nope do it", "/nope do it"},
        {"lone slash", "/", "/"},
        {"slash then space", "/ plan", "/ plan"},
        {"command later in the text", "please /plan", "please /plan"},
        {"space before the slash", " /plan x", " /plan x"},
        {"empty", "", ""},
        {"path-like name", "/../x", "/../x"},
    };
    // The case name is printed on failure, since several messages look nearly alike.
    for (const auto& c : cases) EXPECT_EQ(commands::expand(c.message, home), c.want) << c.name;
}
