// The voice model table's folders and the download of the missing model files from the model hub,
// each file written beside its final name with ".part" and renamed when complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "desk/dictation/dictation.hpp"
#include "desk/system/system.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"

namespace desk::dictation {

namespace {

const VoiceModel& row(unsigned model) {
    return VOICE_MODELS[model == 0 ? 0 : 1];
}

// A decimal number of ASCII digits, optionally after one "+", that fits in 64 bits; 0 (unknown) otherwise.
std::uint64_t expected_size(const std::optional<std::string>& header) {
    if (!header) return 0;
    std::string_view v = *header;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

std::string file_error(const fs::path& path, int err) {
    return path.string() + ": " + kit::fs::errno_text(err);
}

// Fetches one file of the model into `path`; `done` files come before it.
kit::Status fetch_file(const std::string& url, const fs::path& path, std::size_t done, const SharedPhase& phase,
                       long stall) {
    const fs::path part = path.string() + std::string(PART_SUFFIX);
    kit::fs::Fd fd;
    std::string file_failure;  // set when the .part file cannot be made or written
    std::uint64_t expected = 0, received = 0;
    bool over_limit = false;
    bool delimited = false;  // the reply says where its body ends, so a cut connection shows
    long status = 0;
    auto last_byte = std::chrono::steady_clock::now();

    auto on_head = [&](const kit::http::Response& r) {
        last_byte = std::chrono::steady_clock::now();
        status = r.status;
        // Only a success is the file: a redirect's or an error's page is not.
        if (r.status < 200 || r.status >= 300) return false;
        expected = expected_size(r.header("content-length"));
        const auto te = r.header("transfer-encoding");
        delimited = r.header("content-length") || (te && kit::utf8::to_lower(*te).find("chunked") != std::string::npos) ||
                    r.http_version >= 20;
        // A compressed reply announces the compressed size, not the file's.
        if (auto enc = r.header("content-encoding"); enc && !enc->empty() && *enc != "identity") expected = 0;
        fd = kit::fs::Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            file_failure = file_error(part, errno);
            return false;
        }
        return true;
    };
    auto on_data = [&](std::string_view piece) {
        last_byte = std::chrono::steady_clock::now();
        while (!piece.empty()) {
            const std::string_view chunk = piece.substr(0, DOWNLOAD_PIECE);
            piece.remove_prefix(chunk.size());
            if (received + chunk.size() > DOWNLOAD_LIMIT) {
                over_limit = true;
                return false;
            }
            if (auto st = kit::fs::write_all(fd.get(), chunk); !st) {
                file_failure = part.string() + ": " + st.error();
                return false;
            }
            received += chunk.size();
            const double f = expected ? static_cast<double>(received) / static_cast<double>(expected) : 0.0;
            phase->set(Phase::downloading(static_cast<float>((static_cast<double>(done) + f) / VOICE_FILES.size())));
        }
        return true;
    };

    kit::http::Request req;
    req.url = url;
    req.follow_redirects = true;  // the hub answers file paths with a redirect to its storage
    // A hub that stops sending but holds the connection would keep the download, and dictation, busy.
    req.idle_timeout = stall;
    auto reply = kit::http::stream(req, on_head, on_data);
    const bool stalled = !reply && std::chrono::steady_clock::now() - last_byte >= std::chrono::seconds(stall);
    const bool had_head = fd.get() >= 0;
    fd = kit::fs::Fd();

    if (!file_failure.empty()) return kit::err(file_failure);
    if (status != 0 && (status < 200 || status >= 300))
        return kit::err(kit::fill(DOWNLOAD_FAILED, {"HTTP " + std::to_string(status)}));
    if (over_limit) {
        return kit::err(kit::fill(DOWNLOAD_INTERRUPTED,
                                  {"the file is larger than " + std::to_string(DOWNLOAD_LIMIT) + " bytes"}));
    }
    if (!reply && !had_head) return kit::err(kit::fill(DOWNLOAD_FAILED, {kit::http::plain_error(reply.error())}));
    if (stalled) {
        std::error_code ec;
        fs::remove(part, ec);
        return kit::err(
            kit::fill(DOWNLOAD_INTERRUPTED, {kit::fill(DOWNLOAD_STALLED, {kit::count(stall, SECONDS)})}));
    }
    // A body cut short of its announced length is incomplete, whether or not the client noticed.
    const bool short_of_length = expected != 0 && received != expected;
    if (!reply && !short_of_length) {
        std::error_code ec;
        fs::remove(part, ec);
        return kit::err(kit::fill(DOWNLOAD_INTERRUPTED, {kit::http::plain_error(reply.error())}));
    }
    // A body that ends only when the connection closes cannot be told from one cut short.
    if (received == 0 || short_of_length || !delimited) {
        std::error_code ec;
        fs::remove(part, ec);
        return kit::err(std::string(DOWNLOAD_INCOMPLETE));
    }
    if (::rename(part.c_str(), path.c_str()) != 0) return kit::err(file_error(path, errno));
    return {};
}

bool present(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace

std::string address_setting(const char* variable, std::string_view fallback) {
    const char* v = std::getenv(variable);
    std::string url = v && !kit::utf8::trim(v).empty() ? std::string(v) : std::string(fallback);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string hub() {
    return address_setting("PELLARY_VOICE_HUB", DEFAULT_HUB);
}

fs::path model_dir(unsigned model) {
    std::string_view repo = row(model).repo;
    if (auto slash = repo.rfind('/'); slash != std::string_view::npos) repo.remove_prefix(slash + 1);
    return system::home() / "voice" / std::string(repo);
}

bool downloaded(unsigned model) {
    const fs::path dir = model_dir(model);
    for (auto name : VOICE_FILES)
        if (!present(dir / std::string(name))) return false;
    return true;
}

kit::Status fetch_model(unsigned model, const SharedPhase& phase, long stall) {
    const fs::path dir = model_dir(model);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return kit::err(dir.string() + ": " + ec.message());
    for (std::size_t i = 0; i < VOICE_FILES.size(); ++i) {
        const fs::path path = dir / std::string(VOICE_FILES[i]);
        if (present(path)) continue;
        const std::string url =
            hub() + "/" + std::string(row(model).repo) + "/resolve/main/" + std::string(VOICE_FILES[i]);
        if (auto st = fetch_file(url, path, i, phase, stall); !st) return st;
        // A file that is not what its name says (a web page, say) is removed, so the next start
        // downloads it again instead of failing at every recording.
        if (auto st = check_model_file(path); !st) {
            fs::remove(path, ec);
            return kit::err(kit::fill(DOWNLOAD_FAILED, {st.error()}));
        }
    }
    return {};
}

}  // namespace desk::dictation
