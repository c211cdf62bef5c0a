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

constexpr std::string_view READY =
    "document.readyState === 'complete' && document.body && document.body.innerText.length > 0";

}  // namespace

kit::Result<json> eval(std::string_view expression) {
    return eval_within(expression, waits::REPLY);
}

void wait_loaded() {
    kit::sleep(waits::LOAD_START);
    for (int i = 0; i < waits::LOAD_CHECKS && !halted(); ++i) {
        kit::sleep(waits::LOAD_CHECK);
        auto v = eval(READY);
        if (v && *v == json(true)) return;
    }
}

namespace {

// The mark of the document on show, or nothing when the page cannot say soon.
std::optional<std::string> current_doc() {
    auto v = eval_within("window.__wk.doc()", waits::DOC_QUERY);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// After a navigation was asked for: waits for a document other than `left` (as long as the call may
// last), then for it to look loaded as wait_loaded does. An error when the new document never came.
kit::Status wait_navigated(const std::optional<std::string>& left) {
    if (!left) {
        wait_loaded();
        return {};
    }
    const std::string check = "window.__wk.doc() === " + kit::dump(json(*left)) + " ? 'old' : " + std::string(READY);
    kit::sleep(waits::LOAD_START);
    bool arrived = false;
    for (int i = 0; i < waits::LOAD_CHECKS;) {
        if (auto why = halted()) {
            if (arrived) return {};
            return kit::err(std::move(*why));
        }
        kit::sleep(waits::LOAD_CHECK);
        auto v = eval(check);
        if (v && *v == json("old")) continue;  // the old page still shows: its checks do not count
        arrived = arrived || v.ok();
        if (v && *v == json(true)) return {};
        ++i;
    }
    return {};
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

// The action's text, a blank line and the page read-out.
tools::Outcome with_page(const std::string& action) {
    auto page = read_page();
    if (!page) return kit::err(page.error());
    return action + "\n\n" + *page;
}

}  // namespace

tools::Outcome open(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto url = kit::get_str(input, "url");
        if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
            return kit::err(std::string(texts::BAD_URL));
        auto left = current_doc();
        if (auto r = ask(Req{Req::Navigate{*url}}); !r) return kit::err(r.error());
        if (auto st = wait_navigated(left); !st) return kit::err(st.error());
        (void)eval("window.__wk.show()");  // puts the cursor on the page
        return read_page();
    });
}

tools::Outcome read(const json&, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        if (auto r = ask(Req{Req::Show{}}); !r) return kit::err(r.error());
        wait_loaded();
        return read_page();
    });
}

tools::Outcome click(const json& input, const tools::ToolCtx& ctx) {
    return guarded(ctx, [&]() -> tools::Outcome {
        auto id = kit::get_i64(input, "id");
        if (!id) return kit::err(std::string(texts::NEED_ID));
        auto done = act(*id, "window.__wk.click(" + std::to_string(*id) + ")");
        if (!done) return kit::err(done.error());
        wait_loaded();
        return with_page(*done);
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
        auto done = act(*id, script);
        if (!done) return kit::err(done.error());
        if (submit) wait_loaded();
        return with_page(*done);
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
        if (auto r = ask(Req{Req::Back{}}); !r) return kit::err(r.error());
        wait_loaded();
        return read_page();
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
