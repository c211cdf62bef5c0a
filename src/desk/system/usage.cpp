// Usage and plan records.
#include "desk/system/usage.hpp"

#include "kit/fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "account/account.hpp"
#include "catalog/catalog.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/services.hpp"
#include "desk/system/system.hpp"

namespace desk::system {

namespace {

// `pattern` must consume exactly one double. Output longer than 63 characters is cut, but stays
// terminated.
std::string format(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

// The member at the path, as a number; nothing when missing or of another type.
std::optional<double> number_at(const kit::json& j, std::initializer_list<std::string_view> path) {
    // Walks by pointer, so nothing is copied, and stops at the first missing step. A number held
    // as a string, such as "12", gives nothing.
    const kit::json* at = &j;
    for (auto key : path) {
        at = kit::member(*at, key);
        if (!at) return std::nullopt;
    }
    if (!at->is_number()) return std::nullopt;
    return at->get<double>();
}

std::optional<std::string> string_at(const kit::json& j, std::string_view outer, std::string_view key) {
    const kit::json* at = kit::member(j, outer);
    return at ? kit::get_str(*at, key) : std::nullopt;
}

// Keeps zero apart from unknown: 0 shows as "$0.00", while a missing or non-numeric member shows
// the MISSING text.
std::string money_or_dash(const kit::json& d, std::string_view key) {
    auto v = number_at(d, {key});
    return v ? money(*v) : std::string(usage_text::MISSING);
}

// The error becomes the record's single row, so a failure is displayed the same way as a real
// result.
Usage failed(std::string_view title, std::string error, std::string link) {
    Usage u;
    u.title = title;
    u.rows.emplace_back(usage_text::LOAD_FAILED, std::move(error));
    u.link = std::move(link);
    return u;
}

// Asks services() on each call, so an address replaced by set_services applies from the next
// record on.
std::string openrouter_page(std::string_view path) {
    return services().openrouter + std::string(path);
}

}  // namespace

// ---- number formats ----------------------------------------------------------------------------

std::string money(double amount) {
    return format("$%.2f", amount);
}

std::string percent_left(double amount) {
    // std::round takes halves away from zero, so 12.5 becomes 13, where "%.0f" alone would print
    // 12. Adding 0.0 turns a negative zero, such as the one from rounding -0.3, into plain 0,
    // which would otherwise print as "-0".
    return format("%.0f", std::round(amount) + 0.0) + "% left";
}

std::string credits(double amount) {
    return format("%.0f", std::round(amount) + 0.0) + " credits";
}

// ---- records -----------------------------------------------------------------------------------

Usage plan_usage(const kit::Result<kit::json>& reply, const std::string& default_link) {
    if (!reply.ok()) {
        // Being signed out is recognised by comparing the error text, so callers must pass
        // account::SIGNED_OUT unchanged. It gives a record without rows and with `sign_out` set;
        // other errors go into a row through failed().
        if (reply.error() == account::SIGNED_OUT) {
            Usage u;
            u.title = usage_text::SIGNED_OUT;
            u.link = default_link;
            u.sign_out = true;
            return u;
        }
        return failed(usage_text::ACCOUNT, reply.error(), default_link);
    }
    const kit::json& r = *reply;
    // A missing figure counts as 0, so a reply without usage reads "100% left".
    double daily = number_at(r, {"usage", "daily", "percent"}).value_or(0);
    double weekly = number_at(r, {"usage", "weekly", "percent"}).value_or(0);
    double extra = number_at(r, {"usage", "extra"}).value_or(0);
    Usage u;
    u.title = "Your " + string_at(r, "plan", "name").value_or("Pellary") + " plan";
    // The reply gives the percentage used and the rows show what remains, held at 0: 30 used reads
    // "70% left", 130 used reads "0% left".
    u.rows = {{"Daily limit", percent_left(std::max(100 - daily, 0.0))},
              {"Weekly limit", percent_left(std::max(100 - weekly, 0.0))},
              {"Credits", credits(extra)}};
    u.link = kit::get_str(r, "manageUrl").value_or(default_link);
    u.name = string_at(r, "user", "name").value_or("");
    u.email = string_at(r, "user", "email").value_or("");
    // The bar shows the limit nearer to running out, as a fraction used: daily 40 and weekly 65
    // give 0.65. The 0.0 in the list keeps it from going negative.
    u.bar = static_cast<float>(std::max({daily, weekly, 0.0}) / 100);
    return u;
}

// Only the key's own reply decides between success and failure. A credits reply that is absent or
// failed just leaves out the "Credits" row.
Usage openrouter_usage(const kit::Result<kit::json>& key,
                       const std::optional<kit::Result<kit::json>>& credits_reply) {
    const std::string link = openrouter_page("/settings/credits");
    if (!key.ok()) return failed(usage_text::OPENROUTER, key.error(), link);
    // Stands in for a missing "data" object, so the lookups below find nothing instead of
    // following a null pointer. It is static because the references bind to it without copying.
    static const kit::json none = kit::json::object();
    const kit::json* data = kit::member(*key, "data");
    const kit::json& d = data ? *data : none;
    Usage u;
    u.rows = {{"Today", money_or_dash(d, "usage_daily")},
              {"This week", money_or_dash(d, "usage_weekly")},
              {"This month", money_or_dash(d, "usage_monthly")}};
    // A key without a numeric limit, or with a limit of 0, keeps the default bar, which also
    // avoids dividing by zero. Usage 2.5 of limit 10 gives 0.25.
    if (auto limit = number_at(d, {"limit"}); limit && *limit > 0)
        u.bar = static_cast<float>(number_at(d, {"usage"}).value_or(0) / *limit);
    if (auto left = number_at(d, {"limit_remaining"})) u.rows.emplace_back("Key limit left", money(*left));
    if (credits_reply && credits_reply->ok()) {
        const kit::json* c = kit::member(**credits_reply, "data");
        const kit::json& cd = c ? *c : none;
        // The balance is what was bought less what was spent: 20 and 7.25 give "$12.75".
        u.rows.emplace_back("Credits", money(number_at(cd, {"total_credits"}).value_or(0) -
                                             number_at(cd, {"total_usage"}).value_or(0)));
    }
    u.title = "OpenRouter \u00B7 " + kit::get_str(d, "label").value_or("key");
    u.link = link;
    return u;
}

// Makes no request: the record only points to the page where the figures are shown.
Usage anthropic_usage() {
    Usage u;
    u.title = usage_text::ANTHROPIC;
    u.rows.emplace_back("Spend and limits", "In the Console");
    u.link = services().anthropic_console + "/settings/usage";
    return u;
}

Usage chatgpt_usage() {
    Usage u;
    u.title = usage_text::CHATGPT;
    u.rows.emplace_back(usage_text::CHATGPT_ROW, usage_text::CHATGPT_WHERE);
    u.link = services().chatgpt;
    return u;
}

Usage key_usage(std::uint8_t kind) {
    const catalog::Provider* p = catalog::provider(kind);
    // A kind the catalog does not know falls back to the record for having no key.
    if (!p) return no_key_usage();
    Usage u;
    u.title = kit::fill(usage_text::KEY_TITLE, {p->label});
    u.rows.emplace_back(usage_text::KEY_ROW, usage_text::KEY_WHERE);
    u.link = std::string(p->key_page);
    return u;
}

Usage no_key_usage() {
    Usage u;
    u.title = usage_text::NO_KEY;
    u.rows.emplace_back("Set OPENROUTER_API_KEY", "or ANTHROPIC_API_KEY");
    u.link = openrouter_page("/settings/keys");
    return u;
}

kit::Result<kit::json> get_json(const std::string& url, const std::string& token, long timeout) {
    kit::http::Request req;
    req.url = url;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    req.timeout = timeout;
    req.connect_timeout = timeout;
    // A nonzero status is reported by its number alone, as in "HTTP error 401"; without one, the
    // error's own text is used.
    return account::read_json(std::move(req), [](const account::HttpError& e) {
        return e.status ? "HTTP error " + std::to_string(e.status) : e.text;
    });
}

// Picks one source, first match wins: the signed-in account, then an OpenRouter key, then the
// other providers. It waits for network replies in the first two cases, so fetch_usage runs it on
// a background thread.
Usage load_usage() {
    if (account::token()) {
        const std::string default_link = account::base() + "/app";
        auto token = account::token();
        // The token is read a second time after the check above. If it has gone in between, this
        // preset error stands and plan_usage returns the signed-out record.
        kit::Result<kit::json> reply = kit::err(std::string(account::SIGNED_OUT));
        if (token) reply = account::get(account::base() + std::string(ME_PATH), token, USAGE_LIMIT);
        return plan_usage(reply, default_link);
    }
    if (auto key = catalog::api_key(home(), provider::OPENROUTER)) {
        const std::string api = services().openrouter + "/api/v1";
        auto reply = get_json(api + "/key", *key);
        std::optional<kit::Result<kit::json>> credits_reply;
        // Credits are asked for only once the key request has succeeded, as openrouter_usage
        // ignores them otherwise.
        if (reply.ok()) credits_reply = get_json(api + "/credits", *key);
        return openrouter_usage(reply, credits_reply);
    }
    if (has_key(provider::ANTHROPIC)) return anthropic_usage();
    if (has_key(provider::CHATGPT)) return chatgpt_usage();
    // Goes through the kinds in numeric order from OPENAI up to, but not including, OPENROUTER,
    // and the first one with a key wins. Renumbering the kinds changes both the range and the
    // preference.
    for (std::uint8_t kind = provider::OPENAI; kind < provider::OPENROUTER; ++kind)
        if (has_key(kind)) return key_usage(kind);
    return no_key_usage();
}

void fetch_usage(const UsageSlot& slot) {
    // Both lambdas hold their own copy of `slot`, because the caller's reference may be gone
    // before the job ends.
    detach([slot] { slot->set(load_usage()); },
           [slot](const std::string& why) {
               // Stores a record on failure too, so the slot does not keep its old value. When the
               // thread cannot start, this runs on the calling thread.
               slot->set(failed(usage_text::ACCOUNT, why, account::base() + "/app"));
           });
}

}  // namespace desk::system
