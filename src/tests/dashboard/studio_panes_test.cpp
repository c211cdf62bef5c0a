// The studio's panes and dialogs headless: code colouring, the gutter, the code editor, the assistant's send
// rules, the terminal, palette matching, the shared notice, the account link and the workspace counts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dashboard/studio.hpp"
#include "ui/harness.hpp"

using dashboard::Mode;
using dashboard::Studio;
using studio::CodeClass;
using ui::Rect;
using ui::Vec2;

namespace {

// One letter per class, so a table row reads like the text it colours.
std::string classes_of(std::string_view text) {
    std::string out;
    for (CodeClass k : studio::classify(text)) out += "p#<ts"[int(k)];
    return out;
}

TEST(StudioCodeColouring, ClassTable) {
    struct Case {
        const char* text;
        const char* classes;  // p plain, # punctuation, < tag, t in-tag, s string
    };
    const Case cases[] = {
        {"<a href=\"x\">", "<tttttttsss<"},
        {"<b>#{}</b>", "<t<###<tt<"},
        {"<a #{}>", "<ttttt<"},                  // punctuation inside a tag is in-tag
        {"a \"<b>\" c", "ppssssspp"},            // angle brackets inside a string keep tag mode as it was
        {"<p class='x\ny'>z", "<ttttttttsssss<p"},  // a string runs across a line feed
        {"x = \"never closed <a>\n#{}", "ppppsssssssssssssssssssss"},
        {"é<é>", "p<t<"},                        // one class per character, not per byte
    };
    for (const Case& c : cases) EXPECT_EQ(classes_of(c.text), c.classes) << c.text;
}

TEST(StudioCodeColouring, LayoutCarriesColoursAndLineHeight) {
    ui::LayoutJob job = studio::code_layout("<a>\"s\"", 16);
    ASSERT_EQ(job.sections.size(), 4u);  // runs of one colour merge
    EXPECT_EQ(job.sections[0].format.color, studio::colour(CodeClass::Tag));
    EXPECT_EQ(job.sections[1].format.color, studio::colour(CodeClass::InTag));
    EXPECT_EQ(job.sections[3].format.color, studio::colour(CodeClass::String));
    for (auto& s : job.sections) {
        EXPECT_FLOAT_EQ(s.format.line_height, 16 * 1.55f);
        EXPECT_FLOAT_EQ(s.format.font.size, 16);
    }
    EXPECT_EQ(job.wrap_width, std::numeric_limits<float>::infinity());
}

TEST(StudioCodeView, GutterCountAndSpacingFollowTheFontSize) {
    struct Case {
        const char* text;
        size_t lines;
    };
    for (Case c : {Case{"", 1}, Case{"a", 1}, Case{"a\n", 2}, Case{"a\nb", 2}, Case{"a\n\n", 3}})
        EXPECT_EQ(studio::gutter_lines(c.text), c.lines) << c.text;

    for (float size : {14.0f, 19.0f}) {
        ui::Harness h({1280, 800});
        Studio s = Studio::make();
        s.documents[0].text = "one\ntwo\n";
        s.code_font_size = size;
        h.frame([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); });
        std::vector<float> tops;
        for (auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && (op.text == "1" || op.text == "2" || op.text == "3")) {
                tops.push_back(op.rect.min.y);
                EXPECT_FLOAT_EQ(op.font.size, size);
            }
        ASSERT_EQ(tops.size(), 3u) << size;  // two lines and the empty one after the final line feed
        EXPECT_NEAR(tops[1] - tops[0], 1.55f * size, 0.01f);
        EXPECT_NEAR(tops[2] - tops[1], 1.55f * size, 0.01f);
    }
}

// The code view of a 1280-wide studio: the editor's first character sits here.
constexpr Vec2 kCodeStart{294 + 54 + 4 + 2, 88 + 42 + 4 + 5};

TEST(StudioCodeView, TypingEditsTheActiveDocument) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.documents.push_back(dashboard::Document::make("t.txt", "ab"));
    s.active = 3;
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.click(kCodeStart);  // before "a"
    h.settle(frame);
    h.type("x");
    h.key(ui::Key::Enter);
    h.key(ui::Key::Tab);
    h.settle(frame);
    EXPECT_EQ(s.documents[3].text, "x\n\tab");
    EXPECT_TRUE(s.documents[3].edited());
    h.key(ui::Key::Backspace);
    h.key(ui::Key::Backspace);
    h.key(ui::Key::Backspace);
    h.key(ui::Key::Delete);
    h.settle(frame);
    EXPECT_EQ(s.documents[3].text, "b");
    h.key(ui::Key::A, ui::Mods::Ctrl());
    h.type("ab");
    h.settle(frame);
    EXPECT_EQ(s.documents[3].text, "ab");
    EXPECT_FALSE(s.documents[3].edited());
    EXPECT_EQ(s.documents[0].text, Studio::make().documents[0].text);
}

// The assistant's draft field and send button in a 1280 x 800 studio (assistant 930..1280).
constexpr Vec2 kDraft{1100, 660};
constexpr Vec2 kSend{1242, 720};

TEST(StudioAssistant, SendRules) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.settle(frame);
    h.click(kDraft);
    h.settle(frame);

    h.type("   ");
    h.key(ui::Key::Enter);
    h.settle(frame);
    EXPECT_TRUE(s.briefs.empty());
    EXPECT_EQ(s.assistant_draft, "   ");  // a blank draft neither sends nor clears

    h.type("first");
    h.key(ui::Key::Enter, ui::Mods::Shift());
    h.type("second  ");
    h.settle(frame);
    EXPECT_TRUE(s.briefs.empty());
    EXPECT_EQ(s.assistant_draft, "   first\nsecond  ");

    h.key(ui::Key::Enter);
    h.settle(frame);
    ASSERT_EQ(s.briefs.size(), 1u);
    EXPECT_EQ(s.briefs[0], "first\nsecond");
    EXPECT_EQ(s.assistant_draft, "");

    s.assistant_draft = " by the button ";
    h.click(kSend);
    h.settle(frame);
    ASSERT_EQ(s.briefs.size(), 2u);
    EXPECT_EQ(s.briefs[1], "by the button");
}

TEST(StudioAssistant, SuggestionReplacesTheDraftAndClearEmptiesAll) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.assistant_draft = "half written";
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.settle(frame);
    const ui::PaintOp* label = h.recorder().find_text("Explore a new direction");
    ASSERT_TRUE(label);
    h.click(label->rect.center());
    h.settle(frame);
    EXPECT_EQ(s.assistant_draft, "Explore a new direction");
    EXPECT_TRUE(s.briefs.empty());

    s.briefs = {"one", "two"};
    h.click({1280 - 41 + 14, 50 + 10 + 14});
    h.settle(frame);
    EXPECT_TRUE(s.briefs.empty());
    EXPECT_EQ(s.assistant_draft, "");
}

TEST(StudioTerminal, SubmitEchoesTrimmedAndKeepsFocus) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.settle(frame);
    const ui::PaintOp* prompt = h.recorder().find_text("pellary  ›");
    ASSERT_TRUE(prompt);
    Vec2 field{prompt->rect.max.x + 60, prompt->rect.center().y};
    h.click(field);
    h.settle(frame);
    h.type("  ls  ");
    h.key(ui::Key::Enter);
    h.settle(frame);
    h.run(frame, 3);  // the field takes the keyboard back over the next frames
    ASSERT_EQ(s.terminal_lines, std::vector<std::string>{"› ls"});
    EXPECT_EQ(s.terminal_input, "");
    EXPECT_TRUE(h.ui().has_focus(ui::id("studio-terminal-input")));

    h.key(ui::Key::Enter);  // an empty line adds nothing
    h.settle(frame);
    EXPECT_EQ(s.terminal_lines.size(), 1u);

    s.tools_tab = 1;
    h.settle(frame);
    EXPECT_FALSE(h.recorder().find_text("pellary  ›"));
}

TEST(StudioPalette, MatchingIgnoresCaseAcrossUnicode) {
    struct Case {
        const char* query;
        const char* label;
        bool match;
    };
    const Case cases[] = {
        {"", "anything", true},          {"CODE", "Show code", true},      {"code", "CODE.md", true},
        {"ÉTÉ", "notes-été.md", true},   {"straße", "STRASSE.md", true},   {"ΣΟΦ", "σοφία.txt", true},
        {"codes", "Show code", false},   {"x", "", false},                 {"ＣＯＤＥ", "Show code", true},
        {"ete", "notes-été.md", false},
    };
    for (const Case& c : cases) EXPECT_EQ(studio::matches(c.query, c.label), c.match) << c.query << " / " << c.label;
}

TEST(StudioPalette, ListsFollowTheQueryAndTheNoticeIsShared) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.palette_open = s.new_doc_open = true;
    s.palette_query = "CODE";
    s.notice = dashboard::studio_text::kDuplicate;
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.settle(frame);
    auto texts = h.recorder().texts();
    auto count = [&](std::string_view t) { return std::count(texts.begin(), texts.end(), t); };
    EXPECT_EQ(count("Show code"), 1);
    EXPECT_EQ(count("Show design"), 0);
    EXPECT_EQ(count("▤   index.html"), 0);
    EXPECT_EQ(count(dashboard::studio_text::kDuplicate), 2);  // in the palette and in New document

    s.new_doc_open = false;
    s.palette_query = "zzz";
    h.settle(frame);
    texts = h.recorder().texts();
    for (const char* c : dashboard::studio_text::kCommands) EXPECT_EQ(count(c), 0) << c;
    EXPECT_EQ(count(dashboard::studio_text::kDuplicate), 1);

    // A command click closes the palette, clears the notice and acts; the query stays for next time.
    s.palette_query = "design";
    h.settle(frame);
    const ui::PaintOp* cmd = h.recorder().find_text("Show design");
    ASSERT_TRUE(cmd);
    h.click(cmd->rect.center());
    h.settle(frame);
    EXPECT_FALSE(s.palette_open);
    EXPECT_EQ(s.mode, Mode::Design);
    EXPECT_EQ(s.notice, "");
    EXPECT_EQ(s.palette_query, "design");
}

TEST(StudioDialogs, NewDocumentCreatesOrShowsWhyNot) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.new_doc_open = true;
    s.new_name = "NOTES.md";
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    auto press = [&](const char* text) {
        h.settle(frame);
        const ui::PaintOp* b = h.recorder().find_text(text);
        ASSERT_TRUE(b) << text;
        h.click(b->rect.center());
        h.settle(frame);
    };
    press("Create document");
    EXPECT_TRUE(s.new_doc_open);
    EXPECT_EQ(s.notice, dashboard::studio_text::kDuplicate);
    s.new_name = "ideas.md";
    press("Create document");
    EXPECT_FALSE(s.new_doc_open);
    ASSERT_EQ(s.documents.size(), 4u);
    EXPECT_EQ(s.active, 3u);

    s.new_doc_open = true;
    s.notice = "stale";
    press("Cancel");
    EXPECT_FALSE(s.new_doc_open);
    EXPECT_EQ(s.notice, "");
}

TEST(StudioDialogs, ElementEditorSwitchesModeAndApplies) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.mode = Mode::Design;
    s.editing = dashboard::ElementEditor{"Fresh start", 0, {700, 200}, false};
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    auto click_text = [&](const char* text) {
        h.settle(frame);
        const ui::PaintOp* b = h.recorder().find_text(text);
        ASSERT_TRUE(b) << text;
        h.click(b->rect.center());
        h.settle(frame);
    };
    h.settle(frame);
    EXPECT_TRUE(h.recorder().find_text("Updates the starter page and its HTML."));
    click_text("Prompt");
    ASSERT_TRUE(s.editing);
    EXPECT_TRUE(s.editing->prompt);
    EXPECT_EQ(s.editing->draft, "Fresh start");
    EXPECT_TRUE(h.recorder().find_text("Add to chat  ↗"));
    click_text("Edit");
    click_text("Apply changes");
    EXPECT_FALSE(s.editing);
    EXPECT_EQ(s.elements[0], "Fresh start");
    EXPECT_NE(s.documents[0].text.find("id=\"headline\">Fresh start</h1>"), std::string::npos);
}

TEST(StudioDialogs, SettingsBindTheStudio) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.settings_open = true;
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.run(frame, 2);  // the window takes its content's height from its first frame
    const ui::PaintOp* box = h.recorder().find_text("Show terminal");
    ASSERT_TRUE(box);
    h.click(box->rect.center());
    h.settle(frame);
    EXPECT_FALSE(s.show_tools);
    const ui::PaintOp* value = h.recorder().find_text("14.0");
    ASSERT_TRUE(value);
    // The slider's track ends a little before its value: dragging far right gives the largest size.
    h.press({value->rect.min.x - 30, value->rect.center().y});
    h.move({value->rect.min.x + 400, value->rect.center().y});
    h.release({value->rect.min.x + 400, value->rect.center().y});
    h.settle(frame);
    EXPECT_FLOAT_EQ(s.code_font_size, 19);
}

TEST(StudioWorkspaceMenu, AccountUrlTable) {
    struct Case {
        const char* value;
        bool used;
    };
    const Case cases[] = {
        {nullptr, false},
        {"https://pellary.app/app", true},
        {"http://127.0.0.1:8123/app", true},
        {"http://127.0.0.1:8123/apps", false},
        {"http://127.0.0.1/app", false},
        {"http://localhost:8123/app", false},
        {"https://elsewhere.example/app", false},
        {"http://127.0.0.1:8123/\xff/app", false},
        {"http://127.0.0.1:@evil.example/app", false},
        {"http://127.0.0.1:8123@evil.example/app", false},
        {"http://127.0.0.1:8123\\@evil.example/app", false},
        {"http://127.0.0.1:8123/x?/app", false},
        {"http://127.0.0.1:8123#/app", false},
        {"http://127.0.0.1:8123/a/app", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(studio::account_url(c.value), c.used ? c.value : dashboard::studio_text::kAccountPage)
            << (c.value ? c.value : "(unset)");
}

TEST(StudioWorkspaceMenu, EditedDraftsFollowTyping) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    s.workspace_open = true;
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    // The number drawn under a caption.
    auto card = [&](const char* caption) {
        h.settle(frame);
        auto& ops = h.recorder().ops;
        for (size_t i = 0; i + 1 < ops.size(); ++i)
            if (ops[i].kind == ui::PaintOp::Text && ops[i].text == caption) return ops[i + 1].text;
        return std::string("missing");
    };
    EXPECT_EQ(card("Documents"), "3");
    EXPECT_EQ(card("Edited drafts"), "0");
    const std::string before = s.documents[1].text;
    s.documents[1].text += "x";
    EXPECT_EQ(card("Edited drafts"), "1");
    s.documents[1].text = before;
    EXPECT_EQ(card("Edited drafts"), "0");

    setenv("PELLARY_ACCOUNT_URL", "http://127.0.0.1:9/app", 1);
    h.settle(frame);
    const ui::PaintOp* link = h.recorder().find_text("Account dashboard ↗");
    ASSERT_TRUE(link);
    h.click(link->rect.center());
    h.settle(frame);
    unsetenv("PELLARY_ACCOUNT_URL");
    bool opened = false;
    for (auto& c : h.commands())
        if (auto* u = std::get_if<ui::cmd::OpenUrl>(&c)) opened |= u->url == "http://127.0.0.1:9/app";
    EXPECT_TRUE(opened);
}

}  // namespace
