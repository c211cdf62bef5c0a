// What a reader is given of an answer: its shown blocks as headings, list items, code and paragraphs,
// without the markup, and a streamed answer published by what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/chat/entry.hpp"
#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

using transcript::Entry;
using ui::Role;

struct Answer {
    ui::Harness h{{1200, 2000}};
    Answer() {
        desk::glass::install_fonts(h.ui().fonts());
        h.ui().set_access_output(true);
    }
    // The answer's nodes after a frame that paints it.
    std::vector<ui::AccessNode> show(const std::string& text, bool live = false) {
        const Entry e{Entry::Assistant{text, ""}};
        h.frame([&](ui::Ui& ui) {
            auto p = ui.painter();
            desk::chat::paint_entry(ui, p, e, ui.screen_rect(), {}, 20, 20, 700, 0, live, false);
        });
        return h.ui().access_nodes();
    }
};

TEST(AnswerForReaders, BlocksAreReadAsWhatTheyShowWithTheirRoles) {
    Answer a;
    const auto nodes = a.show(
        "## The lighthouse\n"
        "It stands on **amber lighthouse** rock.\n"
        "- a `small` item\n"
        "3. the third\n"
        "> quoted words\n"
        "```python\n"
        "print(1)\n"
        "x = 2\n"
        "```\n");
    struct Want {
        Role role;
        std::string text;
        int level;
    } want[] = {
        {Role::Heading, "The lighthouse", 2},
        {Role::Paragraph, "It stands on amber lighthouse rock.", 0},
        {Role::ListEntry, "a small item", 0},
        {Role::ListEntry, "3. the third", 0},
        {Role::Quote, "quoted words", 0},
        {Role::Code, "print(1)\nx = 2", 0},
    };
    ASSERT_EQ(nodes.size(), std::size(want));
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(nodes[i].role, want[i].role);
        EXPECT_EQ(nodes[i].text, want[i].text) << "what is shown, not the markup";
        EXPECT_EQ(nodes[i].level, want[i].level);
        EXPECT_GT(nodes[i].rect.min.y, i ? nodes[i - 1].rect.min.y : 0.0f) << "reading order";
    }
}

// A long fenced block lays out only the lines on screen; a reader still gets every line of it.
TEST(AnswerForReaders, ALongFenceIsReadWholeThoughOnlyItsShownLinesAreLaidOut) {
    Answer a;
    std::string code, text = "```\n";
    for (int i = 0; i < 1000; ++i) code += (i ? "\n" : "") + ("call(" + std::to_string(i) + ");");
    text += code + "\n```\n";
    const auto nodes = a.show(text);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].role, Role::Code);
    EXPECT_EQ(nodes[0].text, code);
}

// A streamed answer: what was published before the delta is the very same text object after it, so
// a frame's publishing costs the changed block, whatever the answer's length.
TEST(AnswerForReaders, AnAppendedDeltaPublishesOnlyTheChangedBlock) {
    Answer a;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of a long streamed answer.\n";
    text += "The last line gro";
    a.show(text, true);
    const auto before = a.show(text, true);  // a frame without change
    const auto again = a.show(text, true);
    ASSERT_EQ(before.size(), again.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].text.p, again[i].text.p) << "no change, no copy";

    text += "ws";
    const auto after = a.show(text, true);
    ASSERT_EQ(after.size(), before.size());
    size_t made = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        made += after[i].text.p != before[i].text.p;
    }
    EXPECT_EQ(made, 1u) << "only the growing block has a new text";
    EXPECT_EQ(after.back().text, "The last line grows");
}

TEST(AnswerForReaders, OnlyTheShownBlocksArePublished) {
    Answer a;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "Paragraph number " + std::to_string(i) + "\n";
    const auto nodes = a.show(text);
    ASSERT_FALSE(nodes.empty());
    EXPECT_LT(nodes.size(), 200u) << "a 2000-point window shows a hundred lines or so";
    EXPECT_EQ(nodes.front().text, "Paragraph number 0");
}

}  // namespace
