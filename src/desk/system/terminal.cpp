// The code session's terminal: one shell command per thread, its output appended to a shared, bounded
// buffer.
#include <cstring>
#include <thread>

#include "kit/run.hpp"
#include "desk/system/system.hpp"
#include "kit/utf8.hpp"

namespace desk::system {

namespace {

std::string command_piece(const fs::path& folder, const std::string& command, const TerminalBuffer& term,
                          std::uint64_t stops) {
    kit::proc::Job spawn;
    spawn.argv = {"sh", "-c", command};
    spawn.folder = folder;
    spawn.own_group = true;
    spawn.stop = [term, stops] { return term->stops.load() != stops; };
    kit::proc::Finished done = kit::proc::run(spawn);
    if (!done.started()) return std::string(std::strerror(done.start_error)) + "\n";
    std::string piece = kit::utf8::make_valid(done.out);
    piece += kit::utf8::make_valid(done.err);
    if (!done.succeeded()) piece += "(exit " + std::to_string(done.exit_code()) + ")\n";
    return piece;
}

void deliver(Terminal& term, std::string_view piece) {
    {
        std::lock_guard lock(term.mu);
        append_terminal(term.text, piece);
        ++term.pieces;
        --term.running;
    }
    term.appended.notify_all();
}

}  // namespace

void append_terminal(std::string& text, std::string_view piece) {
    text.append(piece);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    if (text.size() > TERMINAL_LIMIT) {
        std::size_t cut = kit::utf8::ceil_boundary(text, text.size() - TERMINAL_KEEP);
        text.erase(0, cut);
    }
}

void run_command(const fs::path& folder, const std::string& command, TerminalBuffer buffer) {
    if (!buffer) return;
    ++buffer->running;
    auto work = [folder, command, buffer, stops = buffer->stops.load()] {
        try {
            deliver(*buffer, command_piece(folder, command, buffer, stops));
        } catch (const std::exception& e) {
            deliver(*buffer, std::string(e.what()) + "\n");
        } catch (...) {
            deliver(*buffer, "terminal command failed\n");
        }
    };
    try {
        std::thread(work).detach();
    } catch (const std::exception& e) {
        deliver(*buffer, std::string(e.what()) + "\n");
    }
}

void stop_commands(Terminal& terminal) {
    ++terminal.stops;
}

}  // namespace desk::system
