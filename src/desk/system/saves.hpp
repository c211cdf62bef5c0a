// Saves asked for by the interface thread (settings, keys, the server list), written one after another
// on a thread of their own: a save reads, merges and replaces its file under the home's lock, which
// another copy of the program (or the thread index's writer) may hold for a long time.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "desk/system/slot.hpp"
#include "kit/result.hpp"

namespace desk::system {

// Runs `write` on the saving thread after every save handed over before it. A thread that cannot start
// leaves the save waiting for the next one (or for saves_landed).
void save_later(std::function<void()> write);

// The same for a save that answers with a text for the user (a note, or empty for none) or an error:
// the toast is the error, else the note and `done` joined, else `done`; nothing when all are empty.
void save_later(std::function<kit::Result<std::string>()> write, std::string done,
                Shared<std::vector<std::string>> toasts);

// Waits up to `seconds` for every save handed over so far to land; whether they all did. The program
// calls it at exit, so a save made while the lock was held is not lost by quitting.
bool saves_landed(double seconds);

}  // namespace desk::system
