// The Models page: the ChatGPT plan sign-in and one API key per provider, the model in use, and the
// thinking effort. The statuses come from the key file, the environment and the credential file as last
// read (see SavedFiles), and from the shared sign-in state.
#include <array>
#include <string>

#include "catalog/catalog.hpp"
#include "chatgpt/auth.hpp"
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "desk/system/saves.hpp"
#include "kit/fill.hpp"

namespace desk::settings {

namespace {

using Gpt = system::GptLogin::State;

// Row 0 of the accounts card: the ChatGPT plan.
Row gpt_row(const system::GptLogin& login, bool file, const std::optional<std::string>& email) {
    // A sign-in that is waiting or has failed is described before a stored account. A missing
    // email means the offer is shown, while an empty one means signed in with no address known.
    std::string desc;
    if (login.state == Gpt::waiting && !login.address.empty())
        desc = labels::GPT_NO_BROWSER;
    else if (login.state == Gpt::waiting)
        desc = labels::GPT_WAITING;
    else if (login.state == Gpt::failed)
        desc = login.error;
    else if (email)
        desc = kit::fill(labels::GPT_SIGNED_IN, {email->empty() ? labels::GPT_NO_EMAIL : *email});
    else
        desc = labels::GPT_OFFER;
    // Here the credential file comes first, unlike in the description, so Sign out stays available
    // during a new sign-in. The click on row 0 in models_page tests the file and then the address
    // in the same order; the two must stay in step, or a button would do something other than it
    // says.
    Ctrl ctrl = file                          ? Ctrl::Button(labels::SIGN_OUT)
                : login.state == Gpt::waiting ? (login.address.empty() ? Ctrl::Value(std::string(labels::WAITING))
                                                                       : Ctrl::Button(labels::COPY_ADDRESS))
                                              : Ctrl::Button(labels::SIGN_IN);
    return row(labels::CHATGPT_PLAN, desc, std::move(ctrl));
}

void sign_out_gpt(Desk& d) {
    std::error_code ec;
    // With an error code, a file that is already gone counts as removed. A real failure returns
    // before the shared state is touched, so the page keeps showing the account as signed in.
    std::filesystem::remove(system::home() / system::CHATGPT_FILE, ec);
    if (ec) {
        d.toast(ec.message());
        return;
    }
    system::keys_changed();
    // An empty state also drops an old error or address, which gpt_row would otherwise go on
    // describing.
    d.gpt_login->set(system::GptLogin{});
    d.toast(labels::SIGNED_OUT_GPT);
}

}  // namespace

void models_page(Desk& d, Column& c) {
    // The copy keeps the row and the click that follows on the same state, even if the sign-in
    // moves on during the frame.
    const system::GptLogin login = d.gpt_login->get();
    // Read when the files change, off the frame.
    const SavedFiles::Files& files = d.saved_files.get(d.now, c.ui.waker());
    const bool gpt_file = files.gpt_file;
    // A list too short for the kind counts as not usable, so nothing is read past its end.
    auto usable = [&](std::size_t kind) { return kind < files.usable.size() && files.usable[kind]; };

    // The plan takes row 0, which puts provider i in row i + 1.
    std::vector<Row> own{gpt_row(login, gpt_file, files.gpt_email)};
    std::array<bool, catalog::PROVIDERS.size()> saved{};
    for (std::size_t i = 0; i < catalog::PROVIDERS.size(); ++i) {
        const catalog::Provider& pr = catalog::PROVIDERS[i];
        saved[i] = i < files.saved.size() && files.saved[i];
        // The click below builds the same string for confirm; if the two differed, the button
        // would never change to its confirming text.
        const std::string id = std::string("key:") + std::string(pr.provider_id);
        // A saved key is named before one from the environment. Only a saved key can be removed
        // here, so a provider with just the environment key still offers Add.
        std::string desc = saved[i]          ? std::string(labels::KEY_SAVED)
                           : usable(pr.kind) ? kit::fill(labels::KEY_FROM_ENV, {pr.key_var})
                                             : std::string(labels::NOT_SET);
        own.push_back(row(pr.label, desc,
                          !saved[i]             ? Ctrl::Button(labels::ADD_KEY)
                          : armed(d, id)        ? Ctrl::Danger(labels::CONFIRM_REMOVE)
                                                : Ctrl::Danger(labels::REMOVE)));
    }
    const Click click = c.card(labels::OWN_ACCOUNT, "own", own);
    if (click.on(0)) {
        if (gpt_file) {
            sign_out_gpt(d);
        } else if (login.state == Gpt::waiting && !login.address.empty()) {
            c.ui.copy_text(login.address);
            d.toast(labels::ADDRESS_COPIED);
        } else {
            system::chatgpt_login(d.gpt_login, d.gpt_login_fn);
        }
    } else if (click.clicked) {
        // Row 0 was handled above, so row 1 is provider 0 and the subtraction cannot go below
        // zero.
        const std::size_t i = click.row - 1;
        const catalog::Provider& pr = catalog::PROVIDERS[i];
        if (saved[i]) {
            // The first click only arms the removal and returns false; a second one within the
            // time window saves the key as nullopt, which removes it.
            if (confirm(d, std::string("key:") + std::string(pr.provider_id))) {
                system::save_later([kind = static_cast<std::uint8_t>(pr.kind)] {
                    return system::set_api_key(kind, std::nullopt);
                }, std::string(labels::KEY_REMOVED), d.toasts);
            }
        } else {
            // The input is shared by the providers, so it is cleared before the popup opens for
            // this one.
            d.key_input.clear();
            const float top = c.row_top(click.row);
            d.open_menu(Popup{popup::KEY_ENTRY, 0, static_cast<std::uint32_t>(i), {}, 0},
                        ui::Rect({c.cr - 160, top}, {c.cr - 10, top + ROW_TALL}));
        }
    }
    // The sign-in state is changed from outside the frame, so the page keeps redrawing while it
    // waits for the outcome.
    if (login.state == Gpt::waiting) c.ui.request_repaint_after(0.4);

    std::vector<Row> models;
    models.reserve(MODELS.size());
    for (std::size_t i = 0; i < MODELS.size(); ++i) {
        const ModelRow& m = MODELS[i];
        // Without a usable key or plan the note gives way to the provider's hint. The same
        // provider number indexes both the usable list and the hints.
        models.push_back(row(m.label, usable(m.provider) ? m.note : labels::MODEL_HINTS[m.provider],
                             i == d.model ? Ctrl::Value(std::string(labels::DEFAULT)) : Ctrl::Button(labels::USE)));
    }
    const Click pick = c.card(labels::AVAILABLE, "models", models);
    // One choice sets the model for both uses, and the row number is stored as the index into
    // MODELS.
    if (pick.clicked) d.model = d.code_model = static_cast<std::uint32_t>(pick.row);

    const Click effort = c.card(
        labels::THINKING, "effort",
        {row(labels::EFFORT, labels::EFFORT_DESC,
             Ctrl::Value(std::string(EFFORTS[std::min<std::size_t>(d.effort, EFFORTS.size() - 1)])))});
    // The card has a single row, so clicked alone tells which one it was.
    if (effort.clicked) d.effort = (d.effort + 1) % EFFORTS.size();
}

}  // namespace desk::settings
