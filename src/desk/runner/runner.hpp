// A conversation thread of the workspace and the worker thread that owns its agent: the channels
// between them, the approval bridge, the model backend for a catalogue row, and the thread index file.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent.hpp"
#include "desk/runner/chan.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"
#include "model/model.hpp"
#include "store/home.hpp"
#include "transcript/transcript.hpp"

namespace runner {

using agent::Decision;
using agent::Event;
using transcript::Entry;

// ---- settings the frame writes and every worker reads before each turn ---------------------------------

extern std::atomic<std::uint64_t> MAX_STEPS;  // model calls per turn; 20, 60 or 120
extern std::atomic<bool> REFLECT;             // whether the reflection turn may follow a long turn
// How long a worker waits for its next command before it ends and lets its agent go; the thread's next
// send starts another from the session file.
extern std::atomic<double> IDLE_SECONDS;
// How many idle workers may wait for their next command at once; the others end sooner.
extern std::atomic<std::size_t> IDLE_WORKERS;

// ---- what travels between the interface and a worker ---------------------------------------------------

// (display name, data) as the composers hold them; an image's data is a base64 data URL.
using Attachment = std::pair<std::string, std::string>;

// One user message for the worker.
struct Cmd {
    kit::json content;      // a string, or image blocks then one text block; null: built from `text`
    std::size_t model = 0;  // row of desk::MODELS
    std::string effort;     // entry of desk::EFFORTS
    std::uint8_t mode = 0;  // 0 ask, 1 auto-edit, 2 auto
    std::uint64_t seq = 0;  // its number among the thread's commands, from Stops::sent
    // The message as written: the worker expands a slash command and converts it, so a long draft is
    // not copied and converted again on the frame that sends it.
    std::string text;
    std::vector<Attachment> attachments;
};

// A tool call waiting for the user; sending on `reply` (or dropping it, which reads as deny) answers.
struct ApprovalRequest {
    std::string tool;
    kit::json input;
    Sender<Decision> reply;
};

// The end of one command: the turn's final text, or an error text.
struct TurnFinished {
    kit::Result<std::string> result;
};

// One message from a worker. Tags 0 to 8 are the agent's events, 9 an approval request, 10 the end of a turn.
struct Msg {
    std::variant<Event, ApprovalRequest, TurnFinished> value;

    static constexpr std::size_t APPROVAL = 9;
    static constexpr std::size_t FINISHED = 10;
    static_assert(std::variant_size_v<Event::Value> == APPROVAL, "the worker's own tags follow the agent's events");

    std::size_t tag() const {
        if (const auto* e = std::get_if<Event>(&value)) return e->index();
        return value.index() == 1 ? APPROVAL : FINISHED;
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }
};

// What a worker that ended for want of work hands to the next worker of its thread: the agent's tool
// state (todo list, files read, background processes) and its last context size.
struct Leftover {
    std::unique_ptr<tools::SharedState> state;
    std::uint64_t input_tokens = 0;
};

// The end of a worker thread, shared between it and whoever wants to know: a wait for tests and
// shutdown paths, and what it left behind.
class Life {
  public:
    // Called by the worker thread as its very last step.
    void end(std::optional<Leftover> left = std::nullopt);
    bool ended() const;
    // Waits at most `seconds` for the end; true when it came.
    bool wait_ended(double seconds) const;
    // What the worker left, once.
    std::optional<Leftover> take();

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool ended_ = false;
    std::optional<Leftover> left_;
};

// The stop flag the running turn checks, and which commands a stop applies to: every one sent before
// it, the running one included, none sent after it. So a send right after a stop cannot clear the flag
// before the running turn has seen it.
class Stops {
  public:
    // The interface queues one more command; its number.
    std::uint64_t sent();
    // The interface stops every command sent so far.
    void stop_all();
    // The worker, before it runs command `seq`: sets or clears the flag for it.
    void begin(std::uint64_t seq);

    std::atomic<bool> flag{false};
    // Set by the worker once its session has a file: only then does a missing file mean that the
    // session was deleted elsewhere, not that it was never saved to.
    std::atomic<bool> saved{false};

  private:
    std::mutex mu_;
    std::uint64_t sent_ = 0;
    std::uint64_t stopped_through_ = 0;
};

// Counts every worker made, copied or moved into place in this process, so the frame knows when to
// look for the threads that have one again.
struct WorkerMark {
    WorkerMark() noexcept { bump(); }
    WorkerMark(const WorkerMark&) noexcept { bump(); }
    WorkerMark& operator=(const WorkerMark&) noexcept {
        bump();
        return *this;
    }
    static std::uint64_t count() noexcept;

  private:
    static void bump() noexcept;
};

// The interface's end of a live worker. Dropping it closes the command channel: the worker finishes
// what is queued and ends.
struct Worker {
    Sender<Cmd> commands;
    Receiver<Msg> messages;
    std::shared_ptr<Stops> stops;
    std::shared_ptr<std::atomic<bool>> stop;  // stops->flag
    std::shared_ptr<Life> life;
    WorkerMark mark = {};
};

// The agent's approval callback on the worker thread: posts the request and blocks for the answer.
class ChanApprover final : public agent::Approver {
  public:
    explicit ChanApprover(Sender<Msg> messages) : messages_(std::move(messages)) {}
    Decision approve(const std::string& name, const kit::json& input) override;

  private:
    Sender<Msg> messages_;
};

// ---- the thread ------------------------------------------------------------------------------------------

enum class Kind : std::uint8_t { chat, code };

struct IndexRecord;

// A saved transcript being read off the user-interface thread: its entries once `done`.
struct Loading {
    std::mutex mu;
    std::condition_variable changed;
    bool done = false;
    std::vector<Entry> entries;
};

// One conversation, owned by the workspace and touched only on the user-interface thread.
struct Thread {
    std::optional<Sender<Decision>> pending;  // the reply of the approval the user has not answered
    std::optional<Worker> worker;
    std::shared_ptr<Life> rested;  // the last worker, when it ended for want of work: the next takes over
    std::string title;
    std::filesystem::path folder;
    Kind kind = Kind::chat;
    bool starred = false;
    bool remote = false;
    std::optional<std::string> parent;   // session id of the thread this is a sub-chat of
    std::optional<std::string> session;  // set once the first send has built the agent
    std::vector<Entry> entries;
    std::vector<transcript::TodoRow> todos;
    std::uint64_t context = 0;  // input tokens of the latest usage report
    double last_send = 0;
    bool loaded = false;
    bool busy = false;
    std::optional<std::uint8_t> side_pane;
    std::shared_ptr<Loading> loading;  // while the saved transcript is read on a thread of its own
    std::uint64_t replaced = 0;        // how often the entries were replaced as a whole (a transcript read in)
    // What the last save of the index took of this thread; used again while its stored fields match.
    mutable std::shared_ptr<const IndexRecord> record;

    // Queues one user message; the first send builds the agent and starts the worker. Failures become
    // entries. Never waits for the worker.
    void send(std::string text, const std::vector<Attachment>& attachments, std::size_t model,
              std::string_view effort, double now, std::uint8_t mode);
    // Asks the running turn to stop and denies a waiting approval.
    void stop();
    // Lets go of a worker that has ended for want of work, once its messages are applied; the next send
    // starts another.
    void park();
    // Answers the waiting approval and marks the latest pending approval entry.
    void answer(bool approved);
    // Reads the saved transcript into the entries, once per run (waiting for a read already started).
    // `provider` words the errors of replies that broke off, as they were worded when shown.
    void ensure_loaded(std::uint64_t provider = transcript::kAccountProvider);
    // The same without waiting, for the frame: the first call starts reading on a thread of its own,
    // a later one takes the entries in once they are read, before any added meanwhile. True once loaded.
    bool load_in_background(std::uint64_t provider = transcript::kAccountProvider);
};

// A list of threads, newest first: a new thread goes in at the front without moving the others.
using Threads = std::deque<Thread>;

// The entries of a saved session (an error entry when it cannot be read); safe on any thread.
std::vector<Entry> load_entries(const store::Home& home, const std::string& session,
                                std::uint64_t provider = transcript::kAccountProvider);

// The user entry's text: the text, then "[name]" per attachment on lines of their own.
std::string display_text(std::string_view text, const std::vector<Attachment>& attachments);
// The image block of an attachment whose data is a base64 data URL; nothing for any other.
std::optional<kit::json> content(const Attachment& attachment);
// What the model receives: the text alone, or the image blocks then (unless empty) the text block.
kit::json message_content(const std::string& text, const std::vector<Attachment>& attachments);
// What a command gives the model: its content, or its text expanded and converted (`message_content`).
kit::json command_content(Cmd& cmd);

// ---- model construction ----------------------------------------------------------------------------------

// The backend for a catalogue row (indexes past the end mean the last row) and an effort name.
kit::Result<model::SharedModel> make_model(std::size_t index, std::string_view effort);
// OpenAI-style services know no "max": it becomes "high".
std::string oa_effort(std::string_view effort);

// ---- thread index
// ------------------------------------------------------------------------------------------

inline constexpr std::string_view INDEX_FILE = "desk.json";

// A thread from one record; nothing when the record has no string "id".
std::optional<Thread> load_threads(const kit::json& record);
// A record with a string "id" and every other member of its own type.
bool record_is_whole(const kit::json& record);
// The threads of the index's text, read past damage; `damaged` when anything had to be repaired or
// dropped on the way.
struct IndexRead {
    Threads chats, sessions;
    bool damaged = false;
};
IndexRead read_index(std::string_view text);

// One thread's record as a save of the index took it. Records are shared between saves and never
// change; their text is made by the index writer the first time it writes them.
struct IndexRecord {
    std::string id, title, cwd;
    std::optional<std::string> parent;
    Kind kind = Kind::chat;
    bool starred = false;
    bool remote = false;
    mutable std::string text;  // touched only by the writer thread

    // The record of a thread that has a session id.
    static std::shared_ptr<const IndexRecord> of(const Thread& t);
    bool same(const Thread& t) const;
};
using IndexRecords = std::vector<std::shared_ptr<const IndexRecord>>;
// The records of the threads that have a session, chats first; a thread whose stored fields have not
// changed since the last save gives the same record again.
IndexRecords save_threads(const Threads& chats, const Threads& sessions);
// The index file's text for the records, as save_threads would print it pretty (records without a
// text get one).
std::string index_text(const IndexRecords& records);

// What a file was when this program last read or wrote it; a different mark means someone else
// wrote it since.
struct FileMark {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = -1;
    bool operator==(const FileMark&) const = default;
};
FileMark file_mark(const std::filesystem::path& file);

// Saves the index off the interface thread. The newest snapshot waiting replaces an older one, one
// save runs at a time, and each is written whole (a temporary file renamed over the index) while
// holding a lock on the home folder that every copy of the program takes, for the replacement only.
// When another copy wrote the file since this one last read or wrote it, the threads it lists that this
// copy does not are kept, as long as their session files exist, so two copies of the program never
// drop each other's threads; and the threads this copy listed that the other one deleted (gone from
// the file and their session files gone) are not written back.
class IndexWriter {
  public:
    IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;
    // Waits (a bounded time) for a save still running, so it never outlives the files it writes.
    ~IndexWriter();

    void save(std::filesystem::path home, IndexRecords records);
    // What the index was when it was read at start-up, and the threads it listed.
    void seen(FileMark mark, IndexRecords listed);
    // Waits until every save asked for so far has ended, at most `seconds`; whether they had.
    bool wait(double seconds) const;
    // The reason the latest save failed, once per run of failures (a save that succeeds ends a run),
    // or a note about a damaged file found on the way; nothing when there is nothing new to tell.
    std::optional<std::string> take_news();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The first non-blank text of a user message in a session file ("" when there is none).
std::string first_user_line(const std::filesystem::path& session_file);
// The session files under the home that `listed` does not name, newest first, each as a chat in the
// chats folder titled by its first message (a session file records no folder).
Threads unlisted_sessions(const store::Home& home, std::vector<std::string> listed);
// The title of a new thread from its first message.
std::string title_from(std::string_view text);
// Removes the thread's session file at once. A thread whose worker still runs is stopped first (its
// model call in flight aborted); its agent never re-creates a missing file.
void delete_transcript(Thread& thread);
// Deletes every thread of both lists with its session file, without a wait that grows with them: the
// sessions folder is set aside in one rename and an empty one takes its place, and the files and the
// threads' memory go on a thread of their own. The caller stops the threads with a worker first. A stop midway
// leaves the folder set aside, which the next start removes (see finish_deleting).
void delete_all(Threads chats, Threads sessions);
// Removes session folders a delete-all set aside; the session ids they held, so that an index saved
// before the delete (a stop before its save landed) lists none of them again.
std::unordered_set<std::string> finish_deleting(const store::Home& home);
inline constexpr std::string_view DELETING_PREFIX = "sessions.deleting-";

}  // namespace runner
