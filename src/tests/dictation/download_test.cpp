// The voice model table, its folders and the download against a fake model hub on 127.0.0.1.
#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kit/fs.hpp"
#include "support.hpp"

namespace dictation_test {
namespace {

// The path that model row 0 has on the hub. Tests put a file name after it to compare whole
// request paths.
const std::string kRepo = "/csukuangfj/sherpa-onnx-moonshine-tiny-en-int8/resolve/main/";

// A body that passes the model file check: an ONNX model's first byte, or token table lines.
std::string body_of(std::string_view name, std::size_t size) {
    const bool onnx = name.ends_with(".onnx");
    std::string out = onnx ? "\x08" : "";
    while (out.size() < size) out += onnx ? std::string(name) + ";" : "t 0\n";
    // The loop adds whole pieces and may go past the size, so the end is cut off. For the token
    // table 3,000 bytes are exactly 750 lines of four bytes. Model bodies repeat their file name,
    // so two files stored under each other's names would not compare equal.
    out.resize(size);
    return out;
}

// A model hub that serves each file name as the test says, and records what was asked.
class FakeHub {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Registers one handler for every path, which looks up the reply at the time of the request.
    // Tests can therefore add or replace files while the server is already running.
    FakeHub() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                // Guards the file table and the list of paths, which the test thread uses too. The
                // handler is copied out and called after the lock is released, because it may
                // block for a long time and would otherwise hold up paths() and serve().
                std::lock_guard lock(mu_);
                paths_.push_back(req.path);
                // Keeps only what follows the last slash, so files are found by name alone. The
                // full path is still recorded above for the tests that check it.
                std::string name = req.path.substr(req.path.rfind('/') + 1);
                if (auto it = files_.find(name); it != files_.end()) h = it->second;
            }
            if (h) {
                h(req, res);
            } else {
                res.status = 404;
                res.set_content("Entry not found", "text/plain");
            }
        });
        // Binding happens before the thread starts, so the port is known as soon as the
        // constructor returns. Letting the system choose a free port keeps several hubs from
        // colliding.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that has started.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeHub() {
        // The loop has to be stopped before the join, or the join would never return. The join in
        // turn must come before the members go, as the server thread uses them and destroying a
        // joinable thread ends the program.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void serve(const std::string& name, Handler h) {
        std::lock_guard lock(mu_);
        // Serving a name again replaces its earlier reply, which is how a test repairs a broken
        // file between two attempts.
        files_[name] = std::move(h);
    }
    // A plain reply with content-length.
    void serve_body(const std::string& name, std::string body) {
        serve(name, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mu_);
        // Returned by value, so the caller can go through the list while new requests are still
        // being added.
        return paths_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::map<std::string, Handler> files_;
    std::vector<std::string> paths_;
};

// Points the downloader at the fake hub and gives it a phase slot of its own, without a Dictation
// object. The address ends in a slash to check that it is not doubled in the request paths.
class Download : public Home {
protected:
    void SetUp() override {
        Home::SetUp();
        env.set("PELLARY_VOICE_HUB", hub.url() + "/");
    }
    fs::path model_dir() const { return dir / "home" / "voice" / "sherpa-onnx-moonshine-tiny-en-int8"; }
    // Runs the download thread's body for row 0 and returns the phase it ended with.
    dict::Phase run() {
        // Called directly and not on a thread, so the final phase is already set when it returns.
        dict::Dictation::download(0, phase);
        return phase->get();
    }
    void serve_all() {
        // Gives each model file a valid body of 3,000 bytes. Tests call this first and then
        // replace the one file they want to misbehave.
        for (auto name : dict::VOICE_FILES) hub.serve_body(std::string(name), body_of(name, 3000));
    }

    FakeHub hub;
    dict::SharedPhase phase = std::make_shared<dict::Slot<dict::Phase>>();
};

TEST_F(Download, ModelFoldersAndTheCompletenessCheck) {
    EXPECT_EQ(dict::model_dir(0), model_dir());
    EXPECT_EQ(dict::model_dir(1), dir / "home" / "voice" / "sherpa-onnx-moonshine-base-en-int8");
    // A row beyond the table falls back to the last one, so 7 gives the same folder as 1.
    EXPECT_EQ(dict::model_dir(7), dict::model_dir(1));

    EXPECT_FALSE(dict::downloaded(0));
    // One byte is enough here: the completeness check asks for files that are present and not
    // empty, and does not look at their contents.
    for (auto name : dict::VOICE_FILES) dir.write(model_dir() / std::string(name), "x");
    EXPECT_TRUE(dict::downloaded(0));
    dir.write(model_dir() / "cached_decode.int8.onnx", "");
    EXPECT_FALSE(dict::downloaded(0));
}

TEST_F(Download, FetchesEveryFileWithProgressThenIdle) {
    serve_all();
    // The fourth file sends half of its body, then waits until the test has seen the progress. The
    // server thread may still be inside the provider after the download ends, so it shares what it
    // touches instead of borrowing the test's locals.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool release = false;
        std::string body = body_of("cached.onnx", 1000);
    };
    // The worker thread and the server thread meet here: the provider waits on the gate and the
    // test opens it once it has seen the progress.
    auto gate = std::make_shared<Gate>();
    const std::string fourth = gate->body;
    hub.serve("cached_decode.int8.onnx", [gate](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(gate->body.size(), "application/octet-stream",
                                 [gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends 500 of the 1,000 bytes. The server
                                     // then calls again with offset 500, and that call waits at
                                     // the gate before it sends the rest.
                                     if (offset == 0) return sink.write(gate->body.data(), 500);
                                     std::unique_lock lock(gate->mu);
                                     gate->cv.wait_for(lock, testkit::within(30), [&] { return gate->release; });
                                     return sink.write(gate->body.data() + 500, gate->body.size() - 500);
                                 });
    });
    // The download runs on its own thread because this one has to watch the phase while the fourth
    // file is held.
    std::thread worker([&] { run(); });
    auto half = wait_phase(phase, [](const dict::Phase& p) {
        // Three finished files give 3 / 5 = 0.6, so only the half of the fourth file can lift the
        // fraction past 0.69.
        return p.kind == dict::Phase::Kind::Downloading && p.fraction > 0.69f;
    });
    // An expectation and not an assertion: leaving the test here would destroy the worker thread
    // before it is joined and end the whole program.
    EXPECT_FLOAT_EQ(half.fraction, 0.7f);  // (3 + 0.5) / 5
    {
        std::lock_guard lock(gate->mu);
        gate->release = true;
    }
    gate->cv.notify_all();
    worker.join();

    EXPECT_EQ(phase->get(), dict::Phase::idle());
    EXPECT_TRUE(dict::downloaded(0));
    EXPECT_EQ(kit::fs::read_or_empty(model_dir() / "cached_decode.int8.onnx"), fourth);
    EXPECT_EQ(kit::fs::read_or_empty(model_dir() / "tokens.txt"), body_of("tokens.txt", 3000));
    // The first request also shows that the slash at the end of the hub's address was not doubled.
    EXPECT_EQ(hub.paths().front(), kRepo + "preprocess.onnx");
    // The temporary files must be gone once the download has finished.
    for (const auto& e : fs::directory_iterator(model_dir())) EXPECT_NE(e.path().extension(), ".part");
}

TEST_F(Download, AChunkedReplyWithoutLengthIsAccepted) {
    serve_all();
    hub.serve("tokens.txt", [](const httplib::Request&, httplib::Response& res) {
        // A chunked body has no length, but its closing chunk marks the end. The client can
        // therefore still tell a whole file from one that was cut off.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            sink.write("hello 0\n", 8);
            sink.write("world 1\n", 8);
            sink.done();
            return true;
        });
    });
    EXPECT_EQ(run(), dict::Phase::idle());
    EXPECT_EQ(kit::fs::read_or_empty(model_dir() / "tokens.txt"), "hello 0\nworld 1\n");
}

// The third file breaks off after two were stored. Those two must stay, and the broken one must
// leave neither a file nor a temporary one, or a later start could take it for complete.
TEST_F(Download, AShortBodyIsIncompleteAndKeepsEarlierFiles) {
    serve_all();
    hub.serve("uncached_decode.int8.onnx", [](const httplib::Request&, httplib::Response& res) {
        // Announces 100 bytes and sends 50, so the missing half can be recognised from the length.
        res.set_content_provider(100, "application/octet-stream",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write(std::string(50, 'u').data(), 50);
                                     return false;  // hang up halfway
                                 });
    });
    auto end = run();
    EXPECT_EQ(end, dict::Phase::error("The voice model download was incomplete. Try again."));
    EXPECT_TRUE(fs::exists(model_dir() / "preprocess.onnx"));
    EXPECT_TRUE(fs::exists(model_dir() / "encode.int8.onnx"));
    EXPECT_FALSE(fs::exists(model_dir() / "uncached_decode.int8.onnx"));
    EXPECT_FALSE(fs::exists(model_dir() / "uncached_decode.int8.onnx.part"));

    // The next attempt asks only for what is missing.
    serve_all();
    // Remembers how many requests the first attempt made, so that only those of the second are
    // compared below.
    const auto before = hub.paths().size();
    EXPECT_EQ(run(), dict::Phase::idle());
    const auto paths = hub.paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
              (std::vector<std::string>{kRepo + "uncached_decode.int8.onnx", kRepo + "cached_decode.int8.onnx",
                                        kRepo + "tokens.txt"}));
}

TEST_F(Download, ErrorStatusesAndEmptyBodies) {
    struct Case {
        const char* name;
        std::function<void(FakeHub&)> setup;
        std::string message;
    };
    // The first case sets up nothing, so the hub gives its own 404. The last one is a success with
    // no bytes, which must count as incomplete since an empty file would never pass the
    // completeness check.
    const Case cases[] = {
        {"missing file", [](FakeHub&) {}, "Couldn't download the voice model: HTTP 404"},
        {"server error",
         [](FakeHub& h) { h.serve("preprocess.onnx", [](auto&, httplib::Response& res) { res.status = 503; }); },
         "Couldn't download the voice model: HTTP 503"},
        {"empty body", [](FakeHub& h) { h.serve_body("preprocess.onnx", ""); },
         "The voice model download was incomplete. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub h;
        c.setup(h);
        // Replaces the address of the fixture's hub with the one for this case.
        env.set("PELLARY_VOICE_HUB", h.url());
        EXPECT_EQ(run(), dict::Phase::error(c.message));
        EXPECT_FALSE(fs::exists(model_dir() / "preprocess.onnx.part"));
    }
}

// Replies that are not the file: only a success with a body whose end is known is stored, and a file
// that is not what its name says is removed so the next start fetches it again.
TEST_F(Download, OnlyWholeSuccessfulRepliesBecomeModelFiles) {
    struct Case {
        const char* name;
        std::function<void(FakeHub&)> setup;
        std::string message;
    };
    const std::string incomplete = "The voice model download was incomplete. Try again.";
    const Case cases[] = {
        {"a redirect that carries a body",
         [](FakeHub& h) {
             // The body would pass as a model, so the status alone has to be the reason for the
             // refusal.
             h.serve("preprocess.onnx", [](auto&, httplib::Response& res) {
                 res.status = 302;
                 res.set_content(body_of("preprocess.onnx", 100), "application/octet-stream");
             });
         },
         "Couldn't download the voice model: HTTP 302"},
        {"an HTML page with 200",
         [](FakeHub& h) { h.serve_body("preprocess.onnx", "<!doctype html><title>Sign in</title>"); },
         "Couldn't download the voice model: {dir}/preprocess.onnx: not an ONNX model"},
        {"a close-delimited body cut in half",
         [](FakeHub& h) {
             // Sent with neither a length nor chunks, so the closing of the connection is the only
             // sign of the end. The 50 bytes begin like a model, but a full body and a broken one
             // look the same this way, and the reply is refused.
             h.serve("preprocess.onnx", [](auto&, httplib::Response& res) {
                 res.set_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                     const std::string half = body_of("preprocess.onnx", 50);
                     sink.write(half.data(), half.size());
                     sink.done();
                     return true;
                 });
             });
         },
         incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub h;
        c.setup(h);
        env.set("PELLARY_VOICE_HUB", h.url());
        std::string message = c.message;
        // The folder is known only while the test runs, so the table holds a five-character
        // placeholder that is replaced here.
        if (auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, model_dir().string());
        EXPECT_EQ(run(), dict::Phase::error(message));
        // Neither the final nor the temporary file may stay. A rejected page under the final name
        // would not be empty, would count as downloaded and would never be fetched again.
        EXPECT_FALSE(fs::exists(model_dir() / "preprocess.onnx"));
        EXPECT_FALSE(fs::exists(model_dir() / "preprocess.onnx.part"));
        EXPECT_FALSE(dict::downloaded(0));
    }
}

TEST_F(Download, AZeroByteFileIsFetchedAgainAlone) {
    serve_all();
    // The text "kept" is not what the hub serves, so a file that was needlessly fetched again
    // would show up as changed.
    for (auto name : dict::VOICE_FILES) dir.write(model_dir() / std::string(name), "kept");
    dir.write(model_dir() / "encode.int8.onnx", "");
    EXPECT_EQ(run(), dict::Phase::idle());
    // Compares the whole list, so a request for any of the files that are already there would fail
    // the test.
    EXPECT_EQ(hub.paths(), std::vector<std::string>{kRepo + "encode.int8.onnx"});
    EXPECT_EQ(kit::fs::read_or_empty(model_dir() / "encode.int8.onnx"), body_of("encode.int8.onnx", 3000));
    EXPECT_EQ(kit::fs::read_or_empty(model_dir() / "preprocess.onnx"), "kept");
}

// An ordinary file takes the place of the voice folder, so the model folder inside it can't be
// created. This has to be found out before the hub is asked for anything.
TEST_F(Download, AModelFolderThatCannotBeMadeIsAnError) {
    dir.write("home/voice", "a file where the folder should be");
    auto end = run();
    EXPECT_EQ(end.kind, dict::Phase::Kind::Error);
    // The wording comes from the system, so only the path's part in it is checked.
    EXPECT_NE(end.message.find("voice"), std::string::npos) << end.message;
    EXPECT_TRUE(hub.paths().empty());
}

}  // namespace
}  // namespace dictation_test
