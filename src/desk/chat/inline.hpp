// Inline markup of one answer line: bold, inline code, markdown links and bare web addresses,
// appended to a layout job as styled runs; and where the links and code spans ended up once the
// job is laid out (link rectangles for the pointer, code-span backgrounds).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace desk::chat {

enum class SpanKind : uint8_t { Plain, Bold, Code, Link };

struct Span {
    SpanKind kind;
    std::string_view text;  // as written; for a bare address the address itself
    std::string_view url;   // links only
    bool operator==(const Span&) const = default;
};

// The line's spans in order. Malformed markup stays plain text; there is no italic and no escape.
std::vector<Span> spans(std::string_view text);

// Byte ranges in a job's text, the enclosing marker characters included.
struct CodeMark {
    uint32_t begin = 0, end = 0;
};
struct LinkMark {
    uint32_t begin = 0, end = 0;
    std::string url;
};
struct Marks {
    std::vector<LinkMark> links;
    std::vector<CodeMark> codes;
};

// Code spans are set between thin spaces (U+2009), link texts between hair spaces (U+200A).
inline constexpr std::string_view kCodeMarker = "\u2009";
inline constexpr std::string_view kLinkMarker = "\u200A";

// Appends the line's runs in the base style and returns where its links and code spans are.
// (`inline` is a keyword in C++.)
Marks inline_(ui::LayoutJob& job, std::string_view text, const ui::FontId& font, ui::Color color,
              float line_height);

struct Link {
    ui::Rect rect;
    std::string url;
};
using Links = std::vector<Link>;

// Adds the screen rectangles of the galley's links, painted with its top-left at pos: one per row
// a link covers, each with the link's address. With a clip, only the rows that cross it count.
void links(const ui::Galley& galley, const std::vector<LinkMark>& marks, ui::Vec2 pos, Links& out,
           const ui::Rect* clip = nullptr);
// The backgrounds behind the galley's code spans, one per row a span covers (with a clip, per row
// that crosses it).
std::vector<ui::Rect> code_boxes(const ui::Galley& galley, const std::vector<CodeMark>& codes, ui::Vec2 pos,
                                 const ui::Rect* clip = nullptr);
// The first recorded link whose rectangle holds the point.
const Link* link_at(const Links& links, ui::Vec2 point);

}  // namespace desk::chat
