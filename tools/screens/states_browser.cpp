// Gallery state of the browser panel: the workspace with the panel open on a fixture page served from
// 127.0.0.1, the real web view drawn over the canvas.
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "desk/texts.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;

constexpr const char* PAGE = R"(<!doctype html><html><head><title>Trail notes</title></head>
<body style="margin:0;font:15px sans-serif;background:#f6f4ef;color:#222">
<header style="background:#2b4f3f;color:#fff;padding:14px 20px"><b>Trail notes</b>
  <a href="/" style="color:#dfe;margin-left:18px">Routes</a><a href="/" style="color:#dfe;margin-left:12px">Gear</a></header>
<main style="padding:20px">
  <h1 style="margin-top:0">Ridge loop, 14 km</h1>
  <p>A half-day walk over the ridge with two viewpoints and a stream crossing. Start early in summer.</p>
  <form action="/"><input name="q" placeholder="Search routes" style="padding:6px;width:220px">
    <button style="padding:6px 12px">Search</button></form>
  <ul><li>Ascent 620 m</li><li>Best from May to October</li><li>Water at the hut</li></ul>
</main></body></html>)";

const ui::Color HEADER = ui::Color::rgb(0x2b, 0x4f, 0x3f);  // the page header's background

// The fixture page's address; its server runs until the gallery ends.
std::string fixture_url() {
    static const int port = [] {
        auto* server = new httplib::Server;  // never stopped: the gallery ends with it
        server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
        int p = server->bind_to_any_port("127.0.0.1");
        std::thread([server] { server->listen_after_bind(); }).detach();
        return p;
    }();
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

const Registration panel{{"browser_panel_open", [](Scene& s) {
                              // The gallery runs as root on CI, where WebKit's process sandbox may not start.
                              setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
                              s.desk.go(kind::CHAT, 0);
                              s.desk.browser.panel_open = true;
                              s.desk.browser.address_text = fixture_url();
                              s.window_capture = true;
                              // WebKit starts and loads the page in its own time: wait for the page's
                              // header colour inside the panel.
                              s.shows = [&desk = s.desk](const ui::Image& img) {
                                  const auto& at = desk.browser.frame_rect;
                                  if (!at) return false;
                                  const int x = int(at->min.x) + 6, y = int(at->min.y) + 6;  // left of the title
                                  if (x >= img.width || y >= img.height) return false;
                                  const ui::Color c = img.pixel(x, y);
                                  return c.r == HEADER.r && c.g == HEADER.g && c.b == HEADER.b;
                              };
                          }}};

}  // namespace
