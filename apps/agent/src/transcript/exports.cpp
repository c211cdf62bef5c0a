// Remote-control exports of entries and conversations, and the phone's message helpers.
#include "transcript/exports.hpp"

#include "kit/utf8.hpp"
#include "transcript/texts.hpp"

namespace transcript {

namespace {

// Character limits of exported texts.
constexpr std::size_t kUserChars = 8000;
constexpr std::size_t kThinkingChars = 2000;
constexpr std::size_t kToolDetailChars = 300;
constexpr std::size_t kToolOutputChars = 1500;
constexpr std::size_t kApprovalDetailChars = 1000;
constexpr std::size_t kNoticeChars = 500;
constexpr std::size_t kErrorChars = 1000;

constexpr std::size_t kMaxImages = 4;
constexpr std::size_t kImageNameChars = 100;

// One overload stands for each alternative of Entry::Value, with no catch-all, so the std::visit
// in entry_json stops compiling when a new alternative has no overload. The word under "t" is set
// here, independent of the variant index.
struct Exporter {
    kit::json operator()(const Entry::User& e) const {
        return {{"t", "user"}, {"text", clip(e.text, kUserChars)}};
    }
    kit::json operator()(const Entry::Assistant& e) const {
        // The answer goes out whole; only the thinking is cut.
        return {{"t", "assistant"}, {"text", e.text}, {"thinking", clip(e.thinking, kThinkingChars)}};
    }
    kit::json operator()(const Entry::Tool& e) const {
        Summary s = tool_summary(e.name, e.input);
        // A call without a result exports a null output, which a viewer can tell from a call that
        // returned an empty text. The input reaches the viewer only as far as tool_summary puts it
        // in the detail.
        return {{"t", "tool"},
                {"name", e.name},
                {"title", std::move(s.title)},
                {"detail", clip(s.detail, kToolDetailChars)},
                {"output", e.result ? kit::json(clip(*e.result, kToolOutputChars)) : kit::json(nullptr)},
                {"error", e.is_error}};
    }
    kit::json operator()(const Entry::Approval& e) const {
        Summary s = tool_summary(e.tool, e.input);
        kit::json answer = nullptr;  // still pending
        // Any state other than 1 or 0, such as the initial 2, leaves the answer null.
        if (e.state == 1) answer = true;
        if (e.state == 0) answer = false;
        return {{"t", "approval"},
                {"tool", e.tool},
                {"title", std::move(s.title)},
                {"detail", clip(s.detail, kApprovalDetailChars)},
                {"answer", std::move(answer)}};
    }
    kit::json operator()(const Entry::Notice& e) const {
        return {{"t", "notice"}, {"text", clip(e.text, kNoticeChars)}};
    }
    kit::json operator()(const Entry::Error& e) const {
        return {{"t", "error"}, {"text", clip(e.text, kErrorChars)}};
    }
};

}  // namespace

kit::json entry_json(const Entry& entry) {
    return std::visit(Exporter{}, entry.value);
}

kit::json meta(std::string_view title, bool code, bool busy, bool waiting, const std::vector<TodoRow>& todos,
               std::uint64_t tokens) {
    kit::json rows = kit::json::array();
    for (const TodoRow& row : todos) rows.push_back({{"content", row.content}, {"status", row.status}});
    return {{"busy", busy},     {"kind", code ? "code" : "chat"},
            {"title", title},   {"todos", std::move(rows)},
            {"tokens", tokens}, {"waiting", waiting}};
}

std::vector<std::pair<std::string, std::string>> images(const kit::json& message) {
    std::vector<std::pair<std::string, std::string>> out;
    const kit::json* list = kit::get_arr(message, "images");
    if (!list) return out;
    for (const kit::json& image : *list) {
        // Counts accepted images, not list items: of five items whose first has no image data, the
        // other four are all returned.
        if (out.size() == kMaxImages) break;
        auto data = kit::get_str(image, "data");
        if (!data || !data->starts_with(texts::kDataImage)) continue;
        auto name = kit::get_str(image, "name").value_or(std::string(texts::kImageName));
        out.emplace_back(std::string(kit::utf8::first_chars(name, kImageNameChars)), std::move(*data));
    }
    return out;
}

std::string with_plan(std::string_view mode, std::string text) {
    // A text with a leading slash is already a command and must stay first: "fix it" becomes
    // "/plan fix it", while "/help" and an empty text stay unchanged.
    if (mode != "plan" || text.empty() || text.front() == '/') return text;
    return std::string(texts::kPlanCommand) + text;
}

std::optional<std::uint8_t> mode_of(std::string_view name) {
    // Plan shares 0 with ask; what sets it apart is the prefix with_plan adds for the same name.
    // An unknown name yields nullopt, not a default, so the caller has to handle it.
    if (name == "ask" || name == "plan") return 0;
    if (name == "auto-edit") return 1;
    if (name == "auto") return 2;
    return std::nullopt;
}

}  // namespace transcript
