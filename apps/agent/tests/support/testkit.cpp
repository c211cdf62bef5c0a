/*
 * Gives tests a controlled world: waits scaled to the machine's load, throwaway folders, restored
 * environment variables, a fake clock, captured stderr, a scripted HTTP server on the loopback
 * address, and probes for memory and processes. The guards change state of the whole process in
 * their constructors or setters and undo it in their destructors, so nested ones must end in
 * reverse order. The server accepts on one thread and answers each connection on another; its
 * script, its record of requests and its list of threads share one mutex. A reply comes from the
 * queue first, then from the handler, and otherwise is a 404.
 */
#include <sys/wait.h>
#include "testkit.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kit/fs.hpp"

namespace testkit {

// ---- the machine's pace ------------------------------------------------------

double slowdown() {
    // A setting counts if the whole text is a number of at least 1. "0.5" or "2x" is passed over
    // and the load decides.
    if (const char* set = std::getenv("PELLARY_TEST_SLOWDOWN")) {
        char* end = nullptr;
        const double v = std::strtod(set, &end);
        if (end != set && *end == '\0' && v >= 1) return v;
    }
    // Stays 0 when the file cannot be read, which ends as a factor of 1. A load of 12 on 4
    // processors gives 3, and an idle machine never goes below 1.
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(1.0, cpus > 0 ? load / double(cpus) : 1.0);
}

double ceiling(double seconds) { return seconds * slowdown(); }

// Fractions of a millisecond are cut off: 0.5 s on a machine slowed threefold gives 1500 ms.
std::chrono::milliseconds within(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(ceiling(seconds) * 1000));
}

bool eventually(const std::function<bool()>& done, double seconds) {
    // The real clock: a test's fake time must not stretch or end the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(ceiling(seconds));
    // The condition is tested before the clock, so it runs at least once, and one that came true
    // during the last pause still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// How many of this process's descriptors are open on the file now at `path`.
int descriptors_on(const std::filesystem::path& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return 0;
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        struct stat st {};
        // stat follows the link in /proc to the open file itself. Device and inode then identify
        // it whatever path it was opened by; a file since replaced under the same name does not
        // match.
        if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
    }
    return n;
}

}  // namespace

// Stages a race: another writer changes the file while a save is already waiting for it. It holds
// the file's turn, starts the save on a thread, waits until that thread has the file open, writes
// the edit and lets go. The result is true if the save was seen waiting and the edit was written;
// what the save made of it is for the caller to check.
bool edit_while_save_waits(const std::filesystem::path& path, const std::string& edited,
                           const std::function<void()>& save) {
    std::optional<kit::fs::Turn> turn;
    if (auto taken = kit::fs::Turn::take(path))
        turn.emplace(std::move(*taken));
    else
        return false;
    // Counted after the turn is taken, so descriptors the turn itself may hold are part of the
    // baseline and are not mistaken for the saver's.
    const int mine = descriptors_on(path);
    // An exception that escapes save on this thread would end the process.
    std::thread saver(save);
    const bool waits = eventually([&] { return descriptors_on(path) > mine; });
    const bool wrote = kit::fs::write_file(*turn, edited, kit::fs::WriteMode{0600, true, true}).ok();
    // The turn has to go before the join. The saver may be blocked on it, and joining first would
    // then wait forever.
    turn.reset();
    saver.join();
    return waits && wrote;
}

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pellary-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and tmpl is
    // the real path only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Creates missing parent folders and replaces an existing file's content.
fs::path TempDir::write(const fs::path& rel, const std::string& text) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// A missing file reads as "", the same as an empty one.
std::string TempDir::read(const fs::path& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- EnvGuard --------------------------------------------------------------

void EnvGuard::remember(const std::string& name) {
    // Only the value from before the first change is kept. A second set() of the same name must
    // not record the test's own value as the one to restore.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    // An empty optional records that the variable was unset, so the destructor removes it instead
    // of leaving it empty.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

EnvGuard& EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

EnvGuard& EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

EnvGuard::~EnvGuard() {
    for (const auto& [k, v] : saved_) {
        if (v)
            ::setenv(k.c_str(), v->c_str(), 1);
        else
            ::unsetenv(k.c_str());
    }
}

// ---- FakeTime --------------------------------------------------------------

FakeTime::FakeTime(double start) : now_(start) { previous_ = kit::set_time_source(this); }
// Puts back the source found at construction, which may be another FakeTime.
FakeTime::~FakeTime() { kit::set_time_source(previous_); }

double FakeTime::now() {
    std::lock_guard lk(mu_);
    return now_;
}

double FakeTime::steady() {
    std::lock_guard lk(mu_);
    return steady_;
}

// Returns at once: the wait is recorded and both clocks move on by it. advance() moves them
// without a record, so sleeps() holds just what the code under test asked for.
void FakeTime::sleep(double seconds) {
    std::lock_guard lk(mu_);
    sleeps_.push_back(seconds);
    now_ += seconds;
    steady_ += seconds;
}

void FakeTime::advance(double seconds) {
    std::lock_guard lk(mu_);
    now_ += seconds;
    steady_ += seconds;
}

// The value stays fixed: sleep() and advance() do not move it, and now() does not see it.
void FakeTime::set_now_ns(std::int64_t ns) {
    std::lock_guard lk(mu_);
    now_ns_ = ns;
}

std::int64_t FakeTime::now_ns() {
    {
        std::lock_guard lk(mu_);
        if (now_ns_) return *now_ns_;
    }
    // Called with the lock released, since the base class may ask for now(), which takes the same
    // mutex.
    return kit::TimeSource::now_ns();
}

std::vector<double> FakeTime::sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
}

// ---- StderrCapture ---------------------------------------------------------

StderrCapture::StderrCapture() {
    // Pushes out what is already buffered, so that earlier output goes to the real stderr and not
    // into the capture.
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, so direct writes to it and output of child processes are
    // caught as well as stdio. This copy is the way back.
    saved_fd_ = ::dup(2);
    int fd = ::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

void StderrCapture::restore() {
    // A test may restore early; the destructor then must not close the saved descriptor again.
    if (restored_) return;
    // Flushed before the switch, so text still in the buffer lands in the file.
    std::fflush(stderr);
    ::dup2(saved_fd_, 2);
    ::close(saved_fd_);
    restored_ = true;
}

StderrCapture::~StderrCapture() { restore(); }

std::string StderrCapture::text() {
    std::fflush(stderr);
    return dir_.read("stderr");
}

// ---- FakeServer ------------------------------------------------------------

namespace {
std::string lower(std::string s) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into a false result; otherwise SIGPIPE would kill the test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}
}  // namespace

// Names compare without regard to case, as HTTP requires, and the first match wins.
std::optional<std::string> Recorded::header(const std::string& name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return std::nullopt;
}

Reply Reply::json(int status, const std::string& body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

Reply Reply::endless_sse(std::string first, const std::string& event) {
    Reply r = sse({std::move(first)});
    // Repeats the event up to at least 256 KiB, so that each write carries a lot. The event must
    // not be empty, or the loop would not end.
    std::string chunk;
    while (chunk.size() < 256 * 1024) chunk += event;
    // Keeps sending until a write fails, which is when the client goes away. The server's
    // destructor joins this thread, so the client has to disconnect before the server can be
    // destroyed.
    r.hold = [chunk](int fd) {
        while (write_all(fd, chunk)) {
        }
    };
    return r;
}

Reply Reply::sse(std::vector<std::string> chunks, int pause_ms) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    // A non-empty list makes handle() stream the chunks one by one without a Content-Length.
    r.chunks = std::move(chunks);
    r.pause_ms = pause_ms;
    return r;
}

FakeServer::FakeServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so parallel tests do not collide; getsockname
    // reads the choice back.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since serve() uses the listening socket from its first step.
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // The accepting thread ends first, after which no new worker can appear.
    thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        // The threads are moved out under the lock but joined without it, because a worker still
        // in handle() needs the mutex to finish.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

std::string FakeServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeServer::push(Reply r) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(r));
}

void FakeServer::on(std::function<Reply(const Recorded&)> handler) {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
}

std::vector<Recorded> FakeServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lk(mu_);
    return requests_.size();
}

void FakeServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop notice stop_ even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lk(mu_);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void FakeServer::handle(int fd) {
    std::string buf;
    char tmp[65536];
    // Adds what has arrived to buf. False means the client closed, failed or was silent for 10
    // seconds, and callers then work with what they have.
    auto read_more = [&]() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    // The head may come in pieces. A client that leaves before the blank line is dropped without
    // being recorded.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_more()) {
            ::close(fd);
            return;
        }
    Recorded rec;
    std::istringstream head(buf.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    {
        std::istringstream first(line);
        first >> rec.method >> rec.path;
    }
    std::size_t content_length = 0;
    bool chunked = false;
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return on the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (lower(name) == "content-length") content_length = std::stoul(value);
        if (lower(name) == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        rec.headers.emplace_back(name, value);
    }
    // Reading may have run past the head, so the body's first bytes can be here already. From now
    // on buf holds the body alone and offsets start at 0.
    std::string rest = buf.substr(head_end + 4);
    buf = rest;
    if (chunked) {
        // Decode a chunked request body.
        std::string body;
        std::size_t pos = 0;
        for (;;) {
            std::size_t eol;
            while ((eol = buf.find("\r\n", pos)) == std::string::npos)
                if (!read_more()) break;
            if (eol == std::string::npos) break;
            // The size is in hex, and stoul stops at a ';', so chunk extensions are ignored. For
            // "5\r\nhello\r\n0\r\n\r\n", eol is 1, the data starts at 3, and pos moves to 1+2+5+2
            // = 10, where the closing chunk of size 0 begins.
            std::size_t size = std::stoul(buf.substr(pos, eol - pos), nullptr, 16);
            while (buf.size() < eol + 2 + size + 2)
                if (!read_more()) break;
            if (size == 0) break;
            body += buf.substr(eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        rec.body = body;
    } else {
        // If the client stops early, the body is what came. Without a Content-Length it stays
        // empty.
        while (buf.size() < content_length)
            if (!read_more()) break;
        rec.body = buf.substr(0, content_length);
    }

    Reply reply;
    {
        std::unique_lock lk(mu_);
        // Recorded before the reply is chosen, so a client that has its answer can rely on finding
        // the request in requests().
        requests_.push_back(rec);
        if (!queue_.empty()) {
            reply = std::move(queue_.front());
            queue_.pop_front();
        } else if (handler_) {
            // Copied and called without the lock, so a handler may use push() or requests() itself
            // and does not hold up other connections. Several workers can run it at once, so any
            // state it shares needs its own protection.
            auto h = handler_;
            lk.unlock();
            reply = h(rec);
        } else {
            reply.status = 404;
            reply.body = "no scripted reply";
        }
    }
    // Closes without sending a byte, though the request has been recorded.
    if (reply.drop) {
        ::close(fd);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.chunks.empty()) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        write_all(fd, out);
    } else {
        // No length is announced, so the client knows the body has ended when the connection
        // closes.
        out += "Connection: close\r\n\r\n";
        bool ok = write_all(fd, out);
        for (std::size_t i = 0; ok && i < reply.chunks.size(); ++i) {
            if (i > 0 && reply.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pause_ms));
            ok = write_all(fd, reply.chunks[i]);
        }
        // Runs on this worker's thread with the connection still open, once all chunks are out.
        if (ok && reply.hold) reply.hold(fd);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before closing.
    while (read_more() && buf.size() < (1u << 20)) {
    }
    ::close(fd);
}

Endless run_endless(model::Model& backend) {
    // Reset before the first reading, so the difference at the end shows what this turn added and
    // not a peak from an earlier test.
    reset_peak();
    const long before = resident_kb();
    std::vector<kit::json> messages = {kit::json{{"content", "hello"}, {"role", "user"}}};
    Endless out;
    auto got = backend.turn({"sys", messages, {}}, [&](const model::Delta& d) {
        // Counts the bytes and discards them, so the memory measured is not the test's own copy of
        // the stream.
        if (auto* t = std::get_if<model::Delta::Text>(&d.piece)) out.passed += t->text.size();
        if (auto* t = std::get_if<model::Delta::Thinking>(&d.piece)) out.passed += t->text.size();
    });
    out.error = got ? "ended" : got.error();
    out.peak_added_kb = peak_kb() - before;
    return out;
}

namespace {

// A "Vm…:" figure of this process's status, in kB.
long status_kb(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Takes the first word of each line and skips the rest when it is not the name sought. Gives
    // -1 when the name is not found.
    while (status >> key) {
        long value = 0;
        if (key == name && status >> value) return value;
        status.ignore(256, '\n');
    }
    return -1;
}

}  // namespace

long peak_kb() { return status_kb("VmHWM:"); }

// On Linux, writing 5 here sets the peak resident size back to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long resident_kb() { return status_kb("VmRSS:"); }

// Binds a socket to learn a free port, never listens on it, and closes it, so a connection to the
// number returned is refused.
int refusing_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Starts all copies before waiting for any, so they run side by side. The result is true when each
// could be started and its body returned true.
bool in_copies(int copies, const std::function<bool(int copy)>& body) {
    std::vector<pid_t> started;
    bool ok = true;
    for (int c = 0; c < copies; ++c) {
        const pid_t pid = ::fork();
        // _exit skips destructors and exit handlers, so a copy does not delete the parent's
        // temporary folders or flush its buffered output a second time.
        if (pid == 0) ::_exit(body(c) ? 0 : 1);
        if (pid < 0) ok = false;
        else started.push_back(pid);
    }
    for (pid_t pid : started) {
        int status = 0;
        // &= evaluates its right side even when ok is already false, so the remaining copies are
        // still waited for. One killed by a signal counts as failed.
        ok &= ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

}  // namespace testkit
