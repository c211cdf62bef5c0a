// Account connectors: the table of the five linkable accounts (three Google rows sharing one sign-in),
// their shared state list, the token files in the home folder's `connectors` folder, the sign-in through
// the account server with its polling thread, the start-up check (token files and the gh program) and
// disconnecting.
#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/glass/glass.hpp"
#include "desk/system/slot.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"

namespace desk::system {

// ---- table and fixed texts ---------------------------------------------------------------------

struct Connector {
    std::string_view name;
    glass::Icon icon;
    std::string_view provider;  // token file and sign-in provider id
    std::string_view maker;
    std::string_view description;
};

inline constexpr std::size_t CONNECTOR_COUNT = 5;
inline constexpr std::array<Connector, CONNECTOR_COUNT> CONNECTORS{{
    {"Google Drive", glass::Icon::Drive, "google", "Google", "Search and read your Docs, Sheets and Slides"},
    {"Gmail", glass::Icon::Mail, "google", "Google", "Find, summarise and draft emails"},
    {"Calendar", glass::Icon::Calendar, "google", "Google", "Check availability and schedule"},
    {"GitHub", glass::Icon::GitHub, "github", "GitHub", "Repositories, issues and pull requests"},
    {"Notion", glass::Icon::Book, "notion", "Notion", "Pages, databases and notes"},
}};

// The rows' logos, in the table's order: rasterised from the embedded brand marks and uploaded as
// "logo_{}" with the short name; the GitHub mark is black and turned white for the dark pages. A logo
// that cannot be made is an empty handle.
inline constexpr std::array<std::string_view, CONNECTOR_COUNT> CONNECTOR_LOGOS{"gdrive", "gmail", "gcal", "github",
                                                                              "notion"};
std::vector<ui::Texture> connector_logos(ui::Ui& ui);

namespace conn_text {
inline constexpr std::string_view SIGN_IN_FIRST = "Sign in to Pellary first";
inline constexpr std::string_view NOT_AVAILABLE = "This connector isn't available yet";
inline constexpr std::string_view BAD_LINK = "Pellary returned an invalid sign-in link";
inline constexpr std::string_view TIMED_OUT = "Sign-in timed out. Try again.";
inline constexpr std::string_view FAILED = "Sign-in failed";
inline constexpr std::string_view SIGN_IN_TO_CONNECT = "Sign in to Pellary to connect";
}  // namespace conn_text

inline constexpr std::string_view CONNECT_START_PATH = "/api/desktop/connect/start";
inline constexpr std::string_view CONNECT_POLL_PATH = "/api/desktop/connect/poll";
inline constexpr double CONNECT_POLL_EVERY = 2;  // seconds between polls
inline constexpr int CONNECT_POLLS = 300;        // then the sign-in has timed out
// Bounds of our own on each exchange, so that no request can hang a thread.
inline constexpr long CONNECT_REQUEST_LIMIT = 15;
inline constexpr long GITHUB_USER_LIMIT = 15;
inline constexpr double GH_LIMIT = 15;

// ---- state -------------------------------------------------------------------------------------

struct Conn {
    enum class Kind { Checking, Connected, Off, Setup, Waiting };
    Kind kind = Kind::Checking;
    std::string text;  // Connected: the account's display name; Setup: the message for the user
    bool operator==(const Conn&) const = default;
};

using ConnRows = std::array<Conn, CONNECTOR_COUNT>;
// The connector list: five Checking rows at start.
using ConnList = Shared<ConnRows>;
ConnList make_conn_list();

// ---- token files -------------------------------------------------------------------------------

// home/connectors/<provider>.json
std::filesystem::path token_path(std::string_view provider);
// "account" when it is a string, else "workspace_name" when it is a string, else nothing.
std::optional<std::string> token_name(std::string_view provider);
// The shown name of a linked account without a name in its token file.
std::string_view default_name(std::string_view provider);

// ---- operations --------------------------------------------------------------------------------

// The provider of a row and the rows it covers (the Google rows go together).
std::string_view row_provider(std::size_t row);
std::vector<std::size_t> provider_rows(std::size_t row);

// Asks the account server for a sign-in page; on success the rows wait, a polling thread runs and the
// page's address is returned for the caller to open. Blocks for one request: call it off the
// user-interface thread (start_connect does).
kit::Result<std::string> connect(std::size_t row, const ConnList& list);

// connect() on a thread of its own; the outcome (the address to open, or the error) lands in `outcome`.
using ConnectOutcome = std::optional<kit::Result<std::string>>;
void start_connect(std::size_t row, const ConnList& list, const Shared<ConnectOutcome>& outcome);

// Replaces the list, from a thread of its own, with what the token files and the gh program say.
void check_connectors(const ConnList& list);

// The login `gh auth status` names in its output, or empty.
std::string gh_login(std::string_view output);

// Deletes the provider's token file and turns its rows Off. A file that cannot be deleted is the
// error, and the rows stay as they were.
kit::Status disconnect(std::size_t row, const ConnList& list);

}  // namespace desk::system
