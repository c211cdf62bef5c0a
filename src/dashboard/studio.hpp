// The mock web-page studio: in-memory documents, the page's three editable elements, and the
// screen that paints them (layout, tabs, shortcuts, resizing, the natively drawn page).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/ui.hpp"

namespace studio {
// Replaces & first, then < > and the double quote, so no entity is escaped twice.
std::string escape(std::string_view text);

// The code view's colour classes, one per character (Unicode scalar value) of a text.
enum class CodeClass : uint8_t { Plain, Punctuation, Tag, InTag, String };
std::vector<CodeClass> classify(std::string_view text);
ui::Color colour(CodeClass k);
inline float line_height(float font_size) { return 1.55f * font_size; }
// The coloured layout of a whole text, without wrapping.
ui::LayoutJob code_layout(std::string_view text, float font_size);
// Appends the coloured runs of a piece of text that starts in colouring state `state` (0: the text's start);
// the state at its end.
uint32_t colour_line(std::string_view text, uint32_t state, float font_size, ui::LayoutJob& out);
// Line numbers the gutter shows: the text's lines, at least one, one more after a final line feed.
size_t gutter_lines(std::string_view text);

// Palette matching: Unicode lower case on both sides, a substring; an empty query matches all.
bool matches(std::string_view query, std::string_view label);
// The account page the workspace menu links to, from the value of PELLARY_ACCOUNT_URL (null: unset).
std::string account_url(const char* value);
}  // namespace studio

namespace dashboard {

struct Document {
    std::string name, text, saved;
    bool open = true;
    static Document make(std::string_view name, std::string_view text);
    bool edited() const { return text != saved; }
};

struct StudioElement {
    const char* id;
    const char* kind;
    const char* initial;
    const char* label;
};
inline constexpr std::array<StudioElement, 3> kElements{{
    {"headline", "heading", "Good work starts here.", "Heading"},
    {"summary", "paragraph",
     "An agent that learns how you work, evolves with you, and helps you move things forward.", "Paragraph"},
    {"action", "button", "Start something new", "Button"},
}};

namespace studio_text {
inline constexpr const char* kBadName = "Enter a filename without folders.";
inline constexpr const char* kDuplicate = "A document with that name already exists.";
inline constexpr const char* kElementGone =
    "The template element was removed. Restore its id in Code to edit it here.";
inline constexpr const char* kNoDocument = "Open a document from Explorer";
inline constexpr const char* kAssistantHeading = "What are we making?";
inline constexpr const char* kAssistantIntro =
    "Bring an idea, refine a detail, or start with the page in front of you.";
inline constexpr const char* kSuggestions[] = {"Refine this page", "Explore a new direction", "Review my draft"};
inline constexpr const char* kDraftAdded = "Draft added. AI responses will be connected later.";
inline constexpr const char* kAssistantHint = "Ask Pellary, or describe a change…";
inline constexpr const char* kNoTasks = "No background tasks. This workspace is an interface prototype.";
inline constexpr const char* kTerminalHeader = "Session terminal · commands are not executed";
inline constexpr const char* kAccountPage = "https://pellary.app/app";
inline constexpr const char* kAccountVar = "PELLARY_ACCOUNT_URL";
// The palette's commands; a command's result is 10000 + its index.
inline constexpr const char* kCommands[] = {"New document",     "Show code",       "Show design",
                                            "Show preview",     "Toggle assistant", "Toggle terminal",
                                            "Workspace settings"};
}  // namespace studio_text

enum class Mode : uint8_t { Preview = 0, Design = 1, Code = 2 };

struct ElementEditor {
    std::string draft;
    int element = 0;
    ui::Vec2 anchor;
    bool prompt = false;
};

// The regions of one frame.
struct StudioLayout {
    ui::Rect top, status, rail, centre, tab_bar, work;
    std::optional<ui::Rect> explorer, assistant, tools;
    float bottom = 0;  // B: the status bar's top
};

// One shown tab: its document and its left and right edges.
struct TabSlot {
    size_t doc;
    float x0, x1;
};

struct Studio {
    std::vector<Document> documents;
    std::string file_filter, palette_query, new_name, notice;
    std::array<std::string, 3> elements;
    std::string assistant_draft;
    std::vector<std::string> briefs;
    std::string terminal_input;
    std::vector<std::string> terminal_lines;
    std::optional<ElementEditor> editing;
    size_t active = 0;
    float explorer_width = 238, assistant_width = 350, tools_height = 180, code_font_size = 14;
    bool show_explorer = true, show_assistant = true, show_tools = true;
    bool palette_open = false, new_doc_open = false, settings_open = false, workspace_open = false;
    uint8_t tools_tab = 0;
    Mode mode = Mode::Code;

    // The three starter documents, all open and unedited, "index.html" active in Code.
    static Studio make();
    static std::string starter_page(const std::array<std::string, 3>& texts);

    // Document operations.
    void sync_preview();
    void open_document(size_t k);
    void create_document();
    void apply_edit(int element, const std::string& draft, bool prompt);
    void close_tab(size_t k);
    void palette_result(int64_t r);

    StudioLayout layout(const ui::Rect& r) const;
    std::vector<TabSlot> tabs(const StudioLayout& l) const;
    // One frame: the top bar's free strip (a drag area) and whether "Conversations" was clicked.
    std::pair<ui::Rect, bool> paint(ui::Ui& ui, const ui::Rect& rect, const ui::Texture& mark);
    // The panes: the coloured code view in the work area, the mock assistant, the mock terminal.
    void code(ui::Ui& ui, const ui::Rect& work);
    void assistant_ui(ui::Ui& ui, const ui::Rect& rect, const ui::Texture& mark);
    void tools_ui(ui::Ui& ui, const ui::Rect& rect);
    // Adds the trimmed draft to the conversation; false (and the draft stays) when it is blank.
    bool send_brief();
    // Echoes the trimmed command line; false (and nothing changes) when it is blank.
    bool submit_command();
    // The five dialog windows of the frame, each acted on as it reports.
    void dialogs(ui::Ui& ui, const ui::Rect& rect);
    // The native page in the work area; Design makes its elements clickable.
    void canvas(ui::Ui& ui, const StudioLayout& l, const ui::Rect& rect);
};

// The page's layout numbers for a page rectangle (shared by drawing and tests).
struct CanvasGeometry {
    float wrap = 0, headline_size = 0, anchor = 0, middle = 0;
    ui::Rect headline, summary, button;
    static CanvasGeometry of(const ui::Rect& page);
};

}  // namespace dashboard
