// Block classification, layout and painting of answers, and the per-window cache of laid-out answers.
#include "desk/chat/markdown.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "desk/chat/style.hpp"
#include "desk/code/code.hpp"
#include "kit/utf8.hpp"

namespace desk::chat {

namespace {

using kit::utf8::trim_start;

bool only_of(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

std::vector<std::string_view> table_row(std::string_view line) {
    std::string_view s = kit::utf8::trim(line);
    while (!s.empty() && s.front() == '|') s.remove_prefix(1);
    while (!s.empty() && s.back() == '|') s.remove_suffix(1);
    std::vector<std::string_view> cells;
    for (size_t start = 0;;) {
        size_t bar = s.find('|', start);
        cells.push_back(kit::utf8::trim(s.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return cells;
}

bool separator_row(const std::vector<std::string_view>& cells) {
    return std::all_of(cells.begin(), cells.end(),
                       [](std::string_view c) { return !c.empty() && only_of(c, "-: \t"); });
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
size_t read_block(std::string_view text, size_t at, Block& b, bool& settled) {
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
        for (size_t pos = first.next; pos < text.size(); pos = l.next) {
            l = line_at(text, pos);
            if ((closed = trim_start(l.text).starts_with("```"))) break;
            b.code.push_back(l.text);
        }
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
                      float line_height, float wrap) {
    ui::LayoutJob job;
    job.wrap_width = std::max(wrap, 1.0f);
    Placed::Text out;
    out.marks = inline_(job, text, font, color, line_height);
    out.galley = ui.layout(std::move(job));
    return out;
}

void lay_table(ui::Ui& ui, Placed::Grid& pl, const Block& block, float width) {
    using namespace style;
    const auto& rows = block.rows;
    size_t n = 0;
    for (auto& r : rows) n = std::max(n, r.size());
    const ui::FontId strong{glass::kInterfaceStrong, kCellSize};
    std::vector<float>& w = pl.widths;
    w.assign(n, kColumnMin);
    for (auto& r : rows)
        for (size_t j = 0; j < r.size(); ++j) w[j] = std::max(w[j], ui.text_size(strong, r[j]).x + kCellPad);
    float sum = 0;
    for (float v : w) sum += v;
    if (sum > width && width > 0) {
        float fair = width / float(n), narrow = 0, wide = 0;
        for (float v : w) (v <= fair ? narrow : wide) += v;
        for (float& v : w)
            if (v > fair) v = (width - narrow) * v / wide;
    }
    pl.lefts.assign(1, 0);
    for (float v : w) pl.lefts.push_back(pl.lefts.back() + v);
    // A short row's missing cells are empty: laid out they would be nothing, so none is kept.
    pl.tops.assign(1, 0);
    pl.row_cells.assign(1, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        bool header = i == 0;
        float tallest = 0;
        for (size_t j = 0; j < rows[i].size(); ++j) {
            auto laid = lay_text(ui, rows[i][j], {header ? glass::kInterfaceStrong : glass::kInterface, kCellSize},
                                 header ? kText : kSecondary, kCellLineHeight, w[j] - kCellPad);
            tallest = std::max(tallest, laid.galley->size.y);
            pl.cells.push_back(std::move(laid));
        }
        pl.heights.push_back(tallest + kRowPad);
        pl.tops.push_back(pl.tops.back() + pl.heights.back());
        pl.row_cells.push_back(uint32_t(pl.cells.size()));
    }
}

void paint_text(ui::Painter& p, const Placed::Text& t, ui::Vec2 at, Links* links) {
    // Only the rows inside the clip: one answer line can wrap into thousands of rows.
    const ui::Rect clip = p.clip_rect();
    for (const ui::Rect& r : code_boxes(*t.galley, t.marks.codes, at, &clip))
        p.rect_filled(r, style::kCodeSpanRadius, style::kCodeSpanFill);
    if (links) chat::links(*t.galley, t.marks.links, at, *links, &clip);
    if (!t.galley->rows.empty()) p.galley(at, *t.galley);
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
            for (size_t i = 0; i < g.code.size(); ++i) {
                float centre = box.min.y + kCodeFirstCentre + kCodeLineStep * float(i);
                if (centre + kCodeLineStep < clip.min.y) continue;
                if (centre - kCodeLineStep > clip.max.y) break;
                code::paint_line(inside, *g.code[i], x + kCodeLeft, centre);
            }
            return;
        }
        case BlockKind::Table: {
            const Placed::Grid& g = *pl.grid;
            const float T = top + kTableAbove, W = g.lefts.back(), H = g.tops.back();
            p.rect(ui::Rect({x, T}, {x + W, T + H}), kTableRadius, kTableFill, hairline);
            // Rounded on top only: a taller rounded band cut off at the header's bottom.
            float header = g.heights[0];
            p.with_clip(ui::Rect({x, T}, {x + W, T + header}))
                .rect_filled(ui::Rect({x, T}, {x + W, T + header + kTableRadius}), kTableRadius, kHeaderFill);
            // Only the rows that cross the clip.
            const ui::Rect clip = p.clip_rect();
            size_t i = size_t(std::upper_bound(g.tops.begin() + 1, g.tops.end(), clip.min.y - T) - g.tops.begin()) - 1;
            for (; i < g.heights.size() && T + g.tops[i] <= clip.max.y; ++i) {
                const float row_top = T + g.tops[i];
                if (i > 0) p.line({x + 1, row_top}, {x + W - 1, row_top}, hairline);
                for (uint32_t c = g.row_cells[i]; c < g.row_cells[i + 1]; ++c) {
                    const Placed::Text& cell = g.cells[c];
                    const size_t j = c - g.row_cells[i];
                    const float left = x + g.lefts[j];
                    if (left > clip.max.x) break;
                    if (x + g.lefts[j + 1] < clip.min.x) continue;
                    float y = row_top + (g.heights[i] - cell.galley->size.y) / 2;
                    paint_text(p, cell, {left + kCellInset, y}, links);
                }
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
    const ui::Vec2 at{x + pl.indent, top};
    if (pl.kind == BlockKind::Numbered) {
        p.text_aligned({at.x - kNumberGap, top + kNumberAt * kBodySize}, ui::Align::Max, ui::Align::Center,
                       {glass::kInterface, kBodySize}, std::string(pl.number) + ".", kMuted);
    } else if (pl.kind == BlockKind::Bullet) {
        p.circle_filled({at.x - kDotLeft, top + kDotAt * kBodySize}, kDotRadius,
                        pl.level == 0 ? kSecondary : kMuted);
    } else if (pl.kind == BlockKind::Quote) {
        p.rect_filled(ui::Rect({x + 2, top + 2}, {x + 5, top + pl.text.galley->size.y - 2}), 2, kQuoteBar);
    }
    paint_text(p, pl.text, at, links);
}

// Lays a block out with its top at y, keeps its galleys and moves y to where the next block starts.
void place(ui::Ui& ui, Placed& pl, const Block& b, float width, float& y) {
    using namespace style;
    pl.top = y;
    switch (b.kind) {
        case BlockKind::Code: {
            auto grid = std::make_shared<Placed::Grid>();
            for (std::string_view line : b.code) grid->code.push_back(ui.layout(code::line_job(line, kCodeSize)));
            pl.grid = std::move(grid);
            y += kCodeLineStep * float(b.code.size()) + kCodePad + kCodeAfter;
            break;
        }
        case BlockKind::Table: {
            auto grid = std::make_shared<Placed::Grid>();
            lay_table(ui, *grid, b, width);
            y += kTableAbove + kTableAfter;
            for (float h : grid->heights) y += h;
            pl.grid = std::move(grid);
            break;
        }
        case BlockKind::Rule:
            y += kRuleStep;
            break;
        default: {
            TextStyle s = text_style(b);
            pl.indent = s.indent;
            pl.text = lay_text(ui, b.text, s.font, s.color, kLineFactor * s.font.size, width - s.indent);
            y += pl.text.galley->size.y + (b.hash_line ? kHashGap : kBlockGap);
        }
    }
    pl.bottom = y;
    pl.laid = true;
}

// A block's height without laying it out: its text's rows counted from an average glyph of half an
// em. Only near enough for the scroll bar; fenced code needs no layout to be exact.
float estimate(const Block& b, float width) {
    using namespace style;
    auto rows = [](size_t bytes, float size, float wrap) {
        const float per_row = std::max(1.0f, wrap / (0.5f * size));
        return std::max(1.0f, std::ceil(float(bytes) / per_row));
    };
    switch (b.kind) {
        case BlockKind::Code:
            return kCodeLineStep * float(b.code.size()) + kCodePad + kCodeAfter;
        case BlockKind::Table: {
            size_t n = 1;
            for (auto& r : b.rows) n = std::max(n, r.size());
            const float column = std::max(kColumnMin, width / float(n)) - kCellPad;
            float h = kTableAbove + kTableAfter;
            for (auto& r : b.rows) {
                float tallest = 1;
                for (std::string_view cell : r) tallest = std::max(tallest, rows(cell.size(), kCellSize, column));
                h += tallest * kCellLineHeight + kRowPad;
            }
            return h;
        }
        default: {
            const TextStyle s = text_style(b);
            return rows(b.text.size(), s.font.size, width - s.indent) * kLineFactor * s.font.size +
                   (b.hash_line ? kHashGap : kBlockGap);
        }
    }
}

// Drops the galleys of every block laid out; each keeps its height as its estimate.
void forget_galleys(Laid& laid) {
    for (Placed& pl : laid.blocks)
        if (pl.laid && pl.kind != BlockKind::Rule) {
            pl.laid = false;
            pl.text = {};
            pl.grid.reset();
            ++laid.estimated;
        }
}

// ---- cache ---------------------------------------------------------------------------------------

// Answers laid out in this frame or the two before, per text and width; when the fonts are baked
// again the short ones are dropped and the long ones forget their galleys.
class Cache {
  public:
    std::shared_ptr<Laid> get(ui::Ui& ui, std::string_view text, float width) {
        const uint64_t frame = ui.frame_number();
        const int generation = ui.fonts().rebuild_count();
        if (frame != swept_) {
            // A long answer outlives the fonts being baked again (see `current`); a short one is laid
            // out anew.
            auto stale = [&](const auto& kv) {
                const Entry& e = kv.second;
                return e.frame + 2 < frame || (e.generation != generation && e.laid->text.size() <= kLaidWhole);
            };
            std::erase_if(entries_, stale);
            std::erase_if(growing_, stale);
            swept_ = frame;
        }
        const uint64_t key = fingerprint(text, width);
        auto [lo, hi] = entries_.equal_range(key);
        for (auto it = lo; it != hi; ++it) {
            Entry& e = it->second;
            if (e.laid->width != width || e.laid->text.size() != text.size()) continue;
            if (std::memcmp(e.laid->text.data(), text.data(), text.size()) != 0) continue;
            current(e, generation);
            e.frame = frame;
            return e.laid;
        }
        // A streaming answer: the layout of its previous text at this width keeps its settled blocks.
        const Laid* earlier = nullptr;
        const uint64_t start = start_key(text, width);
        if (auto it = growing_.find(start); it != growing_.end()) {
            Entry& e = it->second;
            if (e.laid->width == width && text.starts_with(e.laid->text)) {
                current(e, generation);
                earlier = e.laid.get();
            }
        }
        std::shared_ptr<Laid> laid = lay_out(ui, text, width, earlier);
        entries_.emplace(key, Entry{laid, generation, frame});
        growing_[start] = Entry{laid, generation, frame};
        return laid;
    }

  private:
    struct Entry {
        std::shared_ptr<Laid> laid;
        int generation = 0;
        uint64_t frame = 0;
    };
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

    std::unordered_multimap<uint64_t, Entry> entries_;
    // The latest layout per start_key.
    std::unordered_map<uint64_t, Entry> growing_;
    uint64_t swept_ = 0;
};

Cache& cache(ui::Ui& ui) {
    const ui::Id id = ui::id("desk::chat::answers");
    if (auto* c = ui.get_temp<std::shared_ptr<Cache>>(id)) return **c;
    auto made = std::make_shared<Cache>();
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

std::unique_ptr<Laid> lay_out(ui::Ui& ui, std::string_view text, float width, const Laid* earlier, size_t whole) {
    using namespace style;
    auto laid = std::make_unique<Laid>();
    laid->text.assign(text);
    laid->width = width;
    float y = 0;
    size_t at = 0;
    // The settled blocks of an earlier layout that this answer extends stay as they were; the rest
    // is laid out from the line after the last of them.
    if (earlier && earlier->width == width && text.size() >= earlier->text.size() &&
        text.starts_with(earlier->text)) {
        for (const Placed& old : earlier->blocks) {
            if (!old.settled) break;
            Placed& pl = laid->blocks.emplace_back(old);
            if (!old.number.empty())
                pl.number = std::string_view(laid->text).substr(size_t(old.number.data() - earlier->text.data()),
                                                                 old.number.size());
            laid->estimated += !old.laid;
            y = old.bottom;
            at = old.next;
        }
        laid->reused = laid->blocks.size();
    }
    Block b;
    bool settled = false;
    while (at < laid->text.size()) {
        const size_t next = read_block(laid->text, at, b, settled);
        if (b.kind == BlockKind::Blank) {
            y += kBlankStep;
        } else if (b.kind == BlockKind::Table && b.rows.empty()) {
            y += kEmptyTable;
        } else {
            if (b.kind == BlockKind::Heading && y > 0) y += kHeadingSpace;
            Placed& pl = laid->blocks.emplace_back();
            pl.kind = b.kind;
            pl.level = b.level;
            pl.number = b.number;
            pl.start = at;
            pl.next = next;
            pl.settled = settled;
            if (text.size() <= whole || b.kind == BlockKind::Rule) {
                place(ui, pl, b, width, y);
            } else {
                pl.top = y;
                y += estimate(b, width);
                pl.bottom = y;
                ++laid->estimated;
            }
        }
        at = next;
    }
    laid->height = y;
    return laid;
}

Growth reveal(ui::Ui& ui, Laid& laid, float from, float to, float anchor) {
    Growth total;
    auto& blocks = laid.blocks;
    Block b;
    bool settled = false;
    while (laid.estimated > 0) {
        // The blocks crossing the window where they are now; every block after a corrected one
        // moves by the corrections before it.
        auto first = std::lower_bound(blocks.begin(), blocks.end(), from,
                                      [](const Placed& pl, float y) { return pl.bottom < y; });
        float shift = 0, above = 0;
        size_t corrected = 0;
        for (auto it = first; it != blocks.end(); ++it) {
            Placed& pl = *it;
            const bool inside = pl.top <= to;
            if (!inside && shift == 0) break;
            if (inside && !pl.laid) {
                const float old_top = pl.top, old_bottom = pl.bottom;
                read_block(laid.text, pl.start, b, settled);
                float y = old_top + shift;
                place(ui, pl, b, laid.width, y);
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
        laid.estimated -= corrected;
        laid.height += shift;
        total.all += shift;
        total.above += above;
        // The caller keeps the anchor where it was on screen: its window moves down with it.
        from += above;
        to += above;
        anchor += above;
    }
    return total;
}

void paint(ui::Painter& p, const Laid& laid, ui::Vec2 pos, Links* links) {
    const ui::Rect clip = p.clip_rect();
    auto first = std::lower_bound(laid.blocks.begin(), laid.blocks.end(), clip.min.y - pos.y,
                                  [](const Placed& pl, float y) { return pl.bottom < y; });
    for (auto it = first; it != laid.blocks.end() && pos.y + it->top <= clip.max.y; ++it)
        if (it->laid) paint_block(p, *it, pos, laid.width, links);
}

std::shared_ptr<Laid> laid_out(ui::Ui& ui, std::string_view text, float width) {
    return cache(ui).get(ui, text, width);
}

float md(ui::Painter& p, std::string_view text, bool paint_on, float x, float y, float width, Links* links) {
    if (!p.ui()) return 0;
    auto laid = laid_out(*p.ui(), text, width);
    if (paint_on) {
        // No caller's offset to move here: what is inside the clip is laid out where it lands.
        const ui::Rect clip = p.clip_rect();
        reveal(*p.ui(), *laid, clip.min.y - y, clip.max.y - y, -std::numeric_limits<float>::infinity());
        paint(p, *laid, {x, y}, links);
    }
    return laid->height;
}

float md_height(ui::Ui& ui, std::string_view text, float width) {
    return laid_out(ui, text, width)->height;
}

Growth md_reveal(ui::Ui& ui, std::string_view text, float width, float from, float to, float anchor) {
    auto laid = laid_out(ui, text, width);
    return laid->estimated ? reveal(ui, *laid, from, to, anchor) : Growth{};
}

}  // namespace desk::chat
