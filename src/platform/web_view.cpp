// The web views' host as the application sees it: the web engine's module is opened on a thread when
// the host is asked to prepare, or at the latest when a view or the data store is first wanted.
#include "platform/web_view.hpp"

#include <gmodule.h>
#include <unistd.h>

#include <thread>

#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "platform/downloads.hpp"
#include "platform/webkit/module.hpp"
#include "platform/window.hpp"

namespace platform {

namespace {

// Where the module is: beside the program, else where the build put it.
std::vector<std::filesystem::path> module_places() {
    std::vector<std::filesystem::path> places;
    if (auto folder = kit::fs::program_folder(); !folder.empty()) places.push_back(folder / WEB_MODULE_FILE);
#ifdef PELLARY_WEB_MODULE
    places.emplace_back(PELLARY_WEB_MODULE);
#endif
    return places;
}

// The module's entry, opened once for the process; the engine is never unloaded. Opened through
// GModule, whose lock comes before the loader's as it does on the main loop (GTK looks up types with
// it): the engine's libraries use GModule while they load, so a plain dlopen on a thread could hold
// the loader's lock waiting for GModule's while the main loop held GModule's waiting for the loader's.
kit::Result<MakeWebHost> open_module() {
    static kit::Result<MakeWebHost> opened = []() -> kit::Result<MakeWebHost> {
        std::string why = "the web engine's module " + std::string(WEB_MODULE_FILE) + " was not found";
        for (const auto& place : module_places()) {
            if (::access(place.c_str(), F_OK) != 0) continue;
            GModule* module = g_module_open(place.c_str(), G_MODULE_BIND_LOCAL);
            if (!module) {
                const char* e = g_module_error();
                why = e ? e : "the web engine's module could not be opened";
                continue;
            }
            g_module_make_resident(module);
            gpointer make = nullptr;
            if (g_module_symbol(module, MAKE_WEB_HOST, &make) && make) return reinterpret_cast<MakeWebHost>(make);
            why = "the web engine's module has no entry point";
        }
        return kit::err("The browser couldn't start: " + why);
    }();
    return opened;
}

class LazyWebHost final : public WebHost {
  public:
    LazyWebHost(Window& window, std::filesystem::path dir) : window_(window), dir_(std::move(dir)) {}
    ~LazyWebHost() override {
        if (opening_.joinable()) opening_.join();
    }

    // Loading and relocating WebKitGTK and its libraries was the largest part of a first open's wait;
    // a thread can do it, as the engine's own start-up waits for its first context, on the main loop.
    void prepare() override {
        if (host_ || opening_.joinable()) return;
        opening_ = std::thread([] { (void)open_module(); });
    }

    kit::Result<std::unique_ptr<WebView>> create(const WebViewSpec& spec) override {
        if (auto st = load(); !st) return kit::err(st.error());
        return host_->create(spec);
    }

    void clear_data(std::function<void(kit::Status)> done) override {
        if (auto st = load(); !st) return done(st);
        host_->clear_data(std::move(done));
    }

  private:
    kit::Status load() {
        if (host_) return {};
        if (opening_.joinable()) opening_.join();
        auto make = open_module();
        if (!make) return kit::err(make.error());
        Window* w = &window_;
        WebCanvas canvas;
        canvas.overlay = w->overlay();
        canvas.canvas = w->canvas();
        canvas.closed = [w] { return w->closed(); };
        canvas.zoom = [w] { return w->ui().zoom_factor(); };
        canvas.now = [] { return kit::steady_now(); };
        canvas.reserve_download = &reserve_download_path;
        canvas.release_download = &release_download_path;
        host_.reset((*make)(canvas, dir_));
        if (!host_) return kit::err("The browser couldn't start: the web engine made no host");
        return {};
    }

    Window& window_;
    std::filesystem::path dir_;
    std::unique_ptr<WebHost> host_;
    std::thread opening_;  // the module's loading, once prepared
};

}  // namespace

std::unique_ptr<WebHost> webkit_host(Window& window, std::filesystem::path data_dir) {
    return std::make_unique<LazyWebHost>(window, std::move(data_dir));
}

}  // namespace platform
