// Code lines: the token table and its colours, and how a line is painted.
#include "desk/code/code.hpp"

#include <gtest/gtest.h>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

using desk::code::Piece;
using desk::code::Token;
using ui::Color;

// A line is a comment only when its first characters after any spaces are # or //; a // further in
// is two ordinary pieces. Strings end at the quote that opened them, so the other kind may stand
// inside, and an unclosed one runs to the end of the line.
TEST(CodeLine, Tokens) {
    using T = Token;
    struct Case {
        std::string_view line;
        // Joined together, the pieces give back the whole line, spaces included. An empty line
        // therefore has no pieces at all.
        std::vector<Piece> want;
    } cases[] = {
        {"    # a shell comment", {{"    # a shell comment", T::Comment}}},
        {"  // note", {{"  // note", T::Comment}}},
        {"#include <x>", {{"#include <x>", T::Comment}}},
        {"x // y",
         {{"x", T::Name},
          {" ", T::Other},
          {"/", T::Other},
          {"/", T::Other},
          {" ", T::Other},
          {"y", T::Name}}},
        {R"(s = "it's")",
         {{"s", T::Name}, {" ", T::Other}, {"=", T::Other}, {" ", T::Other}, {R"("it's")", T::String}}},
        {R"('say "hi"' x)", {{R"('say "hi"')", T::String}, {" ", T::Other}, {"x", T::Name}}},
        {"`a` 'open", {{"`a`", T::String}, {" ", T::Other}, {"'open", T::String}}},
        {"self Self SELF struct_x struct",
         {{"self", T::Keyword},
          {" ", T::Other},
          {"Self", T::Keyword},
          {" ", T::Other},
          {"SELF", T::TypeName},
          {" ", T::Other},
          {"struct_x", T::Name},
          {" ", T::Other},
          {"struct", T::Keyword}}},
        {"v1.2.3 1.2.3 a1b",
         {{"v1", T::Name},
          {".", T::Other},
          {"2.3", T::Number},
          {" ", T::Other},
          {"1.2.3", T::Number},
          {" ", T::Other},
          {"a1b", T::Name}}},
        {"12ab", {{"12", T::Number}, {"ab", T::Name}}},
        {"Ärger über x²",
         {{"Ärger", T::TypeName}, {" ", T::Other}, {"über", T::Name}, {" ", T::Other}, {"x²", T::Name}}},
        {"_tmp", {{"_tmp", T::Name}}},
        {"", {}},
    };
    // Names take in digits that follow a letter, so "v1.2.3" gives v1, a dot and 2.3, while
    // "1.2.3" is one number and "12ab" splits after the 12.
    for (auto& c : cases) EXPECT_EQ(desk::code::tokens(c.line), c.want) << c.line;
}

TEST(CodeLine, Colours) {
    struct {
        Token kind;
        Color colour;
    } table[] = {
        {Token::Comment, Color::grey(0x69)},
        {Token::String, Color::rgb(0xa0, 0xe6, 0xaa)},
        {Token::Number, Color::rgb(0xfb, 0xbf, 0x24)},
        {Token::Keyword, Color::rgb(0x96, 0xac, 0xff)},
        {Token::TypeName, Color::rgb(0x8c, 0xd2, 0xff)},
        {Token::Name, Color::rgb(0xcd, 0xcd, 0xd4)},
        {Token::Other, Color::grey(0x96)},
    };
    // The kind is printed as its number, which tells a failing row apart from the others.
    for (auto& t : table) EXPECT_EQ(desk::code::token_color(t.kind), t.colour) << int(t.kind);
}

TEST(CodeLine, PaintsCentredOnTheLineInTheMonospaceFace) {
    ui::Harness h;
    // The fonts must be in place before the frame is drawn, since the text is measured and painted
    // in the code face.
    desk::glass::install_fonts(h.ui().fonts());
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        // An empty line must paint nothing, so the recorded texts below start with "let".
        desk::code::code_line(p, "", 10, 50, 13);
        desk::code::code_line(p, "let x = \"a\";", 16, 50, 13);
    });
    std::vector<std::string> texts = h.recorder().texts();
    // Adjacent tokens of one colour share a run.
    EXPECT_EQ(texts, (std::vector<std::string>{"let", " ", "x", " = ", "\"a\"", ";"}));
    const ui::PaintOp* let = h.recorder().find_text("let");
    ASSERT_TRUE(let);
    EXPECT_EQ(let->font, (ui::FontId{desk::glass::kCode, 13}));
    EXPECT_EQ(let->color, Color::rgb(0x96, 0xac, 0xff));
    EXPECT_FLOAT_EQ(let->rect.min.x, 16);
    // The 50 passed in is the middle of the line's height, not its top or baseline, whereas the 16
    // is the left edge of the first run.
    EXPECT_FLOAT_EQ(let->rect.min.y + let->rect.height() / 2, 50);
    EXPECT_EQ(h.recorder().find_text("\"a\"")->color, Color::rgb(0xa0, 0xe6, 0xaa));
}

}  // namespace
