// The studio's in-memory documents: starters, escaping, the element refresh and edits, new names.
#include <gtest/gtest.h>

#include "dashboard/studio.hpp"

using dashboard::Document;
using dashboard::Mode;
using dashboard::Studio;
namespace text = dashboard::studio_text;

namespace {

// Adjacent literals join into one string, so each line needs its own \n. The comparison is byte by
// byte, indentation, dash and arrow included. Later tests search the starter page for pieces of
// this text, such as the headline's id and wording, so a change to the starter has to be carried
// into those searches too.
constexpr const char* kPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "  <head>\n"
    "    <meta charset=\"UTF-8\" />\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
    "    <title>Pellary — your next idea</title>\n"
    "    <link rel=\"stylesheet\" href=\"styles.css\" />\n"
    "  </head>\n"
    "  <body>\n"
    "    <nav class=\"navigation\">\n"
    "      <a class=\"brand\" href=\"#\">Pellary</a>\n"
    "      <a href=\"#workspace\">Your workspace ↗</a>\n"
    "    </nav>\n"
    "\n"
    "    <main class=\"hero\">\n"
    "      <span class=\"eyebrow\">A little more you. Every day.</span>\n"
    "      <h1 id=\"headline\">Good work starts here.</h1>\n"
    "      <p id=\"summary\">An agent that learns how you work, evolves with you, and helps you move things "
    "forward.</p>\n"
    "      <button id=\"action\">Start something new</button>\n"
    "    </main>\n"
    "\n"
    "    <section class=\"workspace\" id=\"workspace\">\n"
    "      <h2>From the first thought to the final draft.</h2>\n"
    "      <p>Make room for your next idea.</p>\n"
    "    </section>\n"
    "  </body>\n"
    "</html>\n";

// Ends at the closing brace without a newline, unlike the page and the notes; adding one would
// break both the text comparison and the count of 547.
constexpr const char* kStyles =
    ":root {\n  --paper: #f6f5f0;\n  --ink: #1a1a1a;\n  --accent: #779ff4;\n}\n"
    "\n"
    "* { box-sizing: border-box; }\n"
    "\n"
    "body {\n  margin: 0;\n  background: var(--paper);\n  color: var(--ink);\n  font-family: system-ui, "
    "sans-serif;\n}\n"
    "\n"
    ".navigation {\n  display: flex;\n  justify-content: space-between;\n  padding: 32px;\n}\n"
    "\n"
    ".hero {\n  max-width: 720px;\n  margin: 100px auto;\n  text-align: center;\n}\n"
    "\n"
    "h1 { font-size: clamp(40px, 5vw, 64px); }\n"
    "\n"
    "p { line-height: 1.6; }\n"
    "button {\n  padding: 14px 24px;\n  border: 0;\n  border-radius: 8px;\n  background: var(--ink);\n  "
    "color: white;\n}";

// The final newline belongs to the text and is part of the 329 bytes.
constexpr const char* kNotes =
    "# Your next idea\n\nA starter workspace for trying the interface.\n\n- Open a file from Explorer.\n"
    "- Switch between Preview, Design and Code.\n- In Design, click a heading or paragraph to edit it.\n"
    "- Add a brief to the assistant for later.\n\nEverything stays in this session.\n"
    "AI, real files and terminal execution are not connected yet.\n";

TEST(StudioDocuments, StartersByteForByte) {
    Studio s = Studio::make();
    ASSERT_EQ(s.documents.size(), 3u);
    EXPECT_EQ(s.documents[0].name, "index.html");
    EXPECT_EQ(s.documents[0].text, kPage);
    EXPECT_EQ(s.documents[1].name, "styles.css");
    EXPECT_EQ(s.documents[1].text, kStyles);
    // The literal size still fails when the starter and the copy above are changed together by
    // mistake.
    EXPECT_EQ(s.documents[1].text.size(), 547u);
    EXPECT_EQ(s.documents[2].name, "notes.md");
    EXPECT_EQ(s.documents[2].text, kNotes);
    EXPECT_EQ(s.documents[2].text.size(), 329u);
    for (auto& d : s.documents) EXPECT_TRUE(d.open && !d.edited()) << d.name;
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(s.mode, Mode::Code);
    EXPECT_EQ(s.elements[1], dashboard::kElements[1].initial);
}

TEST(StudioDocuments, EscapeTable) {
    // The expected texts also show that one pass's output is not escaped again: "<" becomes
    // "&lt;", not "&amp;lt;". The single quote passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
        {"&lt;", "&amp;lt;"},  // an entity is escaped, never left as one
        {"", ""},
        {"plain ↗", "plain ↗"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(studio::escape(in), out) << in;
}

TEST(StudioDocuments, SyncPreviewTable) {
    struct Case {
        std::string headline_html;  // what stands between the headline's tag and the next "<"
        std::string expect;
    };
    // Decoding order matters in the second row: "&amp;lt;" must end as "&lt;". Were the ampersand
    // decoded first, the result would be decoded again to "<", and text the user typed as an
    // entity would change.
    const Case cases[] = {
        {"Fish &amp; chips &lt;3", "Fish & chips <3"},
        {"&amp;lt;", "&lt;"},            // ampersands are decoded last
        {"&#169; 2026", "&#169; 2026"},  // other entities stay as written
        {"&quot;Hi&quot; &gt; all", "\"Hi\" > all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Studio s = Studio::make();
        auto& page = s.documents[0].text;
        // The search text includes the "<" of the closing tag, and the replacement puts it back,
        // because the element's text ends there. If the starter's headline changes, find returns
        // npos and replace throws std::out_of_range.
        std::string old = "id=\"headline\">Good work starts here.<";
        page.replace(page.find(old), old.size(), "id=\"headline\">" + c.headline_html + "<");
        s.sync_preview();
        EXPECT_EQ(s.elements[0], c.expect) << c.headline_html;
        // Element 2 is the button; rewriting the headline must leave its text alone.
        EXPECT_EQ(s.elements[2], "Start something new");
    }
    // A page without the id, or without a "<" after it, keeps the last text.
    Studio s = Studio::make();
    s.elements[1] = "kept";
    auto& page = s.documents[0].text;
    // 12 is the length of id="summary" with its quotes. The word stays in the page as a class, so
    // a match on the bare word would be caught here.
    page.replace(page.find("id=\"summary\""), 12, "class=\"summary\"");
    s.sync_preview();
    EXPECT_EQ(s.elements[1], "kept");
    // The id is found, but no "<" follows the text, so there is no end to read up to.
    s.documents[0].text = "<b id=\"action\">no end";
    s.elements[2] = "last";
    s.sync_preview();
    EXPECT_EQ(s.elements[2], "last");
}

TEST(StudioDocuments, ElementEditWritesEscapedTextAndReadsBackAsTyped) {
    Studio s = Studio::make();
    // The open editor holds "x" while the call passes another text: what reaches the page is the
    // argument, and the editor is closed afterwards.
    s.editing = dashboard::ElementEditor{"x", 1, {0, 0}, false};
    s.apply_edit(1, "Tea & <cake>", false);
    EXPECT_FALSE(s.editing);
    EXPECT_NE(s.documents[0].text.find("<p id=\"summary\">Tea &amp; &lt;cake&gt;</p>"), std::string::npos);
    EXPECT_TRUE(s.documents[0].edited());
    // An edit changes the text and leaves the saved copy at the starter, which is what the edited
    // mark is checked against below.
    EXPECT_EQ(s.documents[0].saved, kPage);
    // Emptied first, so the next check can pass only if the sync reads the text back from the page
    // and decodes it.
    s.elements[1].clear();
    s.sync_preview();
    EXPECT_EQ(s.elements[1], "Tea & <cake>");

    // Typing the page back to its start clears the edited mark.
    s.documents[0].text = kPage;
    EXPECT_FALSE(s.documents[0].edited());
}

TEST(StudioDocuments, ElementEditAsPromptOrOnAMissingElement) {
    Studio s = Studio::make();
    s.show_assistant = false;
    // With true as the last argument the edit becomes a request in the assistant's draft: the
    // hidden assistant is shown and the page stays untouched.
    s.apply_edit(2, "Go now", true);
    EXPECT_EQ(s.assistant_draft, "Update the button: Go now");
    EXPECT_TRUE(s.show_assistant);
    EXPECT_FALSE(s.documents[0].edited());

    auto& page = s.documents[0].text;
    // Removes the attribute altogether, leaving "<p >", so the edit has nowhere to write.
    page.replace(page.find("id=\"summary\""), 12, "");
    s.elements[1] = "old";
    // Opened beforehand to show that the failed edit closes this dialog and opens the palette,
    // while the element keeps its old text.
    s.new_doc_open = true;
    s.editing = dashboard::ElementEditor{"new", 1, {0, 0}, false};
    s.apply_edit(1, "new", false);
    EXPECT_EQ(s.notice, text::kElementGone);
    EXPECT_TRUE(s.palette_open);
    EXPECT_FALSE(s.new_doc_open);
    EXPECT_FALSE(s.editing);
    EXPECT_EQ(s.elements[1], "old");
}

TEST(StudioDocuments, CreateNameTable) {
    struct Case {
        const char* typed;
        const char* notice;  // nullptr: created
        const char* name;
    };
    // Names are trimmed before they are compared, and letter case is ignored, so "  notes.md  "
    // and "NOTES.MD" both clash with the starter. The whole name counts: "notes.mdx" is accepted.
    // Among the control characters, \x7f is DEL and the bytes c2 85 are U+0085 in UTF-8, so a
    // check of single bytes below 0x20 would miss both.
    const Case cases[] = {
        {"  notes.md  ", text::kDuplicate, nullptr},
        {"NOTES.MD", text::kDuplicate, nullptr},
        {"Index.HTML", text::kDuplicate, nullptr},
        {"a/b.txt", text::kBadName, nullptr},
        {"a\\b.txt", text::kBadName, nullptr},
        {"tab\there", text::kBadName, nullptr},
        {"bell\x7f", text::kBadName, nullptr},
        {"c1\xc2\x85x", text::kBadName, nullptr},
        {"   ", text::kBadName, nullptr},
        {"", text::kBadName, nullptr},
        {"\u3000draft.md\u00a0", nullptr, "draft.md"},  // trimmed by Unicode white space
        {"notes.mdx", nullptr, "notes.mdx"},
        {"Ünïcode.md", nullptr, "Ünïcode.md"},
    };
    for (const Case& c : cases) {
        // A fresh studio for each row keeps the count at three and stops a name created by one row
        // from clashing in the next.
        Studio s = Studio::make();
        s.new_doc_open = true;
        s.new_name = c.typed;
        // A leftover notice, which a refusal must replace and a success must clear.
        s.notice = "earlier";
        s.mode = Mode::Design;
        s.create_document();
        if (c.notice) {
            EXPECT_EQ(s.notice, c.notice) << c.typed;
            // A refused name leaves the dialog open and adds no document.
            EXPECT_TRUE(s.new_doc_open);
            EXPECT_EQ(s.documents.size(), 3u);
            continue;
        }
        ASSERT_EQ(s.documents.size(), 4u) << c.typed;
        EXPECT_EQ(s.documents[3].name, c.name);
        EXPECT_EQ(s.documents[3].text, "");
        EXPECT_FALSE(s.documents[3].edited());
        // The three starters hold indexes 0 to 2, so the new document is appended at 3 and becomes
        // the active one, shown in Code although the mode was Design.
        EXPECT_EQ(s.active, 3u);
        EXPECT_EQ(s.mode, Mode::Code);
        EXPECT_FALSE(s.new_doc_open);
        EXPECT_TRUE(s.new_name.empty() && s.notice.empty());
    }
}

}  // namespace
