// Stand-in transcript until the conversation view lands: each entry as a line of text, and an approval
// card with Allow and Deny.
#include "desk/desk.hpp"

namespace desk {

namespace {
const ui::FontId kFont{glass::kInterface, 14};
const ui::FontId kStrong{glass::kInterfaceStrong, 14};
}  // namespace

void Desk::transcript(ui::Ui& ui, ui::Painter& p, const ui::Rect& column, std::uint8_t mode,
                      std::size_t index, float width, float fade) {
    auto& list = mode == 1 ? chats : sessions;
    if (index >= list.size()) return;
    runner::Thread& t = list[index];
    auto clip = ui.clip(column);
    ui::Painter cp = p.with_clip(column);
    const ui::Color ink = ui::Color::grey(237).gamma_multiply(fade);
    const ui::Color dim = ui::Color::grey(150).gamma_multiply(fade);
    float y = column.min.y + 16;
    for (std::size_t i = 0; i < t.entries.size() && y < column.max.y; ++i) {
        const auto& e = t.entries[i];
        std::string line;
        ui::Color colour = ink;
        if (auto* u = e.get<transcript::Entry::User>()) {
            line = u->text;
        } else if (auto* a = e.get<transcript::Entry::Assistant>()) {
            line = a->text;
        } else if (auto* tool = e.get<transcript::Entry::Tool>()) {
            line = tool->name;
            colour = dim;
        } else if (auto* ap = e.get<transcript::Entry::Approval>()) {
            cp.text({column.min.x, y}, kStrong, "Allow " + ap->tool + "?", ink);
            if (ap->state == 2) {
                float x = column.min.x + 200;
                if (pill(ui, cp, ui::Rect::from_xywh(x, y - 6, 80, 28), kNoIcon, "Allow",
                         std::pair{"allow", i}, true)
                        .clicked)
                    t.answer(true);
                if (pill(ui, cp, ui::Rect::from_xywh(x + 90, y - 6, 80, 28), kNoIcon, "Deny",
                         std::pair{"deny", i}, false)
                        .clicked)
                    t.answer(false);
            }
            y += 36;
            continue;
        } else if (auto* n = e.get<transcript::Entry::Notice>()) {
            line = n->text;
            colour = dim;
        } else if (auto* er = e.get<transcript::Entry::Error>()) {
            line = er->text;
            colour = ui::Color::rgb(248, 113, 113).gamma_multiply(fade);
        }
        y += glass::para_h(ui, line, kFont, width);
        glass::para(cp, line, kFont, colour, {column.min.x, y - glass::para_h(ui, line, kFont, width)},
                    width);
        y += 14;
    }
}

}  // namespace desk
