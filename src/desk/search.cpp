// The search overlay: threads found by title every frame and by content through a session search that
// runs off the user-interface thread, so typing never waits on session files.
#include <algorithm>
#include <thread>

#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace desk {

namespace {

const ui::Color kInk = ui::Color::grey(237);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kGrey = ui::Color::grey(150);
const ui::FontId kField{glass::kInterface, 16.5f};
const ui::FontId kTitle{glass::kInterface, 14.5f};
const ui::FontId kTag{glass::kInterface, 12};
const ui::FontId kEmpty{glass::kInterface, 14};
const ui::FontId kFooter{glass::kInterface, 11.5f};
constexpr std::size_t kContentLimit = 20;
constexpr std::size_t kMinContentQuery = 3;  // bytes
constexpr std::size_t kMaxRows = 7;

// Runs one content search on a thread of its own; a newer search's result is never replaced by an
// older one's.
void start_search(system::Shared<SearchJob> slot, std::uint64_t seq, std::string query) {
    std::thread([slot = std::move(slot), seq, query = std::move(query)] {
        std::vector<std::string> lines;
        try {
            store::Home home;
            home.root = store::Home::locate();
            lines = home.search(query, kContentLimit);
        } catch (...) {
        }
        slot->update([&](SearchJob& job) {
            if (job.seq < seq) job = SearchJob{seq, query, std::move(lines)};
        });
    }).detach();
}

}  // namespace

std::vector<SearchHit> search_hits(const Desk& d, std::string_view raw_query) {
    const std::string q = kit::utf8::to_lower(raw_query);
    std::vector<SearchHit> hits;
    auto by_title = [&](const std::vector<runner::Thread>& list, std::string_view tag, glass::Icon icon,
                        std::uint32_t k) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (kit::utf8::to_lower(list[i].title).find(q) != std::string::npos)
                hits.push_back({list[i].title, tag, icon, View{k, static_cast<std::uint32_t>(i)}});
    };
    by_title(d.chats, texts::TAG_CHAT, glass::Icon::Chat, kind::CHAT);
    by_title(d.sessions, texts::TAG_SESSION, glass::Icon::Code, kind::SESSION);
    if (q.size() < kMinContentQuery) return hits;
    for (const std::string& line : d.search_cache.second) {
        const std::string id = line.substr(0, line.find(' '));
        const std::size_t cut = line.find("]: ");
        const std::string snippet = cut == std::string::npos ? std::string() : line.substr(cut + 3);
        std::optional<View> target;
        for (std::size_t i = 0; i < d.chats.size() && !target; ++i)
            if (d.chats[i].session == id) target = View{kind::CHAT, static_cast<std::uint32_t>(i)};
        for (std::size_t i = 0; i < d.sessions.size() && !target; ++i)
            if (d.sessions[i].session == id) target = View{kind::SESSION, static_cast<std::uint32_t>(i)};
        if (!target) continue;
        if (std::any_of(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.view == *target; }))
            continue;
        hits.push_back({snippet, texts::TAG_MATCH, glass::Icon::Search, *target});
    }
    return hits;
}

void Desk::search_overlay(ui::Ui& ui) {
    const ui::Rect R = ui.screen_rect();
    const float t = std::clamp(static_cast<float>((now - *search_open) / 0.22), 0.0f, 1.0f);
    const float e = 1 - (1 - t) * (1 - t) * (1 - t);

    auto layer = ui.layer("search", {R, true, 10});
    ui::Painter p = layer.painter();
    p.rect_filled(R, 0, ui::Color::black_alpha(static_cast<std::uint8_t>(110 * e)));
    auto scrim = ui.interact(R, ui::id("search_scrim"), ui::Sense::clicks());
    ui.describe(scrim.id, {ui::Role::None});  // a backdrop, not a control
    const ui::Vec2 centre{R.center().x, R.min.y + R.height() * 0.3f + (1 - e) * 10};
    const ui::Rect block = ui::Rect::from_center(centre, {620, 440});
    if (scrim.clicked && scrim.pointer && !block.contains(*scrim.pointer)) {
        search_open.reset();
        return;
    }
    glass::pebble(p, block, ui::Color::grey(40), 18, e);
    ui.interact(block, ui::id("search_block"), ui::Sense::hover());

    glass::icon(p, glass::Icon::Search, kSoft, {block.min.x + 28, block.min.y + 32}, 7.5f);
    ui::TextFieldOptions opts;
    opts.font = kField;
    opts.text_color = kInk;
    opts.hint = std::string(texts::SEARCH_HINT);
    opts.hint_color = kGrey;
    const ui::Id field = ui::id("search_field");
    if (now - *search_open < 0.2) ui.request_focus(field);
    const bool enter = ui.key_pressed(ui::Key::Enter);
    ui.text_field(p, ui::Rect({block.min.x + 48, block.min.y + 18}, {block.max.x - 22, block.min.y + 46}),
                  field, search_query, opts);
    p.line({block.min.x + 14, block.min.y + 62}, {block.max.x - 14, block.min.y + 62},
           {1, ui::Color::grey(52)});

    // Content search: take what finished, start one for a new query.
    if (auto done = search_done->get(); done.seq > 0 && search_cache.first != done.query)
        search_cache = {done.query, std::move(done.lines)};
    const std::string q = kit::utf8::to_lower(search_query);
    if (q.size() >= kMinContentQuery && q != search_cache.first && q != search_started) {
        search_started = q;
        start_search(search_done, ++search_seq, q);
    }

    const auto hits = search_hits(*this, search_query);
    std::optional<View> open;
    for (std::size_t k = 0; k < hits.size() && k < kMaxRows; ++k) {
        const ui::Rect row({block.min.x + 10, block.min.y + 72 + 46 * float(k)},
                           {block.max.x - 10, block.min.y + 72 + 46 * float(k) + 44});
        auto r = ui.interact(row, ui::id("search_hit", k), ui::Sense::clicks());
        row_bg(ui, p, row, r.hovered || (k == 0 && !q.empty()), false,
               {"search_hit_h", static_cast<std::int64_t>(k)});
        glass::icon(p, hits[k].icon, kSoft, {row.min.x + 20, row.center().y}, 6.5f);
        p.text_aligned({row.min.x + 40, row.center().y}, ui::Align::Min, ui::Align::Center, kTitle,
                       elide(ui, hits[k].title, kTitle, row.width() - 140),
                       ui::Color::grey(static_cast<std::uint8_t>(237 * e)));
        p.text_aligned({row.max.x - 12, row.center().y}, ui::Align::Max, ui::Align::Center, kTag, hits[k].tag,
                       ui::Color::grey(static_cast<std::uint8_t>(150 * e)));
        if (r.clicked) open = hits[k].view;
    }
    if (!open && enter && !hits.empty()) open = hits[0].view;
    if (hits.empty())
        p.text_aligned({block.center().x, block.min.y + 140}, ui::Align::Center, ui::Align::Center, kEmpty,
                       chats.empty() && sessions.empty() ? texts::NOTHING_TO_SEARCH : texts::NO_MATCHES,
                       kGrey);
    p.text_aligned({block.min.x + 22, block.max.y - 20}, ui::Align::Min, ui::Align::Center, kFooter,
                   texts::SEARCH_FOOTER, ui::Color::grey(105));
    if (open) {
        search_open.reset();
        go(open->kind, open->arg);
    }
}

}  // namespace desk
