// The answer renderer: a line-oriented markdown of its own (each source line decided on by itself,
// every text line its own block) with fenced code, pipe tables, rules, headings, numbered and
// bullet items, quotes and paragraphs. The laid-out answer is kept per text and width, so measuring
// it every frame and painting the rows on screen cost no layout once it has been laid out.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desk/chat/inline.hpp"
#include "ui/ui.hpp"

namespace desk::chat {

enum class BlockKind : uint8_t { Blank, Code, Table, Rule, Heading, Numbered, Bullet, Quote, Paragraph };

struct Block {
    BlockKind kind = BlockKind::Blank;
    int level = 0;                       // a heading's number of "#", an item's nesting level
    std::string_view number;             // a numbered item's digits
    std::string_view text;               // the text of a heading, item, quote or paragraph
    bool hash_line = false;              // the line begins with "#" (a heading, or a paragraph showing it)
    std::vector<std::string_view> code;  // a fenced block's lines as written
    std::vector<std::vector<std::string_view>>
        rows;  // a table's rows without separators; the first is the header
};

// The blocks of an answer, one decision per source line (a fence or a table takes several).
std::vector<Block> blocks(std::string_view text);
// The same, handed over one at a time, from the line starting at byte `from`, with where the line
// after each block starts and whether the lines that decided it were all ended by a line feed.
void for_each_block(std::string_view text, const std::function<void(Block&, size_t next, bool settled)>& fn,
                    size_t from = 0);

// One block laid out at its place in the answer (y from the answer's top).
struct Placed {
    struct Text {
        std::shared_ptr<const ui::Galley> galley;
        Marks marks;
    };
    // What only fenced code and tables have, kept apart so that text blocks stay small.
    struct Grid {
        std::vector<std::shared_ptr<const ui::Galley>> code;  // fenced lines
        std::vector<float> widths, heights;                   // table columns and rows
        std::vector<float> lefts, tops;  // each column's left and row's top from the table's corner, and the ends
        // Row by row, only the cells a row has: the cells a short row lacks are empty and show nothing.
        std::vector<Text> cells;
        std::vector<uint32_t> row_cells;  // where each row's cells start in `cells`, and the end
    };
    BlockKind kind = BlockKind::Blank;
    int level = 0;
    std::string_view number;    // points into the answer kept with the layout
    float top = 0, bottom = 0;  // the block's own top, and where the next one starts
    float indent = 0;
    Text text;  // text blocks
    std::shared_ptr<const Grid> grid;
    // Where the line after the block starts in the answer, and whether every line read to decide the
    // block (a table's or fence's end included) was ended by a line feed: then text appended to the
    // answer cannot change the block.
    size_t next = 0;
    bool settled = false;
};

struct Laid {
    std::string text;  // the answer the blocks point into
    float width = 0;
    std::vector<Placed> blocks;
    float height = 0;
    size_t reused = 0;  // how many leading blocks were taken from an earlier layout of a shorter answer
};

// Lays an answer out at a width (no cache). Given the layout of an earlier answer at the same width
// that this one extends (a streaming answer's previous frame), its settled blocks are kept as they are.
std::unique_ptr<Laid> lay_out(ui::Ui& ui, std::string_view text, float width, const Laid* earlier = nullptr);
// Paints a laid-out answer with its top-left at pos (only the blocks inside the clip) and adds the
// rectangles of the painted links to `links` when given.
void paint(ui::Painter& p, const Laid& laid, ui::Vec2 pos, Links* links);

// The answer laid out at the width, from the window's cache when this text and width were laid out
// in this frame or the previous ones.
std::shared_ptr<const Laid> laid_out(ui::Ui& ui, std::string_view text, float width);
// Measures (paint off) or paints (paint on) an answer at (x, y) in the width; returns its height.
float md(ui::Painter& p, std::string_view text, bool paint, float x, float y, float width,
         Links* links = nullptr);
float md_height(ui::Ui& ui, std::string_view text, float width);

}  // namespace desk::chat
