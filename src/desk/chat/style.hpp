// Colours, faces and sizes of rendered answers, named once for the inline runs and the blocks.
#pragma once
#include "desk/glass/glass.hpp"

namespace desk::chat::style {

using ui::Color;

inline constexpr Color kText = Color::grey(0xed);                  // primary text, bold runs
inline constexpr Color kSecondary = Color::rgb(0xcd, 0xcd, 0xd4);  // quotes, table bodies, level-0 bullets
inline constexpr Color kMuted = Color::grey(0x96);                 // item numbers, nested bullets
inline constexpr Color kHairline = Color::grey(0x34);
inline constexpr Color kAccent = Color::rgb(0x96, 0xac, 0xff);  // links
inline constexpr Color kLinkUnderline{75, 86, 128, 128};        // the accent at half opacity
inline constexpr Color kCodeSpan = Color::rgb(0xe8, 0xc4, 0xa0);

inline constexpr float kCodeScale = 0.86f;  // inline code size relative to its line

// Blocks.
inline constexpr float kBodySize = 15, kHeadingSizes[3] = {21, 18, 16}, kCellSize = 13.5f;
inline constexpr float kLineFactor = 1.5f, kCellLineHeight = 19.575f;
inline constexpr float kBlankStep = 6, kBlockGap = 4, kHashGap = 6, kHeadingSpace = 10;
inline constexpr float kItemIndent = 22, kNumberedIndent = 26, kQuoteIndent = 16;

// Fenced code.
inline constexpr float kCodeLineStep = 20, kCodePad = 24, kCodeAfter = 14, kCodeRadius = 12, kCodeSize = 13;
inline constexpr float kCodeLeft = 16, kCodeFirstCentre = 22;
inline constexpr Color kCodeFill = Color::black_alpha(90);

// Tables.
inline constexpr float kColumnMin = 60, kCellPad = 24, kCellInset = 12, kRowPad = 16, kTableRadius = 10;
inline constexpr float kEmptyTable = 18, kTableAbove = 4, kTableAfter = 14;
inline constexpr Color kTableFill = Color::black_alpha(40), kHeaderFill = Color::white_alpha(8);

// Rules, bullets, quotes, code spans.
inline constexpr float kRuleStep = 20, kRuleAt = 10;
inline constexpr float kDotRadius = 2.4f, kDotLeft = 13, kDotAt = 0.78f, kNumberGap = 8, kNumberAt = 0.75f;
inline constexpr Color kQuoteBar = Color::white_alpha(40);
inline constexpr Color kCodeSpanFill = Color::white_alpha(14);
inline constexpr float kCodeSpanRadius = 5, kCodeSpanLift = 0.3f, kCodeSpanHeight = 1.24f;

}  // namespace desk::chat::style
