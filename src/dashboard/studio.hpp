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
