// The long poll that brings the phone's commands and view, and the push thread that sends queued state.
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "account/account.hpp"
#include "desk/remote/remote.hpp"
#include "kit/clock.hpp"
#include "platform/computer_name.hpp"

namespace remote {

namespace {

std::vector<std::string> strings_of(const kit::json& reply, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* arr = kit::get_arr(reply, key))
        for (const auto& v : *arr)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The watched ids in the phone's order, each once, at most MAX_WATCHED: every publish tick converts
// each watched thread, so the list's length is the frame's cost.
std::vector<std::string> watch_of(const kit::json& reply) {
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    if (const auto* arr = kit::get_arr(reply, "watch"))
        for (const auto& v : *arr) {
            if (out.size() >= MAX_WATCHED) break;
            if (!v.is_string()) continue;
            const auto& id = v.get_ref<const std::string&>();
            if (seen.insert(id).second) out.push_back(id);
        }
    return out;
}

}  // namespace

// ---- poll loop ---------------------------------------------------------------------------------

Poller::Poller(SharedRef shared, runner::Sender<kit::json> commands, std::function<void()> repaint,
               std::string name)
    : shared_(std::move(shared)),
      commands_(std::move(commands)),
      repaint_(std::move(repaint)),
      name_(std::move(name)) {}

kit::json Poller::request() const {
    kit::json req = kit::json::object();
    {
        std::lock_guard lock(shared_->mu);
        req["sessions"] = shared_->sessions;
        req["composer"] = shared_->composer;
        req["repos"] = shared_->repos;
        req["plugins"] = shared_->plugins;
        req["folders"] = shared_->folders;
    }
    req["name"] = name_;
    req["ack"] = ack_;
    req["epoch"] = epoch_;
    req["caps"] = CAPS;
    req["os"] = OS;
    return req;
}

void Poller::step() {
    Shared& shared = *shared_;
    if (shared.stopping) return;
    if (!account::token()) {
        pause(shared, NO_TOKEN_PAUSE);
        return;
    }
    // A server that answers at once must not drive the loop flat out.
    if (polled_at_) {
        const double wait = *polled_at_ + POLL_GAP - kit::steady_now();
        if (wait > 0 && !pause(shared, wait)) return;
    }
    polled_at_ = kit::steady_now();
    auto reply = call("POST", POLL_PATH, request(), POLL_LIMIT, &shared.stopping);
    if (shared.stopping) return;  // a reply for a desktop that no longer listens
    if (!reply) {
        pause(shared, reply.error() == SIGNED_OUT ? SIGNED_OUT_PAUSE : FAILED_POLL_PAUSE);
        return;
    }
    apply(*reply);
}

void Poller::apply(const kit::json& reply) {
    const kit::json* epoch = kit::member(reply, "epoch");
    const kit::json new_epoch = epoch ? *epoch : kit::json();
    if (new_epoch != epoch_) {
        epoch_ = new_epoch;
        ack_ = 0;
    }
    // The phone count goes first: the interface runs commands only while a phone is paired, and must
    // see the count of the reply that brought them.
    const std::uint64_t phones = kit::get_u64(reply, "phones").value_or(0);
    {
        std::lock_guard lock(shared_->mu);
        shared_->watch = watch_of(reply);
        for (auto& id : strings_of(reply, "fresh")) shared_->fresh.insert(std::move(id));
        if (phones > shared_->phones) shared_->code.reset();  // a phone has used the code
        shared_->phones = phones;
    }
    if (const auto* commands = kit::get_arr(reply, "commands")) {
        std::size_t held = 0;
        {
            std::lock_guard lock(shared_->mu);
            held = shared_->held;
        }
        std::size_t taken = 0;
        for (const auto& command : *commands) {
            auto id = kit::get_u64(command, "id");
            if (!id || *id <= ack_) continue;
            // The rest stay unacknowledged, for a later poll.
            if (taken == MAX_COMMANDS_PER_REPLY || held + commands_.queued() >= MAX_COMMANDS_WAITING) break;
            commands_.send(command);  // a user-interface end that is gone simply drops it
            ack_ = *id;
            ++taken;
        }
    }
    if (repaint_) repaint_();

    // The start counts, so a failed sync also waits its turn.
    const double now = kit::steady_now();
    if (phones > 0 && (!synced_at_ || now - *synced_at_ > SYNC_EVERY)) {
        synced_at_ = now;
        std::vector<std::string> notices;
        (void)sync_memory(&shared_->stopping, &notices);
        std::string notice;
        for (const auto& n : notices) notice += (notice.empty() ? "" : "\n") + n;
        if (!notice.empty() && notice != noticed_) {
            {
                std::lock_guard lock(shared_->mu);
                shared_->notice = notice;
            }
            if (repaint_) repaint_();
        }
        noticed_ = std::move(notice);
    }
}

void poll_loop(SharedRef shared, runner::Sender<kit::json> commands, std::function<void()> repaint) {
    std::string name;
    try {
        name = platform::computer_name();
    } catch (const std::exception&) {
        name = platform::UNNAMED_COMPUTER;
    }
    Shared& stop = *shared;
    Poller poller(std::move(shared), std::move(commands), std::move(repaint), std::move(name));
    while (!stop.stopping) {
        try {
            poller.step();
        } catch (...) {
            pause(stop, FAILED_POLL_PAUSE);
        }
    }
}

// ---- push thread -------------------------------------------------------------------------------

kit::json push_body(const std::vector<kit::json>& items) {
    kit::json body = {{"patches", kit::json::array()}};
    for (const auto& item : items) {
        if (const auto* sessions = kit::member(item, "sessions")) body["sessions"] = *sessions;
        if (const auto* patch = kit::member(item, "patch")) body["patches"].push_back(*patch);
    }
    return body;
}

void push_loop(runner::Receiver<kit::json> out, SharedRef shared) {
    while (auto first = out.recv()) {
        std::vector<kit::json> items;
        items.push_back(std::move(*first));
        while (auto more = out.try_recv()) items.push_back(std::move(*more));
        bool paired = false;
        {
            std::lock_guard lock(shared->mu);
            paired = shared->phones > 0;
        }
        if (shared->stopping) continue;  // drains the queue until the interface's sender is gone
        // Without a phone nothing goes up but the poll, which carries the sessions list anyway.
        bool sent = false;
        try {
            sent = paired && call("POST", PUSH_PATH, push_body(items), PUSH_LIMIT, &shared->stopping).ok();
        } catch (...) {
        }
        if (sent) continue;
        // These patches are gone: the watched sessions go out whole on the next publish.
        std::lock_guard lock(shared->mu);
        shared->fresh.insert(shared->watch.begin(), shared->watch.end());
    }
}

}  // namespace remote
