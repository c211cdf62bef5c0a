// The answer renderer: a line-oriented markdown of its own (each source line decided on by itself,
// every text line its own block) with fenced code, pipe tables, rules, headings, numbered and
// bullet items, quotes and paragraphs. The laid-out answer is kept per text and width, so measuring
// it every frame and painting the rows on screen cost no layout once it has been laid out. A long
// answer lays out only the blocks near what is shown; the others keep an estimated height until
// they come near, and the caller learns how much a correction above its view moved things.
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    bool plain = false;                  // a line of plain text (a user's message): no markup, no gaps
    std::vector<std::string_view> code;  // a fenced block's lines as written
    size_t lines = 0;                    // how many it has
    std::vector<std::vector<std::string_view>>
        rows;  // a table's rows without separators; the first is the header
};

// The blocks of an answer, one decision per source line (a fence or a table takes several).
std::vector<Block> blocks(std::string_view text);
// The same, handed over one at a time, from the line starting at byte `from`, with where the line
// after each block starts and whether the lines that decided it were all ended by a line feed.
void for_each_block(std::string_view text, const std::function<void(Block&, size_t next, bool settled)>& fn,
                    size_t from = 0);

// A pipe table's columns, shared by its rows: each row is a block of its own, so a long table is
// read, laid out, streamed and forgotten row by row like any other text.
struct Table {
    std::vector<float> natural;        // each column's widest cell, from the settled rows
    std::vector<float> widths, lefts;  // fitted to the answer's width from every row; lefts has the end too
    uint32_t rows = 0;                 // its rows read so far
    uint32_t fitted = 0;               // counts the changes of `widths`
};

// A fenced block's lines laid out, by index: a long block has only those near what is shown, so it
// keeps no record a line for the rest.
class CodeLines {
  public:
    size_t size() const { return count_; }
    void resize(size_t count) { count_ = count; }
    std::shared_ptr<const ui::Galley> operator[](size_t i) const {
        const auto it = laid_.find(i);
        return it == laid_.end() ? nullptr : it->second;
    }
    void set(size_t i, std::shared_ptr<const ui::Galley> g) { laid_[i] = std::move(g); }
    // Forgets the lines outside first..end; returns how many.
    size_t keep_only(size_t first, size_t end) {
        return std::erase_if(laid_, [&](const auto& kv) { return kv.first < first || kv.first >= end; });
    }

  private:
    size_t count_ = 0;
    std::unordered_map<size_t, std::shared_ptr<const ui::Galley>> laid_;
};

// One block laid out at its place in the answer (y from the answer's top), or a run of them not laid
// out yet. A long answer has many, so it is kept small: what only some blocks have lives behind pointers.
struct Placed {
    struct Text {
        std::shared_ptr<const ui::Galley> galley;
        std::shared_ptr<const Marks> marks;  // none when the text has no link and no code span
        // A very long line shown only near its end lays out just its last part: the height the
        // part before it is estimated to take, above the galley (0 when laid out whole).
        float skipped = 0;
    };
    // What only fenced code and tables have, kept apart so that text blocks stay small.
    struct Grid {
        // A fenced block's lines: where each starts after its first, and its galley once laid out (a
        // long block lays out only the lines near what is shown, and forgets those far from it).
        CodeLines code;
        std::vector<uint32_t> lines;
        size_t laid_lines = 0;
        // A table row's height and the cells it has: the cells a short row lacks are empty and show nothing.
        std::vector<float> heights;
        std::vector<Text> cells;
        uint32_t fitted = 0;  // the table's column widths it was laid out with
    };
    Text text;  // text blocks
    std::shared_ptr<Grid> grid;
    // A table row's table, its index there (a run's number of blocks, a fenced block's lines) and
    // whether it is the table's last row.
    std::shared_ptr<Table> table;
    // Where the block's first line and the line after it start in the answer.
    size_t start = 0, next = 0;
    float top = 0, bottom = 0;  // the block's own top, and where the next one starts
    float indent = 0;
    uint32_t row = 0;
    int level = 0;  // a heading's or item's; for a run, whether its first block has a heading's space above
    BlockKind kind = BlockKind::Blank;
    bool last_row = false;
    // Whether every line read to decide the block (a table's or fence's end included) was ended by a
    // line feed: then text appended to the answer cannot change the block.
    bool settled = false;
    // Whether the block is laid out; until it is, its height is an estimate and it paints nothing.
    bool laid = false;
    // An estimate standing for several settled one-line text blocks (and the blank lines between
    // them) of a long answer, read apart into its blocks when it comes near what is shown: a long
    // answer of short lines does not keep a record a line.
    bool run = false;
    std::array<char, 4> number{};  // a numbered item's digits (at most three), then zeros

    std::string_view digits() const { return {number.data(), strnlen(number.data(), number.size())}; }
};

// The text a layout was read from. It only grows; past a few pages it lives in memory mapped apart
// and grows by remapping, so a long answer read on is never copied again (copying megabytes into fresh
// memory took a frame tens of milliseconds, more the longer the answer).
class KeptText {
  public:
    KeptText() = default;
    KeptText(const KeptText& other) { append(other); }
    KeptText(KeptText&& other) noexcept { swap(other); }
    KeptText& operator=(KeptText other) noexcept {
        swap(other);
        return *this;
    }
    ~KeptText();

    void assign(std::string_view s) {
        size_ = 0;
        append(s);
    }
    void append(std::string_view s);
    void reserve(size_t capacity);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_; }
    operator std::string_view() const { return {data_, size_}; }
    friend bool operator==(const KeptText& a, std::string_view b) { return std::string_view(a) == b; }

  private:
    void swap(KeptText& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    char* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// How far the reading of a fenced block still open at the end of the text read so far got: the next
// slice goes on from there instead of reading the block again from its start.
struct FenceRead {
    size_t start = SIZE_MAX;  // the block's opening line
    size_t pos = 0;           // the first line not known to be complete
    size_t lines = 0;         // the lines before it
};

struct Laid {
    KeptText text;  // the answer the blocks were read from
    float width = 0;
    // Plain text (a user's message): every line is a paragraph of its own, rows of the body font's own
    // height, no markup and no gaps; a line longer than kPiece is read as pieces of at most that.
    bool plain = false;
    // A text's last part standing in while the text is read from its start: the whole text's size,
    // and the bytes put before the part (a fence it starts inside); its blocks start below an estimate.
    size_t stands_for = 0, prefix = 0;
    // The layout read so far from the text's start, shown above the last part (never under it).
    std::shared_ptr<Laid> head;
    FenceRead fence;
    std::vector<Placed> blocks;
    float height = 0;
    size_t reused = 0;     // how many leading blocks were kept from the layout of a shorter answer
    size_t estimated = 0;  // how many blocks are not laid out yet (or only at the end of a long line)
    // Bytes of the blocks laid out, and the amount past which those far from what is shown forget
    // their galleys (a long answer keeps its layout near the view, not all it ever showed).
    size_t laid_bytes = 0, keep_bytes = 0;
};

// A frame reads at most this much of long answers new to it (one opened, arrived whole, or at a new
// width) and of the text added to growing ones (one sent faster than frames are drawn); the rest waits
// for the next frames, which the cache asks for.
inline constexpr size_t kReadPerFrame = 256 * 1024;
// Answers up to this size are laid out whole at once; a longer one lays out its blocks as they are shown.
inline constexpr size_t kLaidWhole = 32 * 1024;
// A line longer than this, shown only near its end, lays out only its last kLineTail bytes until the
// view reaches the part before them.
inline constexpr size_t kLongLine = 24 * 1024, kLineTail = 12 * 1024;

// A plain text's line longer than this is read as pieces of at most this many bytes, each cut after a
// blank near its end: a line of megabytes is laid out a piece at a time, where it is shown.
inline constexpr size_t kPiece = 16 * 1024;

// Lays an answer out at a width (no cache), whole when it has at most `whole` bytes, else only its
// heights estimated. Given the layout of an earlier answer at the same width that this one extends (a
// streaming answer's previous frame), its settled blocks are kept as they are. `plain` lays a text
// out as plain lines (a user's message) instead of markdown.
std::unique_ptr<Laid> lay_out(ui::Ui& ui, std::string_view text, float width, const Laid* earlier = nullptr,
                              size_t whole = kLaidWhole, bool plain = false);
// Extends a layout in place to a text that starts with its own: the delta is appended to the kept
// text, the settled blocks stay where they are (their galleys untouched), and only the blocks from
// the line after the last of them are read and laid out again.
void extend(ui::Ui& ui, Laid& laid, std::string_view text, size_t whole = kLaidWhole);

// How much an answer grew when estimates were corrected: in all, and in the blocks that ended at or
// above the caller's anchor (what moves the content below the anchor down).
struct Growth {
    float all = 0, above = 0;
};
// Lays out the blocks not laid out yet that cross from..to (y from the answer's top) and moves the
// blocks after them. A long answer that has laid out much more than that drops the galleys of the
// blocks far from it (their heights stay, so nothing moves when they are laid out again). A caller keeping `anchor` still on screen moves its scroll offset by `above`:
// the window moves with it, and the blocks that then cross it are laid out too.
Growth reveal(ui::Ui& ui, Laid& laid, float from, float to, float anchor);
// Moves a last part standing in below what was read of the text above it, when that grew down to it.
void fit_tail(Laid& tail);
// Paints a laid-out answer with its top-left at pos (only the blocks inside the clip) and adds the
// rectangles of the painted links to `links` when given.
void paint(ui::Painter& p, const Laid& laid, ui::Vec2 pos, Links* links);

// The answer laid out at the width, from the window's cache when this text and width were laid out
// in this frame or the previous ones. A layout may be behind its text (its `text` shorter): the frames
// read at most kReadPerFrame of long answers, new ones and what was added to growing ones alike. While a
// long answer is read at a new width, its whole layout at the width before stands in for it.
std::shared_ptr<Laid> laid_out(ui::Ui& ui, std::string_view text, float width);
// What shows the answer this frame: `laid_out`, or while a long one is read from its start, its last
// part laid out on its own below an estimate of the rest, so a view at its end shows it at once.
std::shared_ptr<Laid> shown_layout(ui::Ui& ui, std::string_view text, float width);
// The i-th line of a fenced block, as written.
std::string_view code_line(const Laid& laid, const Placed& pl, size_t i);
// The height of an answer from its layout, which may be behind it: the text not read yet is estimated
// at the height a byte of the text read took.
float height_of(const Laid& laid, std::string_view text);
// Measures (paint off) or paints (paint on) an answer at (x, y) in the width; returns its height.
// Painting first lays out the blocks inside the clip.
float md(ui::Painter& p, std::string_view text, bool paint, float x, float y, float width,
         Links* links = nullptr);
// The height with the estimates of the blocks not laid out yet.
float md_height(ui::Ui& ui, std::string_view text, float width);
// `reveal` on the cached layout of the answer at the width.
Growth md_reveal(ui::Ui& ui, std::string_view text, float width, float from, float to, float anchor);

// The same for plain text (a user's message) wrapped at a width, kept in a cache of its own: laid out
// once per text and width, read kReadPerFrame a frame when long, and laid out only where shown.
// `shown` as for shown_layout, else the layout being read.
std::shared_ptr<Laid> plain_laid_out(ui::Ui& ui, std::string_view text, float wrap, bool shown = true);
float plain_height(ui::Ui& ui, std::string_view text, float wrap);
Growth plain_reveal(ui::Ui& ui, std::string_view text, float wrap, float from, float to, float anchor);
// Paints a plain text with its top-left at pos: what is inside the clip is laid out first.
float plain_paint(ui::Painter& p, std::string_view text, float x, float y, float wrap);
// The width of a plain text's widest line in a font, as a layout measures it. A long text is measured
// kMeasurePerFrame a frame (asking for the next frame); nothing until it is done, unless a line
// already reached `enough`, which is then the answer.
inline constexpr size_t kMeasurePerFrame = 2 * 1024 * 1024;
std::optional<float> widest_line(ui::Ui& ui, std::string_view text, const ui::FontId& font, float enough);

}  // namespace desk::chat
