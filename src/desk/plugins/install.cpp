// Installing skills from GitHub links through the REST contents interface.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "desk/plugins/plugins.hpp"
#include "desk/system/services.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"

namespace desk::plugins {

namespace {

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string_view> segments(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto slash = s.find('/');
        std::string_view piece = s.substr(0, slash);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        s.remove_prefix(slash + 1);
    }
    return out;
}

// Each segment percent-encoded, so nothing in a name can change which resource the URL names.
kit::Result<std::string> encoded_path(std::string_view path) {
    std::string out;
    for (std::string_view seg : segments(path)) {
        if (seg == "." || seg == "..") return kit::err(std::string(text::BAD_PATH));
        if (!out.empty()) out += '/';
        out += kit::http::url_encode(seg);
    }
    return out;
}

std::string system_text(const std::error_code& ec) {
    return ec.message();
}

// The name a SKILL.md's front matter gives, or "".
std::string front_matter_name(std::string_view text) {
    if (!text.starts_with("---")) return "";
    std::string_view fm = text.substr(3);
    fm = fm.substr(0, fm.find("\n---"));
    for (std::string_view line : kit::utf8::lines(fm)) {
        std::string_view t = kit::utf8::trim(line);
        if (!t.starts_with("name:")) continue;
        std::string_view value = kit::utf8::trim(t.substr(5));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return "";
}

// Finds SKILL.md in the downloaded folder (any case, renamed to the usual spelling) and reads it.
kit::Result<std::string> read_skill_file(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return kit::err(system_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!equals_nocase(name, "skill.md")) continue;
        std::string text = kit::fs::read_or_empty(it->path());
        if (name != "SKILL.md") {
            std::error_code ignored;
            fs::rename(it->path(), folder / "SKILL.md", ignored);
        }
        return text;
    }
    if (ec) return kit::err(system_text(ec));
    return std::string();
}

std::vector<std::string> find_skill_folders(Gh& gh, const std::vector<kit::json>& top,
                                            const std::string& path, std::string* error) {
    if (Gh::has_skill(top)) return {path};
    std::vector<std::string> found;
    auto first = Gh::dirs(top);
    if (first.size() > MAX_TOP_FOLDERS) first.resize(MAX_TOP_FOLDERS);
    for (const auto& [name, sub_path] : first) {
        auto sub = gh.list(sub_path);
        if (!sub.ok()) return *error = sub.error(), std::vector<std::string>{};
        if (Gh::has_skill(*sub)) {
            found.push_back(sub_path);
        } else if (name == "skills") {
            auto second = Gh::dirs(*sub);
            if (second.size() > MAX_SKILLS_FOLDERS) second.resize(MAX_SKILLS_FOLDERS);
            for (const auto& inner : second) {
                auto listing = gh.list(inner.second);
                if (!listing.ok()) return *error = listing.error(), std::vector<std::string>{};
                if (Gh::has_skill(*listing)) found.push_back(inner.second);
            }
        }
        if (found.size() >= ENOUGH_SKILLS) break;
    }
    return found;
}

}  // namespace

// ---- texts -------------------------------------------------------------------------------------

std::string text::github_error(std::string_view error) {
    return kit::fill(UNREACHABLE, {kit::http::plain_error(error)});
}

std::string text::github_status(long status) {
    return kit::fill(ANSWERED, {std::to_string(status)});
}

std::string text::installed(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
    return "Installed " + all + ". Type /" + (names.empty() ? "" : names.front()) + " in a chat to use it.";
}

// ---- links and names ---------------------------------------------------------------------------

kit::Result<Link> parse_link(std::string_view input) {
    std::string_view s = kit::utf8::trim(input);
    while (s.ends_with('/')) s.remove_suffix(1);
    if (s.starts_with("https://"))
        s.remove_prefix(8);
    else if (s.starts_with("http://"))
        s.remove_prefix(7);
    if (s.starts_with("www.")) s.remove_prefix(4);
    const std::string host = system::services().github_web + "/";
    if (!s.starts_with(host)) return kit::err(std::string(text::NOT_GITHUB));
    auto seg = segments(s.substr(host.size()));
    if (seg.size() < 2) return kit::err(std::string(text::NEEDS_REPO));
    Link link;
    link.owner = seg[0];
    std::string_view repo = seg[1];
    while (repo.ends_with(".git")) repo.remove_suffix(4);
    link.repo = repo;
    if (seg.size() == 2) return link;
    if ((seg[2] != "tree" && seg[2] != "blob") || seg.size() < 4)
        return kit::err(std::string(text::LINK_FORM));
    link.ref = std::string(seg[3]);
    for (std::size_t i = 4; i < seg.size(); ++i) link.path += (i > 4 ? "/" : "") + std::string(seg[i]);
    if (seg[2] == "blob") {
        if (!kit::utf8::to_lower(link.path).ends_with("skill.md"))
            return kit::err(std::string(text::BLOB_FORM));
        auto slash = link.path.rfind('/');
        link.path = slash == std::string::npos ? "" : link.path.substr(0, slash);
    }
    return link;
}

std::string skill_name(std::string_view input) {
    std::string out;
    for (char32_t c : kit::utf8::to_u32(kit::utf8::to_lower(input))) {
        if (c < 0x80 && std::isalnum(static_cast<int>(c))) {
            out += static_cast<char>(c);
        } else if (out.empty() || out.back() != '-') {
            out += '-';
        }
    }
    auto strip_end = [](std::string& s) {
        while (!s.empty() && s.back() == '-') s.pop_back();
    };
    std::size_t lead = out.find_first_not_of('-');
    out = lead == std::string::npos ? "" : out.substr(lead);
    strip_end(out);
    if (out.size() > SKILL_NAME_MAX) out.resize(SKILL_NAME_MAX);
    strip_end(out);
    return out;
}

// ---- GitHub client -----------------------------------------------------------------------------

Gh::Gh(Link link, std::optional<std::string> token) : link_(std::move(link)), token_(std::move(token)) {}

namespace {

// Whether a path, as the HTTP client reads it, lies under the given leading segments (compared as
// GitHub compares owner and repository names: decoded, ASCII case ignored). No segment of it may
// decode to "." or ".." or hold a slash, so a server that decodes it cannot climb out either.
bool path_under(std::string_view path, const std::vector<std::string_view>& lead) {
    std::size_t i = 0;
    for (std::string_view seg : segments(path)) {
        const std::string decoded = kit::http::url_decode(seg);
        if (decoded == "." || decoded == ".." || decoded.find_first_of("/\\") != std::string::npos) return false;
        if (i < lead.size() && !equals_nocase(decoded, lead[i])) return false;
        ++i;
    }
    return i >= lead.size();
}

}  // namespace

kit::Result<std::string> Gh::get(const std::string& url) {
    // The token goes only to the chosen repository: its contents listings on the API host and its files on
    // the raw-content host (https in production). The HTTP client's own URL parser reads the address, so
    // the check and the request cannot disagree on where it goes.
    const auto s = system::services();
    const bool api = kit::http::same_origin(url, s.github_api), raw = kit::http::same_origin(url, s.github_raw);
    if (!api && !raw) return kit::err(std::string(text::OUTSIDE_GITHUB));
    const std::string path = kit::http::url_path(url).value_or("");
    const bool inside = (api && path_under(path, {"repos", link_.owner, link_.repo, "contents"})) ||
                        (raw && path_under(path, {link_.owner, link_.repo}));
    if (!inside) return kit::err(std::string(text::OUTSIDE_REPO));
    if (requests_ >= MAX_REQUESTS) return kit::err(std::string(text::TOO_LARGE));
    ++requests_;
    kit::http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", "Pellary"}, {"Accept", "application/vnd.github+json"}};
    if (token_) req.headers.emplace_back("Authorization", "Bearer " + *token_);
    req.timeout = REQUEST_LIMIT;
    req.connect_timeout = REQUEST_LIMIT;
    req.max_body = MAX_BODY;
    auto r = kit::http::send(req);
    if (!r.ok()) return kit::err(text::github_error(r.error()));
    if (r->status == 403) return kit::err(std::string(text::RATE_LIMIT));
    if (r->status == 404) return kit::err(std::string(text::NOT_FOUND));
    // A redirect's body is not the file, and the redirect is not followed: nothing else gets the token.
    if (r->status < 200 || r->status >= 300) return kit::err(text::github_status(r->status));
    return std::move(r->body);
}

kit::Result<std::vector<kit::json>> Gh::list(std::string_view path) {
    auto owner = encoded_path(link_.owner);
    auto repo = encoded_path(link_.repo);
    auto folder = encoded_path(path);
    for (const auto* part : {&owner, &repo, &folder})
        if (!part->ok()) return kit::err(part->error());
    std::string url =
        system::services().github_api + "/repos/" + *owner + "/" + *repo + "/contents/" + *folder;
    if (link_.ref) url += "?ref=" + kit::http::url_encode(*link_.ref);
    auto body = get(url);
    if (!body.ok()) return kit::err(body.error());
    auto parsed = kit::parse_or_error(*body);  // bounded nesting: the listing is copied below
    if (!parsed) return kit::err(parsed.error());
    const kit::json& j = *parsed;
    if (!j.is_array()) return std::vector<kit::json>{};
    return j.get<std::vector<kit::json>>();
}

std::vector<std::pair<std::string, std::string>> Gh::dirs(const std::vector<kit::json>& listing) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : listing) {
        if (kit::get_str(e, "type") != "dir") continue;
        auto name = kit::get_str(e, "name");
        auto path = kit::get_str(e, "path");
        if (name && path) out.emplace_back(*name, *path);
    }
    return out;
}

bool Gh::has_skill(const std::vector<kit::json>& listing) {
    for (const auto& e : listing)
        if (kit::get_str(e, "type") == "file" && equals_nocase(kit::str_or(e, "name"), "SKILL.md"))
            return true;
    return false;
}

kit::Status Gh::download(std::string_view path, const fs::path& target, unsigned depth) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return kit::err(system_text(ec));
    auto listing = list(path);
    if (!listing.ok()) return kit::err(listing.error());
    for (const auto& e : *listing) {
        auto name = kit::get_str(e, "name");
        if (!name || name->empty() || *name == "." || *name == ".." ||
            name->find_first_of("/:\\") != std::string::npos)
            continue;
        auto type = kit::get_str(e, "type");
        if (type == "dir") {
            if (depth > MAX_DEPTH) continue;
            auto st = download(kit::str_or(e, "path"), target / *name, depth + 1);
            if (!st.ok()) return st;
        } else if (type == "file") {
            std::uint64_t size = kit::get_u64(e, "size").value_or(0);
            if (files_ >= MAX_FILES || bytes_ + size > MAX_BYTES)
                return kit::err(std::string(text::TOO_LARGE));
            auto url = kit::get_str(e, "download_url");
            if (!url) continue;
            auto body = get(*url);
            if (!body.ok()) return kit::err(body.error());
            ++files_;
            bytes_ += body->size();
            auto written = kit::fs::write_whole(target / *name, *body);
            if (!written.ok()) return written;
        }
    }
    return {};
}

// ---- install -----------------------------------------------------------------------------------

// Removes the temporary folders of installs that can no longer finish: this process's, and those of
// processes that have ended (a crash or a kill mid-install).
void clear_stale_temporary_folders(const fs::path& skills) {
    constexpr std::string_view prefix = ".installing-";
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(skills, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string digits = name.substr(prefix.size());
        char* stop = nullptr;
        long pid = std::strtol(digits.c_str(), &stop, 10);
        bool numbered = !digits.empty() && *stop == '\0' && pid > 0;
        if (!numbered || pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            stale.push_back(it->path());
    }
    for (const auto& p : stale) fs::remove_all(p, ec);
}

namespace {

// The name a downloaded skill folder installs under ("" when it has none).
kit::Result<std::string> installed_name(const Link& link, const std::string& folder, const fs::path& arrived) {
    auto text = read_skill_file(arrived);
    if (!text.ok()) return kit::err(text.error());
    if (std::string value = front_matter_name(*text); !value.empty()) return skill_name(value);
    std::string_view last = folder;
    last = last.substr(last.rfind('/') == std::string_view::npos ? 0 : last.rfind('/') + 1);
    return skill_name(last.empty() ? std::string_view(link.repo) : last);
}

// One skill moved into place: where the new folder came from and where the one it replaced went.
struct Placed {
    fs::path dest, from, aside;
    bool replaced = false;
};

// Puts every placed skill back where it was, newest first: the new folder out, the old one back in.
void undo(const std::vector<Placed>& placed) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        std::error_code ignored;
        fs::rename(it->dest, it->from, ignored);
        if (it->replaced) fs::rename(it->aside, it->dest, ignored);
    }
}

kit::Result<std::vector<std::string>> install_into(const Link& link, const fs::path& skills, const fs::path& tmp,
                                                   const std::optional<std::string>& token) {
    Gh gh(link, token);
    auto top = gh.list(link.path);
    if (!top.ok()) return kit::err(top.error());
    std::string error;
    auto folders = find_skill_folders(gh, *top, link.path, &error);
    if (!error.empty()) return kit::err(error);
    if (folders.empty()) return kit::err(std::string(text::NO_SKILL));

    // Every file of every skill first: a failure here has touched nothing of the user's.
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    std::vector<std::pair<fs::path, std::string>> arrived;  // downloaded folder, name
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path into = tmp / std::to_string(i);
        if (auto st = gh.download(folders[i], into, 0); !st.ok()) return kit::err(st.error());
        auto name = installed_name(link, folders[i], into);
        if (!name.ok()) return kit::err(name.error());
        if (!name->empty()) arrived.emplace_back(into, std::move(*name));
    }
    if (arrived.empty()) return kit::err(std::string(text::NONE_INSTALLED));

    // Then each into place, an installed skill of the same name set aside until all are in.
    std::vector<Placed> placed;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        Placed p{skills / arrived[i].second, arrived[i].first, tmp / ("replaced-" + std::to_string(i))};
        std::error_code ec, absent;  // a destination that is not there is no failure
        p.replaced = fs::exists(fs::symlink_status(p.dest, absent));
        if (p.replaced) fs::rename(p.dest, p.aside, ec);
        if (!ec) fs::rename(p.from, p.dest, ec);
        if (ec) {
            if (p.replaced) fs::rename(p.aside, p.dest, ignored);
            undo(placed);
            return kit::err(system_text(ec));
        }
        placed.push_back(std::move(p));
        names.push_back(arrived[i].second);
    }
    return names;
}

}  // namespace

kit::Result<std::vector<std::string>> install(std::string_view link_text, const fs::path& skills,
                                              const std::optional<std::string>& token) {
    auto link = parse_link(link_text);
    if (!link.ok()) return kit::err(link.error());
    clear_stale_temporary_folders(skills);
    const fs::path tmp = skills / (".installing-" + std::to_string(::getpid()));
    auto r = install_into(*link, skills, tmp, token);
    // Whatever ended the install, nothing half-made stays behind, nor the skills it replaced.
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return r;
}

}  // namespace desk::plugins
