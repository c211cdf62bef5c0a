// Home folder, outside programs, the folder picker, links and the recent folders.
#include "desk/system/system.hpp"

#include <cctype>
#include <cmath>
#include <cstring>

#include "kit/run.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "platform/open_url.hpp"
#include "platform/pickers.hpp"
#include "store/home.hpp"

namespace desk::system {

namespace {

// Repairs the UTF-8 before trimming, so the trim works on valid text; the copy is taken while the
// repaired temporary still exists.
std::string clean_text(std::string_view raw) {
    return std::string(kit::utf8::trim(kit::utf8::make_valid(raw)));
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

fs::path home() {
    return store::Home::locate();
}

// Rounds the limit up to whole seconds, so 0.5 reads "1 s" rather than "0 s".
std::string timed_out(std::string_view program, double limit) {
    return std::string(program) + " didn't finish within " + std::to_string(std::lround(std::ceil(limit))) +
           " s and was stopped";
}

kit::Result<std::string> run(const fs::path& folder, const std::string& program,
                             const std::vector<std::string>& args, const RunOptions& options) {
    kit::proc::Job spawn;
    spawn.argv.push_back(program);
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.folder = folder;
    spawn.limit = options.limit;
    spawn.own_group = true;  // a hook's own children end with it
    spawn.grace = 2;         // git removes its index.lock on SIGTERM
    kit::proc::Finished done = kit::proc::run(spawn);
    // The order matters: a program that never started has no output to report, and one stopped at
    // its limit must be named as such before the general failure branch would describe it by its
    // error output.
    if (!done.started()) return kit::err(program + ": " + std::strerror(done.start_error));
    if (done.timed_out) return kit::err(timed_out(program, options.limit));
    // Raw output leaves before clean_text, which could alter file names in a listing. A failed
    // program still gets a cleaned error, even with `raw` set.
    if (done.succeeded() && options.raw) return std::move(done.out);
    if (!done.succeeded()) {
        std::string text = clean_text(done.err);
        if (text.empty()) text = program + " failed";
        return kit::err(std::move(text));
    }
    return clean_text(done.out);
}

void pick_folder(std::function<void(std::optional<fs::path>)> done) {
    platform::PickOptions options;
    options.title = PICK_FOLDER_TITLE;
    platform::pick_folder(options, [done = std::move(done)](std::vector<std::string> chosen) {
        // Only the first chosen path is used; an empty list means cancelled.
        done(chosen.empty() ? std::nullopt : std::optional<fs::path>(chosen.front()));
    });
}

void open_in_browser(const std::string& address, std::function<void(bool opened)> opened) {
    // Only web addresses: anything else could name a local program or pass an option to the opener.
    if (!starts_with_nocase(address, "https://") && !starts_with_nocase(address, "http://")) return;
    (void)platform::open_url(address, std::move(opened));
}

std::vector<fs::path> load_recent() {
    std::vector<fs::path> out;
    std::string text = kit::fs::read_or_empty(home() / RECENT_FILE);
    std::string_view rest = text;
    while (!rest.empty() && out.size() < RECENT_MAX) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a line feed is taken whole, and emptying `rest` ends the loop.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::error_code ec;
        fs::path p{std::string(line)};
        // The error_code form makes a path that cannot be examined count as no folder instead of
        // throwing.
        if (fs::is_directory(p, ec)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace desk::system
