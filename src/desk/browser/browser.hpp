// The browser panel: its state in the workspace, the process-wide bridge through which agent workers
// post requests to it, the page script it injects, and the six browser tools.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desk/browser/texts.hpp"
#include "desk/runner/chan.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"
#include "platform/web_view.hpp"
#include "tools/tool.hpp"
#include "ui/geom.hpp"

namespace browser {

// ---- requests and the bridge ----------------------------------------------------------------------------

struct Req {
    struct Show {};
    struct Navigate {
        std::string url;
    };
    struct Eval {
        std::string script;  // its value is wanted
    };
    struct Back {};
    // How the view's navigations stand (platform::LoadState as a JSON object), so a tool can wait for
    // the page its action caused.
    struct Loads {};
    std::variant<Show, Navigate, Eval, Back, Loads> value;
};

// A text, or an error text.
using Reply = kit::Result<std::string>;
using ReplyTx = runner::Sender<Reply>;
using Request = std::pair<Req, ReplyTx>;

// Set once per process; any thread may send through it.
class Bridge {
  public:
    // Keeps the first sender: false (and `tx` dropped) when one is already set.
    bool set(runner::Sender<Request> tx);
    bool is_set() const;
    // False when the bridge was never set or its receiving end is gone.
    bool send(Request request) const;

  private:
    mutable std::mutex mu_;
    std::optional<runner::Sender<Request>> tx_;
};

extern Bridge BRIDGE;

// The reply to Req::Loads, and back.
std::string loads_json(const platform::LoadState& state);
platform::LoadState loads_from(const kit::json& j);

// The text that stands for one byte of a search query.
std::string enc(unsigned char byte);

// The folder of the view's cookies, storage and cache under the home folder.
std::filesystem::path data_dir();

// ---- the panel
// ----------------------------------------------------------------------------------------------

// The engine's libraries load on a thread once the workspace has drawn this long and this many frames:
// while they load, the main loop waits for the dynamic loader whenever it needs it, and the first
// frames need it most (the software renderer's shader compiles open and look up symbols).
inline constexpr double ENGINE_AFTER = 2.0;
inline constexpr int ENGINE_AFTER_FRAMES = 10;

// Owned by the workspace and touched only on the user-interface thread.
struct Browser {
    runner::Receiver<Request> request_rx;
    std::string page_url;      // as last read from the view
    std::string address_text;  // the address field's text
    std::unique_ptr<platform::WebView> web_view;
    std::optional<std::string> start_error;
    std::string_view engine_prefix = ENGINES[0].prefix;
    std::string start_page = std::string(START_PAGE);  // the first view's page when no address waits
    std::optional<ui::Rect> frame_rect;  // where the view sits; absent while closed or sliding open
    bool panel_open = false;
    bool refocus = false;  // one-shot: give keyboard focus back to the window
    bool focus_page = false;  // one-shot: give the page the keyboard
    bool page_stop_focused = false;  // the canvas's focus rested on the page's place last frame
    std::function<void(kit::Status)> clear_request;            // started by the next pump
    std::shared_ptr<bool> clear_busy = std::make_shared<bool>();  // asked for and not yet done
    // Toasts about downloads, added on the main loop; the workspace takes them each frame.
    std::shared_ptr<std::vector<std::string>> notices = std::make_shared<std::vector<std::string>>();

    // A panel whose receiver serves the process's bridge; a bridge already set keeps its first sender.
    static Browser make();

    // Once per workspace frame: readies the engine when the first frames are behind (ENGINE_AFTER),
    // before the panel is wanted. The seconds until it will, while it has not.
    std::optional<double> ready_engine(platform::WebHost& host, double now);
    // Once per frame: runs the queued requests, then keeps the view's visibility, bounds and address
    // in step with the fields.
    void pump(platform::WebHost& host);
    // Makes the view; on failure stores the error and closes the panel.
    void create(platform::WebHost& host);
    // Asks the next pump to clear the web data store, which needs no view; `done` gets the outcome
    // in a later frame. False, and `done` dropped, while an earlier clear has not finished.
    bool clear_data(std::function<void(kit::Status)> done);
    bool clearing() const { return *clear_busy; }
    double first_frame = -1;  // the workspace's first frame, for ready_engine
    int frames = 0;
    bool engine_readied = false;
    // Address-field text to an address (or a search), loaded when the view exists.
    void navigate(std::string_view text);
    // The toolbar's history and reload buttons; nothing without a view.
    void back();
    void forward();
    void reload();
};

// The page script: installs `window.__wk` when the page lacks it.
extern const std::string_view PAGE_SCRIPT;

// ---- the tools
// ---------------------------------------------------------------------------------------------

// browser_open, browser_read, browser_click, browser_type, browser_scroll, browser_back.
std::vector<tools::Tool> tools();

// Posts a request through `bridge` and waits at most `limit_seconds` for its reply.
Reply ask_via(const Bridge& bridge, Req req, double limit_seconds);
Reply ask(Req req);  // through BRIDGE, waiting the reply time
// The value of an expression evaluated after the page script.
kit::Result<kit::json> eval(std::string_view expression);
// Waits for the page on show to be loaded by its own account (its document's state, whatever text it
// has): true when it is, false after the last check.
bool wait_loaded();
// Points at element `id`, then runs the action script; its text value.
kit::Result<std::string> act(std::int64_t id, const std::string& script);
// The page read-out for the model.
kit::Result<std::string> read_page();

tools::Outcome open(const kit::json& input, const tools::ToolCtx& ctx);
tools::Outcome read(const kit::json& input, const tools::ToolCtx& ctx);
tools::Outcome click(const kit::json& input, const tools::ToolCtx& ctx);
tools::Outcome typ(const kit::json& input, const tools::ToolCtx& ctx);
tools::Outcome scroll(const kit::json& input, const tools::ToolCtx& ctx);
tools::Outcome back(const kit::json& input, const tools::ToolCtx& ctx);

}  // namespace browser
