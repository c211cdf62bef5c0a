// The sign-in screen: the product account through the browser (a device link), a ChatGPT plan, or a
// pasted Claude key. `Login::paint` draws it every frame and reports when a way in succeeded.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/slot.hpp"
#include "kit/result.hpp"
#include "ui/ui.hpp"

namespace login {

// ---- layout, colours and texts -----------------------------------------------------------------

inline constexpr float DESIGN_W = 884, DESIGN_H = 552;
inline constexpr float M = 12;  // room for the window's title-bar buttons

inline constexpr ui::Rect ARTWORK{{402, 8}, {876, 544}};
inline constexpr ui::Rect MARK{{28, 28 + M}, {50, 50 + M}};
inline constexpr ui::Vec2 NAME_AT{55, 39 + M};
inline constexpr std::array<float, 3> TAGLINE_Y{78, 117, 156};
inline constexpr float TAGLINE_X = 28;
inline constexpr ui::Rect CARD{{28, 326}, {374, 366}};
inline constexpr ui::Rect MAIN_BUTTON{{28, 375}, {374, 413}};
inline constexpr std::array<ui::Rect, 3> PROVIDER_BUTTONS{{
    {{28, 449}, {374, 489}},
    {{28, 497}, {197, 529}},
    {{205, 497}, {374, 529}},
}};

// Above the card: the other way's wait, and the address to open by hand when no browser opened. The
// note's last line ends just above the field (or the card when there is no field).
inline constexpr ui::Rect ADDRESS_FIELD{{28, 284}, {294, 316}};
inline constexpr ui::Rect COPY_BUTTON{{302, 284}, {374, 316}};
inline constexpr float NOTE_GAP = 8;

inline constexpr float NAME_SIZE = 23, TAGLINE_SIZE = 33, MAIN_LABEL_SIZE = 14, TEXT_SIZE = 13;
inline constexpr float CARD_RADIUS = 7, BUTTON_RADIUS = 6;
inline constexpr float CARD_PAD = 11, FIELD_PAD_Y = 8, ICON_SIZE = 14, ICON_GAP = 23;
inline constexpr double WAIT_REPAINT = 0.4;
inline constexpr float DISABLED_DIM = 0.6f;  // the toolkit's look of a disabled area

inline constexpr ui::Color TEXT = ui::Color::grey(242);
inline constexpr ui::Color QUIET = ui::Color::grey(160);
inline constexpr ui::Color ERROR_TEXT = ui::Color::rgb(240, 140, 140);
inline constexpr ui::Color HINT = ui::Color::grey(130);
inline constexpr ui::Color CARD_FILL = ui::Color::grey(37);
inline constexpr ui::Color MAIN_FILL = ui::Color::grey(237);
inline constexpr ui::Color MAIN_TEXT = ui::Color::grey(24);
inline constexpr ui::Color PROVIDER_FILL = ui::Color::grey(48);
inline constexpr ui::Color PROVIDER_TEXT = ui::Color::grey(219);
inline constexpr ui::Color SELECTION = ui::Color::grey(72);  // the application's selection background

inline constexpr std::string_view NAME = "Pellary";
inline constexpr std::array<std::string_view, 3> TAGLINE{"An agent that learns.", "Evolves.", "And gets better."};
inline constexpr std::string_view IDLE = "Sign in with your Pellary account, or use your ChatGPT plan or a Claude key.";
// Shown instead when the screen was asked for from the workspace by a user whose keys already answer.
inline constexpr std::string_view IDLE_BACK =
    "Sign in with your Pellary account, or use your ChatGPT plan or a Claude key. Esc goes back.";
inline constexpr std::string_view GPT_WAITING = "Finish signing in with ChatGPT in your browser.";
inline constexpr std::string_view APPROVE_CODE = "Approve code {} in your browser";
inline constexpr std::string_view SIGNED_IN = "Signed in";
inline constexpr std::string_view KEY_HINT = "Paste your Anthropic API key (sk-ant-\u2026)";
inline constexpr std::string_view SAVE_KEY = "Save Claude key";
inline constexpr std::string_view OPEN_AGAIN = "Open the browser again";
inline constexpr std::string_view CONTINUE = "Continue";
// While the start request is out: the main button's label, inert, and the card's line.
inline constexpr std::string_view STARTING = "Connecting…";
inline constexpr std::string_view STARTING_NOTE = "Asking the Pellary server for a sign-in link…";
inline constexpr std::string_view NO_BROWSER_LINK = "Your browser didn't open. Open this address to approve the code:";
inline constexpr std::string_view NO_BROWSER_GPT =
    "Your browser didn't open. Open this address to sign in with ChatGPT:";
inline constexpr std::string_view COPY = "Copy";
inline constexpr std::string_view COPIED = "Copied";
inline constexpr std::string_view ADDRESS_NAME = "Sign-in address";
inline constexpr std::string_view COPY_NAME = "Copy the sign-in address";
inline constexpr std::array<std::string_view, 3> PROVIDER_NAMES{"Continue with Google", "Sign in with ChatGPT",
                                                                "Use a Claude API key"};
inline constexpr std::array<std::string_view, 3> PROVIDER_LABELS{"Continue with Google", "ChatGPT", "Claude"};

// The catalogue rows a way in picks: the first ChatGPT-plan model, the balanced Claude model.
inline constexpr std::uint32_t CHATGPT_MODEL = desk::STARTING_MODEL[desk::provider::CHATGPT];
inline constexpr std::uint32_t CLAUDE_MODEL = desk::STARTING_MODEL[desk::provider::ANTHROPIC];

// Texture names, in the order of `Login::textures`.
inline constexpr std::array<const char*, 5> TEXTURES{"pellary-mark", "login-showcase", "google", "chatgpt", "claude"};

// ---- images ------------------------------------------------------------------------------------

namespace art {
ui::Image mark();                       // 96 x 96, also the window icon
ui::Image showcase();                   // 948 x 1072
ui::Image provider_icon(int provider);  // 72 x 72: 0 Google, 1 ChatGPT, 2 Claude
}  // namespace art

// Uploads straight RGBA pixels under the name with the default texture options.
ui::Texture texture(ui::Ui& ui, const std::string& name, const ui::Image& straight);

// ---- the screen --------------------------------------------------------------------------------

// The design canvas stretched onto a screen rectangle, each axis on its own.
struct Canvas {
    ui::Rect screen;
    float sx = 1, sy = 1;
    explicit Canvas(const ui::Rect& r) : screen(r), sx(r.width() / DESIGN_W), sy(r.height() / DESIGN_H) {}
    ui::Vec2 at(ui::Vec2 p) const { return {screen.min.x + p.x * sx, screen.min.y + p.y * sy}; }
    ui::Rect rect(const ui::Rect& r) const { return {at(r.min), at(r.max)}; }
};

// Saves a key typed on the sign-in screen: checked at once, written on the saving thread; what goes wrong
// there is told through `toasts`.
std::function<kit::Status(std::string_view key)> save_key_later(desk::system::Shared<std::vector<std::string>> toasts);

class Login {
public:
    Login();

    // The five textures, made from the images compiled into the program when the screen is first painted.
    void load_textures(ui::Ui& ui);

    // Paints the screen and carries out the user's actions; true when a way in succeeded.
    bool paint(ui::Ui& ui, const ui::Rect& screen, bool interactive, float opacity);
    // A provider button (0 Google, 1 ChatGPT, 2 Claude); true when clicked. `shown`: the screen takes
    // input, so a button that cannot be used now is still a (disabled) control.
    bool provider(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, int number, std::string_view label,
                  bool interactive, bool shown = true);

    // Takes the model choice out (leaving none) and forgets every earlier success, so that the screen
    // shown again after a sign-out waits for a new one.
    std::optional<std::uint32_t> finish();

    std::optional<std::uint32_t> choice;
    std::array<ui::Texture, 5> textures;
    std::optional<std::string> key_entry;
    // The keyboard comes to the screen's resting place at its next interactive frame (after the intro,
    // after a sign-out).
    bool wants_focus = true;
    // Asked for from the workspace by a user without an account: Esc (with no key field open) sets
    // `went_back` and the application returns to the workspace.
    bool can_go_back = false;
    bool went_back = false;
    account::SharedLink link = std::make_shared<account::LinkSlot>();
    desk::system::GptLoginSlot gpt = desk::system::make_shared_slot<desk::system::GptLogin>();

    // What the buttons start; tests put fakes here.
    std::function<void(const account::SharedLink&)> start_link;
    std::function<void(const desk::system::GptLoginSlot&)> start_gpt;
    std::function<kit::Status(std::string_view key)> save_key;

private:
    bool submit_key();  // true when the key was stored
    void begin_link();
    // The next action clears what an earlier attempt left on the card.
    void clear_failures();
    // Above the card: the wait of the way the card does not speak for, and the address to open by hand
    // (with its copy button) when the browser could not be opened.
    void paint_note(ui::Ui& ui, ui::Painter& p, const Canvas& cv, const account::Link& link_now,
                    const desk::system::GptLogin& gpt_now, bool gpt_speaks, bool interactive);
    std::string address_;  // the address field's text
    std::string copied_;   // the address last copied, so its button says so

    // The card speaks for the way in that changed last: a later outcome of either replaces the earlier.
    enum class Way { link, gpt };
    Way newest_ = Way::link;
    account::Link seen_link_;
    desk::system::GptLogin seen_gpt_;
};

}  // namespace login
