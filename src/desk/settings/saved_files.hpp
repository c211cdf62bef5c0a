// What the Models and Connectors pages show of files: the stored keys, the ChatGPT sign-in and the MCP
// server lists. They are read on a thread of their own when they change (their sizes and times looked at
// once a second while a page shows them, and at once after this program changed one), so a page's
// frames do no I/O.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/mcp/mcp.hpp"
#include "desk/system/slot.hpp"
#include "ui/viewport.hpp"

namespace desk::settings {

class SavedFiles {
  public:
    struct Files {
        std::vector<bool> usable;  // by provider kind: a key, a sign-in or a token can be used
        std::vector<bool> saved;   // by row of the provider table: keys.json holds its key
        bool gpt_file = false;
        std::optional<std::string> gpt_email;  // signed in to ChatGPT (empty: no address on record)
        std::vector<mcp::Saved> servers;
        std::vector<::mcp::Config> imported;  // the other assistant's servers
    };

    // The files as last read. The first call waits briefly for the first read (a page opened does not
    // flash its empty state); later calls start a look when one is due and never wait.
    const Files& get(double now, std::shared_ptr<ui::Waker> waker = nullptr);
    // Something else changed the files (tests that write them): read them at the next look.
    void invalidate() { due_ = true; }
    // Waits up to `seconds` for a read under way to land and takes it in (tests); whether none is left.
    bool settle(double seconds);
    static constexpr double RECHECK = 1.0;
    static constexpr double FIRST_WAIT = 0.1;

  private:
    // Size, time and file number of each file, as the last read saw them.
    using Stamps = std::vector<std::uint64_t>;
    struct Read {
        Stamps stamps;
        std::uint64_t generation = 0;  // the program's own changes the read has seen
        std::optional<Files> files;    // nothing when nothing changed
    };
    void take();
    void start(bool force, double now, std::shared_ptr<ui::Waker> waker);

    Files files_;
    Stamps stamps_;
    std::uint64_t generation_ = 0;
    double checked_ = 0;
    bool first_ = true, running_ = false, due_ = false;
    system::Shared<std::optional<Read>> slot_ = system::make_shared_slot<std::optional<Read>>();
};

}  // namespace desk::settings
