// web_search and web_fetch.
#include "tools/web.hpp"

#include <dlfcn.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/pdf_module.hpp"
#include "tools/read_map.hpp"
#include "tools/truncate.hpp"

namespace tools {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) pellary-agent/0.1";
constexpr const char* kDefaultSearch = "https://html.duckduckgo.com/html/";
constexpr std::size_t kSearchBodyMax = 10 * 1024 * 1024;
constexpr std::size_t kFetchBodyMax = 50 * 1024 * 1024;
// Counts the "Saved ..." prefix as well, since web_fetch joins prefix and text before truncating.
constexpr std::size_t kFetchLimit = 30000;
// Returned whenever no result matched on a page that did arrive; a refusal page and a real empty
// result look the same to the parser, hence the two readings.
constexpr const char* kNoResults =
    "No results (or the search service refused the request). Try other words, or use browser_open on a search page.";
// The tools set no limits of their own beyond these bounds, which keep a dead server from holding a turn.
constexpr long kConnectSeconds = 30;
constexpr long kTransferSeconds = 300;

// Makes one pass from left to right and never rescans what it has written, so a replacement that
// contains the searched text cannot loop. The searched text must not be empty, because the
// position moves forward by its length.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (;;) {
        std::size_t j = s.find(from, i);
        if (j == std::string::npos) break;
        out.append(s, i, j - i);
        out += to;
        i = j + from.size();
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
}

// Turns the inner HTML of a title or snippet into one plain string. Tags go before entities are
// decoded, so an escaped "&lt;b&gt;" survives as the visible text "<b>" instead of being removed
// as a tag.
std::string clean(std::string text) {
    static const RE2 tag("<[^>]+>");
    RE2::GlobalReplace(&text, tag, "");
    replace_all(text, "&amp;", "&");
    replace_all(text, "&#x27;", "'");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    return std::string(kit::utf8::trim(text));
}

// Gives -1 for a character that is no hex digit, which keeps it apart from the valid value 0;
// percent_decode tests for this before combining two digits.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form encoding: "a%2Fb+c" becomes "a/b c", where %2F is 2 * 16 + 15 = 47, the slash. A
// "%" without two hex digits after it, as in "%zz" or a trailing "%4", is kept as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 &&
                   hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    // Validity is repaired only once all bytes are in place, because one character may be spread
    // over several escapes, as in "%C3%A9".
    return kit::utf8::make_valid(out);
}

// Unwraps a redirect link to its target: "/l/?uddg=a%2Fb&amp;rut=9" gives "a/b". The "&amp;" has
// to be decoded first so that the cut at "&" leaves no entity behind, and percent-decoding comes
// last so that an escaped "&" inside the target is not taken for a separator. A link without
// "uddg=" is returned with only its "&amp;" decoded.
std::string result_link(std::string link) {
    replace_all(link, "&amp;", "&");
    std::size_t at = link.find("uddg=");
    if (at == std::string::npos) return link;
    std::string_view rest = std::string_view(link).substr(at + 5);
    // When the searched text is absent, find gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find("uddg="));
    rest = rest.substr(0, rest.find('&'));
    return percent_decode(rest);
}

std::string status_error(long status) { return "The requested URL returned error: " + std::to_string(status); }

// The content type when it is plain visible ASCII (tabs allowed), lower-cased; else "".
std::string content_type_of(const kit::http::Response& r) {
    // Parameters stay in the result, as in "text/html; charset=utf-8", so callers search within it
    // instead of comparing for equality.
    auto v = r.header("content-type");
    if (!v) return "";
    std::string out;
    for (char c : *v) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u < 0x7f))) return "";
        out += static_cast<char>(std::tolower(u));
    }
    return out;
}

// The PDF module's entry, opened at the first PDF (beside the program, else where the build put it) and
// kept for the process; the error is the loader's.
kit::Result<pdf::Entry> pdf_entry() {
    // The static is initialised once, on the first call, and a failure is kept just like a
    // success: a module that appears later is not noticed until the process restarts. The library
    // is never closed, so the entry pointer stays valid.
    static const kit::Result<pdf::Entry> entry = []() -> kit::Result<pdf::Entry> {
        std::vector<std::string> places;
        if (auto folder = kit::fs::program_folder(); !folder.empty()) places.push_back(folder / pdf::MODULE_FILE);
#ifdef PELLARY_PDF_MODULE
        places.emplace_back(PELLARY_PDF_MODULE);
#endif
        std::string why = "no PDF module";
        for (const auto& place : places) {
            std::error_code ec;
            // A place with no file is passed over without touching the message, so "no PDF module"
            // remains the reason when no candidate exists.
            if (!std::filesystem::exists(place, ec)) continue;
            // RTLD_NOW makes an unresolved symbol fail here, where the next place can still be
            // tried, and not in the middle of a call. RTLD_LOCAL keeps the module's symbols from
            // resolving those of libraries loaded later.
            if (void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                if (void* found = ::dlsym(module, pdf::ENTRY)) return reinterpret_cast<pdf::Entry>(found);
            }
            // Covers both a failed dlopen and a missing entry symbol; with several failing places
            // the last message wins.
            if (const char* e = ::dlerror()) why = e;
        }
        return kit::err("the PDF reader could not be loaded: " + why);
    }();
    return entry;
}

kit::Result<std::string> pdf_text(const std::string& body) {
    auto entry = pdf_entry();
    if (!entry) return kit::err(entry.error());
    char* text = nullptr;
    std::size_t length = 0;
    switch ((*entry)(body.data(), body.size(), &text, &length)) {
        case pdf::TEXT: break;
        case pdf::ENCRYPTED: return kit::err("the document is encrypted");
        case pdf::CANT_OPEN: return kit::err("the document could not be opened");
        default: return kit::err("the document could not be read");
    }
    // The module hands over a buffer that must be released with free, not delete. The text is
    // copied out by its length, so it needs no terminating zero.
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return kit::utf8::make_valid(std::string_view(text, length));
}

// The file tools' own write: a full disk or a kill leaves the file it replaces as it was, and a file
// changed since the model saw it is not written over.
kit::Status save(const ToolCtx& ctx, const std::string& target, const std::string& body) {
    // A bare file name has no parent path and needs no folder. Folders that already exist are no
    // error for create_directories.
    std::filesystem::path p(target);
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) return kit::err(ec.message());
    }
    return write_checked(ctx, target, body, false);
}

}  // namespace

// Reads the environment at each call; a variable set to the empty string counts as unset.
std::string search_endpoint() {
    const char* v = std::getenv("PELLARY_SEARCH_URL");
    return v && *v ? std::string(v) : std::string(kDefaultSearch);
}

// Works in three passes: hidden elements, then tags, then entities. "<p>Hi</p><p>A &amp; B</p>"
// first becomes "\nHi\n\nA & B\n" and, once blank lines are dropped, "Hi\nA & B".
std::string html_to_text(std::string_view html) {
    static const RE2 hidden("(?is)<(script|style|noscript)[^>]*>.*?</(script|style|noscript)>");
    static const RE2 tag("(?s)<[^>]+>");
    std::string text(html);
    // Must run before the tag pass, which would strip the script and style tags but leave their
    // contents as text.
    RE2::GlobalReplace(&text, hidden, " ");
    RE2::GlobalReplace(&text, tag, "\n");
    replace_all(text, "&nbsp;", " ");
    replace_all(text, "&amp;", "&");
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&#39;", "'");
    std::string out;
    std::size_t i = 0;
    // The bound includes the end of the text so that a last line without a line break is handled;
    // i then moves one past the end and stops the loop.
    while (i <= text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        std::string_view line = kit::utf8::trim(std::string_view(text).substr(i, j - i));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        i = j + 1;
    }
    return out;
}

Outcome web_search(const kit::json& input, const ToolCtx&) {
    try {
        std::string query(kit::utf8::trim(kit::str_or(input, "query")));
        if (query.empty()) return kit::err("query is required");
        kit::http::Request req;
        req.method = "POST";
        req.url = search_endpoint();
        req.headers = {{"user-agent", kUserAgent}, {"content-type", "application/x-www-form-urlencoded"}};
        std::string q = kit::http::url_encode(query);
        // A form body writes a space as "+".
        replace_all(q, "%20", "+");
        req.body = "q=" + q;
        req.connect_timeout = kConnectSeconds;
        req.timeout = kTransferSeconds;
        req.follow_redirects = true;
        req.max_body = kSearchBodyMax;
        auto r = kit::http::send(req);
        if (!r) return kit::err(r.error());
        if (r->status >= 400) return kit::err(status_error(r->status));
        std::string page = kit::utf8::make_valid(r->body);

        static const RE2 result_re("(?s)class=\"result__a\"[^>]*href=\"([^\"]+)\"[^>]*>(.*?)</a>");
        static const RE2 snippet_re("(?s)class=\"result__snippet\"[^>]*>(.*?)</a>");
        std::vector<std::string> snippets;
        {
            // Each scan consumes its own view of the page, so the titles below start again from
            // the top. Both views point into page, which has to outlive them.
            re2::StringPiece in(page);
            std::string s;
            while (RE2::FindAndConsume(&in, snippet_re, &s)) snippets.push_back(clean(s));
        }
        // Eight results by default; a larger request is capped at 20, so a limit of 50 gives n =
        // 20.
        std::size_t n = 8;
        if (auto l = kit::get_u64(input, "limit")) n = std::min<std::uint64_t>(*l, 20);
        std::string out;
        re2::StringPiece in(page);
        std::string link, title;
        // Snippets are paired with titles by position, and a title beyond the last snippet gets an
        // empty third line.
        for (std::size_t k = 0; k < n && RE2::FindAndConsume(&in, result_re, &link, &title); ++k) {
            if (!out.empty()) out += '\n';
            out += std::to_string(k + 1) + ". " + clean(title) + "\n   " + result_link(link) + "\n   " +
                   (k < snippets.size() ? snippets[k] : std::string());
        }
        if (out.empty()) return kit::err(kNoResults);
        return out;
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

Outcome web_fetch(const kit::json& input, const ToolCtx& ctx) {
    try {
        std::string url = kit::str_or(input, "url");
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            return kit::err("url must start with http:// or https://");
        kit::http::Request req;
        req.url = url;
        req.headers = {{"user-agent", kUserAgent}};
        req.connect_timeout = kConnectSeconds;
        req.timeout = kTransferSeconds;
        req.follow_redirects = true;
        req.max_body = kFetchBodyMax;
        auto r = kit::http::send(req);
        if (!r) return kit::err(r.error());
        if (r->status >= 400) return kit::err(status_error(r->status));
        std::string type = content_type_of(*r);
        const std::string& body = r->body;

        std::string prefix;
        std::string save_to = kit::str_or(input, "save_to");
        // Saving comes after the status check, so an error page never replaces a file, and before
        // text extraction, so the file holds the raw bytes as received even if they cannot be
        // shown as text.
        if (!save_to.empty()) {
            std::string target = resolve(ctx, save_to);
            // An existing file is only replaced after the model has seen it, as with write_file.
            if (auto fresh = check_fresh(ctx.state, target); !fresh) return kit::err(fresh.error());
            if (auto st = save(ctx, target, body); !st) return kit::err(st.error() + backup_note(target));
            prefix = "Saved " + std::to_string(body.size()) + " bytes to " + target + backup_note(target) + "\n\n";
        }

        std::string text;
        // The leading bytes are checked too, so a PDF sent with a missing or generic type is still
        // recognised.
        if (type.find("pdf") != std::string::npos || body.starts_with("%PDF")) {
            auto pdf = pdf_text(body);
            // The prefix goes into the error as well, so the model learns that the file was saved
            // although its text could not be read.
            if (!pdf) return kit::err(prefix + "Could not read the PDF's text: " + pdf.error());
            text = std::move(pdf).value();
        } else if (!type.empty() && !type.starts_with("text/") && type.find("html") == std::string::npos &&
                   type.find("json") == std::string::npos && type.find("xml") == std::string::npos) {
            // Reached only with a type that names no text format: a 2048-byte image/png gives
            // "(image/png, 2048 bytes: not text)". An empty type is treated as text instead.
            text = "(" + type + ", " + std::to_string(body.size()) + " bytes: not text)";
        } else {
            text = kit::utf8::make_valid(body);
            // A body that starts with "<" is stripped of its tags whatever its type says, which
            // includes XML.
            if (type.find("html") != std::string::npos || kit::utf8::trim_start(text).starts_with("<"))
                text = html_to_text(text);
        }
        return truncate(prefix + text, kFetchLimit);
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
