// The workspace state: conversation threads, tabs and what they show, the texts being typed, the open
// popup, the toast, the caches the views draw from, the user's settings and the slots through which
// background threads hand results to the user-interface thread. Only that thread touches a `Desk`.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desk/browser/browser.hpp"
#include "desk/chat/entry.hpp"
#include "desk/chat/steps.hpp"
#include "desk/clouds/clouds.hpp"
#include "desk/code/changes.hpp"
#include "desk/dictation/dictation.hpp"
#include "desk/plugins/plugins.hpp"
#include "desk/remote/tick.hpp"
#include "desk/runner/runner.hpp"
#include "desk/settings/entry_count.hpp"
#include "desk/settings/saved_files.hpp"
#include "desk/system/connectors.hpp"
#include "desk/system/keys.hpp"
#include "desk/system/slot.hpp"
#include "desk/system/system.hpp"
#include "desk/system/usage.hpp"
#include "desk/widgets/widgets.hpp"
#include "kit/result.hpp"
#include "ui/ui.hpp"

namespace desk {

// ---- views and tabs --------------------------------------------------------------------------------

namespace kind {
inline constexpr std::uint32_t CHAT_HOME = 0;
inline constexpr std::uint32_t CHAT = 1;  // arg: index into chats
inline constexpr std::uint32_t PROJECTS = 2;
inline constexpr std::uint32_t PLUGINS = 3;
inline constexpr std::uint32_t CODE_HOME = 4;
inline constexpr std::uint32_t SESSION = 5;   // arg: index into sessions
inline constexpr std::uint32_t SETTINGS = 6;  // arg: settings page
}  // namespace kind

// What a tab shows. Two views are the same when their kinds match and, for the kinds that carry an
// index (chat, session, settings page), their arguments too.
struct View {
    std::uint32_t kind = kind::CHAT_HOME;
    std::uint32_t arg = 0;

    bool has_arg() const { return kind == kind::CHAT || kind == kind::SESSION || kind == kind::SETTINGS; }
    bool operator==(const View& o) const { return kind == o.kind && (!has_arg() || arg == o.arg); }
    bool code() const { return kind == kind::CODE_HOME || kind == kind::SESSION; }
};

struct Tab {
    View view;
    std::vector<View> back;     // older views, newest last
    std::vector<View> forward;  // views left by going back, newest last
};

// ---- popups ----------------------------------------------------------------------------------------

namespace popup {
inline constexpr std::uint8_t NONE = 255;
inline constexpr std::uint8_t EFFORT = 0;
inline constexpr std::uint8_t CONTEXT = 1;
inline constexpr std::uint8_t MODEL = 2;
inline constexpr std::uint8_t THREAD_MENU = 3;
inline constexpr std::uint8_t ACCESS = 4;
inline constexpr std::uint8_t FOLDERS = 5;
inline constexpr std::uint8_t BRANCHES = 6;
inline constexpr std::uint8_t USER = 7;
inline constexpr std::uint8_t CODE_MODEL = 8;
inline constexpr std::uint8_t USAGE = 9;
inline constexpr std::uint8_t THREAD_CONTEXT = 10;  // sub: 0 chats, 1 sessions; arg: thread index
inline constexpr std::uint8_t TAB_CONTEXT = 11;     // arg: tab index
inline constexpr std::uint8_t KEY_ENTRY = 12;       // arg: provider row
inline constexpr std::uint8_t ADD_SERVER = 13;
}  // namespace popup

// The open popup (id NONE: none) and what it hangs from.
struct Popup {
    std::uint8_t id = popup::NONE;
    std::uint8_t sub = 0;
    std::uint32_t arg = 0;
    ui::Rect anchor;
    double opened_at = 0;
};

// One row of a thread's or a tab's context menu.
struct ContextItem {
    std::string label;
    std::string_view shortcut;
    std::optional<glass::Icon> icon;
    std::uint8_t action = 0;  // 1..17
    bool separator = false;   // a line stands above it
};

// One row of the context breakdown: an estimate in tokens.
struct ContextPart {
    std::string_view label;
    std::uint64_t tokens = 0;
    ui::Color colour;
};

// ---- settings tables -------------------------------------------------------------------------------

// Access modes of code sessions, indexed by the perm setting.
struct PermMode {
    std::string_view label;
    std::string_view description;
    glass::Icon icon;
};
inline constexpr std::array<PermMode, 4> PERM_MODES{{
    {"Manual", "Always ask before making changes", glass::Icon::Shield},
    {"Accept edits", "Automatically accept all file edits", glass::Icon::Edit},
    {"Plan", "Create a plan before making changes", glass::Icon::Book},
    {"Bypass permissions", "Run everything without asking", glass::Icon::Bolt},
}};
inline constexpr std::array<std::uint64_t, 3> STEP_LIMITS{20, 60, 120};
inline constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();
inline constexpr std::array<std::size_t, 4> RECENT_LIMITS{5, 10, 20, UNLIMITED};
inline constexpr std::array<float, 4> ZOOMS{0.9f, 1.0f, 1.1f, 1.25f};

// The composers' attachments: (display name, payload); an image's payload is a base64 data URL.
using runner::Attachment;

// Files and pasted images on their way to becoming attachments, made off the frame: each one's
// attachment or toast text in the order given, and how many are still to come.
struct AttachBatch {
    std::vector<kit::Result<Attachment>> done;
    std::size_t left = 0;
};

// One row of the sidebar's history list, built fresh every frame.
struct SideRow {
    enum class Type : std::uint8_t { header, thread, gap };
    Type type = Type::gap;
    std::string title;      // header
    ui::Id key;             // header: its group; thread: its sub-chats (empty when it has none)
    std::size_t index = 0;  // thread: position in the section's list
    bool child = false;     // thread: drawn indented under its parent

    bool operator==(const SideRow&) const = default;
};

// What one section's history rows are made from, built once per change of its thread list: the
// starred threads, the recent ones in their groups, and each thread's sub-chats.
struct SideIndex {
    struct Group {
        std::string key, title;
        std::vector<std::size_t> members;
    };
    struct Children {
        ui::Id key;  // the parent row's collapse key
        std::vector<std::size_t> members;
    };
    std::vector<std::size_t> starred;
    std::vector<Group> groups;
    std::unordered_map<std::size_t, Children> children;  // by the parent's position
};
SideIndex side_index(const runner::Threads& threads, bool code_section, std::size_t limit);

// The rows of one section's history: starred threads, then recent ones (one "Recents" group for chats,
// one group per folder for code sessions), sub-chats under their parents. `collapsed` tells whether a
// collapse key is closed. Building stops after `max_rows` rows (those that fit).
std::vector<SideRow> sidebar_rows(const SideIndex& index, bool code_section,
                                  const std::function<bool(ui::Id)>& collapsed,
                                  std::size_t max_rows = std::numeric_limits<std::size_t>::max());
std::vector<SideRow> sidebar_rows(const runner::Threads& threads, bool code_section,
                                  std::size_t limit, const std::function<bool(ui::Id)>& collapsed);

// The content search behind the search overlay, run off the user-interface thread.
struct SearchJob {
    std::uint64_t seq = 0;
    std::string query;
    std::vector<std::string> lines;
};

// The search overlay's prepared index: both lists' titles folded as search folds text, made again when the
// lists change, and the hits of the last query, found again only when the query, the lists or the
// content search's result change. A hit is a thread's view and, for a content match, its snippet; only
// as many are found as the overlay shows.
struct SearchIndex {
    struct Hit {
        View view;
        std::size_t snippet = 0;  // 1 + index into `snippets`; 0 for a title hit
    };
    // What the titles were made from (as the sidebar's cache keys its rows).
    std::uint64_t changed = 0;
    std::size_t chat_count = 0, session_count = 0;
    bool built = false;
    std::string titles;              // every title folded (kit::fold), each followed by a NUL
    std::vector<std::size_t> ends;   // where each title's NUL stands, chats then sessions
    std::vector<std::uint64_t> session_hashes;  // of each thread's session id; 0 for none
    // The views of the sessions content matches named so far (none: not listed).
    std::unordered_map<std::string, std::optional<View>> by_session;
    // The last query and its hits.
    bool found = false;
    std::string query;
    std::string content_query;  // the content search's query whose lines were used
    std::size_t content_lines = 0;
    std::vector<Hit> hits;
    std::vector<std::string> snippets;
};

// ---- the workspace ---------------------------------------------------------------------------------

struct Desk : Widgets {
    // Conversations, newest first.
    runner::Threads chats;
    runner::Threads sessions;

    // Texts being typed.
    std::string chat_text;
    std::string code_text;
    std::string search_query;
    std::vector<Attachment> attachments;
    std::vector<system::Shared<AttachBatch>> attach_batches;  // oldest first
    std::vector<std::string> attach_failures;                  // the oldest batch's, shown in one toast
    std::size_t chip_scroll = 0;                               // chip rows scrolled out of the band
    std::optional<ui::Rect> composer_plate;                    // this frame's composer, if one shows
    std::optional<ui::Rect> hero_band;                         // this frame's home heading, if one shows
    std::string terminal_input;
    std::string preview_url = "http://localhost:5173";
    std::string key_input;
    std::array<std::string, 2> server_form;  // name, command or address
    std::string model_query;
    std::string greeting;

    // Transient display state.
    std::optional<std::pair<std::string, double>> current_toast;  // (text, shown at)
    std::optional<std::string> open_url;  // a web address to hand to the default browser
    std::optional<std::string> rename;    // the header's title draft
    std::optional<double> search_open;    // when the search overlay opened
    std::pair<std::string, std::vector<std::string>> search_cache;  // last finished content search
    Popup popup;
    double scroll = 0;  // the transcript's offset: a float loses points in a long thread
    bool stick_bottom = true;
    float settings_scroll = 0;
    std::array<settings::EntryCount, 2> memory_counts;  // MEMORY.md, USER.md on the Memory page
    settings::SavedFiles saved_files;  // keys, sign-in and servers, for the Models and Connectors pages
    float settings_height = 0;
    std::optional<std::pair<std::string, double>> confirm_at;  // a destructive settings action armed: (what, when)

    // Repository and code-session caches.
    std::optional<system::Repo> repo;
    std::map<std::filesystem::path, system::Repo> repos;
    std::vector<std::filesystem::path> recent_folders;  // most recent first
    std::optional<std::pair<std::filesystem::path, kit::Result<system::Diff>>> diff;
    std::map<std::filesystem::path, system::TerminalBuffer> terminals;
    code::Pane code_pane;  // changes jobs, discard confirmation, pane scroll offsets

    // Conversation view: open step groups by (chat list, thread index, first member's entry), and the
    // transcript's rows and heights, rebuilt every frame into the same storage.
    std::map<std::tuple<bool, std::size_t, std::size_t>, bool> step_groups;
    chat::Rows conv_rows;
    chat::RowHeights conv_heights;
    // Whether a provider kind is usable, asked again only when a key or sign-in changed.
    struct KeyCheck {
        std::uint8_t kind = 255;
        std::uint64_t generation = 0;
        bool usable = false;
    };
    KeyCheck key_check;

    // Shared slots, read once a frame.
    system::UsageSlot usage = system::make_shared_slot<std::optional<system::Usage>>();
    system::ConnList connectors = system::make_conn_list();  // one row per CONNECTORS entry
    system::Shared<std::vector<std::string>> toasts = system::make_shared_slot<std::vector<std::string>>();
    system::GptLoginSlot gpt_login = system::make_shared_slot<system::GptLogin>();
    system::LoginFn gpt_login_fn;  // the ChatGPT browser sign-in; chatgpt::login when empty
    clouds::Clouds clouds;
    system::Shared<SearchJob> search_done =
        system::make_shared_slot<SearchJob>();  // the latest content search
    std::uint64_t search_seq = 0;               // content searches started
    mutable SearchIndex search_index;
    std::string search_started;                 // the query of the latest one

    // Tabs and images.
    std::vector<Tab> tabs{Tab{}};
    std::size_t tab_first = 0;     // the first tab the strip shows when they do not all fit
    std::size_t tab_followed = SIZE_MAX;  // the active tab the strip last brought into view
    View view;
    std::size_t active = 0;
    std::vector<ui::Texture> logos;

    // Members whose owners live elsewhere.
    plugins::Plugins plugins;
    desk::dictation::Dictation dictation;
    ::browser::Browser browser = ::browser::Browser::make();
    Remote remote;

    // Plain values.
    double now = 0;
    double prev_time = 0;
    double view_changed_at = 0;
    float sky_phase = 0;
    double sky_lively_at = 0;  // the last frame something besides the sky moved
    std::optional<ui::Rect> frame_rect;
    ui::Rect drag_rect = ui::Rect::nothing();
    float chrome_width = 0;
    std::size_t busy_prev = 0;
    bool code_section = false;
    bool signed_out = false;
    bool sign_in_asked = false;  // a user without an account asked for the sign-in screen, and may come back
    bool first_frame_done = false;  // the first frame's work (logos, usage, connectors, branch) ran
    bool usage_due = false;         // a sign-out emptied the usage: the next workspace frame asks again
    bool session_was_busy = false;  // the shown code session was busy when this frame began
    // The next composer drawn takes the keyboard: on arriving, in a new chat and in a new tab.
    bool composer_wants_focus = true;

    // Settings, each named after its key in settings.json (the voice ones live in `dictation`).
    bool send_enter = true;
    bool new_tab_code = false;
    bool sky = true;
    bool reduce_motion = false;
    bool sidebar_open = true;
    bool chat_free_browse = true;
    bool reflect = true;
    bool notify = true;
    std::uint32_t model = 0;
    std::uint32_t code_model = 0;
    std::uint32_t effort = 2;
    std::uint32_t perm = 0;
    std::uint32_t engine = 0;
    std::uint32_t zoom = 1;
    std::uint32_t recent = 1;
    std::uint32_t steps = 1;

    // ---- thread index ----------------------------------------------------------------------------
    // Hands both lists to the index writer, which writes desk.json in the home folder off this thread;
    // a failure is told once (see take_news) and the next save tries again. While `index_hold.held`, it
    // only notes that a save is due, and the holder saves once when it lets go.
    void save_index() const;
    mutable runner::IndexWriter index_writer;
    struct IndexHold {
        bool held = false;
        bool due = false;
    };
    mutable IndexHold index_hold;
    // Bumped by every change of the thread lists that the sidebar's rows depend on (saving the index,
    // a new thread, a session moved to another folder); the sidebar rebuilds its index when it moves.
    mutable std::uint64_t lists_changed = 0;
    struct SideCache {
        std::uint64_t changed = 0;
        std::size_t size = 0, limit = 0;
        bool code = false, built = false;
        SideIndex index;
    };
    SideCache side_cache;
    // Where the threads with a worker stand, looked for again only when a worker appears or moves: a
    // frame never walks a long list to drain them.
    struct Live {
        std::uint64_t workers = 0;  // runner::WorkerMark::count() when they were looked for
        struct At {
            bool code = false;
            std::size_t index = 0;
            const runner::Stops* stops = nullptr;  // the worker's, to know it again
        };
        std::vector<At> at;
    };
    Live live{~std::uint64_t{0}, {}};
    struct ProjectCounts {
        std::uint64_t changed = 0;
        std::size_t size = 0;
        bool built = false;
        std::map<std::filesystem::path, std::size_t> count;  // by the folder, lexically normal
    };
    ProjectCounts project_counts;
    void find_live();
    // Reads desk.json from the home folder into both lists, waiting for it (tests and tools). A damaged
    // one is kept aside, its readable records are listed and saved at once. Session files the index does
    // not name are looked for off the frame and listed again when they land (take_relisted).
    void load_index();
    // The same off this thread (start-up): the lists stay empty until take_index takes the read in.
    // Threads begun meanwhile stay in front of the listed ones, and saves wait for the list.
    void load_index_in_background();
    struct IndexLoad {
        runner::FileMark mark;
        runner::IndexRead index;
        bool pruned = false;  // threads of an unfinished delete-all were left out: the index is saved again
    };
    system::Shared<std::optional<IndexLoad>> index_read = system::make_shared_slot<std::optional<IndexLoad>>();
    bool index_reading = false;
    // Takes a finished read of the index in, waiting `wait` seconds at most for it (forever when
    // negative); whether it was taken now.
    bool take_index(double wait = 0);
    system::Shared<std::optional<runner::Threads>> relisted =
        system::make_shared_slot<std::optional<runner::Threads>>();
    bool relisting = false;
    // Lists what the start-up look for unlisted session files found, once it has landed; `wait`
    // seconds at most for it (tests).
    void take_relisted(double wait = 0);
    // Drops the start-up reads still under way: after a delete-all they name only deleted threads.
    void forget_pending_lists();

    // State files found damaged at start-up are moved aside; one that could not be moved stays where
    // it is and is never saved over in this run. The notes become one toast.
    bool index_locked = false;
    bool settings_locked = false;
    // The settings' values as last saved (or first seen), so that any change is saved once.
    mutable std::optional<std::array<std::uint32_t, 18>> settings_saved;
    std::vector<std::string> damaged_notes;
    // Moves a damaged state file aside and notes it for the user; false when it stays in place.
    bool keep_damaged(const std::filesystem::path& path);

    // The installed skills (read once, then from the plugins cache) and the install from the link field.
    const std::vector<store::SkillEntry>& skills_cached() { return plugins.skills.get(now); }
    void start_install() { plugins::start_install(plugins); }

    // ---- navigation ------------------------------------------------------------------------------
    void go(std::uint32_t kind, std::uint32_t arg = 0);
    void new_tab();
    void open_in_new_tab(std::uint32_t kind, std::uint32_t arg = 0);
    // `reshow`: show the tab even when it is the active one (after the tab list was rebuilt).
    void switch_tab(std::size_t index, bool reshow = false);
    void close_tab(std::size_t index);
    void history_back();
    void history_forward();
    void delete_thread(bool code, std::size_t index);
    template <class Text>
    void toast(Text&& text) {
        current_toast = std::pair{std::string(std::forward<Text>(text)), now};
    }
    std::optional<system::Usage> usage_snapshot() const;
    // The openers' toggle: the same popup closes, any other replaces what is open.
    void open_menu(Popup key, const ui::Rect& anchor);
    // The shared popup row (row `row` of the inner rectangle); the caller acts on a primary click.
    static ui::Response menu_item(ui::Ui& ui, ui::Painter& p, const ui::Rect& inner, std::size_t row,
                                  glass::Icon icon, float a, std::string_view label, std::string_view hint,
                                  std::pair<std::string_view, std::int64_t> id);
    // Catalogue rows whose label or note holds the query (at most eight); a blank query gives the
    // favourites.
    static std::vector<std::uint32_t> model_choices(std::string_view query);
    // The items of a thread's or a tab's context menu; empty for other popups.
    std::vector<ContextItem> context_items(const Popup& key) const;
    // How the context window of the conversation in view divides, estimated. What does not depend on
    // the conversation (tools, system prompt, memory, skills) is measured on a thread of its own when
    // the folder or model changes and every few seconds while shown; until then the last figures serve.
    std::array<ContextPart, 6> context_parts();
    struct ContextFixed {
        std::string folder;
        std::uint32_t row = 0;
        std::uint64_t tools = 0, prompt_bytes = 0, memory = 0, skills = 0;
    };
    struct ContextMeasure {
        std::optional<ContextFixed> fixed;
        double asked = 0;
        bool running = false;
        system::Shared<std::optional<ContextFixed>> slot = system::make_shared_slot<std::optional<ContextFixed>>();
    } context_measure;
    // The section's thread list.
    runner::Threads& section_threads() { return code_section ? sessions : chats; }
    const runner::Threads& section_threads() const { return code_section ? sessions : chats; }

    // ---- the frame and its parts ----------------------------------------------------------------
    void ui(ui::Ui& ui);
    void sidebar(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, float t);
    // The conversation header over the card's top; its rectangle, 44 points high.
    ui::Rect header(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, std::optional<std::string_view> title,
                    Popup menu);
    void tab_strip(ui::Ui& ui, ui::Painter& p, const ui::Rect& strip, float sidebar_right);
    void shortcuts(ui::Ui& ui);
    void search_overlay(ui::Ui& ui);
    // The part of `r` left of the browser's web view while it shows: the system draws the view above the
    // canvas, so whatever must be seen (popups, toasts, the search overlay) keeps to this part.
    ui::Rect clear_of_web_view(ui::Rect r) const;
    void draw_toast(ui::Ui& ui);
    void code_send(bool new_session, std::size_t index);
    void current_view(ui::Ui& ui, ui::Painter& p, const ui::Rect& card);
    void session_view(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float fade, float slide);
    void hero_at(ui::Painter& p, const ui::Rect& card, std::string_view text, ui::Vec2 centre, float f);
    void session_column(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, const ui::Rect& head, std::size_t i,
                        float pane_w, float f);
    void projects_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float fade, float slide);
    void browser_bar(ui::Ui& ui, ui::Painter& p, const ui::Rect& panel, float open);

    // ---- conversation view --------------------------------------------------------------------
    void send_chat(bool existing, std::size_t index);
    void browser_keys(ui::Ui& ui);
    bool chat_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id,
                       std::uint8_t state, float fade);
    bool code_composer(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string_view id,
                       std::uint8_t state, float fade);
    // The chosen model's provider can be used (cached: an idle frame reads no file).
    bool provider_usable(std::uint8_t kind);
    // The composer's text (trimmed, text files appended as blocks) and its images; both emptied here.
    std::pair<std::string, std::vector<Attachment>> take_message(bool code);
    // A new thread's title for the message in a composer, taken before the message is: from the typed
    // text, never from file blocks; else the first text file's name; else "Image".
    std::string message_title(bool code) const;
    // Appends an image (straight-alpha RGBA), fitted and encoded as a data URL; a failure is a toast.
    void attach_image(std::string name, int width, int height, const std::vector<std::uint8_t>& rgba);
    // Attaches each file in order; each failure is a toast and the others still attach.
    void attach_paths(const std::vector<std::string>& paths);
    // Both attach operations read, decode and encode off the frame; this moves what has landed into
    // `attachments` (and failures into the toast) in the order asked. Whether more is to come.
    bool take_attachments();
    // The multiple-file picker; the chosen files go to attach_paths.
    void attach_files();
    // The choosers open without a loop of their own, one at a time; what the user chose waits in
    // `chosen` until the frame takes it (at once when the pickers answered at once) and does what
    // the chooser was opened for.
    enum class Choosing : std::uint8_t { none, repo, project, code_send, attach };
    struct Chosen {
        Choosing why = Choosing::none;
        std::vector<std::string> paths;
    };
    Choosing choosing = Choosing::none;
    system::Shared<std::optional<Chosen>> chosen = system::make_shared_slot<std::optional<Chosen>>();
    std::shared_ptr<ui::Waker> chooser_waker;  // the frame's, so an answer is taken at once
    void choose(Choosing why);
    void take_chosen();
    // The composers' pieces around the text: setup strip (true when shown), footer row and its pill,
    // slash popup (true when an entry was chosen), microphone button, attachment chips.
    bool setup_strip(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, std::string_view key, float fade);
    void composer_footer(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, bool code, std::string_view key);
    static std::pair<bool, ui::Rect> foot_btn(std::uint32_t view_kind, bool sky, ui::Ui& ui, ui::Painter& p,
                                              std::string_view label, float right, float y, std::uint8_t icon,
                                              ui::Color colour, std::pair<std::string_view, std::string_view> id);
    // The shown thread's context figure over the context window, at most 1.
    float context_fraction() const;
    bool slash_popup(ui::Ui& ui, ui::Painter& p, bool code, bool enter, float left, float top);
    void mic_button(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, bool code, ui::Vec2 centre);
    void attachment_chips(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, std::string_view prefix,
                          std::string_view key);
    // The height of the chips' band above a composer `width` wide: 0 without attachments.
    float chip_band(ui::Ui& ui, float width);
    // mode: 1 chat, 0 code.
    void transcript(ui::Ui& ui, ui::Painter& p, const ui::Rect& column, std::uint8_t mode, std::size_t index,
                    float width, float fade);
    void side_pane(ui::Ui& ui, ui::Painter& p, const ui::Rect& pane, std::size_t session, float anim);
    // Starts a changes scan of the session's folder off the frame; `take_changes` stores what landed
    // (scans, and the repository facts `set_repo` asked git for).
    void refresh_diff(std::size_t session);
    void take_changes();
    // Takes the folder by value: callers pass entries of the lists it rewrites (recent folders, repo).
    void set_repo(std::filesystem::path folder);
    // Pushes the folder's branch and opens a pull request on a thread of its own; progress as toasts.
    static void create_pr(const std::filesystem::path& folder,
                          system::Shared<std::vector<std::string>> toasts);

    // ---- other screens ----------------------------------------------------------------------------
    void remote_tick(ui::Ui& ui);
    // Runs one command object from the phone.
    void remote_command(const kit::json& command);
    void plugins_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float fade);
    void settings_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, std::size_t page, float fade);
    void menus(ui::Ui& ui, ui::Painter& p);

    // Title and subtitle of a page whose screen has not been built yet.
    static void stand_in_title(ui::Painter& p, const ui::Rect& card, std::string_view title, float fade);
};

// One hit of the search overlay.
struct SearchHit {
    std::string title;
    std::string_view tag;
    glass::Icon icon;
    View view;
};
// Threads whose titles hold the query (chats, then sessions), then the content search's matches from
// `search_cache` that name a thread not already listed.
std::vector<SearchHit> search_hits(const Desk& desk, std::string_view query);
// The same hits as the prepared index keeps them (brought up to date first).
const SearchIndex& search_index(const Desk& desk, std::string_view query);
SearchHit search_hit(const Desk& desk, const SearchIndex::Hit& hit);

// The avatar's letters: the name's first character in upper case (empty for an empty name).
std::string initial(std::string_view name);

// The tab strip's label of a view.
std::string tab_label(const Desk& desk, View view);

// The settings file.
namespace settings {
inline constexpr std::string_view FILE_NAME = "settings.json";
// Reads settings.json from the home folder into the desk: every member that reads keeps its value, the
// others their defaults; a file that did not read whole is kept aside (see Desk::keep_damaged).
void load(Desk& desk, const std::filesystem::path& home);
// Applies each readable member of the text; true when the text was a whole, well-formed object.
bool apply(Desk& desk, std::string_view text);
// The file's text for the desk's values.
std::string text(const Desk& desk);
// Writes settings.json in the home folder; failures are ignored.
void save(const Desk& desk);
// Saves when a value differs from the last one saved or read, whatever input changed it (a click, a
// key, an assistive technology's action); the first call only notes the values. Cheap every frame.
void save_if_changed(Desk& desk);
// Every setting's value, as save_if_changed compares them.
inline constexpr std::size_t VALUE_COUNT = 18;
using Values = std::array<std::uint32_t, VALUE_COUNT>;
// keys.json and mcp.json at start-up: a damaged or unreadable one is kept aside and what read of it is
// saved back, on the saving thread under the home's lock (the frame never waits for it); the note for
// the user comes as a toast.
void repair_saved_lists(Desk& desk, const std::filesystem::path& home);
}  // namespace settings

}  // namespace desk
