// The web views' host as the application sees it: the web engine's module is opened on a thread when
// the host is asked to prepare, or at the latest when a view or the data store is first wanted.
#include "platform/web_view.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <gmodule.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/run.hpp"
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

// This program's dynamic loader, from its own program headers; empty when it has none.
std::string program_interpreter() {
    const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const size_t count = ::getauxval(AT_PHNUM);
    if (!headers) return {};
    uintptr_t bias = 0;
    for (size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(headers) - headers[i].p_vaddr;
    for (size_t i = 0; i < count; ++i)
        if (headers[i].p_type == PT_INTERP) return reinterpret_cast<const char*>(bias + headers[i].p_vaddr);
    return {};
}

// Opens the libraries the module needs one at a time, those needed by others first. A library opened
// holds the loader's lock, and GModule's, until it is relocated and its constructors have run; the
// engine's ~80 libraries opened at once held them for 60-200 ms, and the main loop waited that long
// whenever GTK looked a type up through GModule meanwhile (a tooltip's first showing does). One
// library at a time holds them for 20 ms at most. Anything missed here the module's own open loads.
void open_needed_libraries(const std::filesystem::path& module) {
    const std::vector<std::string> paths = needed_libraries(module);
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (void* loaded = ::dlopen(it->c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(loaded);
            continue;
        }
        if (GModule* lib = g_module_open(it->c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL)))
            g_module_make_resident(lib);
        // A thread waiting for the locks gets them before the next library takes them again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
            open_needed_libraries(place);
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
        // The HTTP client's library after the engine's, which already brought most of what it needs
        // (TLS, HTTP/2, IDN, Kerberos) one library at a time; a settings page reading an address on
        // the main loop then finds it open.
        opening_ = std::thread([] {
            (void)open_module();
            kit::http::prepare();
        });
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

std::vector<std::string> needed_libraries(const std::filesystem::path& module) {
    const std::string loader = program_interpreter();
    if (loader.empty()) return {};
    kit::proc::Job job;
    job.argv = {loader, "--list", module.string()};
    job.limit = 10;
    job.gated = false;  // the loader by its full path: no need to wait for the login shell's PATH
    const kit::proc::Finished listed = kit::proc::run(job);
    if (!listed.succeeded()) return {};
    std::vector<std::string> paths;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        // "\tlibx.so.1 => /usr/lib/libx.so.1 (0x...)", or "\t/lib64/ld-linux-x86-64.so.2 (0x...)"
        const size_t arrow = line.find(" => ");
        const size_t from = arrow == std::string::npos ? line.find_first_not_of(" \t") : arrow + 4;
        if (from == std::string::npos) continue;
        const size_t to = line.find(" (", from);
        std::string path = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!path.empty() && path.front() == '/') paths.push_back(std::move(path));
    }
    return paths;
}

std::unique_ptr<WebHost> webkit_host(Window& window, std::filesystem::path data_dir) {
    return std::make_unique<LazyWebHost>(window, std::move(data_dir));
}

}  // namespace platform
