// The interface side of a conversation thread: sending (the first send starts the worker), stopping,
// answering approvals and loading a saved transcript; and the approval bridge the worker uses.
#include <system_error>
#include <thread>

#include "commands/commands.hpp"
#include "desk/runner/texts.hpp"
#include "desk/runner/worker.hpp"
#include "store/home.hpp"

namespace runner {

std::atomic<std::uint64_t> MAX_STEPS{60};
std::atomic<bool> REFLECT{true};
std::atomic<double> IDLE_SECONDS{120};
std::atomic<std::size_t> IDLE_WORKERS{8};

// ---- worker end
// --------------------------------------------------------------------------------------------

std::uint64_t Stops::sent() {
    std::lock_guard lk(mu_);
    return ++sent_;
}

void Stops::stop_all() {
    std::lock_guard lk(mu_);
    stopped_through_ = sent_;
    flag = true;
}

void Stops::begin(std::uint64_t seq) {
    std::lock_guard lk(mu_);
    flag = seq <= stopped_through_;
}

void Life::end(std::optional<Leftover> left) {
    {
        std::lock_guard lk(mu_);
        ended_ = true;
        left_ = std::move(left);
    }
    cv_.notify_all();
}

std::optional<Leftover> Life::take() {
    std::lock_guard lk(mu_);
    return std::exchange(left_, std::nullopt);
}

bool Life::ended() const {
    std::lock_guard lk(mu_);
    return ended_;
}

bool Life::wait_ended(double seconds) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return ended_; });
}

// ---- approvals
// ---------------------------------------------------------------------------------------------

Decision ChanApprover::approve(const std::string& name, const kit::json& input) {
    auto [reply, answer] = channel<Decision>();
    if (!messages_.send(Msg{ApprovalRequest{name, input, std::move(reply)}})) return Decision::Deny;
    // No time limit: the user may take as long as they like. Stop, replacement or deletion drops the
    // reply sender, which ends the wait.
    auto got = answer.recv();
    return got && *got == Decision::Allow ? Decision::Allow : Decision::Deny;
}

// ---- message content
// ---------------------------------------------------------------------------------------

std::string display_text(std::string_view text, const std::vector<Attachment>& attachments) {
    std::string d(text);
    for (const auto& [name, data] : attachments) {
        if (!d.empty()) d += '\n';
        d += "[" + name + "]";
    }
    return d;
}

std::optional<kit::json> content(const Attachment& attachment) {
    static constexpr std::string_view PREFIX = "data:";
    static constexpr std::string_view MARK = ";base64,";
    std::string_view data = attachment.second;
    if (data.size() < PREFIX.size() || !data.starts_with(PREFIX)) return std::nullopt;
    auto mark = data.find(MARK, PREFIX.size());
    if (mark == std::string_view::npos) return std::nullopt;
    return kit::json{{"source",
                      {{"data", std::string(data.substr(mark + MARK.size()))},
                       {"media_type", std::string(data.substr(PREFIX.size(), mark - PREFIX.size()))},
                       {"type", "base64"}}},
                     {"type", "image"}};
}

kit::json message_content(const std::string& text, const std::vector<Attachment>& attachments) {
    if (attachments.empty()) return kit::json(text);
    kit::json blocks = kit::json::array();
    for (const auto& a : attachments)
        if (auto block = content(a)) blocks.push_back(std::move(*block));
    if (!text.empty()) blocks.push_back(kit::json{{"text", text}, {"type", "text"}});
    return blocks;
}

kit::json command_content(Cmd& cmd) {
    if (!cmd.content.is_null()) return std::move(cmd.content);
    return message_content(commands::expand(cmd.text, store::Home::open()), cmd.attachments);
}

// ---- the thread
// --------------------------------------------------------------------------------------------

namespace {

void fail(Thread& t, std::string shown, const std::string& error) {
    t.entries.emplace_back(Entry::User{std::move(shown)});
    t.entries.emplace_back(Entry::Error{error});
}

}  // namespace

namespace {
std::atomic<std::uint64_t> worker_marks{0};
}  // namespace

void WorkerMark::bump() noexcept {
    worker_marks.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t WorkerMark::count() noexcept {
    return worker_marks.load(std::memory_order_relaxed);
}

namespace {

// Starts the thread's worker: on a new session, or on the saved one (a thread read from the index, or
// one whose last worker ended for want of work, which hands over what it left).
kit::Status start_worker(Thread& t, std::size_t model, std::string_view effort) {
    auto built = make_model(model, effort);
    if (!built) return kit::err(built.error());
    const store::Home home = store::Home::open();
    bool resume = t.session.has_value();
    if (resume) {
        auto file = home.session_path(*t.session);
        if (!file) return kit::err(file.error());
        // Its session was deleted (in another running copy, or by hand): the message starts a new one.
        std::error_code ec;
        if (!std::filesystem::exists(*file, ec)) {
            resume = false;
            t.rested.reset();
            // Said once: opening the thread may have told it already.
            const Entry missing{Entry::Notice{std::string(texts::SESSION_MISSING)}};
            if (t.entries.empty() || t.entries.front() != missing)
                t.entries.emplace_back(Entry::Notice{std::string(texts::SESSION_GONE)});
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(t.folder, ec);  // the tools report a missing folder themselves
    // The worker builds the agent (a saved session read back, the system prompt, every server's
    // tools) on its own thread; a failure there answers this message as an error.
    std::string id = resume ? *t.session : home.new_session();
    auto started = spawn(Start{std::move(*built), model, std::string(effort), t.folder, id, resume, t.rested});
    if (!started) return kit::err(started.error());
    t.worker = std::move(*started);
    t.session = std::move(id);
    t.rested.reset();
    return {};
}

// Whether the live worker's saved session is no longer there (deleted in another running copy, or by
// hand). A session whose turns all failed before anything was saved has no file and is not gone.
bool session_gone(const Thread& t) {
    if (!t.session || !t.worker || !t.worker->stops || !t.worker->stops->saved) return false;
    auto file = store::Home::open().session_path(*t.session);
    std::error_code ec;
    return file && !std::filesystem::exists(*file, ec) && !ec;
}

}  // namespace

void Thread::send(std::string text, const std::vector<Attachment>& attachments, std::size_t model,
                  std::string_view effort, double now, std::uint8_t mode) {
    std::string shown = display_text(text, attachments);
    if (worker && !worker->commands.connected()) park();
    // A live worker whose session was deleted could save nothing more: it ends, and a new one takes the
    // message on a new session and says so, as after a rested worker.
    if (worker && !busy && session_gone(*this)) {
        worker.reset();
        rested.reset();
    }
    if (!worker)
        if (auto started = start_worker(*this, model, effort); !started) return fail(*this, std::move(shown), started.error());
    entries.emplace_back(Entry::User{std::move(shown)});
    busy = true;
    last_send = now;
    Cmd cmd{nullptr, model, std::string(effort), mode, worker->stops->sent(), std::move(text), attachments};
    if (worker->commands.offer(cmd)) return;
    // The worker ended for want of work since the look above: a new one takes the message.
    park();
    if (auto started = start_worker(*this, model, effort); !started) {
        entries.emplace_back(Entry::Error{started.error()});
        busy = false;
        return;
    }
    cmd.seq = worker->stops->sent();
    worker->commands.send(std::move(cmd));
}

void Thread::park() {
    if (!worker) return;
    rested = std::move(worker->life);
    worker.reset();
}

namespace {

void mark_pending(std::vector<Entry>& entries, std::uint8_t state, bool only_last) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto* a = it->get<Entry::Approval>();
        if (!a || a->state != 2) continue;
        a->state = state;
        if (only_last) return;
    }
}

}  // namespace

void Thread::stop() {
    if (worker) worker->stops->stop_all();
    if (pending) {
        pending->send(Decision::Deny);
        pending.reset();
    }
    mark_pending(entries, 0, false);
}

void Thread::answer(bool approved) {
    if (pending) {
        pending->send(approved ? Decision::Allow : Decision::Deny);
        pending.reset();
    }
    mark_pending(entries, approved ? 1 : 0, true);
}

std::vector<Entry> load_entries(const store::Home& home, const std::string& session, std::uint64_t provider) {
    auto history = home.read(session);
    if (!history) {
        auto file = home.session_path(session);
        std::error_code ec;
        if (!file || std::filesystem::exists(*file, ec) || ec)
            return {Entry(Entry::Error{texts::session_unreadable(file ? file->string() : session)})};
        return {Entry(Entry::Notice{std::string(texts::SESSION_MISSING)})};
    }
    auto out = transcript::entries_from(history->messages, provider);
    transcript::settle(out);  // nothing of a saved session is still running
    if (history->damaged) out.emplace_back(Entry::Notice{texts::damaged_lines(history->damaged)});
    return out;
}

namespace {

std::vector<Entry> read_saved(const std::string& session, std::uint64_t provider) {
    return load_entries(store::Home::open(), session, provider);
}

// The saved entries first, then whatever arrived while they were read.
void take_in(Thread& t, std::vector<Entry> saved) {
    saved.insert(saved.end(), std::make_move_iterator(t.entries.begin()), std::make_move_iterator(t.entries.end()));
    t.entries = std::move(saved);
    ++t.replaced;
    t.loading.reset();
}

}  // namespace

void Thread::ensure_loaded(std::uint64_t provider) {
    if (loading) {
        std::unique_lock lk(loading->mu);
        loading->changed.wait(lk, [&] { return loading->done; });
        std::vector<Entry> saved = std::move(loading->entries);
        lk.unlock();
        take_in(*this, std::move(saved));
        return;
    }
    if (loaded) return;
    loaded = true;
    if (!session) return;
    entries = read_saved(*session, provider);
}

bool Thread::load_in_background(std::uint64_t provider) {
    if (!loaded) {
        loaded = true;
        if (!session) return true;
        loading = std::make_shared<Loading>();
        try {
            std::thread([slot = loading, id = *session, provider] {
                std::vector<Entry> got;
                try {
                    got = read_saved(id, provider);
                } catch (const std::exception& e) {
                    got = {Entry{Entry::Error{texts::fault(e.what())}}};
                } catch (...) {
                    got = {Entry{Entry::Error{std::string(texts::UNKNOWN_FAULT)}}};
                }
                std::lock_guard lk(slot->mu);
                slot->entries = std::move(got);
                slot->done = true;
                slot->changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: read it here.
            loading.reset();
            entries = read_saved(*session, provider);
            return true;
        }
        return false;
    }
    if (!loading) return true;
    std::unique_lock lk(loading->mu);
    if (!loading->done) return false;
    std::vector<Entry> saved = std::move(loading->entries);
    lk.unlock();
    take_in(*this, std::move(saved));
    return true;
}

}  // namespace runner
