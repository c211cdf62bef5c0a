// The file and folder choosers the workspace opens, and what it does with their answers. A chooser
// stands open beside the window, which goes on drawing; its answer is taken in by a frame.
#include "desk/chat/attachments.hpp"
#include "desk/desk.hpp"
#include "desk/texts.hpp"
#include "platform/pickers.hpp"

namespace desk {

void Desk::choose(Choosing why) {
    if (choosing != Choosing::none) return;  // one chooser at a time
    choosing = why;
    auto answer = [slot = chosen, why, waker = chooser_waker](std::vector<std::string> paths) {
        slot->set(Chosen{why, std::move(paths)});
        if (waker) waker->wake();
    };
    if (why == Choosing::attach) {
        platform::PickOptions options;
        options.title = std::string(chat::attach_text::PICK_TITLE);
        options.multiple = true;
        platform::pick_files(options, std::move(answer));
    } else {
        system::pick_folder([answer = std::move(answer)](std::optional<std::filesystem::path> folder) {
            answer(folder ? std::vector<std::string>{folder->string()} : std::vector<std::string>{});
        });
    }
    take_chosen();  // pickers that answered at once
}

void Desk::take_chosen() {
    if (choosing == Choosing::none) return;
    auto answer = chosen->update([](std::optional<Chosen>& v) { return std::exchange(v, std::nullopt); });
    if (!answer) return;
    choosing = Choosing::none;
    const bool picked = !answer->paths.empty();
    switch (answer->why) {
        case Choosing::attach:
            if (picked) attach_paths(answer->paths);
            break;
        case Choosing::repo:
            if (picked) set_repo(answer->paths.front());
            break;
        case Choosing::project:
            if (picked) {
                set_repo(answer->paths.front());
                go(kind::CODE_HOME, 0);
            }
            break;
        case Choosing::code_send:
            // The message waited in the composer for a folder.
            if (!picked) {
                toast(texts::CHOOSE_FOLDER);
                break;
            }
            set_repo(answer->paths.front());
            code_send(true, 0);
            break;
        case Choosing::none: break;
    }
}

void Desk::attach_files() { choose(Choosing::attach); }

}  // namespace desk
