// The code session's terminal: one shell command per thread, its output streamed into a shared, bounded
// buffer as it arrives.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kit/run.hpp"
#include "desk/system/system.hpp"
#include "kit/utf8.hpp"

namespace desk::system {

namespace {

// Cuts the text back to its tail once it grew past the limit, never inside a character.
void keep_tail(std::string& text) {
    if (text.size() <= TERMINAL_LIMIT) return;
    text.erase(0, kit::utf8::ceil_boundary(text, text.size() - TERMINAL_KEEP));
}

// One command's output on its way into the buffer; a character split between two reads waits for its
// end, so it is not shown as a replacement character.
class Stream {
  public:
    explicit Stream(Terminal& term) : term_(term) {}

    void add(std::string_view chunk) {
        carry_.append(chunk);
        const std::size_t keep = kit::utf8::open_tail(carry_);
        put(kit::utf8::make_valid(std::string_view(carry_).substr(0, carry_.size() - keep)), false);
        carry_.erase(0, carry_.size() - keep);
    }

    // The command's last words: what is left over, then `tail`, on a line that ends.
    void end(std::string_view tail) {
        std::string rest = kit::utf8::make_valid(carry_);
        carry_.clear();
        rest.append(tail);
        put(rest, true);
    }

  private:
    void put(std::string_view text, bool last) {
        {
            std::lock_guard lock(term_.mu);
            if (last) {
                append_terminal(term_.text, text);
                ++term_.pieces;
                --term_.running;
            } else {
                term_.text.append(text);
                keep_tail(term_.text);
            }
            term_.written += text.size() + 1;  // also when only a line feed was added
        }
        term_.appended.notify_all();
    }

    Terminal& term_;
    std::string carry_;
};

// Runs the command, streaming its output; the text that ends its piece.
std::string run_streamed(const fs::path& folder, const std::string& command, const TerminalBuffer& term,
                         std::uint64_t stops, Stream& stream) {
    kit::proc::Job spawn;
    spawn.argv = {"sh", "-c", command};
    spawn.folder = folder;
    spawn.own_group = true;
    spawn.stop = [term, stops] { return term->stops.load() != stops; };
    spawn.on_output = [&stream](std::string_view chunk) { stream.add(chunk); };
    pid_t group = 0;
    spawn.on_start = [&](pid_t pid) {
        group = pid;
        std::lock_guard lock(term->mu);
        term->groups.push_back(pid);
    };
    kit::proc::Finished done = kit::proc::run(spawn);
    if (group > 0 && ::kill(-group, 0) != 0 && errno == ESRCH) {
        // Nothing was left behind in its group, so its id may be reused and must not be signalled later.
        std::lock_guard lock(term->mu);
        std::erase(term->groups, group);
    }
    if (!done.started()) return std::string(std::strerror(done.start_error)) + "\n";
    if (!done.succeeded()) return "(exit " + std::to_string(done.exit_code()) + ")\n";
    return {};
}

}  // namespace

void append_terminal(std::string& text, std::string_view piece) {
    text.append(piece);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    keep_tail(text);
}

void run_command(const fs::path& folder, const std::string& command, TerminalBuffer buffer) {
    if (!buffer) return;
    ++buffer->running;
    auto work = [folder, command, buffer, stops = buffer->stops.load()] {
        Stream stream(*buffer);
        try {
            stream.end(run_streamed(folder, command, buffer, stops, stream));
        } catch (const std::exception& e) {
            stream.end(std::string(e.what()) + "\n");
        } catch (...) {
            stream.end("terminal command failed\n");
        }
    };
    try {
        std::thread(work).detach();
    } catch (const std::exception& e) {
        Stream(*buffer).end(std::string(e.what()) + "\n");
    }
}

void stop_commands(Terminal& terminal) {
    ++terminal.stops;
}

bool end_commands(const std::map<fs::path, TerminalBuffer>& terminals, double seconds) {
    for (const auto& [folder, term] : terminals)
        if (term) stop_commands(*term);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool all = true;
    for (const auto& [folder, term] : terminals) {
        if (!term) continue;
        std::unique_lock lock(term->mu);
        all = term->appended.wait_until(lock, until, [&] { return term->running.load() == 0; }) && all;
    }
    // A command counts as ended once its shell is reaped, but children it put in the background
    // stay in its group: end every group the pane started that still has members.
    for (const auto& [folder, term] : terminals) {
        if (!term) continue;
        std::lock_guard lock(term->mu);
        for (pid_t group : term->groups) ::kill(-group, SIGKILL);
        term->groups.clear();
    }
    return all;
}

}  // namespace desk::system
