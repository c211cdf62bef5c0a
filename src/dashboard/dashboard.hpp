// The workspace-preview screen: conversations and projects kept in memory, a sidebar, a header with menus,
// a conversation page whose composer answers nothing, Files and Skills pages, a context panel, four dialogs,
// and the web-page studio that takes over the window while the page is Canvas. Built at start-up; the
// application enters it on screen 2, which nothing sets.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/studio.hpp"
#include "ui/ui.hpp"

namespace dashboard {

inline constexpr const char* MARK_TEXTURE = "workspace-mark";

namespace preview_text {
inline constexpr const char* kNewConversation = "New conversation";
inline constexpr const char* kNotConnected = "UI preview · responses aren’t connected yet.";
inline constexpr const char* kAttachment = "Attachment";
inline constexpr const char* kComposerHint = "What would you like to work on?";
inline constexpr const char* kSendLabel = "Send message";  // the send button's accessible name
inline constexpr const char* kNoRecent = "Your conversations will appear here.";
inline constexpr const char* kNoMatches = "No matching conversations";
inline constexpr const char* kModes[] = {"Agent", "Ask", "Plan"};
inline constexpr const char* kModels[] = {"Auto", "ChatGPT", "Claude", "Gemini"};
struct Starter {
    const char* label;
    const char* prompt;
};
inline constexpr Starter kStarters[] = {
    {"Write something", "Help me turn this idea into a clear first draft."},
    {"Build an idea", "Help me shape an idea into something useful."},
    {"Explore a topic", "Help me get a clearer view of this topic."},
};
}  // namespace preview_text

enum class Page : uint8_t { Conversation = 0, Canvas = 1, Files = 2, Skills = 3 };

struct Conversation {
    std::string title = preview_text::kNewConversation;
    std::vector<std::string> messages;
    std::string draft;
    size_t project = 0;
    bool empty() const { return messages.empty() && draft.empty(); }
};

// The layout values of one frame.
struct PreviewLayout {
    float width = 0, content_top = 0, content_bottom = 0;
    float sidebar = 0, context = 0;  // drawn widths
    float main_left = 0, main_right = 0, page_top = 0;
    static PreviewLayout of(const ui::Rect& r, float sidebar, float context);
};

// The stored title of a first message: its first line, without a carriage return before the feed, cut to
// 48 characters.
std::string title_from(std::string_view text);
// The name a dropped path is listed under.
std::string dropped_name(std::string_view path);

struct Dashboard {
    ui::Texture mark;
    Studio studio;
    std::vector<Conversation> conversations{Conversation{}};
    std::vector<std::string> projects{"Personal"};
    std::string new_project_name, search_query;
    std::string chat_mode = "Agent", chat_model = "Auto";
    std::string canvas_draft;
    std::vector<std::string> files;
    size_t active_conversation = 0, selected_project = 0;
    float sidebar_width = 288, context_width = 320, message_size = 14;
    bool show_sidebar = true, show_context = true;
    bool new_project_open = false, search_open = false, search_focused = false;
    bool workspace_settings_open = false, shortcuts_open = false;
    bool styled = false;
    Page page = Page::Canvas;

    // The mark texture from the window icon (straight RGBA) and the starter studio.
    static Dashboard make(ui::Ui& ui, const ui::Image& icon);
    // One frame in the window's content rectangle; the free part of the header, the window's drag strip.
    ui::Rect paint(ui::Ui& ui, const ui::Rect& window);

    void select_project(size_t i);
    void new_chat();
    // Sends the active conversation's trimmed draft; false when it is blank.
    bool send();
    // Adds a dropped file's name unless it is listed already.
    void drop(std::string_view path);

    // Parts of the frame.
    void sidebar_ui(ui::Ui& ui, const ui::Rect& window, float sidebar);
    void chat(ui::Ui& ui, const PreviewLayout& l);
    void header(ui::Ui& ui, const ui::Rect& window, const PreviewLayout& l);
    void dialogs(ui::Ui& ui);

private:
    void context_panel(ui::Ui& ui, const ui::Rect& window, const PreviewLayout& l);
    void page_body(ui::Ui& ui, const ui::Rect& window, const PreviewLayout& l);
};

}  // namespace dashboard
