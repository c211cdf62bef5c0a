// The General, Account, Plan and usage, and Memory pages: the account card and preferences, dictation,
// the profile and the phone pairing, the plan with its allowance bars, and the agent's memory files.
#include <charconv>
#include <string>
#include <system_error>

#include "account/account.hpp"
#include "desk/desk.hpp"
#include "desk/dictation/texts.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "platform/computer_name.hpp"
#include "platform/keys.hpp"
#include "store/lines.hpp"

namespace desk::settings {

// Clears the shared usage record, so a snapshot taken later doesn't show the old account's name,
// e-mail and figures. usage_due then asks for a new reading, since own keys have figures too.
void sign_out(Desk& d) {
    account::sign_out();
    d.usage->set(std::nullopt);
    d.signed_out = true;
    d.usage_due = true;
}

void sign_in(Desk& d) {
    d.sign_in_asked = true;
    d.usage_due = true;  // signed in or not, the figures are read again on the way back
}

bool has_account() { return account::token().has_value(); }

namespace {

const ui::FontId kInitialFont{glass::kInterfaceStrong, 14};
const ui::FontId kNameFont{glass::kInterfaceStrong, 14};
const ui::FontId kLineFont{glass::kInterface, 12.5f};

// The cut falls on the first character boundary at or after byte 1, so a multi-byte first letter
// stays whole: for "émile" it is 2, and the capital is made from both bytes of "é".
std::string first_upper(std::string_view name) {
    if (name.empty()) return "";
    const std::size_t end = kit::utf8::ceil_boundary(name, 1);
    return kit::utf8::to_upper(name.substr(0, end));
}

// A running download wins over the other two states, so progress shows even before the model
// counts as downloaded. The fraction is cut, not rounded: 0.429 shows as 42. The model index is
// held to 1, the last entry used here, so a larger stored number can't read past it.
std::string voice_model_line(const Desk& d) {
    const auto& vm = dictation::VOICE_MODELS[std::min<std::size_t>(d.dictation.model, 1)];
    const dictation::Phase phase = d.dictation.phase->get();
    if (phase.kind == dictation::Phase::Kind::Downloading)
        return kit::fill(labels::DOWNLOADING, {std::to_string(static_cast<int>(phase.fraction * 100))});
    if (dictation::downloaded(d.dictation.model)) return kit::fill(labels::DOWNLOADED, {vm.size});
    return kit::fill(labels::FIRST_USE, {vm.size});
}

// Painted by hand instead of through Column::card, so it has to place its parts and move the
// column on itself. Everything hangs on ym, the middle of the 62-unit box. A missing usage record
// becomes an empty one, which makes the name fall back to the greeting.
void account_card(Desk& d, Column& c) {
    const system::Usage usage = d.usage_snapshot().value_or(system::Usage{});
    const std::string name = !usage.name.empty() ? usage.name : d.greeting;
    const float y = c.y, ym = y + 31;
    c.box(ui::Rect({c.cl, y}, {c.cr, y + 62}));
    c.p.circle_filled({c.cl + 30, ym}, 17, c.faded(ui::Color::rgb(43, 89, 255)));
    c.p.text_aligned({c.cl + 30, ym}, ui::Align::Center, ui::Align::Center, kInitialFont, first_upper(name),
                     c.faded(ui::Color::grey(255)));
    c.p.text_aligned({c.cl + 58, ym - 9}, ui::Align::Min, ui::Align::Center, kNameFont, name,
                     c.faded(ui::Color::grey(237)));
    // Read once, so the line of text, the button's label and the action of a click all agree
    // within this frame, even though the click changes the sign-in state.
    const bool account = has_account();
    c.p.text_aligned({c.cl + 58, ym + 10}, ui::Align::Min, ui::Align::Center, kLineFont,
                     !account              ? std::string(labels::OWN_KEYS)
                     : usage.email.empty() ? std::string(labels::SIGNED_IN_WITH)
                                           : kit::fill(labels::DOT_PAIR, {usage.email, usage.title}),
                     c.faded(ui::Color::grey(150)));
    const ui::Rect out({c.cr - 96, ym - 15}, {c.cr - 14, ym + 15});
    if (Widgets::pill(c.ui, c.p, out, kNoIcon, account ? labels::SIGN_OUT : labels::SIGN_IN,
                      ui::id("pill", "acct_card_out"), false)
            .clicked)
        account ? sign_out(d) : sign_in(d);
    c.y = y + 62;
    c.cards = 1;  // the settings cards below keep their gap
}

// Whether a "% left" value parses to a percentage, and which.
std::optional<double> percent_left(std::string_view value) {
    // With the suffix "% left", "37.5% left" leaves "37.5" and gives 37.5. The length test comes
    // first so the subtraction on the next line can't wrap.
    if (value.size() < labels::PERCENT_LEFT.size() || !value.ends_with(labels::PERCENT_LEFT)) return std::nullopt;
    const std::string_view num = value.substr(0, value.size() - labels::PERCENT_LEFT.size());
    double p = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), p);
    // The number must fill all that stands before the suffix: "about 37% left" fails at its first
    // letter and "37 or so% left" stops too early. The range isn't checked here, so a caller that
    // draws with the value has to clamp it, as plan_page does.
    if (num.empty() || ec != std::errc{} || end != num.data() + num.size()) return std::nullopt;
    return p;
}

}  // namespace

std::optional<double> allowance_percent(std::string_view value) {
    return percent_left(value);
}

// An entry is a line whose very first byte is a dash; an indented "  - item" isn't counted. A
// failed read comes back as an error, while a file that isn't valid UTF-8 counts as having no
// entries.
kit::Result<std::size_t> memory_entries(const std::filesystem::path& file) {
    // Line by line through a small buffer: a memory file can be hundreds of megabytes.
    std::size_t n = 0;
    bool text = true;
    kit::Status read = store::scan_lines(file, [&](std::string_view line, bool) {
        // The assignment is also the callback's answer: it marks the file as not text and hands
        // false to the scan. What was counted so far is dropped at the end, so three entries
        // followed by a broken line give 0, not 3.
        if (!kit::utf8::valid(line)) return text = false;
        if (!line.empty() && line.front() == '-') ++n;
        return true;
    });
    if (!read) return kit::err(read.error());
    return text ? n : 0;
}

// Cards are drawn from the current settings and their clicks applied afterwards, so a changed
// value shows when the page is next drawn.
void general_page(Desk& d, Column& c) {
    account_card(d, c);

    const Click gen = c.card(
        labels::PREFERENCES, "gen",
        {row(labels::SEND_ENTER, labels::SEND_ENTER_DESC, Ctrl::Switch(d.send_enter)),
         row(labels::NEW_TAB_MODE, labels::NEW_TAB_MODE_DESC,
             Ctrl::Value(std::string(d.new_tab_code ? labels::CODE : labels::CHAT))),
         row(labels::ENGINE, labels::ENGINE_DESC,
             Ctrl::Value(std::string(
                 ::browser::ENGINES[std::min<std::size_t>(d.engine, ::browser::ENGINES.size() - 1)].name)))});
    if (gen.on(0)) d.send_enter = !d.send_enter;
    if (gen.on(1)) d.new_tab_code = !d.new_tab_code;
    // Steps to the next engine and from the last back to the first. An out-of-range index, drawn
    // above as the last engine, comes back into range here through the remainder.
    if (gen.on(2)) d.engine = (d.engine + 1) % ::browser::ENGINES.size();

    const Click notif =
        c.card(labels::NOTIFICATIONS, "notif", {row(labels::NOTIFY, labels::NOTIFY_DESC, Ctrl::Switch(d.notify))});
    if (notif.on(0)) d.notify = !d.notify;

    // A copy from before the click is handled. It decides which rows exist, so it must also decide
    // what row 1 means: the voice model when on device, otherwise the shortcut, which has no
    // action.
    const bool on_device = d.dictation.on_device;
    std::vector<Row> rows{row(labels::TRANSCRIBE, on_device ? labels::DEVICE_DESC : labels::CLOUD_DESC,
                              Ctrl::Value(std::string(on_device ? labels::ON_DEVICE : labels::CLOUD)))};
    if (on_device)
        rows.push_back(row(labels::VOICE_MODEL, voice_model_line(d),
                           Ctrl::Value(std::string(
                               dictation::VOICE_MODELS[std::min<std::size_t>(d.dictation.model, 1)].label))));
    rows.push_back(row(labels::HOLD_TO_TALK, labels::HOLD_TO_TALK_DESC,
                       Ctrl::Text(platform::keys(labels::TALK_SHORTCUT))));
    const Click dict = c.card(labels::DICTATION, "dictation", rows);
    // Neither the place of transcription nor the model may change while a stream is open or
    // dictation is busy; such a click is dropped, not kept for later.
    if (dict.clicked && !d.dictation.stream && !d.dictation.busy()) {
        if (dict.row == 0) d.dictation.on_device = !d.dictation.on_device;
        // Swaps between models 0 and 1. The inner min keeps the unsigned subtraction from
        // wrapping: a stored 5 counts as 1 and becomes 0.
        if (dict.row == 1 && on_device) d.dictation.model = 1 - std::min(d.dictation.model, 1u);
    }
    c.y += CARD_GAP;
}

void account_page(Desk& d, Column& c) {
    const std::optional<system::Usage> usage = d.usage_snapshot();
    const bool account = has_account();
    const std::string name = usage && !usage->name.empty() ? usage->name : d.greeting;
    // Without an account there is no e-mail to wait for, and no account to manage.
    const std::string email = !account                      ? std::string(labels::NOT_SIGNED_IN)
                              : usage && !usage->email.empty() ? usage->email
                                                               : std::string(labels::LOADING);
    // Name and e-mail are always rows 0 and 1, so the manage row, added for an account, is row 2;
    // the click test below relies on that.
    std::vector<Row> profile{row(labels::NAME, "", Ctrl::Text(name)), row(labels::EMAIL, "", Ctrl::Text(email))};
    if (account) profile.push_back(row(labels::MANAGE, labels::MANAGE_DESC, Ctrl::Link()));
    const Click prof = c.card(labels::PROFILE, "prof", profile);
    if (account && prof.on(2)) d.open_url = account::base() + std::string(labels::MANAGE_PATH);

    (void)c.card(labels::DEVICES, "dev",
                 {row(kit::fill(labels::THIS_DEVICE, {platform::computer_name()}),
                      kit::fill(labels::DEVICE_LINE, {labels::PLATFORM}), Ctrl::None())});

    std::optional<std::string> code, status;
    std::uint64_t phones = 0;
    {
        // The pairing state is shared, so it is copied under its mutex in one go. The lock is
        // released before the rows are drawn and before pair() or unpair() is called.
        std::lock_guard lock(d.remote.shared->mu);
        if (d.remote.shared->code) code = d.remote.shared->code->text;
        status = d.remote.shared->error;
        phones = d.remote.shared->phones;
    }
    std::vector<Row> rows;
    // A code on hand is shown first, whatever the sign-in state, split after four characters:
    // "ABCD1234" reads "ABCD-1234". Without a code, an account is needed before the pairing button
    // appears, and the last error, if there is one, takes the place of the description.
    if (code)
        rows.push_back(row(labels::PAIR_PHONE, labels::CODE_DESC,
                           Ctrl::Text(code->substr(0, 4) + "-" + (code->size() > 4 ? code->substr(4) : ""))));
    else if (!account)
        rows.push_back(row(labels::PAIR_PHONE, labels::PAIR_NEEDS_ACCOUNT, Ctrl::None()));
    else
        rows.push_back(row(labels::PAIR_PHONE, status ? *status : std::string(labels::PAIR_DESC),
                           Ctrl::Button(labels::PAIR)));
    // One pairing row has been added in each case above, so the remove row, when present, is row
    // 1.
    if (phones > 0)
        rows.push_back(row(kit::fill(labels::PHONES_PAIRED, {kit::count(phones, labels::PHONES)}),
                           labels::PHONES_DESC, Ctrl::Danger(labels::REMOVE)));
    const Click phone = c.card(labels::PHONE, "phone", rows);
    // Row 0 exists in all three forms, but carries the button in just one. The same conditions are
    // repeated here so a click on the others starts no pairing.
    if (phone.on(0) && !code && account) d.remote.pair();
    if (phone.on(1)) d.remote.unpair();

    // Signing out is offered only to a signed-in user; the others may sign in.
    const Click session = c.card(
        labels::SESSION, "acct",
        {account ? row(labels::SIGN_OUT, labels::SIGN_OUT_DESC, Ctrl::Button(labels::SIGN_OUT))
                 : row(labels::PELLARY_ACCOUNT, labels::SIGN_IN_DESC, Ctrl::Button(labels::SIGN_IN))});
    if (session.on(0)) account ? sign_out(d) : sign_in(d);
}

void plan_page(Desk& d, Column& c) {
    const std::optional<system::Usage> usage = d.usage_snapshot();
    // Until a usage record arrives, links lead to the account site's page.
    const std::string link = usage ? usage->link : account::base() + "/app";
    // The included AI's plan and allowance are the account's; a user's own key is billed by its provider,
    // whose page the record links to.
    const bool account = has_account();

    const Click plan = c.card(labels::PLAN, "plan",
                              {row(usage ? usage->title : std::string(labels::LOADING),
                                   account ? labels::PLAN_DESC : labels::KEY_PLAN_DESC,
                                   account ? Ctrl::Button(labels::ADJUST_PLAN) : Ctrl::Link())});
    if (plan.on(0)) d.open_url = account ? safe_link(link) + "#usage" : safe_link(link);

    std::vector<Row> rows;
    if (usage)
        for (const auto& [label, value] : usage->rows) rows.push_back(row(label, "", Ctrl::Text(value)));
    // The number of figure rows is also the index of the refresh row added next: with three
    // figures it is row 3, with no record yet row 0.
    const std::size_t n = rows.size();
    rows.push_back(
        row(labels::REFRESH, account ? labels::REFRESH_DESC : labels::KEY_REFRESH_DESC, Ctrl::Button(labels::REFRESH)));
    const Click allowance = c.card(account ? labels::ALLOWANCE : labels::KEY_USAGE, "usage", rows);
    // The bars are painted over the finished card, because row positions are known once it is laid
    // out. Stepping by ROW_SHORT fits since the figure rows have an empty description; giving them
    // one would need another step here.
    if (usage) {
        const float top = c.row_top(0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto p = percent_left(usage->rows[i].second);
            if (!p) continue;
            const float rt = top + ROW_SHORT * i;
            // "37.5% left" fills 0.375 of the track, and a value above 100 stops at its full
            // width. The bar turns amber below 20; exactly 20 is still green.
            const float f = static_cast<float>(std::clamp(*p / 100, 0.0, 1.0));
            c.p.rect_filled(ui::Rect({c.cl + 16, rt + 40}, {c.cr - 16, rt + 43}), 2, ui::Color::white_alpha(18));
            c.p.rect_filled(ui::Rect({c.cl + 16, rt + 40}, {c.cl + 16 + f * (c.w - 32), rt + 43}), 2,
                            *p < 20 ? ui::Color::rgb(251, 191, 36) : ui::Color::rgb(74, 222, 128));
        }
    }
    // The record is emptied before the fetch starts, so old figures aren't taken for new ones in
    // the meantime. The rest of this page still uses the copy taken at its top.
    if (allowance.on(n)) {
        d.usage->set(std::nullopt);
        system::fetch_usage(d.usage);
    }

    std::string shown = link;
    // Shortens the text for display; the link itself keeps its scheme for opening. Each search
    // starts from the front again, as an erase can join the text on both sides into a new match,
    // and it ends because each pass removes eight characters.
    for (auto at = shown.find("https://"); at != std::string::npos; at = shown.find("https://"))
        shown.erase(at, 8);
    const Click bill = c.card(labels::BILLING, "bill", {row(labels::INVOICES, shown, Ctrl::Link())});
    if (bill.on(0)) d.open_url = safe_link(link);
}

std::string safe_link(const std::string& link) {
    // Only an https page of the record; anything else opens the account site's own page.
    if (link.size() > 8 && link.starts_with("https://")) return link;
    return account::base() + "/app";
}

void memory_page(Desk& d, Column& c) {
    const std::filesystem::path home = system::home();
    const std::filesystem::path files[] = {home / "MEMORY.md", home / "USER.md"};
    auto described = [&](std::size_t i) {
        // The count is asked for before the error is read, so the error belongs to this look at
        // the file. When there is one, it replaces the count in the row.
        const std::size_t n = d.memory_counts[i].get(files[i]);
        const std::string& error = d.memory_counts[i].error();
        return error.empty() ? kit::fill(labels::ENTRIES, {kit::count(n, labels::ENTRY), files[i].string()})
                             : kit::fill(labels::CANT_READ, {files[i].string(), error});
    };
    const Click click = c.card(labels::REMEMBERS, "mem",
                               {row(labels::FACTS, described(0), Ctrl::Button(labels::OPEN)),
                                row(labels::ABOUT_YOU, described(1), Ctrl::Button(labels::OPEN))});
    if (!click.clicked) return;
    // The rows stand in the same order as the files array, so the clicked row is the index; adding
    // or moving one means changing both.
    const std::filesystem::path& file = files[click.row];
    // The overloads taking an error code report failure without throwing. The result isn't acted
    // on: the file is handed over to be opened even if the folder or file couldn't be made.
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    // Created only where nothing stands: a link to a missing file is the user's and stays.
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
        (void)kit::fs::write_whole(file, "");
    d.open_url = file_url(file);
}

}  // namespace desk::settings
