// The workspace frame: once per frame it applies the workers' messages, runs the background hand-overs,
// lays out the window's regions and paints the sidebar, tab strip, current view, popup, search overlay
// and toast, then asks for the next repaint at the pace the state needs.
#include <algorithm>
#include <cmath>
#include <utility>

#include "account/account.hpp"
#include "desk/chat/chat.hpp"
#include "desk/desk.hpp"
#include "desk/layout.hpp"
#include "desk/threads.hpp"
#include "desk/models.hpp"
#include "desk/texts.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace {

// ---- look -----------------------------------------------------------------------------------------
const ui::Color kBackground = ui::Color::grey(28);
const ui::Color kBorder = ui::Color::grey(52);
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kSecondary = ui::Color::grey(150);
const ui::Color kPanel = ui::Color::grey(33);
using layout::kStrip;
constexpr float kCardRadius = 14;
constexpr float kToastHeight = 40;
constexpr float kHeroHalfHeight = 30;  // half the 36-point serif heading's drawn height
constexpr float kToastLine = 20;    // each further line of a toast
constexpr float kToastBottom = 20;  // from the window's bottom edge to the toast's
constexpr float kToastGap = 12;     // between the toast and the composer under it
constexpr float kToastRise = 16;    // how far the toast slides up as it appears
constexpr float kFooterRow = 28;  // the composer's footer row under its box
const ui::FontId kToastFont{glass::kInterface, 14};
const ui::FontId kTitleFont{glass::kInterfaceStrong, 28};
const ui::FontId kSubFont{glass::kInterface, 14.5f};
const ui::FontId kRowName{glass::kInterfaceStrong, 14.5f};
const ui::FontId kRowPath{glass::kInterface, 12.5f};
const ui::FontId kAddress{glass::kInterface, 13};

float ease(float t) {
    float u = 1 - std::clamp(t, 0.0f, 1.0f);
    return 1 - u * u * u;
}

// The four token counts of a usage report; members that are missing or not non-negative integers count 0.
std::uint64_t usage_sum(const kit::json& usage) {
    std::uint64_t sum = 0;
    for (const char* key :
         {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "prompt_tokens"})
        sum += kit::get_u64(usage, key).value_or(0);
    return sum;
}

void apply_message(runner::Thread& t, runner::Msg msg, std::uint8_t provider) {
    if (auto* ev = msg.get<runner::Event>()) {
        if (auto* u = ev->get<runner::Event::Usage>()) {
            if (auto sum = usage_sum(u->usage)) t.context = sum;
            return;
        }
        transcript::apply(t.entries, t.todos, std::move(*ev), provider);
    } else if (auto* ask = msg.get<runner::ApprovalRequest>()) {
        t.entries.emplace_back(transcript::Entry::Approval{ask->tool, ask->input, 2});
        t.pending = std::move(ask->reply);  // an earlier reply is dropped, which denies it
    } else if (auto* done = msg.get<runner::TurnFinished>()) {
        t.busy = false;
        transcript::settle(t.entries);
        if (done->result.ok()) return;
        transcript::Entry end = transcript::ended(done->result.error(), provider);
        if (!t.entries.empty() && t.entries.back() == end) return;
        t.entries.push_back(std::move(end));
    }
}

void drain(runner::Thread& t, std::uint8_t provider) {
    std::vector<runner::Msg> waiting;  // copied out first, so applying never waits on the worker
    while (auto m = t.worker->messages.try_recv()) waiting.push_back(std::move(*m));
    for (auto& m : waiting) apply_message(t, std::move(m), provider);
}

std::uint8_t provider_of(std::uint32_t row) {
    return MODELS[std::min<std::size_t>(row, MODELS.size() - 1)].provider;
}

}  // namespace

// ---- frame order ------------------------------------------------------------------------------------

void Desk::find_live() {
    // A worker made, or a thread holding one moved in memory, changes the count; a thread that only
    // changes place (a new thread in front, one deleted) shows in the check of each known place.
    const std::uint64_t workers = runner::WorkerMark::count();
    bool stale = live.workers != workers;
    for (std::size_t k = 0; k < live.at.size() && !stale; ++k) {
        const Live::At& at = live.at[k];
        const auto& list = at.code ? sessions : chats;
        stale = at.index >= list.size() || !list[at.index].worker || list[at.index].worker->stops.get() != at.stops;
    }
    if (!stale) return;
    live = Live{workers, {}};
    for (const bool code : {false, true}) {
        const auto& list = code ? sessions : chats;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].worker) live.at.push_back({code, i, list[i].worker->stops.get()});
    }
}

void Desk::ui(ui::Ui& ui) {
    now = ui.time();

    if (!first_frame_done) {
        first_frame_done = true;
        logos = system::connector_logos(ui);
        system::fetch_usage(usage);
        system::check_connectors(connectors);
        if (!recent_folders.empty()) {
            repo = code::unread_repo(recent_folders.front());
            code::read_repo(code_pane, recent_folders.front());  // the branch lands a frame or two later
        }
    }
    // After a sign-out the workspace is drawn again only once signed in: that account's usage.
    if (usage_due && !signed_out) {
        usage_due = false;
        system::fetch_usage(usage);
    }

    session_was_busy = view.kind == kind::SESSION && view.arg < sessions.size() && sessions[view.arg].busy;
    find_live();
    std::size_t busy_now = 0;
    for (const auto& at : live.at) {
        runner::Thread& t = (at.code ? sessions : chats)[at.index];
        const bool ended = t.worker->life && t.worker->life->ended();  // before the last drain: nothing comes after
        drain(t, provider_of(at.code ? code_model : model));
        busy_now += t.busy;
        if (ended) t.park();  // an idle worker let its agent go; the next send starts another
    }
    // A chooser stands open beside the window; its answer wakes the frame that takes it.
    chooser_waker = ui.waker();
    take_chosen();
    if (take_attachments()) ui.request_repaint_after(0.05);
    remote_tick(ui);
    runner::MAX_STEPS = STEP_LIMITS[std::min<std::size_t>(steps, STEP_LIMITS.size() - 1)];
    runner::REFLECT = reflect;

    // Attention when a run finished while the window is in the background.
    if (busy_now < busy_prev && notify && ui.viewport().focused == std::optional<bool>(false))
        ui.send(ui::cmd::Attention{});
    busy_prev = busy_now;

    if (usage->update([](std::optional<system::Usage>& u) {
            if (!u || !u->sign_out) return false;
            u.reset();
            return true;
        })) {
        account::sign_out();
        signed_out = true;
        usage_due = true;
    }

    if (auto queued = toasts->update([](std::vector<std::string>& v) { return std::exchange(v, {}); });
        !queued.empty())
        current_toast = std::pair{queued.back(), now};
    if (!browser.notices->empty()) current_toast = std::pair{std::exchange(*browser.notices, {}).back(), now};
    if (auto news = index_writer.take_news()) toast(std::move(*news));
    if (index_reading) {
        // A damaged index found after the start-up's toast was made joins it while it shows.
        const std::size_t noted = damaged_notes.size();
        if (take_index() && damaged_notes.size() > noted) {
            if (current_toast) current_toast->first += " " + damaged_notes.back();
            else toast(std::string(damaged_notes.back()));
        }
    }
    take_relisted();
    if (index_reading || relisting) ui.request_repaint_after(0.1);
    take_changes();

    // Sky clock and background.
    const bool any_busy = busy_now > 0;
    const float energy = ui.animate_value(ui::id("desk_energy"),
                                          any_busy                                     ? 1.0f
                                          : (!chat_text.empty() || !code_text.empty()) ? 0.35f
                                                                                       : 0.0f,
                                          0.9f);
    const double dt = now - prev_time;
    prev_time = now;
    if (!reduce_motion) sky_phase += (energy * 2.2f + 1) * static_cast<float>(std::clamp(dt, 0.0, 0.1));
    const ui::Rect R = ui.screen_rect();
    frame_rect = R;
    ui::Painter p = ui.painter();
    p.rect_filled(R, 0, kBackground);

    browser.engine_prefix =
        ::browser::ENGINES[std::min<std::size_t>(engine, ::browser::ENGINES.size() - 1)].prefix;

    shortcuts(ui);
    if (ui.any_button_pressed()) browser.refocus = true;

    // Regions: in a narrow window the sidebar folds and the browser panel gives way (see layout).
    const bool folds = layout::sidebar_folds(R.width(), browser.panel_open);
    const float t_side = ui.animate_bool(ui::id("sidebar_open"), sidebar_open && !folds, 0.28f);
    const float u_browser = ui.animate_bool(ui::id("browser_panel"), browser.panel_open, 0.25f);
    const layout::Regions regions = layout::regions(R, ease(t_side), ease(u_browser));
    const ui::Rect side_rect = regions.side, panel = regions.panel;
    const ui::Rect card = regions.card;
    const float B = panel.width();

    const float sky_v = ui.animate_bool(ui::id("desk_sky"),
                                        (view.kind == kind::CHAT_HOME || view.kind == kind::CODE_HOME) && sky,
                                        reduce_motion ? 0.0f : 0.65f);
    // The moving sky asks for the frames of its next picture; the rest of an idle page needs none.
    std::optional<double> sky_due;
    if (sky_v > 0.001f) {
        // Streams, toasts and the user's own input draw frames anyway; with none of them the sky's pictures
        // are the only frames, and on a software renderer they come fewer times a second.
        if (any_busy || current_toast || ui.any_button_pressed() || ui.any_key_pressed()) sky_lively_at = now;
        const bool idle = now - sky_lively_at > 1.0;
        auto [shown, due] = clouds.paced(
            sky_phase, now,
            idle && ui.viewport().software_renderer ? clouds::kSoftwareIdleInterval : clouds::kPictureInterval);
        clouds.paint(p, card.shrink(1), shown, sky_v, reduce_motion);
        if (!reduce_motion) sky_due = due;
    }
    p.rect_stroke(card, kCardRadius, {1, kBorder});

    if (B > 2)
        browser_bar(ui, p, panel, u_browser);
    else
        browser.frame_rect.reset();

    sidebar(ui, p, side_rect, t_side);

    if (open_url) {
        ui.open_url(*open_url, true);
        open_url.reset();
    }

    tab_strip(ui, p, ui::Rect({side_rect.max.x, R.min.y}, {R.max.x, R.min.y + kStrip}), side_rect.max.x);
    composer_plate.reset();
    hero_band.reset();
    current_view(ui, p, card);
    menus(ui, p);
    if (search_open) search_overlay(ui);
    draw_toast(ui);
    settings::save_if_changed(*this);

    const bool toast_showing = current_toast.has_value();
    if (any_busy || toast_showing)
        ui.request_repaint();
    else if (sky_due)
        ui.request_repaint_after(std::max(0.0, *sky_due));
    else
        ui.request_repaint_after(0.25);
}

// ---- browser bar ------------------------------------------------------------------------------------

void Desk::browser_bar(ui::Ui& ui, ui::Painter& p, const ui::Rect& panel, float u) {
    p.rect(panel, kCardRadius, kPanel.gamma_multiply(u), {1, kBorder});
    const float cy = panel.min.y + 24;
    float x = panel.min.x + 22;
    if (icon_btn(ui, p, glass::Icon::ChevronLeft, "br_back", x, cy, 13, false, texts::names::BACK).clicked)
        browser.back();
    if (icon_btn(ui, p, glass::Icon::ChevronRight, "br_fwd", x + 30, cy, 13, false, texts::names::FORWARD).clicked)
        browser.forward();
    if (icon_btn(ui, p, glass::Icon::Retry, "br_reload", x + 60, cy, 13, false, texts::names::RELOAD).clicked)
        browser.reload();

    const ui::Rect field({x + 84, cy - 15}, {panel.max.x - 48, cy + 15});
    p.rect(field, 15, ui::Color::black_alpha(60), {1, kBorder});
    glass::icon(p, glass::Icon::Search, kSecondary, {field.min.x + 16, cy}, 6);
    ui::TextFieldOptions opts;
    opts.font = kAddress;
    opts.text_color = kInk;
    opts.hint = std::string(texts::BROWSER_HINT);
    opts.hint_color = kSecondary;
    auto r = ui.text_field(p, ui::Rect({field.min.x + 30, field.min.y}, {field.max.x - 12, field.max.y}),
                           ui::id("browser_address"), browser.address_text, opts);
    if (r.lost_focus_with_enter) {
        browser.navigate(browser.address_text);
        ui.request_focus(ui::id("browser_address"));  // the keyboard stays, ready for the next address
    }
    if (icon_btn(ui, p, glass::Icon::Close, "br_close", panel.max.x - 26, cy, 13, false, texts::names::CLOSE_BROWSER)
            .clicked)
        browser.panel_open = false;

    const float bar_bottom = panel.min.y + 48;
    if (browser.start_error)
        glass::para(p, *browser.start_error, {glass::kInterface, 13}, kSecondary,
                    {panel.min.x + 16, bar_bottom + 12}, panel.width() - 32);
    if (u > 0.98f)
        browser.frame_rect = ui::Rect({panel.min.x + 6, bar_bottom}, {panel.max.x - 6, panel.max.y - 6});
    else
        browser.frame_rect.reset();
    browser_keys(ui);
}

// The page is a Tab stop of the canvas: reached with Tab or F6, it hands the keyboard to the web view,
// which gives it back as a Tab past its last element. F6 there comes back to the address field, as does
// Ctrl+L from anywhere.
void Desk::browser_keys(ui::Ui& ui) {
    const ui::Id page = ui::id("browser_page");
    const ui::Id address = ui::id("browser_address");
    const bool shown = browser.frame_rect && browser.web_view;
    bool on_page = false;
    if (shown) {
        on_page = ui.interact(*browser.frame_rect, page, ui::Sense::focusable()).has_focus;
        ui.describe(page, {ui::Role::Document, texts::names::WEB_PAGE});
    }
    if (on_page && !browser.page_stop_focused) browser.focus_page = true;
    browser.page_stop_focused = on_page;
    if (!browser.frame_rect) return;
    if (ui.consume_key({}, ui::Key::F6)) {
        if (on_page || !shown) {
            ui.request_focus(address, true);
            browser.refocus = true;
        } else {
            ui.request_focus(page, true);
        }
    }
    if (ui.consume_key(ui::Mods::Ctrl(), ui::Key::L)) {
        ui.request_focus(address, true);
        browser.refocus = true;
    }
}

// ---- the current view -------------------------------------------------------------------------------

// The home heading, and the band it takes across the card, which toasts keep clear of.
void Desk::hero_at(ui::Painter& p, const ui::Rect& card, std::string_view text, ui::Vec2 centre, float f) {
    chat::hero(p, text, centre, f);
    hero_band = ui::Rect({card.min.x, centre.y - kHeroHalfHeight}, {card.max.x, centre.y + kHeroHalfHeight});
}

void Desk::current_view(ui::Ui& ui, ui::Painter& p, const ui::Rect& card) {
    const float f = ease(static_cast<float>((now - view_changed_at) / 0.38));
    const float slide = (1 - f) * 10;
    const float cw = card.width();
    const ui::Vec2 mid = card.center() + ui::Vec2(0, slide);
    switch (view.kind) {
        case kind::CHAT_HOME: {
            const float w = std::min(cw - 60, 680.0f);
            // The chips' band grows the composer upwards: the heading moves up with it.
            hero_at(p, card, texts::CHAT_HERO, mid - ui::Vec2(0, 40 + chip_band(ui, w)), f);
            const ui::Rect box({mid.x - w / 2, mid.y}, {mid.x + w / 2, mid.y + 112});
            if (chat_composer(ui, p, box, "home", 2, f)) send_chat(false, 0);
            break;
        }
        case kind::CHAT: {
            if (view.arg >= chats.size()) {
                go(kind::CHAT_HOME, 0);
                break;
            }
            const std::size_t i = view.arg;
            chats[i].load_in_background(provider_of(model));
            const ui::Rect head = header(ui, p, card, chats[i].title, Popup{popup::THREAD_MENU, 0, 0, {}, 0});
            const float w = std::min(cw - 60, 760.0f);
            const float extra = provider_usable(provider_of(model)) ? 0 : 40;
            const float bottom = card.max.y - 16 - kFooterRow - extra;  // the setup strip and footer go below
            const ui::Rect box({mid.x - w / 2, bottom - 112}, {mid.x + w / 2, bottom});
            const float end = box.min.y - 10 - chip_band(ui, w);
            transcript(ui, p, ui::Rect({card.min.x + 1, head.max.y}, {card.max.x - 1, end}), 1, i, w, f);
            if (chat_composer(ui, p, box, "conv", chats[i].busy ? 1 : 0, f)) {
                if (chats[i].busy)
                    chats[i].stop();
                else
                    send_chat(true, i);
            }
            break;
        }
        case kind::PROJECTS:
            projects_page(ui, p, card, f, slide);
            break;
        case kind::PLUGINS:
            plugins_page(ui, p, card, f);
            break;
        case kind::CODE_HOME: {
            const float w = std::min(cw - 80, 760.0f);
            hero_at(p, card, texts::CODE_HERO, mid - ui::Vec2(0, 40 + chip_band(ui, w)), f);
            const ui::Rect box({mid.x - w / 2, mid.y}, {mid.x + w / 2, mid.y + 112});
            if (code_composer(ui, p, box, "code_home", 2, f)) code_send(true, 0);
            break;
        }
        case kind::SESSION:
            session_view(ui, p, card, f, slide);
            break;
        case kind::SETTINGS:
            settings_page(ui, p, card, view.arg, f);
            break;
        default:
            break;
    }
}

void Desk::session_view(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float f, float slide) {
    if (view.arg >= sessions.size()) {
        go(kind::CODE_HOME, 0);
        return;
    }
    const std::size_t i = view.arg;
    sessions[i].load_in_background(provider_of(code_model));
    const bool pane_open = sessions[i].side_pane.value_or(255) != 255;
    const float pane_t = ease(ui.animate_bool(ui::id("pane_open", i), pane_open, 0.3f));
    const layout::Split split = layout::session_split(card.width(), pane_t);
    const float pane_w = split.pane;
    // Too narrow for both: the open pane takes the card until it is closed.
    const bool covered = split.covers && pane_open;
    const ui::Rect head = header(ui, p, card, sessions[i].title, Popup{popup::THREAD_MENU, 0, 0, {}, 0});

    struct PaneButton {
        const char* prefix;
        glass::Icon icon;
        std::uint8_t pane;  // 255: the pull-request action
        std::string_view name;
    };
    static constexpr PaneButton kButtons[] = {{"pv", glass::Icon::Eye, 2, texts::names::PREVIEW},
                                              {"tm", glass::Icon::Terminal, 1, texts::names::TERMINAL},
                                              {"df", glass::Icon::Diff, 0, texts::names::CHANGES},
                                              {"pr", glass::Icon::Branch, 255, texts::names::PULL_REQUEST}};
    float bx = head.max.x - 20;
    const float by = head.center().y;
    for (const auto& b : kButtons) {
        const bool current = b.pane != 255 && sessions[i].side_pane == b.pane;
        if (current) p.circle_filled({bx, by}, 15, ui::Color::grey(46));
        const std::string id = std::string("pane_") + b.prefix + "_" + std::to_string(i);
        const ui::Response pr = icon_btn(ui, p, b.icon, id, bx, by, 15, current, b.name);
        if (b.pane != 255) {
            ui::Access a{ui::Role::Button, b.name};
            a.checked = current;  // a pane's button shows whether its pane is open
            ui.describe(pr.id, a);
        }
        if (pr.clicked) {
            if (b.pane == 255) {
                toast(texts::PUSHING_PR);
                create_pr(sessions[i].folder, toasts);
            } else if (current) {
                sessions[i].side_pane = 255;
            } else {
                sessions[i].side_pane = b.pane;
                if (b.pane == 0) refresh_diff(i);
            }
        }
        bx -= 34;
    }

    if (!covered) session_column(ui, p, card, head, i, pane_w, f);
    if (i < sessions.size() && session_was_busy && !sessions[i].busy && sessions[i].side_pane == 0)
        refresh_diff(i);
    if (pane_w > 1 && i < sessions.size())
        side_pane(ui, p, ui::Rect({card.max.x - pane_w - (covered ? 8 : 0), head.max.y}, {card.max.x - 8, card.max.y - 8}),
                  i, pane_t);
}

// The session's transcript and code composer, in the card beside the side pane.
void Desk::session_column(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, const ui::Rect& head, std::size_t i,
                          float pane_w, float f) {
    const float avail = card.width() - (pane_w > 1 ? pane_w + 14 : 0);
    const float w = std::min(avail - 40, 800.0f);
    const float cx = card.min.x + avail / 2;
    const float bottom = card.max.y - 16 - kFooterRow;
    const ui::Rect box({cx - w / 2, bottom - 112}, {cx + w / 2, bottom});
    const float end = box.min.y - 10 - chip_band(ui, w);
    transcript(ui, p, ui::Rect({card.min.x + 1, head.max.y}, {card.min.x + avail - 1, end}), 0, i, w, f);
    if (code_composer(ui, p, box, "sess_" + std::to_string(i), sessions[i].busy ? 1 : 0, f)) {
        if (sessions[i].busy)
            sessions[i].stop();
        else
            code_send(false, i);
    }
}

// ---- code-session send path -------------------------------------------------------------------------

void Desk::code_send(bool new_session, std::size_t index) {
    if (new_session && !repo) {
        choose(Choosing::code_send);  // the send goes on once a folder is chosen
        return;
    }
    const size_t typed = kit::utf8::trim(code_text).size();
    std::string title = message_title(true);
    auto [text, files] = take_message(true);
    if (perm == 2 && !text.empty() && text.front() != '/') {
        text.insert(0, texts::PLAN_PREFIX);
        // The typed text follows the prefix; files come after it.
        if (typed) title = runner::title_from(std::string_view(text).substr(0, texts::PLAN_PREFIX.size() + typed));
    }
    if (!new_session) {
        if (index >= sessions.size()) return;
        if (kit::utf8::trim(text).empty() && files.empty()) return;
    } else {
        runner::Thread t;
        t.kind = runner::Kind::code;
        t.folder = repo->path;
        t.title = std::move(title);
        t.loaded = true;
        insert_thread(*this, true, std::move(t));
        index = 0;
        go(kind::SESSION, 0);
    }
    const std::uint8_t mode = perm == 1 ? 1 : perm == 3 ? 2 : 0;
    sessions[index].send(std::move(text), files, code_model, EFFORTS[std::min<std::size_t>(effort, EFFORTS.size() - 1)],
                         now, mode);
    save_index();
    if (!new_session) stick_bottom = true;
}

// ---- projects page ----------------------------------------------------------------------------------

void Desk::projects_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float f, float slide) {
    const ui::Color ink = kInk.gamma_multiply(f), dim = kSecondary.gamma_multiply(f);
    p.text_aligned({card.min.x + 40, card.min.y + 70 + slide}, ui::Align::Min, ui::Align::Center, kTitleFont,
                   texts::PROJECTS, ink);
    p.text_aligned({card.min.x + 40, card.min.y + 102 + slide}, ui::Align::Min, ui::Align::Center, kSubFont,
                   texts::PROJECTS_SUB, dim);
    const float pw = pill_w(ui, true, texts::OPEN_FOLDER);
    const ui::Rect open({card.max.x - 40 - pw, card.min.y + 54 + slide},
                        {card.max.x - 40, card.min.y + 86 + slide});
    if (pill(ui, p, open, std::uint8_t(glass::Icon::Folder), texts::OPEN_FOLDER, "proj_open", false)
            .clicked) {
        choose(Choosing::project);
        if (view.kind == kind::CODE_HOME) return;
    }
    if (recent_folders.empty()) {
        p.text_aligned({card.center().x, card.min.y + 230}, ui::Align::Center, ui::Align::Center, kSubFont,
                       texts::NO_FOLDERS, dim);
        return;
    }
    // Sessions per folder, counted once per change of the lists rather than for every row each frame.
    if (!project_counts.built || project_counts.changed != lists_changed || project_counts.size != sessions.size()) {
        project_counts = ProjectCounts{lists_changed, sessions.size(), true, {}};
        for (const auto& t : sessions) ++project_counts.count[t.folder.lexically_normal()];
    }
    const float w = std::min(card.width() - 80, 720.0f);
    const float top = card.min.y + 150 + slide;
    const ui::Rect list({card.center().x - w / 2, top},
                        {card.center().x + w / 2, top + 64 * static_cast<float>(recent_folders.size())});
    p.rect(list, 14, ui::Color::grey(38).gamma_multiply(f), {1, kBorder.gamma_multiply(f)});
    for (std::size_t k = 0; k < recent_folders.size(); ++k) {
        const auto& folder = recent_folders[k];
        const ui::Rect row({list.min.x, top + 64 * static_cast<float>(k)},
                           {list.max.x, top + 64 * static_cast<float>(k + 1)});
        auto r = ui.interact(row, ui::id("proj_row", k), ui::Sense::clicks());
        if (r.hovered) p.rect_filled(row, 12, ui::Color::white_alpha(8));
        if (k > 0) p.line({row.min.x, row.min.y}, {row.max.x, row.min.y}, {1, kBorder});
        glass::icon(p, glass::Icon::Folder, ui::Color{205, 205, 212, 255}, {row.min.x + 28, row.center().y},
                    7);
        std::string name = folder.filename().string();
        if (name.empty()) name = folder.parent_path().filename().string();
        if (name.empty()) name = folder.string();
        p.text_aligned({row.min.x + 52, row.min.y + 22}, ui::Align::Min, ui::Align::Center, kRowName,
                       kit::utf8::make_valid(name), ink);
        p.text_aligned({row.min.x + 52, row.min.y + 42}, ui::Align::Min, ui::Align::Center, kRowPath,
                       elide(ui, kit::utf8::make_valid(folder.string()), kRowPath, w - 120), dim);
        auto known = project_counts.count.find(std::filesystem::path(folder).lexically_normal());
        const std::size_t count = known == project_counts.count.end() ? 0 : known->second;
        const std::string label = kit::count(count, texts::SESSIONS);
        p.text_aligned({row.max.x - 20, row.center().y}, ui::Align::Max, ui::Align::Center, kRowPath, label,
                       dim);
        if (r.clicked) {
            set_repo(folder);
            go(kind::CODE_HOME, 0);
            return;
        }
    }
}

// ---- toast ------------------------------------------------------------------------------------------

ui::Rect Desk::clear_of_web_view(ui::Rect r) const {
    if (browser.panel_open && browser.frame_rect) r.max.x = std::min(r.max.x, browser.frame_rect->min.x);
    return r;
}

void Desk::draw_toast(ui::Ui& ui) {
    if (!current_toast) return;
    const auto& [text, shown_at] = *current_toast;
    const double e = now - shown_at;
    const double d = 0.02 * static_cast<double>(text.size()) + 2.6;
    if (e > d) {
        current_toast.reset();
        return;
    }
    const float fade_out = 1 - std::clamp(static_cast<float>((e - d + 0.4) / 0.4), 0.0f, 1.0f);
    const float in = 1 - std::min(static_cast<float>(e / 0.3), 1.0f);
    const float a = fade_out * (1 - in * in * in);
    // A toast of several failures has a line for each; every line is cut to the window's width.
    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
        const std::size_t nl = text.find('\n', from);
        lines.push_back(std::string_view(text).substr(from, nl == std::string::npos ? nl : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    ui::Rect R = clear_of_web_view(ui.screen_rect());
    // A little way from the web view, when it shows.
    if (R.max.x < ui.screen_rect().max.x) R.max.x = std::max(R.min.x + 80, R.max.x - 6);
    float widest = 0;
    for (auto line : lines) widest = std::max(widest, glass::text_w(ui, line, kToastFont));
    const float w = std::min(widest + 40, R.width() - 40);
    const float h = kToastHeight + float(lines.size() - 1) * kToastLine;
    // Above the composer when one shows, so neither covers the other; else near the window's bottom.
    const float cx = std::clamp(composer_plate ? composer_plate->center().x : R.center().x, R.min.x + 20 + w / 2,
                                std::max(R.min.x + 20 + w / 2, R.max.x - 20 - w / 2));
    float rest = composer_plate ? composer_plate->min.y - kToastGap : R.max.y - kToastBottom;
    // Above a home composer the toast would cover the heading: it goes to the window's bottom instead.
    if (hero_band && rest - h < hero_band->max.y && rest > hero_band->min.y) rest = R.max.y - kToastBottom;
    const float bottom = rest + (1 - a) * kToastRise;
    const ui::Rect pill_rect({cx - w / 2, bottom - h}, {cx + w / 2, bottom});
    auto layer = ui.layer("toast", {pill_rect, false, 20});
    // Each toast is a new object, so a screen reader speaks it as it appears.
    ui.publish_text(ui::id("toast", static_cast<std::int64_t>(shown_at * 1000)), pill_rect, ui::Role::Notification,
                    text);
    ui::Painter lp = layer.painter();
    glass::pebble(lp, pill_rect, ui::Color::grey(40), 14, a);
    float cy = pill_rect.min.y + kToastHeight / 2;
    for (auto line : lines) {
        lp.text_aligned({pill_rect.min.x + 20, cy}, ui::Align::Min, ui::Align::Center, kToastFont,
                        elide(ui, line, kToastFont, w - 36), kInk.gamma_multiply(a));
        cy += kToastLine;
    }
}

// ---- stand-in pages ---------------------------------------------------------------------------------

void Desk::stand_in_title(ui::Painter& p, const ui::Rect& card, std::string_view title, float fade) {
    p.text_aligned({card.min.x + 40, card.min.y + 70}, ui::Align::Min, ui::Align::Center, kTitleFont, title,
                   kInk.gamma_multiply(fade));
    p.text_aligned({card.min.x + 40, card.min.y + 102}, ui::Align::Min, ui::Align::Center, kSubFont,
                   texts::NOT_BUILT, kSecondary.gamma_multiply(fade));
}

}  // namespace desk
