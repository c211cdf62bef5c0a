// Block classification, layout and painting of answers, and the per-window cache of laid-out answers.
#include "desk/chat/markdown.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "desk/chat/style.hpp"
#include "desk/code/code.hpp"
#include "kit/utf8.hpp"
#include "ui/chars.hpp"
#include "ui/text_layout.hpp"

namespace desk::chat {

// ---- kept text -----------------------------------------------------------------------------------

namespace {

// Texts up to this size are kept on the heap; longer ones in pages of their own.
constexpr size_t kMappedFrom = 64 * 1024;

bool mapped(size_t capacity) { return capacity > kMappedFrom; }

}  // namespace

KeptText::~KeptText() {
    if (mapped(capacity_))
        ::munmap(data_, capacity_);
    else
        std::free(data_);
}

void KeptText::reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    void* grown = nullptr;
    if (!mapped(capacity)) {
        grown = std::realloc(data_, capacity);
        if (!grown) throw std::bad_alloc();
    } else {
        // Pages are only touched when written, so room ahead costs nothing until it is used.
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        capacity = (capacity + page - 1) / page * page;
        if (mapped(capacity_)) {
            grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        } else {
            grown = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown != MAP_FAILED && size_) std::memcpy(grown, data_, size_);
            if (grown != MAP_FAILED) std::free(data_);
        }
        if (grown == MAP_FAILED) throw std::bad_alloc();
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void KeptText::append(std::string_view s) {
    if (s.empty()) return;
    if (size_ + s.size() > capacity_) reserve(std::max(size_ + s.size(), 2 * capacity_));
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
}

namespace {

using kit::utf8::trim_start;

bool only_of(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

// Trimmed of white space; the ASCII blanks around most cells are taken off without decoding.
std::string_view trim_cell(std::string_view c) {
    auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    while (!c.empty() && blank(c.front())) c.remove_prefix(1);
    while (!c.empty() && blank(c.back())) c.remove_suffix(1);
    if (!c.empty() && (static_cast<unsigned char>(c.front()) >= 0x80 || static_cast<unsigned char>(c.back()) >= 0x80))
        return kit::utf8::trim(c);
    return c;
}

// Hands each cell of a table line to fn, trimmed, without the bars at its ends. A row of a long table
// has many short cells: they are found in one pass over its bytes.
template <class Fn>
void for_each_cell(std::string_view line, Fn&& fn) {
    std::string_view s = trim_cell(line);
    while (!s.empty() && s.front() == '|') s.remove_prefix(1);
    while (!s.empty() && s.back() == '|') s.remove_suffix(1);
    for (size_t start = 0, i = 0;; ++i) {
        if (i < s.size() && s[i] != '|') continue;
        fn(trim_cell(s.substr(start, i - start)));
        if (i == s.size()) break;
        start = i + 1;
    }
}

// The cells of a table line into `cells`, whose memory is reused row after row.
void table_cells(std::string_view line, std::vector<std::string_view>& cells) {
    cells.clear();
    for_each_cell(line, [&cells](std::string_view c) { cells.push_back(c); });
}

std::vector<std::string_view> table_row(std::string_view line) {
    std::vector<std::string_view> cells;
    table_cells(line, cells);
    return cells;
}

bool separator_cell(std::string_view c) {
    return !c.empty() && only_of(c, "-: \t");
}

bool separator_row(const std::vector<std::string_view>& cells) {
    return std::all_of(cells.begin(), cells.end(), separator_cell);
}

bool separator_line(std::string_view line) {
    bool all = true;
    for_each_cell(line, [&all](std::string_view c) { all = all && separator_cell(c); });
    return all;
}

// One line from byte `at`: its text without the line feed (nor a carriage return before it), where
// the next line starts, and whether a line feed ended it.
struct Line {
    std::string_view text;
    size_t next = 0;
    bool ended = false;
};

Line line_at(std::string_view s, size_t at) {
    const size_t feed = s.find('\n', at);
    if (feed == std::string_view::npos) return {s.substr(at), s.size(), false};
    const size_t end = feed > at && s[feed - 1] == '\r' ? feed - 1 : feed;
    return {s.substr(at, end - at), feed + 1, true};
}

// The block whose first line starts at byte `at`; returns where the line after it starts. Only the
// block's own lines (and the one that ends a table or fence) are read.
// A plain line, or a piece of a long one: a piece ends after a blank near kPiece bytes on, else at a
// character boundary there, so where it ends depends only on its own bytes.
size_t read_plain(std::string_view text, size_t at, Block& b, bool& settled) {
    b = Block{};
    b.kind = BlockKind::Paragraph;
    b.plain = true;
    // Only the piece's own bytes are looked at: a line of megabytes is read in linear time.
    const size_t span = std::min(text.size() - at, kPiece + 1);
    if (span > kPiece && text.substr(at, span).find('\n') == std::string_view::npos) {
        size_t cut = kit::utf8::floor_boundary(text, at + kPiece);
        constexpr size_t kLook = 256;
        if (const size_t blank = text.substr(cut - kLook, kLook).rfind(' '); blank != std::string_view::npos)
            cut = cut - kLook + blank + 1;
        // Never inside a cluster (a flag, an emoji sequence, a letter and its marks).
        ui::Graphemes clusters(text.substr(at, std::min(text.size() - at, kPiece + 4)));
        if (const size_t c = cut - at, start = clusters.prev(clusters.next(c)); start != c && start > 0)
            cut = at + start;
        b.text = text.substr(at, cut - at);
        settled = true;
        return cut;
    }
    const Line l = line_at(text, at);
    b.text = l.text;
    settled = l.ended;
    return l.next;
}

size_t read_block(std::string_view text, size_t at, Block& b, bool& settled, bool code_lines = true,
                  bool plain = false, FenceRead* resume = nullptr) {
    if (plain) return read_plain(text, at, b, settled);
    const Line first = line_at(text, at);
    const std::string_view line = first.text, t = trim_start(line);
    b = Block{};
    b.level = int((line.size() - t.size()) / 2);
    size_t next = first.next;
    settled = first.ended;  // every line that decided the block is complete
    if (t.empty()) {
        b.kind = BlockKind::Blank;
    } else if (t.starts_with("```")) {
        b.kind = BlockKind::Code;
        Line l;
        bool closed = false;
        size_t pos = first.next;
        // Only counted when the block is only estimated; a block still open where the text read so far
        // ends is read on from where the last slice left it, not again from its start.
        resume = code_lines ? nullptr : resume;
        if (resume && resume->start == at && resume->pos >= pos && resume->pos <= text.size()) {
            pos = resume->pos;
            b.lines = resume->lines;
        }
        size_t open = pos, open_lines = b.lines;  // the first line not known to be complete
        for (; pos < text.size(); pos = l.next) {
            l = line_at(text, pos);
            if ((closed = trim_start(l.text).starts_with("```"))) break;
            if (code_lines) b.code.push_back(l.text);
            ++b.lines;
            if (l.ended) open = l.next, open_lines = b.lines;
        }
        if (resume && !closed) *resume = FenceRead{at, open, open_lines};
        // A closing fence ended by a line feed; without one more text would join the block.
        settled = closed && l.ended;
        next = closed ? l.next : text.size();
    } else if (t.front() == '|') {
        b.kind = BlockKind::Table;
        Line l;
        bool ended = false;  // a line that is no table row ended it
        size_t pos = at;
        for (; pos < text.size(); pos = l.next) {
            l = line_at(text, pos);
            if ((ended = !trim_start(l.text).starts_with("|"))) break;
            auto cells = table_row(l.text);
            if (!separator_row(cells)) b.rows.push_back(std::move(cells));
        }
        // The line that ended the table decided it too.
        settled = ended && l.ended;
        next = pos;
    } else if (t.size() >= 3 && only_of(t, "*-_")) {
        b.kind = BlockKind::Rule;
    } else if (size_t hashes = t.find_first_not_of('#');
               hashes > 0 && hashes != std::string_view::npos && t[hashes] == ' ') {
        b.kind = BlockKind::Heading;
        b.level = int(hashes);
        b.text = trim_start(t.substr(hashes));
    } else if (size_t dot = t.find(". "); dot >= 1 && dot <= 3 && only_of(t.substr(0, dot), "0123456789")) {
        b.kind = BlockKind::Numbered;
        b.number = t.substr(0, dot);
        b.text = t.substr(dot + 2);
    } else if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")) {
        b.kind = BlockKind::Bullet;
        b.text = t.substr(2);
    } else if (t.starts_with("> ") || t == ">") {
        b.kind = BlockKind::Quote;
        b.text = trim_start(t.substr(std::min(t.find_first_not_of('>'), t.size())));
    } else {
        b.kind = BlockKind::Paragraph;
        b.text = t;
    }
    b.hash_line = t.starts_with("#");
    return next;
}

// The text blocks' face, colour and indent.
struct TextStyle {
    ui::FontId font;
    ui::Color color;
    float indent = 0;
};

TextStyle text_style(const Block& b) {
    using namespace style;
    if (b.plain) return {{glass::kInterface, kBodySize}, kText, 0};
    switch (b.kind) {
        case BlockKind::Heading:
            return {{glass::kInterfaceStrong, kHeadingSizes[std::min(b.level, 3) - 1]}, kText, 0};
        case BlockKind::Numbered:
            return {{glass::kInterface, kBodySize}, kText, kNumberedIndent + kItemIndent * b.level};
        case BlockKind::Bullet:
            return {{glass::kInterface, kBodySize}, kText, kItemIndent + kItemIndent * b.level};
        case BlockKind::Quote:
            return {{glass::kInterface, kBodySize}, kSecondary, kQuoteIndent};
        default:
            return {{glass::kInterface, kBodySize}, kText, 0};
    }
}

Placed::Text lay_text(ui::Ui& ui, std::string_view text, const ui::FontId& font, ui::Color color,
                      float line_height, float wrap, bool plain = false, bool fills = false) {
    ui::LayoutJob job;
    job.wrap_width = std::max(wrap, 1.0f);
    job.align_to_wrap = fills;  // a block's right-to-left paragraphs stand at the column's right
    Placed::Text out;
    if (plain) {
        ui::TextFormat format;
        format.font = font;
        format.color = color;
        format.line_height = line_height;
        job.append(text, format);
        out.galley = ui.layout(std::move(job));
        return out;
    }
    Marks marks = inline_(job, text, font, color, line_height);
    if (!marks.links.empty() || !marks.codes.empty()) out.marks = std::make_shared<const Marks>(std::move(marks));
    out.galley = ui.layout(std::move(job));
    return out;
}

// ---- tables --------------------------------------------------------------------------------------

bool table_line(std::string_view line) { return trim_start(line).starts_with("|"); }

// The row of a table whose line (or the separator lines before it) starts at `at`: its cells, whether
// a line feed ended it, and where the line after it starts (complete separator lines after it count
// as its own). Nothing found when the table has only separators left.
struct RowRead {
    std::vector<std::string_view> cells;
    size_t next = 0;
    bool ended = false, found = false;
};

// Reads into `r`, whose cells' memory is reused: a table is read row after row.
void read_row(std::string_view text, size_t at, RowRead& r) {
    r.ended = r.found = false;
    while (at < text.size()) {
        const Line l = line_at(text, at);
        if (!table_line(l.text)) break;
        table_cells(l.text, r.cells);
        at = l.next;
        if (separator_row(r.cells)) continue;
        r.found = true;
        r.ended = l.ended;
        while (at < text.size()) {
            const Line sep = line_at(text, at);
            if (!sep.ended || !table_line(sep.text) || !separator_line(sep.text)) break;
            at = sep.next;
        }
        break;
    }
    if (!r.found) r.cells.clear();  // the separators' cells, or none read
    r.next = at;
}

RowRead read_row(std::string_view text, size_t at) {
    RowRead r;
    read_row(text, at, r);
    return r;
}

// Widens each column to its cell in `cells` (measured in the header's face, as every row is; at least
// the minimum) in `natural`, and in `settled` when given; returns whether `natural` changed. Only
// advances are summed, no layout made: opening a long table measures every cell of it.
bool widen(const ui::TextWidths& measure, const std::vector<std::string_view>& cells, std::vector<float>& natural,
           std::vector<float>* settled) {
    using namespace style;
    bool changed = natural.size() < cells.size();
    if (changed) natural.resize(cells.size(), kColumnMin);
    if (settled && settled->size() < cells.size()) settled->resize(cells.size(), kColumnMin);
    for (size_t j = 0; j < cells.size(); ++j) {
        const float w = float(measure(cells[j])) + kCellPad;
        if (w > natural[j]) natural[j] = w, changed = true;
        if (settled) (*settled)[j] = std::max((*settled)[j], w);
    }
    return changed;
}

// The columns fitted to the width: too wide, the narrow ones keep their width and the wide ones share
// the rest.
std::vector<float> fit(std::vector<float> w, float width) {
    float sum = 0;
    for (float v : w) sum += v;
    if (sum > width && width > 0) {
        float fair = width / float(w.size()), narrow = 0, wide = 0;
        for (float v : w) (v <= fair ? narrow : wide) += v;
        for (float& v : w)
            if (v > fair) v = (width - narrow) * v / wide;
    }
    return w;
}

// Lays a table row out with its top at y (the table's gap above it when it is the first row, below
// it when the last).
void place_row(ui::Ui& ui, Placed& pl, const std::vector<std::string_view>& cells, float& y) {
    using namespace style;
    const Table& table = *pl.table;
    const bool header = pl.row == 0;
    auto grid = std::make_shared<Placed::Grid>();
    float tallest = 0;
    for (size_t j = 0; j < cells.size(); ++j) {
        auto laid = lay_text(ui, cells[j], {header ? glass::kInterfaceStrong : glass::kInterface, kCellSize},
                             header ? kText : kSecondary, kCellLineHeight, table.widths[j] - kCellPad);
        tallest = std::max(tallest, laid.galley->size.y);
        grid->cells.push_back(std::move(laid));
    }
    grid->heights.assign(1, tallest + kRowPad);
    grid->fitted = table.fitted;
    pl.top = y;
    y += (header ? kTableAbove : 0) + grid->heights[0] + (pl.last_row ? kTableAfter : 0);
    pl.bottom = y;
    pl.grid = std::move(grid);
    pl.laid = true;
}

void paint_text(ui::Painter& p, const Placed::Text& t, ui::Vec2 at, Links* links) {
    // Only the rows inside the clip: one answer line can wrap into thousands of rows.
    const ui::Rect clip = p.clip_rect();
    if (t.marks) {
        for (const ui::Rect& r : code_boxes(*t.galley, t.marks->codes, at, &clip))
            p.rect_filled(r, style::kCodeSpanRadius, style::kCodeSpanFill);
        if (links) chat::links(*t.galley, t.marks->links, at, *links, &clip);
    }
    if (!t.galley->rows.empty()) p.galley(at, *t.galley);
}

// The lines of a fenced block whose box starts at `top` that reach from..to: a line reaches a step
// either side of its centre.
std::pair<size_t, size_t> code_lines(const Placed::Grid& g, float top, float from, float to) {
    using namespace style;
    const float first = top + kCodeFirstCentre;
    auto at = [&](float y) { return std::clamp((y - first) / kCodeLineStep, 0.0f, float(g.code.size())); };
    return {size_t(std::max(0.0f, std::floor(at(from) - 1))),
            std::min(g.code.size(), size_t(std::ceil(at(to) + 1)))};
}

void paint_block(ui::Painter& p, const Placed& pl, ui::Vec2 pos, float width, Links* links) {
    using namespace style;
    const ui::Stroke hairline{1, kHairline};
    const float x = pos.x, top = pos.y + pl.top;
    switch (pl.kind) {
        case BlockKind::Code: {
            const Placed::Grid& g = *pl.grid;
            float h = kCodeLineStep * float(g.code.size()) + kCodePad;
            ui::Rect box({x, top + kTableAbove}, {x + width, top + kTableAbove + h});
            p.rect(box, kCodeRadius, kCodeFill, hairline);
            ui::Painter inside = p.with_clip(box);
            ui::Rect clip = inside.clip_rect();
            const auto [first, end] = code_lines(g, box.min.y, clip.min.y, clip.max.y);
            for (size_t i = first; i < end; ++i)
                if (const auto line = g.code[i])
                    code::paint_line(inside, *line, x + kCodeLeft, box.min.y + kCodeFirstCentre + kCodeLineStep * float(i));
            return;
        }
        case BlockKind::Table: {
            const Placed::Grid& g = *pl.grid;
            const Table& table = *pl.table;
            const float T = top + (pl.row == 0 ? kTableAbove : 0), W = table.lefts.back(), H = g.heights[0];
            if (pl.row == 0) {
                // Rounded on top only: a taller rounded band cut off at the header's bottom.
                p.with_clip(ui::Rect({x, T}, {x + W, T + H}))
                    .rect_filled(ui::Rect({x, T}, {x + W, T + H + kTableRadius}), kTableRadius, kHeaderFill);
            } else {
                p.line({x + 1, T}, {x + W - 1, T}, hairline);
            }
            const ui::Rect clip = p.clip_rect();
            for (size_t j = 0; j < g.cells.size(); ++j) {
                const Placed::Text& cell = g.cells[j];
                const float left = x + table.lefts[j];
                if (left > clip.max.x) break;
                if (x + table.lefts[j + 1] < clip.min.x) continue;
                paint_text(p, cell, {left + kCellInset, T + (H - cell.galley->size.y) / 2}, links);
            }
            return;
        }
        case BlockKind::Rule:
            p.line({x, top + kRuleAt}, {x + width, top + kRuleAt}, hairline);
            return;
        case BlockKind::Blank:
            return;
        default:
            break;
    }
    const ui::Vec2 at{x + pl.indent, top + pl.text.skipped};
    if (pl.kind == BlockKind::Numbered) {
        p.text_aligned({at.x - kNumberGap, top + kNumberAt * kBodySize}, ui::Align::Max, ui::Align::Center,
                       {glass::kInterface, kBodySize}, std::string(pl.digits()) + ".", kMuted);
    } else if (pl.kind == BlockKind::Bullet) {
        p.circle_filled({at.x - kDotLeft, top + kDotAt * kBodySize}, kDotRadius,
                        pl.level == 0 ? kSecondary : kMuted);
    } else if (pl.kind == BlockKind::Quote) {
        p.rect_filled(ui::Rect({x + 2, top + 2}, {x + 5, at.y + pl.text.galley->size.y - 2}), 2, kQuoteBar);
    }
    paint_text(p, pl.text, at, links);
}

float rows(size_t bytes, float size, float wrap);

// Where a long line's laid-out tail starts: about kLineTail bytes before its end, after a blank when
// one is near, never inside a character.
size_t tail_start(std::string_view text) {
    size_t at = kit::utf8::floor_boundary(text, text.size() - kLineTail);
    const size_t blank = text.find(' ', at);
    if (blank != std::string_view::npos && blank - at < 64) at = blank + 1;
    return at;
}

// Whether a text block is a long line whose tail alone is to be laid out for a window starting at
// `from` (y from the answer's top): the window stays below the estimated height of the part before.
float skipped_above(const Block& b, float width, float top, float from) {
    using namespace style;
    if (b.text.size() <= kLongLine) return 0;
    const TextStyle s = text_style(b);
    const float skipped =
        rows(tail_start(b.text), s.font.size, width - s.indent) * kLineFactor * s.font.size;
    return from >= top + skipped ? skipped : 0;
}

// A fenced block's line `offset` bytes after its first, the block opening at `start`.
std::string_view code_line_at(std::string_view text, size_t start, size_t offset) {
    return line_at(text, line_at(text, start).next + offset).text;
}

// Fenced blocks of up to this many lines are laid out whole.
constexpr size_t kCodeWhole = 256;
// A long fenced block keeps at most this many lines laid out beyond those near what is shown.
constexpr size_t kCodeKept = 4096;

void lay_code_line(ui::Ui& ui, Placed::Grid& g, size_t i, std::string_view line, float width) {
    using namespace style;
    // The block clips its lines at its right edge: only what can reach it is laid out.
    g.code.set(i, ui.layout(code::line_job(code::visible_part(line, width - kCodeLeft, kCodeSize), kCodeSize)));
    ++g.laid_lines;
}

// Lays a block out with its top at y, keeps its galleys and moves y to where the next block starts.
// A long line with a window starting at `from` below most of it lays out only its tail.
// A block given with its lines (`b.code`) or only their number, whose starts are then found in `text`.
void place(ui::Ui& ui, Placed& pl, const Block& b, float width, float& y,
           float from = -std::numeric_limits<float>::infinity(), std::string_view text = {}) {
    using namespace style;
    pl.top = y;
    switch (b.kind) {
        case BlockKind::Code: {
            auto grid = std::make_shared<Placed::Grid>();
            const size_t count = b.code.empty() ? b.lines : b.code.size();
            grid->code.resize(count);
            grid->lines.reserve(count);
            if (!b.code.empty()) {
                for (std::string_view line : b.code)
                    grid->lines.push_back(uint32_t(line.data() - b.code[0].data()));
            } else {
                // One pass over the block's bytes for where its lines start, no record a line besides.
                const size_t first = line_at(text, pl.start).next;
                for (size_t i = 0, at = first; i < count; ++i) {
                    grid->lines.push_back(uint32_t(at - first));
                    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
                    at = feed ? size_t(static_cast<const char*>(feed) - text.data()) + 1 : text.size();
                }
            }
            // A short block is laid out whole; a long one line by line as its lines are shown.
            if (count <= kCodeWhole)
                for (size_t i = 0; i < count; ++i)
                    lay_code_line(ui, *grid, i, b.code.empty() ? code_line_at(text, pl.start, grid->lines[i]) : b.code[i],
                                  width);
            pl.grid = std::move(grid);
            pl.row = uint32_t(count);
            y += kCodeLineStep * float(count) + kCodePad + kCodeAfter;
            break;
        }
        case BlockKind::Table:
            place_row(ui, pl, b.rows[0], y);
            return;
        case BlockKind::Rule:
            y += kRuleStep;
            break;
        default: {
            TextStyle s = text_style(b);
            pl.indent = s.indent;
            const float skipped = skipped_above(b, width, y, from);
            const std::string_view shown = skipped > 0 ? b.text.substr(tail_start(b.text)) : b.text;
            if (b.plain) {
                // An empty line still takes its row.
                pl.text = lay_text(ui, shown, s.font, s.color, s.font.size, width, true, true);
                y += std::max(pl.text.galley->size.y, s.font.size);
                break;
            }
            pl.text = lay_text(ui, shown, s.font, s.color, kLineFactor * s.font.size, width - s.indent, false, true);
            pl.text.skipped = skipped;
            y += skipped + pl.text.galley->size.y + (b.hash_line ? kHashGap : kBlockGap);
        }
    }
    pl.bottom = y;
    pl.laid = true;
}

// A block's height without laying it out: its text's rows counted from an average glyph of half an
// em. Only near enough for the scroll bar; fenced code needs no layout to be exact.
float rows(size_t bytes, float size, float wrap) {
    const float per_row = std::max(1.0f, wrap / (0.5f * size));
    return std::max(1.0f, std::ceil(float(bytes) / per_row));
}

// A table row's height without its table's gaps, its cells' rows estimated the same way in the columns.
float estimate_row(const std::vector<std::string_view>& cells, const std::vector<float>& widths) {
    using namespace style;
    float tallest = 1;
    for (size_t j = 0; j < cells.size(); ++j)
        tallest = std::max(tallest, rows(cells[j].size(), kCellSize, widths[j] - kCellPad));
    return tallest * kCellLineHeight + kRowPad;
}

float estimate(const Block& b, float width) {
    using namespace style;
    switch (b.kind) {
        case BlockKind::Code:
            return kCodeLineStep * float(b.lines) + kCodePad + kCodeAfter;
        default: {
            const TextStyle s = text_style(b);
            if (b.plain) return rows(b.text.size(), s.font.size, width) * s.font.size;
            return rows(b.text.size(), s.font.size, width - s.indent) * kLineFactor * s.font.size +
                   (b.hash_line ? kHashGap : kBlockGap);
        }
    }
}

// Drops the galleys of a block laid out; it keeps its height as its estimate.
void forget(Laid& laid, Placed& pl) {
    if (!pl.laid || pl.kind == BlockKind::Rule) return;
    if (pl.text.skipped == 0) ++laid.estimated;  // a line laid out only at its end already counts
    pl.laid = false;
    pl.text = {};
    pl.grid.reset();
    laid.laid_bytes -= std::min(laid.laid_bytes, pl.next - pl.start);
}

void forget_galleys(Laid& laid) {
    for (Placed& pl : laid.blocks) forget(laid, pl);
}

// What a long answer keeps laid out: at least this much text, and whatever lies within this many
// view heights (and a margin) of what is shown.
constexpr size_t kKeepBytes = 256 * 1024;
constexpr float kKeepViews = 3, kKeepMargin = 2000;

// Forgets the blocks far from from..to once the laid-out text has grown past its allowance; the next
// allowance is twice what stays, so a pass over the blocks is paid for by the layout done since.
void forget_far(Laid& laid, float from, float to) {
    if (laid.text.size() <= kLaidWhole || laid.laid_bytes <= std::max(kKeepBytes, laid.keep_bytes)) return;
    const float reach = kKeepViews * (to - from) + kKeepMargin;
    for (Placed& pl : laid.blocks)
        if (pl.bottom < from - reach || pl.top > to + reach) forget(laid, pl);
    laid.keep_bytes = 2 * laid.laid_bytes;
}

// ---- the last part of a long text ----------------------------------------------------------------

// A text read from its start has its last this-many bytes laid out first, standing in meanwhile.
constexpr size_t kTailBytes = 64 * 1024;
// A last line starting further back than this is not worth a stand-in (markdown reads it whole).
constexpr size_t kTailLineReach = 1024 * 1024;

// Whether the line starting at `pos` lies inside a fenced block: every line whose trimmed form starts
// with a fence opens or closes one, so the fence lines before it are counted (at memory speed).
bool in_fence(std::string_view text, size_t pos) {
    bool inside = false;
    for (size_t at = 0; (at = text.find("```", at)) != std::string_view::npos && at < pos;) {
        const size_t feed = at ? text.rfind('\n', at - 1) : std::string_view::npos;
        const Line l = line_at(text, feed == std::string_view::npos ? 0 : feed + 1);
        if (trim_start(l.text).data() == text.data() + at) inside = !inside;
        at = std::max(l.next, at + 1);
    }
    return inside;
}

struct TailCut {
    size_t at = 0;
    bool fenced = false;  // the tail starts inside a fenced block
};

// Where a long text's stand-in starts: at a line about kTailBytes before its end (markdown: after a
// table running there, which would lose its header); inside a plain text's last long line, at one
// of its pieces.
std::optional<TailCut> tail_cut(std::string_view text, bool plain) {
    const size_t from = text.size() - kTailBytes;
    const size_t feed = text.find('\n', from);
    if (feed == std::string_view::npos || feed + 1 >= text.size()) {
        // Markdown looks no further back than its reach: the answer is asked again every frame while it
        // is read, and a pass over the whole of a long last line each time grows with the text.
        const size_t low = plain || from < kTailLineReach ? 0 : from - kTailLineReach;
        const size_t found = text.substr(low, from - low).rfind('\n');
        if (found == std::string_view::npos && low > 0) return std::nullopt;
        const size_t start = found == std::string_view::npos ? 0 : low + found + 1;
        if (!plain) {
            if (from - start > kTailLineReach) return std::nullopt;
            return TailCut{start, in_fence(text, start)};
        }
        size_t at = start;
        Block b;
        bool settled = false;
        for (size_t next; (next = read_plain(text, at, b, settled)) <= from && next < text.size();) at = next;
        return TailCut{at, false};
    }
    size_t at = feed + 1;
    if (plain) return TailCut{at, false};
    for (int i = 0; i < 256 && at < text.size() && table_line(line_at(text, at).text); ++i) at = line_at(text, at).next;
    if (at >= text.size()) return std::nullopt;
    return TailCut{at, in_fence(text, at)};
}

// ---- cache ---------------------------------------------------------------------------------------

// Answers laid out in this frame or the two before, per text and width; when the fonts are baked
// again the short ones are dropped and the long ones forget their galleys.
class Cache {
  public:
    explicit Cache(bool plain = false) : plain_(plain) {}
    // `shown`: what stands in for a long text read from its start may be its last part, laid out on its
    // own (what a view at its end shows); else it is the layout being read.
    std::shared_ptr<Laid> get(ui::Ui& ui, std::string_view text, float width, bool shown) {
        const uint64_t frame = ui.frame_number();
        const int generation = ui.fonts().rebuild_count();
        if (frame != swept_) {
            // A long answer outlives the fonts being baked again (see `current`); a short one is laid
            // out anew, unless it is still growing: what it has read stays, its galleys go.
            auto old = [&](const Entry& e) { return e.frame + 2 < frame; };
            auto stale = [&](const Entry& e) {
                return old(e) || (e.generation != generation && e.laid->text.size() <= kLaidWhole);
            };
            std::erase_if(entries_, [&](const auto& kv) { return stale(kv.second); });
            std::erase_if(growing_, [&](const auto& kv) { return old(kv.second); });
            std::erase_if(young_, old);
            std::erase_if(wholes_, [&](const auto& kv) { return old(kv.second); });
            std::erase_if(tails_, [&](const auto& kv) { return old(kv.second); });
            swept_ = frame;
            budget_ = kReadPerFrame;
        }
        // Measured, revealed and painted in one frame: the text at the same place is the same text,
        // and its layout has not been extended since.
        auto pick = [&](Seen& seen) {
            if (!shown || seen.in != seen.reading || seen.reading->text.size() >= text.size()) return seen.in;
            if (!seen.tail) seen.tail = tail_of(ui, text, width, *seen.reading, frame, generation);
            if (!seen.tail) return seen.in;
            // What was read from the start shows above it (and never under it).
            seen.tail->head = seen.reading;
            fit_tail(*seen.tail);
            return seen.tail;
        };
        for (Seen& seen : seen_)
            if (seen.frame == frame && seen.data == text.data() && seen.size == text.size() && seen.width == width &&
                seen.reading->text.size() == seen.reading_size)
                return pick(seen);
        auto remember = [&](std::shared_ptr<Laid> laid) {
            std::shared_ptr<Laid> in = laid;
            if (laid->text.size() < text.size()) {
                // Behind its text: the next frames read on. Meanwhile an answer read whole at another
                // width (the window resized or zoomed) stands in for it, so what is shown stays.
                ui.request_repaint();
                if (auto whole = stand_in(text, width, frame, generation)) in = std::move(whole);
            } else if (text.size() > kLaidWhole) {
                wholes_[fingerprint(text, 0)] = Entry{laid, generation, frame};
                if (!tails_.empty()) tails_.erase(start_key(text, width));
            }
            Seen& seen = seen_[next_seen_++ % seen_.size()];
            seen = Seen{text.data(), text.size(), width, frame, laid, laid->text.size(), std::move(in), nullptr};
            return pick(seen);
        };
        const uint64_t key = fingerprint(text, width);
        auto [lo, hi] = entries_.equal_range(key);
        for (auto it = lo; it != hi; ++it) {
            Entry& e = it->second;
            if (e.laid->width != width || e.laid->text.size() != text.size()) continue;
            if (std::memcmp(e.laid->text.data(), text.data(), text.size()) != 0) continue;
            current(e, generation);
            e.frame = frame;
            still_growing(text, width, e.laid, frame);
            return remember(e.laid);
        }
        // Read whole at this width before and dropped from the entries since.
        if (Entry* e = whole_of(text, frame, generation); e && e->laid->width == width) {
            entries_.emplace(key, *e);
            return remember(e->laid);
        }
        // A streaming answer: the layout of its previous text at this width is extended in place, its
        // settled blocks kept as they are, by as much new text as this frame may still read. One still
        // shown as it was this frame (the same start shown twice) is copied instead.
        const uint64_t start = start_key(text, width);
        auto extends = [&](const Entry& e) {
            return e.laid->width == width && text.size() > e.laid->text.size() && text.starts_with(e.laid->text);
        };
        Entry* grown = nullptr;
        if (auto it = growing_.find(start); it != growing_.end() && extends(it->second)) grown = &it->second;
        auto young = young_.end();
        if (!grown && (young = std::find_if(young_.begin(), young_.end(), extends)) != young_.end()) grown = &*young;
        if (grown) {
            Entry& e = *grown;
            current(e, generation);
            const std::string_view part = text.substr(0, readable(text, e.laid->text.size()));
            if (part.size() == e.laid->text.size()) {
                e.frame = frame;
                return remember(e.laid);
            }
            std::shared_ptr<Laid> laid;
            if (!drop(fingerprint(e.laid->text, width), e.laid.get(), frame)) {
                laid = lay_out(ui, part, width, e.laid.get());
            } else {
                extend(ui, *e.laid, part);
                laid = e.laid;
            }
            entries_.emplace(fingerprint(part, width), Entry{laid, generation, frame});
            keep_growing(text, width, Entry{laid, generation, frame}, young);
            return remember(laid);
        }
        // A long answer new at this width is read like a growing one, as much a frame as the budget
        // allows; a short one (an answer among others) is read whole.
        const std::string_view part = text.size() <= kLaidWhole ? text : text.substr(0, readable(text, 0));
        std::shared_ptr<Laid> laid = lay_out(ui, part, width, nullptr, kLaidWhole, plain_);
        laid->text.reserve(text.size());  // read on without remapping it while the text stays as long
        entries_.emplace(fingerprint(part, width), Entry{laid, generation, frame});
        keep_growing(text, width, Entry{laid, generation, frame}, young_.end());
        return remember(laid);
    }

  private:
    struct Entry {
        std::shared_ptr<Laid> laid;
        int generation = 0;
        uint64_t frame = 0;
    };
    // The latest whole layout of this long text at any width, kept while it is used.
    Entry* whole_of(std::string_view text, uint64_t frame, int generation) {
        if (text.size() <= kLaidWhole) return nullptr;
        auto it = wholes_.find(fingerprint(text, 0));
        if (it == wholes_.end()) return nullptr;
        Entry& e = it->second;
        if (e.laid->text.size() != text.size() ||
            std::memcmp(e.laid->text.data(), text.data(), text.size()) != 0)
            return nullptr;
        current(e, generation);
        e.frame = frame;
        return &e;
    }
    std::shared_ptr<Laid> stand_in(std::string_view text, float width, uint64_t frame, int generation) {
        Entry* e = whole_of(text, frame, generation);
        return e && e->laid->width != width ? e->laid : nullptr;
    }
    // While a long text is read from its start, its last part laid out on its own stands in for it,
    // below an estimate of the rest: a view opening at the end shows it at once.
    std::shared_ptr<Laid> tail_of(ui::Ui& ui, std::string_view text, float width, const Laid& reading,
                                  uint64_t frame, int generation) {
        if (text.size() - reading.text.size() <= kTailBytes) return nullptr;
        const uint64_t key = start_key(text, width);
        if (auto it = tails_.find(key); it != tails_.end()) {
            Entry& e = it->second;
            const Laid& t = *e.laid;
            if (t.width == width && t.stands_for == text.size() && text.ends_with(std::string_view(t.text).substr(t.prefix))) {
                current(e, generation);
                e.frame = frame;
                return e.laid;
            }
            tails_.erase(it);
        }
        const auto cut = tail_cut(text, plain_);
        if (!cut) return nullptr;
        // A tail starting inside a fenced block opens one of its own.
        const std::string_view prefix = cut->fenced ? "```\n" : "";
        std::string part;
        part.reserve(prefix.size() + text.size() - cut->at);
        part.append(prefix).append(text.substr(cut->at));
        std::shared_ptr<Laid> laid = lay_out(ui, part, width, nullptr, kLaidWhole, plain_);
        // What comes before it at the rate of what was read so far.
        const float above = reading.text.size() && reading.height > 0
                                ? float(double(reading.height) * double(cut->at) / double(reading.text.size()))
                                : height_of(reading, text.substr(0, cut->at));
        for (Placed& pl : laid->blocks) pl.top += above, pl.bottom += above;
        laid->height += above;
        laid->stands_for = text.size();
        laid->prefix = prefix.size();
        tails_[key] = Entry{laid, generation, frame};
        return laid;
    }
    // Where the new text this frame reads of an answer laid out up to `have` ends: after the last line
    // feed within what the frame may still read, else at a character boundary there; the rest waits.
    size_t readable(std::string_view text, size_t have) {
        if (text.size() - have <= budget_) {
            budget_ -= text.size() - have;
            return text.size();
        }
        size_t end = have + budget_;
        if (const size_t feed = text.substr(have, budget_).rfind('\n'); feed != std::string_view::npos)
            end = have + feed + 1;
        else
            end = kit::utf8::floor_boundary(text, end);
        budget_ -= std::min(budget_, end - have);
        return std::max(end, have);
    }
    // The layout a growing answer extends next frame, by its first bytes; an answer still shorter than
    // those is found by its whole text instead.
    void keep_growing(std::string_view text, float width, Entry e, std::vector<Entry>::iterator was_young) {
        if (text.size() >= kStartBytes) {
            if (was_young != young_.end()) young_.erase(was_young);
            growing_[start_key(text, width)] = std::move(e);
        } else if (was_young != young_.end()) {
            *was_young = std::move(e);
        } else {
            young_.push_back(std::move(e));
        }
    }
    // A growing answer shown unchanged (its stream paused) keeps its place among the growing ones, so
    // its next delta extends it rather than reading it again from its start.
    void still_growing(std::string_view text, float width, const std::shared_ptr<Laid>& laid, uint64_t frame) {
        if (text.size() >= kStartBytes) {
            if (auto it = growing_.find(start_key(text, width)); it != growing_.end() && it->second.laid == laid)
                it->second.frame = frame;
            return;
        }
        for (Entry& e : young_)
            if (e.laid == laid) e.frame = frame;
    }
    // Forgets the entry of a text whose layout is to be extended to a longer one, unless that text
    // was shown in this frame; returns whether the layout may be extended.
    bool drop(uint64_t key, const Laid* laid, uint64_t frame) {
        auto [lo, hi] = entries_.equal_range(key);
        for (auto it = lo; it != hi; ++it)
            if (it->second.laid.get() == laid) {
                if (it->second.frame == frame) return false;
                entries_.erase(it);
                return true;
            }
        return true;
    }
    // A long answer laid out with fonts baked before: its galleys go, the heights found so far stay
    // as estimates, so what is on screen does not move when it is laid out again.
    static void current(Entry& e, int generation) {
        if (e.generation == generation) return;
        forget_galleys(*e.laid);
        e.generation = generation;
    }
    // Cheap to take for a long answer: its length, the width and a few dozen sampled bytes; the
    // full comparison decides.
    static uint64_t fingerprint(std::string_view text, float width) {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        uint32_t wbits;
        std::memcpy(&wbits, &width, sizeof wbits);
        mix(text.size());
        mix(wbits);
        size_t step = std::max<size_t>(1, text.size() / 48);
        for (size_t i = 0; i < text.size(); i += step) mix(static_cast<unsigned char>(text[i]));
        for (size_t i = text.size() > 16 ? text.size() - 16 : 0; i < text.size(); ++i)
            mix(static_cast<unsigned char>(text[i]));
        return h;
    }

    // The answer's first bytes and the width: what a streaming answer keeps from frame to frame.
    static uint64_t start_key(std::string_view text, float width) {
        uint32_t wbits;
        std::memcpy(&wbits, &width, sizeof wbits);
        const uint64_t h = std::hash<std::string_view>{}(text.substr(0, kStartBytes));
        return (h ^ wbits) * 1099511628211ull;
    }
    static constexpr size_t kStartBytes = 64;

    // The last few answers looked up, by where their text was: a frame asks for each one several times.
    struct Seen {
        const char* data = nullptr;
        size_t size = 0;
        float width = 0;
        uint64_t frame = 0;
        std::shared_ptr<Laid> reading;
        size_t reading_size = 0;  // its layout's text then
        std::shared_ptr<Laid> in;    // what stands in for it: itself or a whole layout at another width
        std::shared_ptr<Laid> tail;  // its last part, once asked for
    };
    std::array<Seen, 8> seen_;
    size_t next_seen_ = 0;

    std::unordered_multimap<uint64_t, Entry> entries_;
    // The latest layout per start_key.
    std::unordered_map<uint64_t, Entry> growing_;
    std::vector<Entry> young_;  // answers shorter than kStartBytes
    std::unordered_map<uint64_t, Entry> wholes_;  // long answers read whole, by their text alone
    std::unordered_map<uint64_t, Entry> tails_;   // the last parts standing in, by start_key
    uint64_t swept_ = 0;
    size_t budget_ = kReadPerFrame;  // what this frame may still read of growing answers
    bool plain_ = false;             // lays texts out as plain lines
};

Cache& cache(ui::Ui& ui, bool plain) {
    const ui::Id id = ui::id(plain ? "desk::chat::plain" : "desk::chat::answers");
    if (auto* c = ui.get_temp<std::shared_ptr<Cache>>(id)) return **c;
    auto made = std::make_shared<Cache>(plain);
    ui.insert_temp(id, made);
    return *made;
}

}  // namespace

void for_each_block(std::string_view text, const std::function<void(Block&, size_t, bool)>& fn, size_t from) {
    for (size_t at = std::min(from, text.size()); at < text.size();) {
        Block b;
        bool settled = false;
        const size_t next = read_block(text, at, b, settled);
        fn(b, next, settled);
        at = next;
    }
}

std::vector<Block> blocks(std::string_view text) {
    std::vector<Block> out;
    for_each_block(text, [&out](Block& b, size_t, bool) { out.push_back(std::move(b)); });
    return out;
}

namespace {

// Whether a block read for a long answer may join a run: one settled line of text of common length.
bool runnable(const Block& b, bool settled) {
    switch (b.kind) {
        case BlockKind::Heading:
        case BlockKind::Numbered:
        case BlockKind::Bullet:
        case BlockKind::Quote:
        case BlockKind::Paragraph:
            return settled && b.text.size() <= kLongLine;
        default:
            return false;
    }
}

// A run stands for at most this many blocks and bytes: reading one apart costs little.
constexpr uint32_t kRunBlocks = 1024;
constexpr size_t kRunBytes = 32 * 1024;

// Places (or estimates) a block other than a table row read from at..next, its top at y, after the
// blocks in `out`; with `runs`, a settled line of an answer not laid out whole joins the run before it.
void add_block(ui::Ui& ui, Laid& laid, std::vector<Placed>& out, const Block& b, size_t at, size_t next,
               bool settled, float& y, bool lay, bool runs) {
    using namespace style;
    if (b.kind == BlockKind::Blank) {
        y += kBlankStep;
        return;
    }
    const bool spaced = b.kind == BlockKind::Heading && y > 0;
    if (spaced) y += kHeadingSpace;
    if (runs && !lay && runnable(b, settled)) {
        const float top = y;
        y += estimate(b, laid.width);
        if (!out.empty() && out.back().run && out.back().row < kRunBlocks &&
            next - out.back().start <= kRunBytes) {
            Placed& run = out.back();
            run.next = next;
            run.bottom = y;
            ++run.row;
            return;
        }
        Placed& run = out.emplace_back();
        run.kind = BlockKind::Paragraph;
        run.run = run.settled = true;
        run.start = at;
        run.next = next;
        run.top = top;
        run.bottom = y;
        run.row = 1;
        run.level = spaced;  // its first block is a heading with the space above it
        ++laid.estimated;
        return;
    }
    Placed& pl = out.emplace_back();
    pl.kind = b.kind;
    pl.level = b.level;
    std::copy_n(b.number.data(), std::min(b.number.size(), pl.number.size() - 1), pl.number.data());
    pl.start = at;
    pl.next = next;
    pl.settled = settled;
    if (lay || b.kind == BlockKind::Rule) {
        place(ui, pl, b, laid.width, y);
        if (b.kind != BlockKind::Rule) laid.laid_bytes += next - at;
    } else {
        pl.top = y;
        y += estimate(b, laid.width);
        pl.bottom = y;
        if (b.kind == BlockKind::Code) pl.row = uint32_t(b.lines);
        ++laid.estimated;
    }
}

// Reads the rows of a table from `at` as blocks of their own, after the rows of `table` already kept
// (a new table when it is null), and places or estimates them; returns where the line after the
// table starts. When a row widens the columns, the rows kept from before are laid out again (or
// forget their layout, to be laid out in the new columns when shown).
size_t read_table(ui::Ui& ui, Laid& laid, size_t at, float& y, bool lay, std::shared_ptr<Table> table) {
    using namespace style;
    const std::string_view text = laid.text;
    if (!table) table = std::make_shared<Table>();
    const size_t first = laid.blocks.size(), head = first - table->rows;
    std::vector<float> natural = table->natural;  // with the rows not settled yet
    const ui::TextWidths measure(ui.fonts(), {glass::kInterfaceStrong, kCellSize});
    RowRead r;
    // The new rows' heights, estimated in the columns the rows up to each one give: a long table is
    // read once. The rows before the last one that changed the columns are estimated again at the end.
    std::vector<float> estimates, columns = lay ? std::vector<float>{} : fit(natural, laid.width);
    size_t stale = first;
    while (at < text.size() && table_line(line_at(text, at).text)) {
        read_row(text, at, r);
        if (!r.found) {
            at = r.next;
            break;
        }
        // Settled once its line is complete and the next line says whether the table goes on.
        bool decided = false;
        if (r.next < text.size()) {
            const Line l = line_at(text, r.next);
            const std::string_view t = trim_start(l.text);
            decided = l.ended || (!t.empty() && t.front() != '|');
        }
        Placed& pl = laid.blocks.emplace_back();
        pl.kind = BlockKind::Table;
        pl.start = at;
        pl.next = r.next;
        pl.settled = r.ended && decided;
        pl.table = table;
        pl.row = table->rows++;
        if (widen(measure, r.cells, natural, pl.settled ? &table->natural : nullptr) && !lay) {
            columns = fit(natural, laid.width);
            stale = laid.blocks.size() - 1;
        }
        if (!lay) estimates.push_back(estimate_row(r.cells, columns));
        at = r.next;
    }
    if (table->rows == 0) {
        y += kEmptyTable;
        return at;
    }
    laid.blocks.back().last_row = true;
    std::vector<float> widths = fit(std::move(natural), laid.width);
    size_t from = first;
    if (widths != table->widths) {
        table->widths = std::move(widths);
        table->lefts.assign(1, 0);
        for (float v : table->widths) table->lefts.push_back(table->lefts.back() + v);
        ++table->fitted;
        if (lay && head < first) {
            from = head;
            y = laid.blocks[head].top;
        } else {
            for (size_t i = head; i < first; ++i) forget(laid, laid.blocks[i]);
        }
    }
    for (size_t i = from; i < laid.blocks.size(); ++i) {
        Placed& pl = laid.blocks[i];
        if (lay) {
            read_row(text, pl.start, r);
            place_row(ui, pl, r.cells, y);
            if (i >= first) laid.laid_bytes += pl.next - pl.start;
        } else {
            if (i < stale) read_row(text, pl.start, r);
            const float h = i < stale ? estimate_row(r.cells, table->widths) : estimates[i - first];
            pl.top = y;
            y += (pl.row == 0 ? kTableAbove : 0) + h + (pl.last_row ? kTableAfter : 0);
            pl.bottom = y;
            ++laid.estimated;
        }
    }
    return at;
}

// Reads and places (or estimates) the blocks of the kept text from byte `at`, the first with its top
// at y, after the blocks already there (a table row among them goes on with its table).
void read_from(ui::Ui& ui, Laid& laid, size_t at, float y, size_t whole) {
    using namespace style;
    const std::string_view text = laid.text;
    const bool lay = text.size() <= whole;
    Block b;
    bool settled = false;
    std::shared_ptr<Table> going_on;
    if (!laid.blocks.empty() && laid.blocks.back().table && at < text.size() && table_line(line_at(text, at).text))
        going_on = laid.blocks.back().table;
    while (at < text.size()) {
        if (!laid.plain && table_line(line_at(text, at).text)) {
            at = read_table(ui, laid, at, y, lay, std::move(going_on));
            going_on.reset();
            continue;
        }
        const size_t next = read_block(text, at, b, settled, lay, laid.plain, &laid.fence);
        add_block(ui, laid, laid.blocks, b, at, next, settled, y, lay, true);
        at = next;
    }
    laid.height = y;
}

// Reads a run apart into the blocks it stands for, estimated as before: nothing moves.
void split(ui::Ui& ui, Laid& laid, size_t i) {
    using namespace style;
    const Placed run = laid.blocks[i];
    std::vector<Placed> parts;
    parts.reserve(run.row);
    float y = run.top - (run.level ? kHeadingSpace : 0);
    Block b;
    bool settled = false;
    for (size_t at = run.start; at < run.next;) {
        const size_t next = read_block(laid.text, at, b, settled, false, laid.plain);
        add_block(ui, laid, parts, b, at, next, settled, y, false, false);
        at = next;
    }
    --laid.estimated;  // the run's own count; each part counted itself
    if (parts.empty()) {
        laid.blocks.erase(laid.blocks.begin() + std::ptrdiff_t(i));
        return;
    }
    // Its corrections may have moved the run by a sum made in another order.
    parts.back().bottom = run.bottom;
    laid.blocks[i] = std::move(parts.front());
    laid.blocks.insert(laid.blocks.begin() + std::ptrdiff_t(i) + 1,
                       std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
}

}  // namespace

std::unique_ptr<Laid> lay_out(ui::Ui& ui, std::string_view text, float width, const Laid* earlier, size_t whole,
                              bool plain) {
    if (earlier && earlier->width == width && text.size() >= earlier->text.size() &&
        text.starts_with(earlier->text)) {
        auto laid = std::make_unique<Laid>(*earlier);
        // Its tables are its own: extending this copy must not change the earlier layout's.
        std::shared_ptr<Table> from, to;
        for (Placed& pl : laid->blocks)
            if (pl.table) {
                if (pl.table != from) {
                    from = pl.table;
                    to = std::make_shared<Table>(*from);
                }
                pl.table = to;
            }
        extend(ui, *laid, text, whole);
        return laid;
    }
    auto laid = std::make_unique<Laid>();
    laid->text.assign(text);
    laid->width = width;
    laid->plain = plain;
    read_from(ui, *laid, 0, 0, whole);
    return laid;
}

void extend(ui::Ui& ui, Laid& laid, std::string_view text, size_t whole) {
    // Only the blocks at the end can be unsettled: every block before them ended with a line feed.
    size_t kept = laid.blocks.size();
    while (kept > 0 && !laid.blocks[kept - 1].settled) --kept;
    for (size_t i = kept; i < laid.blocks.size(); ++i) {
        const Placed& pl = laid.blocks[i];
        if (pl.table) pl.table->rows = std::min(pl.table->rows, pl.row);
        if (!pl.laid || pl.text.skipped > 0) --laid.estimated;
        else if (pl.kind != BlockKind::Rule) laid.laid_bytes -= std::min(laid.laid_bytes, pl.next - pl.start);
    }
    laid.blocks.resize(kept);
    laid.reused = kept;
    laid.text.append(text.substr(std::min(laid.text.size(), text.size())));
    const Placed* last = kept ? &laid.blocks[kept - 1] : nullptr;
    read_from(ui, laid, last ? last->next : 0, last ? last->bottom : 0, whole);
}

// Lays out the lines of the laid-out fenced blocks that reach from..to; a long block past its
// allowance forgets the lines far from them.
void lay_code(ui::Ui& ui, Laid& laid, float from, float to) {
    using namespace style;
    auto& blocks = laid.blocks;
    auto it = std::lower_bound(blocks.begin(), blocks.end(), from,
                               [](const Placed& pl, float y) { return pl.bottom < y; });
    for (; it != blocks.end() && it->top <= to; ++it) {
        if (it->kind != BlockKind::Code || !it->laid || !it->grid) continue;
        Placed::Grid& g = *it->grid;
        const float box = it->top + kTableAbove;
        auto [first, end] = code_lines(g, box, from, to);
        if (g.laid_lines > kCodeKept + (end - first)) g.laid_lines -= g.code.keep_only(first, end);
        for (size_t i = first; i < end; ++i)
            if (!g.code[i]) lay_code_line(ui, g, i, code_line(laid, *it, i), laid.width);
    }
}

namespace {

Growth reveal_one(ui::Ui& ui, Laid& laid, float from, float to, float anchor);

// Moves a stand-in's last part down by d.
void shift_tail(Laid& tail, float d) {
    for (Placed& pl : tail.blocks) pl.top += d, pl.bottom += d;
    tail.height += d;
}

}  // namespace

void fit_tail(Laid& tail) {
    if (tail.head && !tail.blocks.empty() && tail.head->height > tail.blocks.front().top)
        shift_tail(tail, tail.head->height - tail.blocks.front().top);
}

Growth reveal(ui::Ui& ui, Laid& laid, float from, float to, float anchor) {
    if (!laid.head) return reveal_one(ui, laid, from, to, anchor);
    // A stand-in: the part read from the start above, the last part below; a correction in the one
    // above moves the one below.
    Growth total;
    Laid& head = *laid.head;
    if (from < head.height && head.estimated) {
        total = reveal_one(ui, head, from, std::min(to, head.height), anchor);
        shift_tail(laid, total.all);
        from += total.above, to += total.above, anchor += total.above;
    }
    fit_tail(laid);
    if (laid.estimated && !laid.blocks.empty() && to >= laid.blocks.front().top) {
        const Growth g = reveal_one(ui, laid, from, to, anchor);
        total.all += g.all, total.above += g.above;
    }
    return total;
}

namespace {

Growth reveal_one(ui::Ui& ui, Laid& laid, float from, float to, float anchor) {
    Growth total;
    auto& blocks = laid.blocks;
    Block b;
    bool settled = false;
    while (laid.estimated > 0) {
        // The blocks crossing the window where they are now; every block after a corrected one
        // moves by the corrections before it.
        auto below = [&] {
            return std::lower_bound(blocks.begin(), blocks.end(), from,
                                    [](const Placed& pl, float y) { return pl.bottom < y; });
        };
        for (size_t i = size_t(below() - blocks.begin()); i < blocks.size() && blocks[i].top <= to; ++i)
            if (blocks[i].run) split(ui, laid, i);
        auto first = below();
        float shift = 0, above = 0;
        size_t corrected = 0, whole = 0;
        for (auto it = first; it != blocks.end(); ++it) {
            Placed& pl = *it;
            const bool inside = pl.top <= to && !pl.run;
            if (!inside && shift == 0) break;
            // A long line laid out only at its end, now that the window reaches the part before it.
            const bool cut = pl.laid && pl.text.skipped > 0 && from < pl.top + shift + pl.text.skipped;
            if (inside && (!pl.laid || cut)) {
                if (cut) laid.laid_bytes -= std::min(laid.laid_bytes, pl.next - pl.start);
                const float old_top = pl.top, old_bottom = pl.bottom;
                if (pl.kind == BlockKind::Table) {
                    b.kind = BlockKind::Table;
                    b.rows.assign(1, read_row(laid.text, pl.start).cells);
                } else if (pl.kind == BlockKind::Code) {
                    // Its lines were counted when it was read: only where they start is looked for.
                    b = Block{};
                    b.kind = BlockKind::Code;
                    b.lines = pl.row;
                } else {
                    read_block(laid.text, pl.start, b, settled, true, laid.plain);
                }
                float y = old_top + shift;
                place(ui, pl, b, laid.width, y, from, laid.text);
                laid.laid_bytes += pl.next - pl.start;
                // A long line laid out only at its end still counts as not laid out.
                if (pl.text.skipped == 0) ++whole;
                const float d = (pl.bottom - pl.top) - (old_bottom - old_top);
                if (old_bottom <= anchor) above += d;
                shift += d;
                ++corrected;
            } else {
                pl.top += shift;
                pl.bottom += shift;
            }
        }
        if (corrected == 0) break;
        laid.estimated -= whole;
        laid.height += shift;
        total.all += shift;
        total.above += above;
        // The caller keeps the anchor where it was on screen: its window moves down with it.
        from += above;
        to += above;
        anchor += above;
    }
    lay_code(ui, laid, from, to);
    forget_far(laid, from, to);
    return total;
}

}  // namespace

void paint(ui::Painter& p, const Laid& laid, ui::Vec2 pos, Links* links) {
    using namespace style;
    if (laid.head) paint(p, *laid.head, pos, links);
    const ui::Rect clip = p.clip_rect();
    const auto& blocks = laid.blocks;
    // A block ending where the clip starts shows nothing in it.
    auto first = std::lower_bound(blocks.begin(), blocks.end(), clip.min.y - pos.y,
                                  [](const Placed& pl, float y) { return pl.bottom <= y; });
    const Table* plated = nullptr;
    for (auto it = first; it != blocks.end() && pos.y + it->top <= clip.max.y; ++it) {
        if (it->table && it->table.get() != plated) {
            // The table's plate, under its rows: from its first row's top to its last row's bottom.
            plated = it->table.get();
            const size_t head = size_t(it - blocks.begin()) - it->row;
            const size_t last = std::min(blocks.size(), head + plated->rows) - 1;
            const float top = pos.y + blocks[head].top + kTableAbove;
            const float bottom = pos.y + blocks[last].bottom - (blocks[last].last_row ? kTableAfter : 0);
            p.rect(ui::Rect({pos.x, top}, {pos.x + plated->lefts.back(), bottom}), kTableRadius, kTableFill,
                   {1, kHairline});
        }
        if (it->laid) paint_block(p, *it, pos, laid.width, links);
    }
}

std::string_view code_line(const Laid& laid, const Placed& pl, size_t i) {
    return code_line_at(laid.text, pl.start, pl.grid->lines[i]);
}

float height_of(const Laid& laid, std::string_view text) {
    using namespace style;
    const size_t read = laid.text.size();
    if (read >= text.size() || (laid.stands_for && laid.stands_for == text.size())) return laid.height;
    if (read == 0 || laid.height <= 0)
        return rows(text.size(), kBodySize, laid.width) * (laid.plain ? 1 : kLineFactor) * kBodySize;
    return laid.height + float(double(laid.height) * double(text.size() - read) / double(read));
}

std::shared_ptr<Laid> laid_out(ui::Ui& ui, std::string_view text, float width) {
    return cache(ui, false).get(ui, text, width, false);
}

std::shared_ptr<Laid> shown_layout(ui::Ui& ui, std::string_view text, float width) {
    return cache(ui, false).get(ui, text, width, true);
}

float md(ui::Painter& p, std::string_view text, bool paint_on, float x, float y, float width, Links* links) {
    if (!p.ui()) return 0;
    auto laid = shown_layout(*p.ui(), text, width);
    if (paint_on) {
        // No caller's offset to move here: what is inside the clip is laid out where it lands.
        const ui::Rect clip = p.clip_rect();
        reveal(*p.ui(), *laid, clip.min.y - y, clip.max.y - y, -std::numeric_limits<float>::infinity());
        paint(p, *laid, {x, y}, links);
    }
    return height_of(*laid, text);
}

float md_height(ui::Ui& ui, std::string_view text, float width) {
    return height_of(*shown_layout(ui, text, width), text);
}

Growth md_reveal(ui::Ui& ui, std::string_view text, float width, float from, float to, float anchor) {
    auto laid = shown_layout(ui, text, width);
    return laid->estimated || laid->head ? reveal(ui, *laid, from, to, anchor) : Growth{};
}

// ---- plain text ----------------------------------------------------------------------------------

std::shared_ptr<Laid> plain_laid_out(ui::Ui& ui, std::string_view text, float wrap, bool shown) {
    return cache(ui, true).get(ui, text, wrap, shown);
}

float plain_height(ui::Ui& ui, std::string_view text, float wrap) {
    return height_of(*plain_laid_out(ui, text, wrap), text);
}

Growth plain_reveal(ui::Ui& ui, std::string_view text, float wrap, float from, float to, float anchor) {
    auto laid = plain_laid_out(ui, text, wrap);
    return laid->estimated || laid->head ? reveal(ui, *laid, from, to, anchor) : Growth{};
}

float plain_paint(ui::Painter& p, std::string_view text, float x, float y, float wrap) {
    if (!p.ui()) return 0;
    auto laid = plain_laid_out(*p.ui(), text, wrap);
    const ui::Rect clip = p.clip_rect();
    if (laid->estimated || laid->head)
        reveal(*p.ui(), *laid, clip.min.y - y, clip.max.y - y, -std::numeric_limits<float>::infinity());
    paint(p, *laid, {x, y}, nullptr);
    return height_of(*laid, text);
}

namespace {

// Texts up to this size are measured whole every time they are asked for; longer ones once, in steps.
constexpr size_t kMeasureWhole = 16 * 1024;

// The widest line of a text from byte `at`, where the line under way is `line` wide so far, until
// `end` or a line reaching `enough`; `at` and `line` move on to where it stopped. A line of megabytes
// is measured a part at a time, so it stops soon after it reaches `enough`.
float widest_from(const ui::TextWidths& measure, std::string_view text, size_t& at, float& line, size_t end,
                  float enough) {
    constexpr size_t kPart = 64 * 1024;
    float widest = line;
    while (at < text.size() && at < end && widest < enough) {
        const size_t stop = std::min(text.size(), at + kPart);
        const void* feed = std::memchr(text.data() + at, '\n', stop - at);
        const size_t part_end = feed ? size_t(static_cast<const char*>(feed) - text.data())
                                     : std::max(at + 1, kit::utf8::floor_boundary(text, stop));
        line += float(measure(text.substr(at, part_end - at)));
        widest = std::max(widest, line);
        at = feed ? part_end + 1 : part_end;
        if (feed) line = 0;
    }
    return widest;
}

// Long texts being measured, by where they are: a frame measures at most kMeasurePerFrame of them.
class Widths {
  public:
    std::optional<float> get(ui::Ui& ui, std::string_view text, const ui::FontId& font, float enough) {
        const uint64_t frame = ui.frame_number();
        if (frame != swept_) {
            std::erase_if(known_, [&](const Known& k) { return k.frame + 2 < frame; });
            swept_ = frame;
            budget_ = kMeasurePerFrame;
        }
        auto it = std::find_if(known_.begin(), known_.end(), [&](const Known& k) {
            return k.data == text.data() && k.size == text.size() && k.font == font && k.sample == sample(text);
        });
        if (it == known_.end()) it = known_.insert(known_.end(), Known{text.data(), text.size(), sample(text), font});
        Known& k = *it;
        k.frame = frame;
        // Faces found since (a text measured plainly while they were not known): measured again, the
        // width found before standing in meanwhile.
        const int generation = ui.fonts().rebuild_count();
        if (k.generation != generation) {
            if (k.generation >= 0 && (k.widest >= enough || k.at >= text.size())) k.before = k.widest;
            k.generation = generation;
            k.at = 0;
            k.line = k.widest = 0;
        }
        if (k.at < text.size() && k.widest < enough && budget_ > 0) {
            // Text of other scripts is shaped to be measured, at many times the cost of a byte of plain
            // text: it takes that much more of the frame's budget.
            constexpr size_t kChunk = 64 * 1024, kShapedCost = 64;
            const ui::TextWidths measure(ui.fonts(), font);
            while (k.at < text.size() && k.widest < enough && budget_ > 0) {
                const size_t from = k.at;
                const bool shaped = ui::needs_shaping(text.substr(from, std::min(kChunk, budget_)));
                const size_t step = shaped ? std::max<size_t>(1, budget_ / kShapedCost) : budget_;
                const size_t end = from + std::min(kChunk, step);
                k.widest = std::max(k.widest, widest_from(measure, text, k.at, k.line, end, enough));
                budget_ -= std::min(budget_, (k.at - from) * (shaped ? kShapedCost : 1));
            }
        }
        if (k.widest >= enough || k.at >= text.size()) return k.widest;
        ui.request_repaint();
        return k.before;
    }

  private:
    // A few bytes spread over the text and its end: what tells a text from another at the same place.
    static uint64_t sample(std::string_view t) {
        uint64_t h = 1469598103934665603ull;
        const size_t step = std::max<size_t>(1, t.size() / 32);
        for (size_t i = 0; i < t.size(); i += step) h = (h ^ static_cast<unsigned char>(t[i])) * 1099511628211ull;
        for (size_t i = t.size() > 16 ? t.size() - 16 : 0; i < t.size(); ++i)
            h = (h ^ static_cast<unsigned char>(t[i])) * 1099511628211ull;
        return h;
    }
    struct Known {
        const char* data = nullptr;
        size_t size = 0;
        uint64_t sample = 0;
        ui::FontId font;
        size_t at = 0;  // measured up to here
        float line = 0;  // the width of the line under way there
        float widest = 0;
        uint64_t frame = 0;
        int generation = -1;          // the fonts' faces it is measured with
        std::optional<float> before = std::nullopt;  // its width with the faces known before, until measured again
    };
    std::vector<Known> known_;
    uint64_t swept_ = 0;
    size_t budget_ = kMeasurePerFrame;
};

}  // namespace

std::optional<float> widest_line(ui::Ui& ui, std::string_view text, const ui::FontId& font, float enough) {
    if (text.size() <= kMeasureWhole) {
        size_t at = 0;
        float line = 0;
        return widest_from(ui::TextWidths(ui.fonts(), font), text, at, line, text.size(), enough);
    }
    const ui::Id id = ui::id("desk::chat::widths");
    std::shared_ptr<Widths> widths;
    if (auto* w = ui.get_temp<std::shared_ptr<Widths>>(id)) {
        widths = *w;
    } else {
        widths = std::make_shared<Widths>();
        ui.insert_temp(id, widths);
    }
    return widths->get(ui, text, font, enough);
}

}  // namespace desk::chat
