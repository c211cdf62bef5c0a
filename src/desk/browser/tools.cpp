// The six browser tools. Their handlers run on agent worker threads and reach the panel only through
// the bridge, waiting with the process's sleeper while the page loads, scrolls and the cursor glides.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>

#include "agent/texts.hpp"
#include "desk/browser/browser.hpp"
#include "kit/clock.hpp"
#include "kit/utf8.hpp"

namespace browser {

using kit::json;

// ---- one call's limits ------------------------------------------------------------------------------------

namespace {

// The deadline and stop flag of the tool call running on this thread, seen by every wait of the call,
// so a page that never answers or a stopped thread ends the call instead of holding the worker.
struct Budget {
    double deadline = 0;
    const std::atomic<bool>* stop = nullptr;
};
thread_local const Budget* CALL = nullptr;

class CallScope {
  public:
    explicit CallScope(const tools::ToolCtx& ctx)
        : budget_{kit::steady_now() + waits::CALL, ctx.stop}, previous_(CALL) {
        CALL = &budget_;
    }
    ~CallScope() { CALL = previous_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    Budget budget_;
    const Budget* previous_;
};

bool stopped() {
    return CALL && CALL->stop && CALL->stop->load();
}

// Seconds the call has left; unbounded outside a call.
double remaining() {
    return CALL ? CALL->deadline - kit::steady_now() : std::numeric_limits<double>::infinity();
}

// Why the call must end now, if it must.
std::optional<std::string> halted() {
    if (stopped()) return std::string(texts::STOPPED);
    if (remaining() <= 0) return texts::out_of_time(waits::CALL);
    return std::nullopt;
}

}  // namespace

// ---- asking the panel -------------------------------------------------------------------------------------

Reply ask_via(const Bridge& bridge, Req req, double limit_seconds) {
    if (auto why = halted()) return kit::err(std::move(*why));
    auto [tx, rx] = runner::channel<Reply>();
    if (!bridge.send(Request{std::move(req), std::move(tx)}))
        return kit::err(std::string(texts::UNAVAILABLE));
    using clock = std::chrono::steady_clock;
    const double limit = std::min(limit_seconds, remaining());
    const auto until = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(limit));
    // In slices, so a stop is seen while the page keeps us waiting.
    for (;;) {
        auto left = until - clock::now();
        auto slice = std::min<clock::duration>(left, std::chrono::milliseconds(100));
        if (auto reply = rx.recv_for(std::max(slice, clock::duration::zero()))) return std::move(*reply);
        if (rx.closed() || clock::now() >= until) break;
        if (stopped()) return kit::err(std::string(texts::STOPPED));
    }
    if (auto why = halted()) return kit::err(std::move(*why));
    return kit::err(std::string(texts::NO_RESPONSE));
}

Reply ask(Req req) {
    return ask_via(BRIDGE, std::move(req), waits::REPLY);
}

namespace {

kit::Result<json> eval_within(std::string_view expression, double limit_seconds) {
    std::string script = "(() => { ";
    script += PAGE_SCRIPT;
    script += "; return ";
    script += expression;
    script += "; })()";
    auto reply = ask_via(BRIDGE, Req{Req::Eval{std::move(script)}}, limit_seconds);
    if (!reply) return kit::err(reply.error());
    auto value = kit::parse(*reply);
    if (!value) return kit::err(texts::unexpected(*reply));
    return std::move(*value);
}

// The document's own state, whatever it shows: a page of nothing but a canvas is loaded too.
constexpr std::string_view READY_STATE = "document.readyState";

}  // namespace

kit::Result<json> eval(std::string_view expression) {
    return eval_within(expression, waits::REPLY);
}

bool wait_loaded() {
    kit::sleep(waits::LOAD_START);
    for (int i = 0; i < waits::LOAD_CHECKS && !halted(); ++i) {
        kit::sleep(waits::LOAD_CHECK);
        auto v = eval(READY_STATE);
        if (v && *v == json("complete")) return true;
    }
    return false;
}

namespace {

// The mark of the document on show, or nothing when the page cannot say soon.
std::optional<std::string> current_doc() {
    auto v = eval_within("window.__wk.doc()", waits::DOC_QUERY);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// How the view's navigations stand; nothing when there is no view or it does not answer.
std::optional<platform::LoadState> view_loads() {
    auto reply = ask_via(BRIDGE, Req{Req::Loads{}}, waits::DOC_QUERY);
    if (!reply) return std::nullopt;
    auto value = kit::parse(*reply);
    if (!value) return std::nullopt;
    return loads_from(*value);
}

// Where things stood before an action that may load a page.
struct Before {
    std::optional<std::string> doc;
    platform::LoadState loads;  // all zero when there was no view yet
};

Before before_acting() {
    auto doc = current_doc();
    return {std::move(doc), view_loads().value_or(platform::LoadState{})};
}

// NOT_SHOWN: the page is still loading and the view still shows the page before it.
enum class Arrival { READY, STILL_LOADING, NOT_SHOWN };

// After an action that may load a page: waits for the document it caused, as long as the call may last
// (a slow server, or one that never answers, keeps it waiting), then for that document's own state to
// be complete, for at most LOAD_CHECKS checks. An action after which nothing begins loads no page: the
// page on show is read after QUIET_CHECKS checks. `navigated`: the action was a navigation, so a page
// must come. A navigation the view refused (a local file) is an error at once.
kit::Result<Arrival> wait_caused(const Before& before, bool navigated) {
    const platform::LoadState& was = before.loads;
    // A jump within the page keeps its document but changes its address, which the mark holds too.
    const std::string check = before.doc ? "window.__wk.doc() === " + kit::dump(json(*before.doc)) +
                                               " ? 'old' : " + std::string(READY_STATE)
                                         : std::string(READY_STATE);
    kit::sleep(waits::LOAD_START);
    int arrived_checks = 0, quiet_checks = 0;
    for (;;) {
        if (auto why = halted()) return kit::err(std::move(*why));
        kit::sleep(waits::LOAD_CHECK);
        auto loads = view_loads();
        // Refused wins over what follows: the view then goes back to the page it showed.
        if (loads && loads->refused > was.refused) return kit::err(texts::refused(loads->refused_url));
        auto value = eval(check);
        const std::string state = value && value->is_string() ? value->get<std::string>() : std::string();
        const bool arrived = (loads && loads->committed > was.committed) || (before.doc && !state.empty() && state != "old");
        if (arrived) {
            if (state == "complete") return Arrival::READY;
            if (++arrived_checks >= waits::LOAD_CHECKS || remaining() < waits::READ_RESERVE)
                return Arrival::STILL_LOADING;
            continue;
        }
        if (!loads) continue;  // the view did not answer: nothing to tell yet
        const bool began = loads->started > was.started;
        if (began && loads->loading) {
            // On its way. The engine shows nothing of a page before it has its first few hundred bytes (it
            // sniffs them), so a server that sent a few and stalls looks just like one that sent none:
            // either is a page still loading, read before the call runs out, and said to be the old one.
            if (remaining() < waits::READ_RESERVE) return Arrival::NOT_SHOWN;
            continue;
        }
        if (began) return Arrival::READY;  // over without a document of its own: a download, a failure
        if (navigated) continue;
        ++quiet_checks;
        const bool allowed = loads->asked > was.asked;
        if (quiet_checks < (allowed ? waits::ALLOWED_CHECKS : waits::QUIET_CHECKS)) continue;
        return Arrival::READY;
    }
}

}  // namespace

kit::Result<std::string> act(std::int64_t id, const std::string& script) {
    auto pointed = eval("window.__wk.point(" + std::to_string(id) + ")");
    if (!pointed) return kit::err(pointed.error());
    if (*pointed == json("missing")) return kit::err(texts::no_element(id));
    kit::sleep(waits::GLIDE);
    auto done = eval(script);
    if (!done) return kit::err(done.error());
    kit::sleep(waits::AFTER_ACTION);
    return done->is_string() ? done->get<std::string>() : std::string();
}

namespace {

// A read-out field the page wrote: one line, so a page cannot make its title or a label read as more
// fields of the read-out.
std::string line_field(const json& j, std::string_view key) {
    return kit::utf8::one_line(kit::get_str(j, key).value_or(""));
}

}  // namespace

kit::Result<std::string> read_page() {
    auto value = eval("window.__wk.read()");
    if (!value) return kit::err(value.error());
    json page;
    try {
        page = json::parse(value->is_string() ? value->get<std::string>() : std::string("{}"));
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
    std::string elements;
    if (const json* items = kit::get_arr(page, "elements")) {
        for (const json& item : *items) {
            if (!item.is_string()) continue;
            if (!elements.empty()) elements += '\n';
            elements += kit::utf8::one_line(item.get<std::string>());
        }
    }
    std::string out(texts::READOUT_URL);
    out += line_field(page, "url");
    out += texts::READOUT_TITLE;
    out += line_field(page, "title");
    out += texts::READOUT_ELEMENTS;
    out += elements;
    out += texts::READOUT_TEXT;
    out += kit::get_str(page, "text").value_or("");
    return out;
}

// ---- handlers --------------------------------------------------------------------------------------------

namespace {

// A handler body that may throw, turned into one that never does.
template <class F>
tools::Outcome guarded(const tools::ToolCtx& ctx, F&& body) {
    try {
        CallScope scope(ctx);
        return body();
    } catch (...) {
        return kit::err(std::string(agent::texts::TOOL_PANICKED));
    }
}

// The action's text and a blank line (when there is an action), a note when the page is still loading,
// and the page read-out.
tools::Outcome with_page(const std::optional<std::string>& action, Arrival arrival) {
    auto page = read_page();
    if (!page) return kit::err(page.error());
    std::string out = action ? *action + "\n\n" : std::string();
    if (arrival == Arrival::STILL_LOADING) out += std::string(texts::STILL_LOADING) + "\n\n";
    if (arrival == Arrival::NOT_SHOWN) out += std::string(texts::NOT_SHOWN) + "\n\n";
    return out + *page;
}

// Acts on element `id` with `script`, then, when the action may load a page, waits for it.
tools::Outcome act_and_read(std::int64_t id, const std::string& script, bool may_load) {
    std::optional<Before> before;
    if (may_load) before = before_acting();
    auto done = act(id, script);
    if (!done) return kit::err(done.error());
    if (!before) return with_page(*done, Arrival::READY);
    auto arrival = wait_caused(*before, false);
    if (!arrival) return kit::err(arrival.error());
    return with_page(*done, *arrival);
}

}  // namespace

tools::Outcome open(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto url = kit::get_str(input, "url");
        if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
            return kit::err(std::string(texts::BAD_URL));
        auto before = before_acting();
        if (auto r = ask(Req{Req::Navigate{*url}}); !r) return kit::err(r.error());
        auto arrival = wait_caused(before, true);
        if (!arrival) return kit::err(arrival.error());
        (void)eval("window.__wk.show()");  // puts the cursor on the page
        return with_page(std::nullopt, *arrival);
    });
}

tools::Outcome read(const json&, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        if (auto r = ask(Req{Req::Show{}}); !r) return kit::err(r.error());
        return with_page(std::nullopt, wait_loaded() ? Arrival::READY : Arrival::STILL_LOADING);
    });
}

tools::Outcome click(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto id = kit::get_i64(input, "id");
        if (!id) return kit::err(std::string(texts::NEED_ID));
        return act_and_read(*id, "window.__wk.click(" + std::to_string(*id) + ")", true);
    });
}

tools::Outcome typ(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto id = kit::get_i64(input, "id");
        if (!id) return kit::err(std::string(texts::NEED_ID));
        std::string text = kit::get_str(input, "text").value_or("");
        const json* submit_value = kit::member(input, "submit");
        bool submit = submit_value && *submit_value == json(true);
        std::string script = "window.__wk.type(" + std::to_string(*id) + ", " + kit::dump(json(text)) + ", " +
                             (submit ? "true" : "false") + ")";
        return act_and_read(*id, script, submit);
    });
}

tools::Outcome scroll(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        std::int64_t pixels = kit::get_i64(input, "pixels").value_or(waits::SCROLL_PIXELS);
        if (auto r = eval("window.__wk.scroll(" + std::to_string(pixels) + ")"); !r)
            return kit::err(r.error());
        kit::sleep(waits::AFTER_SCROLL);
        return read_page();
    });
}

tools::Outcome back(const json&, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto before = before_acting();
        if (auto r = ask(Req{Req::Back{}}); !r) return kit::err(r.error());
        auto arrival = wait_caused(before, false);
        if (!arrival) return kit::err(arrival.error());
        return with_page(std::nullopt, *arrival);
    });
}

// ---- the table
// ---------------------------------------------------------------------------------------------

std::vector<tools::Tool> tools() {
    auto tool = [](json schema, std::string_view name, std::string_view description, tools::Handler handler,
                   std::uint8_t level) { return tools::make(name, level, handler, description, std::move(schema)); };
    const json type_string = {{"type", "string"}}, type_integer = {{"type", "integer"}};
    std::vector<tools::Tool> out;
    out.push_back(
        tool(tools::obj({{"url", type_string}}, {"url"}), "browser_open", texts::DESC_OPEN, &open, 1));
    out.push_back(tool(tools::obj(json::object(), {}), "browser_read", texts::DESC_READ, &read, 0));
    out.push_back(
        tool(tools::obj({{"id", type_integer}}, {"id"}), "browser_click", texts::DESC_CLICK, &click, 1));
    out.push_back(
        tool(tools::obj({{"id", type_integer}, {"submit", {{"type", "boolean"}}}, {"text", type_string}},
                        {"id", "text"}),
             "browser_type", texts::DESC_TYPE, &typ, 1));
    out.push_back(
        tool(tools::obj({{"pixels", type_integer}}, {}), "browser_scroll", texts::DESC_SCROLL, &scroll, 0));
    out.push_back(tool(tools::obj(json::object(), {}), "browser_back", texts::DESC_BACK, &back, 0));
    return out;
}

}  // namespace browser
