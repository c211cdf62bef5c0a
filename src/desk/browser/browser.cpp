// The browser panel's state, its request bridge and the per-frame pump that runs requests in the view.
#include "desk/browser/browser.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "kit/utf8.hpp"
#include "platform/downloads.hpp"
#include "store/home.hpp"

namespace browser {

Bridge BRIDGE;

// ---- bridge ----------------------------------------------------------------------------------------------

bool Bridge::set(runner::Sender<Request> tx) {
    std::lock_guard lk(mu_);
    if (tx_) return false;
    tx_ = std::move(tx);
    return true;
}

bool Bridge::is_set() const {
    std::lock_guard lk(mu_);
    return tx_.has_value();
}

bool Bridge::send(Request request) const {
    std::lock_guard lk(mu_);
    return tx_ && tx_->send(std::move(request));
}

std::filesystem::path data_dir() {
    return store::Home::open().root / DATA_FOLDER;
}

// ---- addresses -------------------------------------------------------------------------------------------

std::string enc(unsigned char byte) {
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~')
        return std::string(1, char(byte));
    if (byte == ' ') return "+";
    static constexpr char HEX[] = "0123456789ABCDEF";
    return {'%', HEX[byte >> 4], HEX[byte & 15]};
}

namespace {

// Only web pages are loaded from typed or clicked addresses: a file: or other scheme would let the
// agent, which reads the panel without approval, see local files.
bool is_web(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    std::string scheme(url.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

std::string search(std::string_view prefix, std::string_view query) {
    std::string url(prefix);
    for (unsigned char c : query) url += enc(c);
    return url;
}

}  // namespace

void Browser::navigate(std::string_view text) {
    std::string t(kit::utf8::trim(text));
    std::string url;
    if (t.find("://") != std::string::npos && is_web(t))
        url = t;
    else if (t.find("://") == std::string::npos && t.find('.') != std::string::npos &&
             t.find(' ') == std::string::npos)
        url = "https://" + t;
    else
        url = search(engine_prefix, t);
    address_text = url;
    if (web_view) (void)web_view->load(url);
}

void Browser::back() {
    if (web_view) (void)web_view->eval("history.back()");
}

void Browser::forward() {
    if (web_view) (void)web_view->eval("history.forward()");
}

void Browser::reload() {
    if (web_view) web_view->reload();
}

std::string loads_json(const platform::LoadState& s) {
    return kit::dump(kit::json{{"asked", s.asked},
                               {"started", s.started},
                               {"committed", s.committed},
                               {"loading", s.loading},
                               {"refused", s.refused},
                               {"refused_url", s.refused_url}});
}

platform::LoadState loads_from(const kit::json& j) {
    platform::LoadState s;
    s.asked = kit::get_u64(j, "asked").value_or(0);
    s.started = kit::get_u64(j, "started").value_or(0);
    s.committed = kit::get_u64(j, "committed").value_or(0);
    s.loading = kit::get_bool(j, "loading").value_or(false);
    s.refused = kit::get_u64(j, "refused").value_or(0);
    s.refused_url = kit::get_str(j, "refused_url").value_or("");
    return s;
}

// ---- the view --------------------------------------------------------------------------------------------

Browser Browser::make() {
    auto [tx, rx] = runner::channel<Request>();
    BRIDGE.set(std::move(tx));
    Browser b;
    b.request_rx = std::move(rx);
    return b;
}

void Browser::create(platform::WebHost& host) {
    platform::WebViewSpec spec;
    spec.url = address_text.empty() ? start_page : address_text;
    spec.init_script = std::string(PAGE_SCRIPT);
    spec.bounds = ui::Rect::from_xywh(0, 0, 1, 1);  // the first frame with a rectangle moves it
    spec.download_dir = platform::download_folder();
    spec.on_download = [notices = notices](const platform::DownloadNote& note) {
        notices->push_back(note.saved ? texts::downloaded(note.path.string()) : texts::download_failed(note.error));
    };
    auto made = host.create(spec);
    if (made) {
        web_view = std::move(*made);
        return;
    }
    start_error = texts::start_failed(made.error());
    panel_open = false;
}

bool Browser::clear_data(std::function<void(kit::Status)> done) {
    if (*clear_busy) return false;
    *clear_busy = true;
    // The flag is shared so a completion that outlives the panel has somewhere to land.
    clear_request = [busy = clear_busy, done = std::move(done)](kit::Status outcome) {
        *busy = false;
        if (done) done(std::move(outcome));
    };
    return true;
}

std::optional<double> Browser::ready_engine(platform::WebHost& host, double now) {
    if (engine_readied) return std::nullopt;
    if (first_frame < 0) first_frame = now;
    ++frames;
    const double left = ENGINE_AFTER - (now - first_frame);
    if (left > 0 || frames < ENGINE_AFTER_FRAMES) return std::max(left, 0.0);
    engine_readied = true;
    host.prepare();
    return std::nullopt;
}

void Browser::pump(platform::WebHost& host) {
    if (clear_request) host.clear_data(std::exchange(clear_request, nullptr));
    while (auto request = request_rx.try_recv()) {
        auto& [req, reply] = *request;
        // Any thread may post here, so the view never loads a local file or a script address.
        if (auto* nav = std::get_if<Req::Navigate>(&req.value); nav && !is_web(nav->url)) {
            reply.send(kit::err(std::string(texts::BAD_URL)));
            continue;
        }
        if (std::holds_alternative<Req::Show>(req.value) || std::holds_alternative<Req::Navigate>(req.value))
            panel_open = true;
        bool made_on_its_page = false;
        if (!web_view && panel_open) {
            // A view made to open a page starts on it: made on the start page and then sent to this one,
            // it loaded twice, and a call waiting for its page could take the first load for it.
            auto* nav = std::get_if<Req::Navigate>(&req.value);
            std::string was = address_text;
            if (nav) address_text = nav->url;
            create(host);
            if (!web_view) address_text = std::move(was);  // a navigation that found no view leaves no address
            made_on_its_page = web_view && nav;
        }
        if (!web_view) {
            reply.send(kit::err(start_error.value_or(std::string(texts::NO_START))));
            continue;
        }
        std::visit(
            [&](auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, Req::Show>) {
                    reply.send(std::string());
                } else if constexpr (std::is_same_v<T, Req::Navigate>) {
                    address_text = r.url;
                    auto st = made_on_its_page ? kit::Status{} : web_view->load(r.url);
                    reply.send(st ? Reply(std::string()) : Reply(kit::err(st.error())));
                } else if constexpr (std::is_same_v<T, Req::Eval>) {
                    // The reply goes with the completion; a view that drops the script drops it too,
                    // which the asking side reads as no answer.
                    auto tx = std::make_shared<ReplyTx>(std::move(reply));
                    web_view->eval_with(r.script, [tx](std::string json) { tx->send(std::move(json)); });
                } else if constexpr (std::is_same_v<T, Req::Back>) {
                    auto st = web_view->eval("history.back()");
                    reply.send(st ? Reply(std::string()) : Reply(kit::err(st.error())));
                } else {
                    reply.send(loads_json(web_view->load_state()));
                }
            },
            req.value);
    }
    if (!web_view && panel_open) create(host);
    if (!web_view) return;
    if (refocus) {
        refocus = false;
        focus_page = false;
        web_view->focus_parent();
    }
    bool shown = panel_open && frame_rect.has_value();
    web_view->set_visible(shown);
    if (std::exchange(focus_page, false) && shown) web_view->focus();
    if (shown) {
        ui::Vec2 size = frame_rect->max - frame_rect->min;
        web_view->set_bounds(ui::Rect::from_xywh(frame_rect->min.x, frame_rect->min.y, std::max(1.0f, size.x),
                                                 std::max(1.0f, size.y)));
    }
    auto url = web_view->url();
    if (!url) return;
    if (*url != page_url) {
        page_url = *url;
        address_text = *url;
    }
}

}  // namespace browser
