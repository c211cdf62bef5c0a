// The search overlay: threads found by title every frame and by content through a session search that
// runs off the user-interface thread, so typing never waits on session files.
#include <algorithm>
#include <string_view>
#include <thread>

#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "kit/fold.hpp"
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
constexpr std::size_t kTitlesPerFrame = 1 << 15;
constexpr float kSearchWidth = 620, kSearchMinWidth = 300, kSearchMargin = 16;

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

namespace {

// Never 0, which stands for a thread without a session.
std::uint64_t session_hash(std::string_view session) {
    return std::hash<std::string_view>{}(session) | 1;
}

// Folds every title (kit::fold) once per change of the lists, a slice a frame: a long list never holds a
// frame, and as titles are found in list order the first rows are often found before the end. Whether
// every title is in.
bool prepare_titles(const Desk& d, SearchIndex& x) {
    if (!x.built || x.changed != d.lists_changed || x.chat_count != d.chats.size() ||
        x.session_count != d.sessions.size()) {
        x = SearchIndex{};
        x.changed = d.lists_changed;
        x.chat_count = d.chats.size();
        x.session_count = d.sessions.size();
        x.built = true;
        x.ends.reserve(x.chat_count + x.session_count);
        x.session_hashes.reserve(x.chat_count + x.session_count);
    }
    const std::size_t total = x.chat_count + x.session_count;
    const std::size_t end = std::min(total, x.ends.size() + kTitlesPerFrame);
    if (x.ends.size() < end && x.hits.size() < kMaxRows) x.found = false;  // more titles to look in
    for (std::size_t i = x.ends.size(); i < end; ++i) {
        const runner::Thread& t = i < x.chat_count ? d.chats[i] : d.sessions[i - x.chat_count];
        const std::string& title = t.title;
        x.session_hashes.push_back(t.session ? session_hash(*t.session) : 0);
        // ASCII titles are lowered in place in the joined text (their folded form): no string made per title.
        const std::size_t at = x.titles.size();
        x.titles += title;
        bool ascii = true;
        for (std::size_t k = at; k < x.titles.size(); ++k) {
            const char c = x.titles[k];
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
            else if (c >= 'A' && c <= 'Z') x.titles[k] = static_cast<char>(c - 'A' + 'a');
        }
        if (!ascii) x.titles.replace(at, std::string::npos, kit::fold::fold(title));
        x.ends.push_back(x.titles.size());
        x.titles += '\0';
    }
    return x.ends.size() == total;
}

View view_of(const SearchIndex& x, std::size_t title) {
    if (title < x.chat_count) return View{kind::CHAT, static_cast<std::uint32_t>(title)};
    return View{kind::SESSION, static_cast<std::uint32_t>(title - x.chat_count)};
}

// Whether the folded title at `title` holds q.
bool title_holds(const SearchIndex& x, std::size_t title, std::string_view q) {
    const std::size_t begin = title == 0 ? 0 : x.ends[title - 1] + 1;
    return std::string_view(x.titles).substr(begin, x.ends[title] - begin).find(q) != std::string_view::npos;
}

}  // namespace

const SearchIndex& search_index(const Desk& d, std::string_view raw_query) {
    SearchIndex& x = d.search_index;
    const bool whole = prepare_titles(d, x);
    const std::string q = kit::fold::fold(raw_query);
    const bool content = q.size() >= kMinContentQuery;
    const auto& [content_query, lines] = d.search_cache;
    if (x.found && x.query == q && (!content || (x.content_query == content_query && x.content_lines == lines.size())))
        return x;
    x.found = true;
    x.query = q;
    x.content_query = content_query;
    x.content_lines = lines.size();
    x.hits.clear();
    x.snippets.clear();

    // Titles: one pass over the joined text; a match never spans two titles, as no query holds a NUL.
    const std::string_view all(x.titles);
    // Only the rows the overlay shows are looked for: a short query over a long list stops early.
    for (std::size_t at = 0; at < all.size() && x.hits.size() < kMaxRows;) {
        at = all.find(q, at);
        if (at == std::string_view::npos) break;
        const std::size_t title = std::lower_bound(x.ends.begin(), x.ends.end(), at) - x.ends.begin();
        if (title >= x.ends.size()) break;  // an empty query finds the very end too
        x.hits.push_back({view_of(x, title), 0});
        at = x.ends[title] + 1;
    }
    // Content matches are placed by looking through every title's thread: only once all are in.
    if (!content || !whole) return x;

    // Content matches of threads not found by title, each thread once. Only the sessions the lines
    // name are looked for, in one pass for those not looked for since the lists changed.
    auto session_of = [](const std::string& line) { return std::string_view(line).substr(0, line.find(' ')); };
    std::unordered_map<std::string_view, std::optional<View>> wanted;
    for (const std::string& line : lines)
        if (!x.by_session.count(std::string(session_of(line)))) wanted.emplace(session_of(line), std::nullopt);
    if (!wanted.empty()) {
        // Candidates by the ids' hashes, kept beside the titles; only they are compared.
        std::vector<std::uint64_t> hashes;
        for (const auto& entry : wanted) hashes.push_back(session_hash(entry.first));
        std::sort(hashes.begin(), hashes.end());
        for (std::size_t i = 0; i < x.session_hashes.size(); ++i) {
            if (!std::binary_search(hashes.begin(), hashes.end(), x.session_hashes[i])) continue;
            const auto& t = i < x.chat_count ? d.chats[i] : d.sessions[i - x.chat_count];
            if (auto it = wanted.find(*t.session); it != wanted.end() && !it->second) it->second = view_of(x, i);
        }
        for (const auto& [id, view] : wanted) x.by_session.emplace(std::string(id), view);
    }
    std::vector<View> added;
    for (const std::string& line : lines) {
        if (x.hits.size() >= kMaxRows) break;
        auto it = x.by_session.find(std::string(session_of(line)));
        if (it == x.by_session.end() || !it->second) continue;
        const View v = *it->second;
        const std::size_t title = v.kind == kind::CHAT ? v.arg : x.chat_count + v.arg;
        if (title_holds(x, title, q) || std::find(added.begin(), added.end(), v) != added.end()) continue;
        added.push_back(v);
        const std::size_t cut = line.find("]: ");
        x.snippets.push_back(cut == std::string::npos ? std::string() : line.substr(cut + 3));
        x.hits.push_back({v, x.snippets.size()});
    }
    return x;
}

SearchHit search_hit(const Desk& d, const SearchIndex::Hit& hit) {
    const SearchIndex& x = d.search_index;
    if (hit.snippet) return {x.snippets[hit.snippet - 1], texts::TAG_MATCH, glass::Icon::Search, hit.view};
    if (hit.view.kind == kind::CHAT) return {d.chats[hit.view.arg].title, texts::TAG_CHAT, glass::Icon::Chat, hit.view};
    return {d.sessions[hit.view.arg].title, texts::TAG_SESSION, glass::Icon::Code, hit.view};
}

std::vector<SearchHit> search_hits(const Desk& d, std::string_view raw_query) {
    std::vector<SearchHit> out;
    for (const auto& h : search_index(d, raw_query).hits) out.push_back(search_hit(d, h));
    return out;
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
    // Centred on what the browser's web view leaves uncovered, and narrower when that is narrow.
    const ui::Rect open_area = clear_of_web_view(R);
    const float width = std::clamp(open_area.width() - 2 * kSearchMargin, kSearchMinWidth, kSearchWidth);
    const ui::Vec2 centre{std::max(open_area.center().x, R.min.x + width / 2),
                          R.min.y + R.height() * 0.3f + (1 - e) * 10};
    const ui::Rect block = ui::Rect::from_center(centre, {width, 440});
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
    const std::string q = kit::fold::fold(search_query);
    if (q.size() >= kMinContentQuery && q != search_cache.first && q != search_started) {
        search_started = q;
        start_search(search_done, ++search_seq, q);
    }

    const auto& found = desk::search_index(*this, search_query).hits;
    if (search_index.ends.size() < search_index.chat_count + search_index.session_count) ui.request_repaint();
    std::vector<SearchHit> hits;
    for (std::size_t k = 0; k < found.size() && k < kMaxRows; ++k) hits.push_back(search_hit(*this, found[k]));
    std::optional<View> open;
    for (std::size_t k = 0; k < hits.size(); ++k) {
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
