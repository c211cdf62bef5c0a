// Short display texts: tool card summaries, readable backend errors and character clipping.
#include <array>
#include <vector>

#include "catalog/catalog.hpp"
#include "kit/fill.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "model/model.hpp"
#include "store/lines.hpp"
#include "transcript/texts.hpp"
#include "transcript/transcript.hpp"

namespace transcript {

namespace {

constexpr std::size_t kBodyChars = 300;

// How a card names a tool call: its title and the input members that make the detail line.
struct SummaryRule {
    std::string_view tool;
    std::string_view title;
    std::string_view first;   // member whose string value is the detail; empty: no detail
    std::string_view second;  // when set, joined to the first by one space
};

constexpr std::array<SummaryRule, 15> kSummaryRules = {{
    {"read_file", "Read", "path", ""},
    {"write_file", "Write", "path", ""},
    {"edit_file", "Edit", "path", ""},
    {"patch", "Patch", "", ""},
    {"glob", "Glob", "pattern", ""},
    {"grep", "Search", "pattern", ""},
    {"shell", "Run", "command", ""},
    {"process", "Process", "action", "id"},
    {"todo_list", "Plan", "", ""},
    {"web_fetch", "Fetch", "url", ""},
    {"memory", "Memory", "action", "file"},
    {"skill_manage", "Skill", "name", ""},
    {"skill_view", "Skill", "name", ""},
    {"session_search", "Search sessions", "query", ""},
    {"delegate", "Delegate", "task", ""},
}};

// The files a patch adds or updates, in patch order.
std::string patch_files(std::string_view patch) {
    std::vector<std::string> files;
    store::for_each_line(patch, [&](std::string_view line, bool) {
        for (std::string_view prefix : {texts::kUpdateFile, texts::kAddFile}) {
            if (line.starts_with(prefix)) files.emplace_back(line.substr(prefix.size()));
        }
        return true;
    });
    return kit::join(files, ", ");
}

// The provider's own message in a reply body: "error" as a string, or "error"."message".
std::string body_message(std::string_view body) {
    if (auto doc = kit::parse(body)) {
        if (auto text = kit::get_str(*doc, "error")) return *text;
        if (const kit::json* error = kit::get_obj(*doc, "error")) {
            if (auto text = kit::get_str(*error, "message")) return *text;
        }
    }
    return std::string(kit::utf8::first_chars(body, kBodyChars));
}

// The text as a sentence of its own, ended by a full stop unless it has an end already; `none` when empty.
std::string sentence(std::string_view text, std::string_view none) {
    std::string out(kit::utf8::trim(text));
    if (out.empty()) return std::string(none);
    if (!out.ends_with('.') && !out.ends_with('!') && !out.ends_with('?') && !out.ends_with("\u2026")) out += '.';
    return out;
}

}  // namespace

Summary tool_summary(std::string_view name, const kit::json& input) {
    for (const SummaryRule& rule : kSummaryRules) {
        if (rule.tool != name) continue;
        Summary s{std::string(rule.title), {}};
        if (name == "patch") {
            s.detail = patch_files(kit::str_or(input, "patch"));
        } else if (!rule.second.empty()) {
            s.detail = kit::str_or(input, rule.first) + " " + kit::str_or(input, rule.second);
        } else if (!rule.first.empty()) {
            s.detail = kit::str_or(input, rule.first);
        }
        return s;
    }
    return Summary{std::string(name), {}};
}

namespace {

// A broken stream's text by what broke it: the program's own limits read differently from a dropped
// connection.
std::string stream_failure(std::string_view why) {
    if (why == model::text::ANSWER_TOO_LONG || why == model::text::LINE_TOO_LONG)
        return std::string(texts::kTooLong);
    if (why == model::text::INVALID_UTF8) return std::string(texts::kNotText);
    return std::string(texts::kBrokeOff);
}

// An error event's own message ("stream error: {json}"), else the whole detail.
std::string server_error(std::string_view detail) {
    std::string message(detail);
    if (auto doc = kit::parse(detail)) {
        if (auto m = kit::get_str(*doc, "message"))
            message = *m;
        else if (auto e = kit::get_str(*doc, "error"))
            message = *e;
        else
            message.clear();
    }
    return kit::fill(texts::kServerError,
                     {sentence(kit::utf8::first_chars(message, kBodyChars), "no reason was given.")});
}

// Who sets a rate limit and what the user can do about it, by the kind of model they use.
std::string rate_limit_hint(std::uint64_t provider) {
    if (provider == kAccountProvider) return std::string(texts::kUpgradeHint);
    if (provider == kChatGptProvider) return std::string(texts::kChatGptPlanHint);
    if (const catalog::Provider* row = catalog::provider(provider)) {
        // "Anthropic (Claude)" is billed as "Anthropic".
        const std::string_view label = row->label.substr(0, row->label.find(" ("));
        return kit::fill(texts::kOwnKeyHint, {label, label});
    }
    return std::string(texts::kWaitHint);
}

}  // namespace

std::string friendly(std::string_view text, std::uint64_t provider) {
    if (text.starts_with(texts::kStreamPrefix))
        return stream_failure(text.substr(texts::kStreamPrefix.size()));
    if (text.starts_with(texts::kStreamErrorPrefix))
        return server_error(text.substr(texts::kStreamErrorPrefix.size()));
    if (text.starts_with(texts::kBadEventPrefix)) return std::string(texts::kUnreadable);
    if (text.starts_with(kit::http::LOAD_FAILED))
        return kit::fill(texts::kNoClient, {text.substr(kit::http::LOAD_FAILED.size())});
    if (text.starts_with(texts::kNetworkPrefix) && text.size() > texts::kNetworkPrefix.size())
        return kit::fill(texts::kUnreachable, {kit::http::plain_error(text.substr(texts::kNetworkPrefix.size()))});
    if (!text.starts_with(texts::kApiPrefix)) return std::string(text);
    std::string_view rest = text.substr(texts::kApiPrefix.size());
    std::string_view code = rest;
    std::string_view body;
    if (std::size_t sep = rest.find(": "); sep != std::string_view::npos) {
        code = rest.substr(0, sep);
        body = rest.substr(sep + 2);
    }
    std::string message = body_message(body);
    if (code == "429") return sentence(message, texts::kRateLimited) + " " + rate_limit_hint(provider);
    // Only the account's own model answers 401 for an expired desktop sign-in; other providers mean a
    // rejected key of theirs, which their own message explains.
    if (code == "401" && provider == kAccountProvider) return std::string(texts::kSignInExpired);
    return message;
}

std::string clip(std::string_view text, std::size_t max) {
    return kit::utf8::clip(text, max);
}

}  // namespace transcript
