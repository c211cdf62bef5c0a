// A small HTTP client over libcurl: whole exchanges and streamed bodies, headers sent in the given order,
// a connect limit, an idle limit for dead connections and TCP keep-alive. This machine is never reached
// through a proxy, decided again for every redirect.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/result.hpp"

namespace kit::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Looks a host name up: its addresses as text (IPv6 without brackets), none when it has none.
using Resolver = std::function<std::vector<std::string>(const std::string& name)>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent in this order
    std::string body;
    long connect_timeout = 30;  // seconds
    long timeout = 0;           // the whole exchange, seconds; 0 = no limit
    long idle_timeout = 300;    // abort when nothing arrives for this long; 0 = never
    // When set and true, the exchange stops soon (also while waiting for data) with the error "aborted".
    const std::atomic<bool>* cancel = nullptr;
    // A second flag read the same way, owned by whoever asked for the exchange (a turn's stop flag).
    const std::atomic<bool>* stop = nullptr;
    // When set, becomes true if the exchange failed because its own time limit (`timeout`, or
    // `connect_timeout` while connecting) ran out: the client's verdict, not the caller's clock's.
    std::atomic<bool>* timed_out = nullptr;
    bool follow_redirects = false;  // one request at a time, each with its own proxy decision
    std::size_t max_body = 0;  // send(): fail when the body grows past this; 0 = no limit
    // Looks names up for the proxy decision while a proxy is set in the environment; empty: the
    // system's resolver.
    Resolver resolver;
};

struct Response {
    long status = 0;
    Headers headers;  // names lower-cased, in arrival order
    std::string body;
    std::string effective_url;
    long http_version = 0;  // 10, 11, 20 or 30 once the head arrived
    // The first header of that (case-insensitive) name.
    std::optional<std::string> header(std::string_view name) const;
};

// Opens libcurl now, for a thread to call before the interface reads a URL; otherwise the first exchange
// or URL reading opens it, on its own thread.
void prepare();

// The start of the error every exchange fails with when libcurl cannot be opened.
inline constexpr std::string_view LOAD_FAILED = "the HTTP client could not be loaded: ";
// Whether libcurl is there to use (opening it now if nothing has yet). Its error is LOAD_FAILED and the
// loader's text; a library that cannot be loaded stays so until the program starts again.
Status load();
// For tests, before anything opened libcurl: the file to open instead.
void use_library(std::string file);

// The HTTP client's error as a user reads it, to follow "Couldn't reach …: ": a name that could not be
// looked up, a connection refused or cut off, a proxy's refusal, no answer in time; other texts as they
// are. Every message that tells the user of a failed exchange words it through here.
std::string plain_error(std::string_view error);

// Performs the exchange and collects the body. The error is the HTTP client's text.
// Refused by send and stream without sending anything: a header whose name or value holds a control
// character (a key or token with a line break would add request headers of its own).
std::optional<std::string> refused_header(const Headers& headers);

Result<Response> send(const Request& req);

// Streams the body. on_head sees the status and headers once, before any data; on_data sees each chunk.
// Either returns false to abort, in which case the result is the error "aborted".
using OnHead = std::function<bool(const Response&)>;
using OnData = std::function<bool(std::string_view)>;
Result<Response> stream(const Request& req, const OnHead& on_head, const OnData& on_data);

// Where a request to an absolute URL goes, as libcurl itself reads the URL: scheme and host lower case,
// the port filled in from the scheme when not written. Telling whether two addresses reach the same
// server is always done with this, so the decision and the request never read a URL differently.
struct Origin {
    std::string scheme;
    std::string host;
    long port = -1;
    bool operator==(const Origin&) const = default;
};
// Nothing for what libcurl cannot parse, a missing scheme or host, and user information: a browser
// reads a backslash before "@" differently from libcurl, and credentials have no place in these checks.
std::optional<Origin> origin(std::string_view url);
// Both read and equal.
bool same_origin(std::string_view a, std::string_view b);
// The URL's path as libcurl reads it (still percent-encoded, "/" at least), when origin() reads the URL.
std::optional<std::string> url_path(std::string_view url);
// "scheme://host[:port]" as written, with nothing after it, when origin() reads the URL.
std::optional<std::string> origin_text(std::string_view url);

// Whether the URL's host, as libcurl reads it for a request (a missing scheme guessed as libcurl does),
// is this machine: a loopback or "this host" address (also written as IPv4 in IPv6, or in the short and
// numeric forms the resolver reads, a final dot allowed), an address of one of its interfaces,
// "localhost" and names under it, or, with a resolver, a name whose addresses are all this machine's.
// Such a request never goes through a proxy, and a name is connected to those addresses without another
// lookup. A name that merely looks like an address is not local.
bool is_local(std::string_view url, const Resolver& resolver = {});

// A server's address as it may be shown or published: without its query and fragment (keys travel
// there) and without user information (a user, password and login options), as libcurl reads the
// address for a request; in libcurl's spelling, without a lone "/" for a path.
std::string public_url(std::string_view url);

// Percent-encodes for application/x-www-form-urlencoded and query strings.
std::string url_encode(std::string_view s);
std::string url_decode(std::string_view s);

// The target of an HTTP request as a loopback listener read it: the second white-space separated word
// of the text ("" when there is none).
std::string_view request_target(std::string_view request);

// A query parameter's value, looked up by exact (undecoded) name, the first piece with that name
// winning; decoded form-style, with invalid UTF-8 replaced.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace kit::http
