// Fixed texts, addresses and time constants of the browser panel and its tools, shared by the code
// and its tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace browser {

// ---- search engines of the address field (index = the engine setting) -------------------------------

struct Engine {
    std::string_view name;
    std::string_view prefix;  // the encoded query is appended directly
};

inline constexpr std::array<Engine, 3> ENGINES{{
    {"Google", "https://www.google.com/search?q="},
    {"DuckDuckGo", "https://duckduckgo.com/?q="},
    {"Bing", "https://www.bing.com/search?q="},
}};

// The first engine's home page.
inline constexpr std::string_view START_PAGE = "https://www.google.com";

// The folder under the home that keeps the view's cookies, storage and cache.
inline constexpr std::string_view DATA_FOLDER = "browser";

namespace texts {

// ---- the panel ----------------------------------------------------------------------------------------

inline constexpr std::string_view NO_START = "The browser couldn't start.";
inline std::string start_failed(std::string_view why) {
    return "The browser couldn't start: " + std::string(why);
}

inline std::string downloaded(std::string_view path) {
    return "Downloaded to " + std::string(path);
}
inline std::string download_failed(std::string_view why) {
    return "The download was not saved: " + std::string(why);
}

// ---- the tools ----------------------------------------------------------------------------------------

inline constexpr std::string_view UNAVAILABLE = "The browser isn't available.";
inline constexpr std::string_view NO_RESPONSE = "The browser didn't respond.";
inline std::string unexpected(std::string_view reply) {
    return "Unexpected page result: " + std::string(reply);
}
inline std::string no_element(std::int64_t id) {
    return "No element [" + std::to_string(id) + "] on the page. Call browser_read again.";
}
inline constexpr std::string_view STOPPED = "Stopped by the user.";
inline std::string out_of_time(double seconds) {
    return "The page did not finish within " + std::to_string(int(seconds)) + " s.";
}
inline constexpr std::string_view BAD_URL = "url must start with http:// or https://";
inline constexpr std::string_view STILL_LOADING =
    "The page is still loading; this is what it shows so far.";
inline constexpr std::string_view NOT_SHOWN =
    "The page is still loading and shows nothing of itself yet; this is the page shown before it.";
// The address is empty when the engine did not tell it (a server's redirect to a local file).
inline std::string refused(std::string_view url) {
    if (url.empty())
        return "The page tried to open a place that is not a web page, such as a local file; the browser stays "
               "on the page it showed.";
    return "The page tried to open " + std::string(url) +
           ", which is not a web page; the browser stays on the page it showed.";
}
inline constexpr std::string_view NEED_ID = "id is required";

inline constexpr std::string_view READOUT_URL = "URL: ";
inline constexpr std::string_view READOUT_TITLE = "\nTitle: ";
inline constexpr std::string_view READOUT_ELEMENTS =
    "\n\nInteractive elements (use the number with browser_click / browser_type):\n";
inline constexpr std::string_view READOUT_TEXT = "\n\nPage text:\n";

inline constexpr std::string_view DESC_OPEN =
    "Open a URL in the built-in browser beside the chat, where the user watches you work, then return the "
    "page's numbered interactive elements and text. Prefer this over web_fetch whenever a task involves a "
    "live "
    "website: looking at, recreating, testing or researching a site, or anything that needs clicking, "
    "scrolling or forms. Then browse like a person: scroll through the page with browser_scroll, click links "
    "with browser_click.";
inline constexpr std::string_view DESC_READ =
    "Read the current page in the built-in browser: URL, title, numbered interactive elements and visible "
    "text. Call after the page changes before clicking or typing.";
inline constexpr std::string_view DESC_CLICK =
    "Click element [id] (from browser_read) in the built-in browser. A cursor visibly moves there first. "
    "Returns the updated page.";
inline constexpr std::string_view DESC_TYPE =
    "Type text into input element [id] in the built-in browser (replacing its value). Set submit to press "
    "Enter / submit its form. Never type passwords, payment or ID numbers: ask the user to enter those "
    "themselves.";
inline constexpr std::string_view DESC_SCROLL =
    "Scroll the built-in browser page by pixels (negative scrolls up), then read what is now in view. Use it "
    "to work down a page section by section, e.g. to study a site's layout.";
inline constexpr std::string_view DESC_BACK = "Go back one page in the built-in browser, then read it.";

}  // namespace texts

// ---- waits of the tools, in seconds ---------------------------------------------------------------------

namespace waits {
inline constexpr double REPLY = 30;
inline constexpr double CALL = 45;       // everything one tool call may take
inline constexpr double DOC_QUERY = 2;   // asking which document shows, before a navigation
inline constexpr double LOAD_START = 0.4;
inline constexpr int LOAD_CHECKS = 40;   // of a document that has arrived, for its own readiness
inline constexpr double LOAD_CHECK = 0.25;
// Checks after an action in which nothing began before it counts as one that loads no page; longer
// while the view has let a navigation go ahead that has not begun yet.
inline constexpr int QUIET_CHECKS = 2;
inline constexpr int ALLOWED_CHECKS = 8;
inline constexpr double READ_RESERVE = 5;  // left of the call for the read-out of a page still loading
inline constexpr double GLIDE = 0.95;
inline constexpr double AFTER_ACTION = 0.7;
inline constexpr double AFTER_SCROLL = 1.1;
inline constexpr std::int64_t SCROLL_PIXELS = 600;
}  // namespace waits

}  // namespace browser
