// The edge between the application and the web engine's module. WebKitGTK and the libraries it brings
// (most of what the process would otherwise load at start) live in a module of their own, opened the
// first time a web view or the browser's data store is wanted, so they cost the first frame nothing.
// The module takes what it needs of the window as plain values and callbacks.
#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "kit/result.hpp"
#include "platform/downloads.hpp"
#include "platform/web_view.hpp"

namespace platform {

struct WebCanvas {
    GtkWidget* overlay = nullptr;   // the window's overlay, which holds the canvas
    GtkWidget* canvas = nullptr;    // the canvas, which takes the keyboard back
    std::function<bool()> closed;   // the window is gone: touch no widget
    std::function<float()> zoom;    // points to GTK's logical units
    std::function<double()> now;    // monotonic seconds
    // Holds a free name in the folder for one download (see downloads.hpp), and gives it back.
    std::function<kit::Result<DownloadSpot>(const std::filesystem::path&, std::string_view)> reserve_download;
    std::function<void(const DownloadSpot&)> release_download;
};

// The module's one entry point: a host of web views over `canvas` with its data under `data_dir`.
using MakeWebHost = WebHost* (*)(const WebCanvas& canvas, const std::filesystem::path& data_dir);
inline constexpr const char* MAKE_WEB_HOST = "pellary_make_web_host";
inline constexpr const char* WEB_MODULE_FILE = "pellary_webkit.so";

}  // namespace platform
