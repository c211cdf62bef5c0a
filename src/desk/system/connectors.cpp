// Account connectors: sign-in through the account server, token files, the start-up check, disconnect.
#include "desk/system/connectors.hpp"

#include <algorithm>

#include "account/account.hpp"
#include "desk/system/services.hpp"
#include "desk/system/system.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/run.hpp"
#include "kit/utf8.hpp"

namespace desk::system {

namespace fs = std::filesystem;

namespace {

// Writes the same state to all the given rows inside one update, so rows that share an account
// change together. The indexes aren't checked here and must come from provider_rows().
void set_rows(const ConnList& list, const std::vector<std::size_t>& rows, const Conn& value) {
    list->update([&](ConnRows& all) {
        for (std::size_t r : rows) all[r] = value;
    });
}

// The GitHub login of an access token, set as the token's "account"; failures leave the token alone.
void add_github_login(kit::json& token) {
    std::string access = kit::str_or(token, "access_token");
    kit::http::Request req;
    req.url = services().github_api + "/user";
    req.headers = {{"Authorization", "Bearer " + access}, {"User-Agent", "Pellary"}};
    req.timeout = GITHUB_USER_LIMIT;
    req.connect_timeout = GITHUB_USER_LIMIT;
    req.max_body = account::MAX_REPLY;
    auto r = kit::http::send(req);
    // Without an answer below 400 the token keeps what it had, and sign-in goes on; the login is
    // only a display name.
    if (!r.ok() || r->status >= 400) return;
    auto body = kit::parse(r->body);
    if (!body) return;
    // An object without a login still sets "account", but to null.
    const kit::json* login = body->is_object() ? kit::member(*body, "login") : nullptr;
    kit::json value = login ? *login : kit::json(nullptr);
    if (token.is_null()) token = kit::json::object();
    if (token.is_object()) token["account"] = std::move(value);
}

// Starts as a timeout, so running out of polls and an "expired" answer need not set a message. The
// token has meaning only when connected is true.
struct PollOutcome {
    bool connected = false;
    std::string message{conn_text::TIMED_OUT};
    kit::json token;
};

// Blocks its thread, sleeping before each question, so it must run in the background. A failed
// request uses up one of the CONNECT_POLLS tries but doesn't end the wait, and neither does a
// status not named below.
PollOutcome poll(const std::string& state) {
    PollOutcome out;
    for (int polls = 1; polls <= CONNECT_POLLS; ++polls) {
        kit::sleep(CONNECT_POLL_EVERY);
        auto r = account::desktop_post(CONNECT_POLL_PATH, kit::json{{"state", state}}, CONNECT_REQUEST_LIMIT);
        if (!r.ok()) continue;
        auto status = kit::get_str(*r, "status");
        if (status == "connected") {
            out.connected = true;
            const kit::json* token = kit::member(*r, "token");
            out.token = token ? *token : kit::json(nullptr);
            return out;
        }
        if (status == "failed") {
            out.message = kit::get_str(*r, "error").value_or(std::string(conn_text::FAILED));
            return out;
        }
        if (status == "expired") return out;
    }
    return out;
}

// The background half of connect(): waits for the outcome, stores the token and replaces the
// Waiting state on the provider's rows. The result starts as Setup with the reason and becomes
// Connected only after the token file is written.
void sign_in(const std::string& state, const std::string& provider, const std::vector<std::size_t>& rows,
             const ConnList& list) {
    PollOutcome out = poll(state);
    Conn result{Conn::Kind::Setup, out.message};
    if (out.connected) {
        // Must come before the write: the login goes into the file, and token_name() reads it back
        // from there for the row.
        if (provider == "github") add_github_login(out.token);
        std::error_code ec;
        // The error code isn't looked at here; if the folder couldn't be made, the write below
        // fails and its error reaches the row.
        fs::create_directories(token_path(provider).parent_path(), ec);
        // Owner-only from the first byte, and never half written.
        auto written = kit::fs::write_whole(token_path(provider), kit::dump(out.token), 0600);
        if (!written.ok()) {
            result.text = written.error();
        } else {
            result = Conn{Conn::Kind::Connected,
                          token_name(provider).value_or(std::string(default_name(provider)))};
        }
    }
    set_rows(list, rows, result);
}

// The token file's presence alone decides Connected; its content just supplies the name. Without a
// file, Off means ready to connect and Setup means the user has to sign in to the account first.
Conn file_state(std::string_view provider, bool signed_in) {
    std::error_code ec;
    if (fs::exists(token_path(provider), ec))
        return Conn{Conn::Kind::Connected,
                    token_name(provider).value_or(std::string(default_name(provider)))};
    if (signed_in) return Conn{Conn::Kind::Off, ""};
    return Conn{Conn::Kind::Setup, std::string(conn_text::SIGN_IN_TO_CONNECT)};
}

// Asks the GitHub command line tool who is signed in. A tool that can't be started or exits with
// an error gives an empty string. Both output streams are searched, so it doesn't matter which one
// carries the line.
std::string gh_status_login() {
    kit::proc::Job job;
    job.argv = {"gh", "auth", "status", "--hostname", services().github_web};
    job.limit = GH_LIMIT;
    job.own_group = true;
    kit::proc::Finished done = kit::proc::run(job);
    if (!done.started() || !done.succeeded()) return "";
    return gh_login(done.out + done.err);
}

// The start-up state of all rows. Their order, three for Google, then GitHub and Notion, must
// agree with row_provider() and provider_rows().
ConnRows checked_rows() {
    bool signed_in = account::token().has_value();
    Conn google = file_state("google", signed_in);
    Conn github = file_state("github", signed_in);
    Conn notion = file_state("notion", signed_in);
    // The tool is run only when there is no GitHub token file, so a stored token takes precedence
    // over its login.
    if (github.kind != Conn::Kind::Connected)
        if (std::string login = gh_status_login(); !login.empty())
            github = Conn{Conn::Kind::Connected, login};
    return ConnRows{google, google, google, github, notion};
}

}  // namespace

ConnList make_conn_list() {
    return make_shared_slot<ConnRows>();
}

// ---- token files -------------------------------------------------------------------------------

fs::path token_path(std::string_view provider) {
    return home() / "connectors" / (std::string(provider) + ".json");
}

// Prefers "account" and falls back to "workspace_name". A missing, unreadable or malformed file
// gives no name, and the callers above then use default_name().
std::optional<std::string> token_name(std::string_view provider) {
    auto text = kit::fs::read(token_path(provider));
    if (!text.ok()) return std::nullopt;
    auto j = kit::parse(*text);
    if (!j) return std::nullopt;
    if (auto a = kit::get_str(*j, "account")) return a;
    return kit::get_str(*j, "workspace_name");
}

std::string_view default_name(std::string_view provider) {
    if (provider == "github") return "GitHub account";
    if (provider == "notion") return "Notion workspace";
    return "Google account";
}

// ---- operations --------------------------------------------------------------------------------

std::string_view row_provider(std::size_t row) {
    return row == 3 ? "github" : row == 4 ? "notion" : "google";
}

// The first three rows share one Google token, so connecting or disconnecting one of them changes
// all three.
std::vector<std::size_t> provider_rows(std::size_t row) {
    if (row == 3 || row == 4) return {row};
    return {0, 1, 2};
}

// Asks the account server for a sign-in link and returns it, while a background task waits for the
// outcome. The request itself blocks, which is why start_connect() runs this off the calling
// thread. Errors returned from here leave the rows as they were.
kit::Result<std::string> connect(std::size_t row, const ConnList& list) {
    const std::string provider(row_provider(row));
    auto r =
        account::desktop_post(CONNECT_START_PATH, kit::json{{"provider", provider}}, CONNECT_REQUEST_LIMIT);
    if (!r.ok()) {
        if (r.error() == account::SIGNED_OUT) return kit::err(std::string(conn_text::SIGN_IN_FIRST));
        if (r.error().find("503") != std::string::npos)
            return kit::err(std::string(conn_text::NOT_AVAILABLE));
        return kit::err(r.error());
    }
    std::string state = kit::str_or(*r, "state");
    std::string url = kit::str_or(*r, "url");
    // Checked before the rows change: polling needs the state, and the caller gets the link only
    // if it is https.
    if (state.empty() || url.size() <= 7 || !url.starts_with("https://"))
        return kit::err(std::string(conn_text::BAD_LINK));
    auto rows = provider_rows(row);
    // Has to precede detach(): set afterwards, Waiting could overwrite a result the task had
    // already stored.
    set_rows(list, rows, Conn{Conn::Kind::Waiting, ""});
    detach([state, provider, rows, list] { sign_in(state, provider, rows, list); },
           [rows, list](const std::string& why) {
               // If the task itself breaks down, this takes the rows out of Waiting and shows the
               // reason.
               set_rows(list, rows, Conn{Conn::Kind::Setup, why});
           });
    return url;
}

// The outcome tells whether a link was obtained, not whether sign-in succeeded; that appears later
// in the list's rows.
void start_connect(std::size_t row, const ConnList& list, const Shared<ConnectOutcome>& outcome) {
    detach([row, list, outcome] { outcome->set(connect(row, list)); },
           [outcome](const std::string& why) { outcome->set(kit::Result<std::string>(kit::err(why))); });
}

void check_connectors(const ConnList& list) {
    // Runs in the background because the check may start a process. If it breaks down, all five
    // rows show the reason.
    detach([list] { list->set(checked_rows()); },
           [list](const std::string& why) {
               list->set(ConnRows{Conn{Conn::Kind::Setup, why}, Conn{Conn::Kind::Setup, why},
                                  Conn{Conn::Kind::Setup, why}, Conn{Conn::Kind::Setup, why},
                                  Conn{Conn::Kind::Setup, why}});
           });
}

// Finds the login in the tool's text. "Logged in to github.com account octo (keyring)" is cut
// after " account " and its first word, "octo", is returned. Lines with " as " work the same way.
// The first line with a marker decides, even if nothing follows it.
std::string gh_login(std::string_view output) {
    for (std::string_view line : kit::utf8::lines(output)) {
        std::string_view marker;
        if (line.find(" account ") != std::string_view::npos)
            marker = " account ";
        else if (line.find(" as ") != std::string_view::npos)
            marker = " as ";
        else
            continue;
        std::string_view after = line.substr(line.find(marker) + marker.size());
        // Stops at a second marker on the same line; without one the whole rest is kept.
        after = after.substr(0, after.find(marker));
        auto words = kit::utf8::words(after, 1);
        if (words.empty()) return "";
        std::string_view word = words.front();
        while (!word.empty() && (word.front() == '(' || word.front() == ')')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == '(' || word.back() == ')')) word.remove_suffix(1);
        return std::string(word);
    }
    return "";
}

// Deletes the local token file and sets the provider's rows to Off within one update, so the two
// change together. A file that is already gone is no error, while a failed removal returns its
// message and leaves the rows alone.
kit::Status disconnect(std::size_t row, const ConnList& list) {
    const fs::path path = token_path(row_provider(row));
    const auto rows = provider_rows(row);
    return list->update([&](ConnRows& all) -> kit::Status {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) return kit::err(ec.message());
        for (std::size_t r : rows) all[r] = Conn{Conn::Kind::Off, ""};
        return {};
    });
}

}  // namespace desk::system

// ---- logos ------------------------------------------------------------------------------------------

namespace desk::system {

namespace {
// Twice the largest size a page draws a logo at, so zooming in keeps them sharp.
constexpr float kLogoSide = 56;
}  // namespace

std::vector<ui::Texture> connector_logos(ui::Ui& ui) {
    std::vector<ui::Texture> out;
    const std::uint32_t px = glass::icon_pixels(kLogoSide, ui.pixels_per_point());
    for (const std::string_view name : CONNECTOR_LOGOS) {
        auto image = glass::sprite::rasterise(glass::embedded_logo(name), px);
        if (!image) {
            // An empty texture holds the place of a logo that couldn't be drawn, so positions
            // still match CONNECTOR_LOGOS.
            out.emplace_back();
            continue;
        }
        // Inverts the colour within its alpha: black at alpha 128, (0, 0, 0, 128), becomes white
        // as (128, 128, 128, 128). The min keeps the subtraction from going below zero if a
        // channel exceeds its alpha.
        if (name == "github")  // premultiplied: white at alpha a is (a, a, a, a)
            for (std::size_t i = 0; i < image->rgba.size(); i += 4)
                for (std::size_t k = 0; k < 3; ++k)
                    image->rgba[i + k] = std::uint8_t(image->rgba[i + 3] - std::min(image->rgba[i + k], image->rgba[i + 3]));
        out.push_back(ui.load_texture("logo_" + std::string(name), *image, {true, true}));
    }
    return out;
}

}  // namespace desk::system
