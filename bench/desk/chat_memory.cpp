// bench_chat_memory: what chats cost once they have answered. With one MCP server of 500 tools (1.7 KB
// schemas) in the shared tool table, it runs chats one after another against a model server on
// 127.0.0.1 (each one message and its answer, the worker kept as the workspace keeps it) and prints the
// resident size every 50 chats. Then it starts chats at the pace the phone's "new" commands run (at most
// four runs at once, the next as soon as one ends) and prints the process's threads when the last has
// answered and again once the idle workers have had their time.
//   bench_chat_memory [chats, default 300] [paced chats, default 3000] [idle wait seconds, default 130]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desk/mcp/mcp.hpp"
#include "desk/runner/runner.hpp"
#include "kit/json.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MODEL_ROW = 5;  // a catalogue row served by Anthropic's API

std::string sse_answer() {
    using kit::json;
    std::string out;
    auto event = [&out](const json& e) { out += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n"; };
    event({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 120}, {"output_tokens", 1}}}}}});
    event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "ok"}}}});
    event({{"type", "content_block_stop"}, {"index", 0}});
    event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 3}}}});
    event({{"type", "message_stop"}});
    return out;
}

// A field of /proc/self/status in megabytes (VmRSS, VmHWM).
double status_mb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return double(std::stoull(line.substr(field.size() + 1))) / 1024.0;
    return 0;
}

std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// 500 tools whose input schemas take about 1.7 KB each as JSON text.
void publish_big_server() {
    std::vector<tools::Tool> listed;
    for (int i = 0; i < 500; ++i) {
        tools::Tool tool;
        tool.name = "tool_" + std::to_string(i);
        tool.description = "A tool of the big server.";
        kit::json props = kit::json::object();
        for (int p = 0; p < 24; ++p)
            props["field_" + std::to_string(p)] = {{"type", "string"}, {"description", "what field " + std::to_string(p) + " holds"}};
        tool.input_schema = {{"type", "object"}, {"properties", props}};
        tool.handler = [](const kit::json&, const tools::ToolCtx&) -> tools::Outcome { return std::string("ok"); };
        listed.push_back(std::move(tool));
    }
    std::printf("schema of one tool: %zu bytes\n", kit::dump(listed[0].input_schema).size());
    {
        std::lock_guard lk(desk::mcp::TOOLS.mu);
        desk::mcp::TOOLS.map["big"] = std::move(listed);
    }
    desk::mcp::GENERATION.fetch_add(1);
}

runner::Thread new_chat(const fs::path& folder) {
    runner::Thread t;
    t.title = "chat";
    t.folder = folder;
    t.loaded = true;
    return t;
}

// Applies the worker's messages as the frame does; true when its turn has finished. A worker that
// ended for want of work is let go of, as the frame does.
bool drain(runner::Thread& t) {
    if (!t.worker) return !t.busy;
    const bool ended = t.worker->life->ended();
    while (auto m = t.worker->messages.try_recv())
        if (m->get<runner::TurnFinished>()) t.busy = false;
    if (ended) t.park();
    return !t.busy;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
    const std::size_t chats = argc > 1 ? std::stoul(argv[1]) : 300;
    const std::size_t paced = argc > 2 ? std::stoul(argv[2]) : 3000;
    const double idle_wait = argc > 3 ? std::stod(argv[3]) : 130;

    const fs::path dir = fs::temp_directory_path() / ("bench_chat_memory_" + std::to_string(::getpid()));
    fs::create_directories(dir / "work");
    const std::string answer = sse_answer();
    httplib::Server server;
    server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "text/event-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    ::setenv("PELLARY_HOME", (dir / "home").c_str(), 1);
    ::setenv("HOME", (dir / "user").c_str(), 1);
    ::unsetenv("ANTHROPIC_API_KEY");
    ::setenv("ANTHROPIC_AUTH_TOKEN", "bench", 1);
    ::setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);

    publish_big_server();
    std::printf("start: %.0f MB resident, %zu threads\n", status_mb("VmRSS"), process_threads());

    std::deque<runner::Thread> kept;
    for (std::size_t i = 0; i < chats; ++i) {
        kept.push_back(new_chat(dir / "work"));
        runner::Thread& t = kept.back();
        t.send("hello", {}, MODEL_ROW, "high", 1, 0);
        while (!drain(t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if ((i + 1) % 50 == 0)
            std::printf("after %zu chats: %.0f MB resident (peak %.0f MB), %zu threads\n", i + 1, status_mb("VmRSS"),
                        status_mb("VmHWM"), process_threads());
    }

    // At the phone's pace: four runs at most, the next as soon as one ends.
    const auto begun = std::chrono::steady_clock::now();
    std::deque<runner::Thread> made;
    std::vector<std::size_t> running;
    std::size_t most_threads = 0;
    while (made.size() < paced || !running.empty()) {
        std::erase_if(running, [&](std::size_t i) { return drain(made[i]); });
        while (running.size() < 4 && made.size() < paced) {
            made.push_back(new_chat(dir / "work"));
            made.back().send("job", {}, MODEL_ROW, "high", 1, 0);
            running.push_back(made.size() - 1);
        }
        most_threads = std::max(most_threads, process_threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::printf("%zu paced chats in %.1f s: %zu threads at the end (at most %zu), %.0f MB resident\n", paced, took,
                process_threads(), most_threads, status_mb("VmRSS"));
    const auto waited = std::chrono::steady_clock::now() + std::chrono::duration<double>(idle_wait);
    while (std::chrono::steady_clock::now() < waited) {
        for (auto& t : kept) drain(t);
        for (auto& t : made) drain(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("after %.0f s idle: %zu threads, %.0f MB resident (peak %.0f MB)\n", idle_wait, process_threads(),
                status_mb("VmRSS"), status_mb("VmHWM"));

    server.stop();
    serving.join();
    kept.clear();
    made.clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
