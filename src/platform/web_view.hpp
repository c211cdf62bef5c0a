// A native web view laid over the window's canvas, behind an interface the browser panel speaks to
// (WebKitGTK here, a fake in headless tests). Positions and sizes are in the interface's points.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/result.hpp"
#include "ui/geom.hpp"

namespace platform {

class Window;

// The name of the isolated script world in which the host's own scripts run, apart from the page's.
inline constexpr const char* SCRIPT_WORLD = "pellary";

// How the view's navigations stand, for a caller that waits for the page it caused: counters that only
// grow, so a caller compares them with what it saw before acting.
struct LoadState {
    std::uint64_t asked = 0;    // navigations the view allowed to go ahead (any frame)
    std::uint64_t started = 0;    // page loads begun in the main frame
    std::uint64_t committed = 0;  // documents that took the place of the one shown
    bool loading = false;         // a page load is under way (its document may still be coming)
    std::uint64_t refused = 0;  // navigations to places that are not web pages, refused
    std::string refused_url;    // the last of them
};

class WebView {
  public:
    virtual ~WebView() = default;
    // Runs a script in the isolated world and drops its value.
    virtual kit::Status eval(const std::string& script) = 0;
    // Runs a script in the isolated world; `done` later gets its value as JSON text (fragments such
    // as a bare string allowed), or the empty text for null, undefined, an exception or a value that
    // has no JSON form. It runs on the main thread, or is dropped uncalled when the view goes first.
    virtual void eval_with(const std::string& script, std::function<void(std::string)> done) = 0;
    virtual kit::Status load(const std::string& url) = 0;
    virtual void reload() = 0;
    // Hands keyboard focus back to the window's own canvas.
    virtual void focus_parent() = 0;
    // Gives the page the keyboard; Tab past its last element (or before its first) hands it back to the
    // canvas as a Tab (Shift+Tab) press.
    virtual void focus() = 0;
    virtual void set_bounds(const ui::Rect& rect) = 0;
    // A hidden view leaves the window's widgets (and so what assistive technologies see), keeping its
    // page; the keyboard it held goes back to the canvas.
    virtual void set_visible(bool visible) = 0;
    // The address of the page shown; an error while there is none.
    virtual kit::Result<std::string> url() = 0;
    virtual LoadState load_state() = 0;
};

// What became of a file a page sent as a download.
struct DownloadNote {
    bool saved = false;
    std::filesystem::path path;  // where it was saved; empty when no place was chosen
    std::string error;           // why it was not saved
};

struct WebViewSpec {
    std::string url;          // loaded at once
    std::string init_script;  // run in the isolated world of the main frame of every page
    ui::Rect bounds;
    // Downloads go only into this folder, under a name no file there has; empty refuses them.
    std::filesystem::path download_dir;
    std::function<void(const DownloadNote&)> on_download;  // on the main loop
};

// Makes web views in one window.
class WebHost {
  public:
    virtual ~WebHost() = default;
    virtual kit::Result<std::unique_ptr<WebView>> create(const WebViewSpec& spec) = 0;
    // Readies the engine away from the main loop, so the first view opens sooner; cheap to call
    // again, and nothing for a host that is ready.
    virtual void prepare() {}
    // Forgets the cookies, storage, caches and other data of every site in the host's store, whether
    // or not a view exists. `done` gets the outcome once, on the main loop; a store that cannot be
    // opened is reported before this returns.
    virtual void clear_data(std::function<void(kit::Status)> done) = 0;
};

// Web views over `window`'s canvas whose cookies, storage and cache live under `data_dir`, so a
// sign-in survives a restart. The window must outlive the host and its views.
std::unique_ptr<WebHost> webkit_host(Window& window, std::filesystem::path data_dir);

// The libraries `module` needs, in the dynamic loader's order (breadth first), as the loader lists them
// without running any of their code; empty when it cannot say. The engine's are opened one at a time.
std::vector<std::string> needed_libraries(const std::filesystem::path& module);

}  // namespace platform
