// Block classification, layout and painting of answers, and the per-window cache of laid-out answers.
#include "desk/chat/markdown.hpp"

#include <algorithm>
#include <cstring>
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

// ---- cache ---------------------------------------------------------------------------------------

// Answers laid out in this frame or the two before, per text and width; all of them are dropped
// when the fonts are baked again.
class Cache {
  public:
    std::shared_ptr<const Laid> get(ui::Ui& ui, std::string_view text, float width) {
        const uint64_t frame = ui.frame_number();
        const int generation = ui.fonts().rebuild_count();
        if (frame != swept_) {
            auto stale = [&](const auto& kv) {
                return kv.second.frame + 2 < frame || kv.second.generation != generation;
            };
            std::erase_if(entries_, stale);
            std::erase_if(growing_, stale);
            swept_ = frame;
        }
        const uint64_t key = fingerprint(text, width);
        auto [lo, hi] = entries_.equal_range(key);
        for (auto it = lo; it != hi; ++it) {
            Entry& e = it->second;
            if (e.generation != generation || e.laid->width != width || e.laid->text.size() != text.size())
                continue;
            if (std::memcmp(e.laid->text.data(), text.data(), text.size()) != 0) continue;
            e.frame = frame;
            return e.laid;
        }
        // A streaming answer: the layout of its previous text at this width keeps its settled blocks.
        const Laid* earlier = nullptr;
        const uint64_t start = start_key(text, width);
        if (auto it = growing_.find(start); it != growing_.end()) {
            const Entry& e = it->second;
            if (e.generation == generation && e.laid->width == width && text.starts_with(e.laid->text))
                earlier = e.laid.get();
        }
        std::shared_ptr<const Laid> laid = lay_out(ui, text, width, earlier);
        entries_.emplace(key, Entry{laid, generation, frame});
        growing_[start] = Entry{laid, generation, frame};
        return laid;
    }

  private:
    struct Entry {
        std::shared_ptr<const Laid> laid;
        int generation = 0;
        uint64_t frame = 0;
    };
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
    from = std::min(from, text.size());
    const std::vector<std::string_view> lines = kit::utf8::lines(text.substr(from));
    const bool last_ended = !text.empty() && text.back() == '\n';
    // Where line k's successor starts, and whether line k was ended by a line feed.
    auto after = [&](size_t k) {
        return k + 1 < lines.size() ? size_t(lines[k + 1].data() - text.data()) : text.size();
    };
    auto ended = [&](size_t k) { return k + 1 < lines.size() || last_ended; };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i], t = trim_start(line);
        Block b;
        b.level = int((line.size() - t.size()) / 2);
        size_t last = i;         // the block's last line
        bool settled = ended(i);  // every line that decided it is complete
        if (t.empty()) {
            b.kind = BlockKind::Blank;
        } else if (t.starts_with("```")) {
            b.kind = BlockKind::Code;
            size_t j = i + 1;
            for (; j < lines.size() && !trim_start(lines[j]).starts_with("```"); ++j)
                b.code.push_back(lines[j]);
            // A closing fence ended by a line feed; without one more text would join the block.
            settled = j < lines.size() && ended(j);
            last = std::min(j, lines.size() - 1);
        } else if (t.front() == '|') {
            b.kind = BlockKind::Table;
            size_t j = i;
            for (; j < lines.size() && trim_start(lines[j]).starts_with("|"); ++j) {
                auto cells = table_row(lines[j]);
                if (!separator_row(cells)) b.rows.push_back(std::move(cells));
            }
            // The line that ended the table decided it too.
            settled = j < lines.size() && ended(j);
            last = j - 1;
        } else if (t.size() >= 3 && only_of(t, "*-_")) {
            b.kind = BlockKind::Rule;
        } else if (size_t hashes = t.find_first_not_of('#');
                   hashes > 0 && hashes != std::string_view::npos && t[hashes] == ' ') {
            b.kind = BlockKind::Heading;
            b.level = int(hashes);
            b.text = trim_start(t.substr(hashes));
        } else if (size_t dot = t.find(". ");
                   dot >= 1 && dot <= 3 && only_of(t.substr(0, dot), "0123456789")) {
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
        i = last;
        fn(b, after(last), settled);
    }
}

std::vector<Block> blocks(std::string_view text) {
    std::vector<Block> out;
    for_each_block(text, [&out](Block& b, size_t, bool) { out.push_back(std::move(b)); });
    return out;
}

std::unique_ptr<Laid> lay_out(ui::Ui& ui, std::string_view text, float width, const Laid* earlier) {
    using namespace style;
    auto laid = std::make_unique<Laid>();
    laid->text.assign(text);
    laid->width = width;
    float y = 0;
    size_t from = 0;
    // The settled blocks of an earlier layout that this answer extends stay as they were; the rest
    // is laid out from the line after the last of them.
    if (earlier && earlier->width == width && text.size() >= earlier->text.size() &&
        text.starts_with(earlier->text)) {
        for (const Placed& old : earlier->blocks) {
            if (!old.settled) break;
            Placed& pl = laid->blocks.emplace_back();
            pl.kind = old.kind;
            pl.level = old.level;
            if (!old.number.empty())
                pl.number = std::string_view(laid->text).substr(size_t(old.number.data() - earlier->text.data()),
                                                                 old.number.size());
            pl.top = old.top;
            pl.bottom = old.bottom;
            pl.indent = old.indent;
            pl.text = old.text;
            pl.grid = old.grid;
            pl.next = old.next;
            pl.settled = true;
            y = old.bottom;
            from = old.next;
        }
        laid->reused = laid->blocks.size();
    }
    for_each_block(
        laid->text,
        [&](Block& b, size_t next, bool settled) {
            Placed pl;
            pl.kind = b.kind;
            pl.level = b.level;
            pl.number = b.number;
            pl.next = next;
            pl.settled = settled;
            switch (b.kind) {
                case BlockKind::Blank:
                    y += kBlankStep;
                    return;
                case BlockKind::Code: {
                    pl.top = y;
                    auto grid = std::make_shared<Placed::Grid>();
                    for (std::string_view line : b.code) grid->code.push_back(ui.layout(code::line_job(line, kCodeSize)));
                    pl.grid = std::move(grid);
                    y += kCodeLineStep * float(b.code.size()) + kCodePad + kCodeAfter;
                    break;
                }
                case BlockKind::Table: {
                    if (b.rows.empty()) {
                        y += kEmptyTable;
                        return;
                    }
                    pl.top = y;
                    auto grid = std::make_shared<Placed::Grid>();
                    lay_table(ui, *grid, b, width);
                    y += kTableAbove + kTableAfter;
                    for (float h : grid->heights) y += h;
                    pl.grid = std::move(grid);
                    break;
                }
                case BlockKind::Rule:
                    pl.top = y;
                    y += kRuleStep;
                    break;
                default: {
                    TextStyle s = text_style(b);
                    if (b.kind == BlockKind::Heading && y > 0) y += kHeadingSpace;
                    pl.top = y;
                    pl.indent = s.indent;
                    pl.text = lay_text(ui, b.text, s.font, s.color, kLineFactor * s.font.size, width - s.indent);
                    y += pl.text.galley->size.y + (b.hash_line ? kHashGap : kBlockGap);
                }
            }
            pl.bottom = y;
            laid->blocks.push_back(std::move(pl));
        },
        from);
    laid->height = y;
    return laid;
}

void paint(ui::Painter& p, const Laid& laid, ui::Vec2 pos, Links* links) {
    const ui::Rect clip = p.clip_rect();
    auto first = std::lower_bound(laid.blocks.begin(), laid.blocks.end(), clip.min.y - pos.y,
                                  [](const Placed& pl, float y) { return pl.bottom < y; });
    for (auto it = first; it != laid.blocks.end() && pos.y + it->top <= clip.max.y; ++it)
        paint_block(p, *it, pos, laid.width, links);
}

std::shared_ptr<const Laid> laid_out(ui::Ui& ui, std::string_view text, float width) {
    return cache(ui).get(ui, text, width);
}

float md(ui::Painter& p, std::string_view text, bool paint_on, float x, float y, float width, Links* links) {
    if (!p.ui()) return 0;
    auto laid = laid_out(*p.ui(), text, width);
    if (paint_on) paint(p, *laid, {x, y}, links);
    return laid->height;
}

float md_height(ui::Ui& ui, std::string_view text, float width) {
    return laid_out(ui, text, width)->height;
}

}  // namespace desk::chat
