// Three-way line merge of memory files.
#include "transcript/merge3.hpp"

#include <gtest/gtest.h>

// In the worked example, base is a b, ours is a c and theirs is a b d. Ours dropped b, so it is
// removed from theirs, leaving a d; c is new in ours and goes to the end, giving a d c. An
// addition that theirs already holds stays at its place there and isn't appended again.
TEST(Merge3, KeepsTheirsRemovesOurDeletionsAppendsOurAdditions) {
    struct Case {
        const char* name;
        const char* base;
        const char* ours;
        const char* theirs;
        // Each line ends with a line feed, even if the input's last one had none. A carriage
        // return is dropped only directly before a line feed, so "r\r" at the end of theirs keeps
        // its own.
        const char* want;
    } cases[] = {
        {"all empty", "", "", "", ""},
        {"theirs holds only lines ours deleted", "a\nb\n", "", "a\nb", ""},
        {"empty base", "", "x\ny\nx\n", "y\nz\n", "y\nz\nx\n"},
        {"ours equals base gives theirs", "a\nb\n", "a\nb\n", "b\r\nc", "b\nc\n"},
        {"carriage returns dropped from kept lines", "", "p\r\n", "q\r\nr\r", "q\nr\r\np\n"},
        {"repeated lines of theirs stay", "a\n", "a\n", "a\nb\na\n", "a\nb\na\n"},
        {"new line twice in ours appears once", "a\n", "a\nn\nn\n", "a\n", "a\nn\n"},
        {"the worked example", "a\nb\n", "a\nc\n", "a\nb\nd\n", "a\nd\nc\n"},
        {"added on both sides once, at theirs' place", "a\n", "a\nn\n", "n\na\n", "n\na\n"},
        {"theirs' deletion of a line ours kept stands", "a\nb\n", "a\nb\n", "a\n", "a\n"},
        {"rewritten line moves to the end", "- x\n- y\n- z\n", "- x\n- Y\n- z\n", "- x\n- y\n- z\n",
         "- x\n- z\n- Y\n"},
        {"spaces and case make different lines", "a\n", "a\n A\n", "a\nA \n", "a\nA \n A\n"},
        {"empty lines are lines", "a\n\nb\n", "a\nb\n", "a\n\nb\n\n", "a\nb\n"},
        {"a final line feed adds no empty line", "a\n", "a\n\n", "a\n", "a\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcript::merge3(c.base, c.ours, c.theirs), c.want) << c.name;
}
