// web_search and web_fetch against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "../tools/fixture.hpp"
#include "kit/utf8.hpp"
#include "tools/read_map.hpp"
#include "tools/web.hpp"

namespace {

using kit::json;
using testkit::Reply;

// A one-page PDF whose page shows `text`, with a correct cross-reference table.
std::string tiny_pdf(const std::string& text) {
    // The text lands unescaped inside a PDF string literal, so it must hold no backslash and no
    // unbalanced parenthesis.
    std::string stream = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
    // Position sets the object number: entry i is written as object i + 1, and references such as
    // "4 0 R" count on it. Reordering entries means renumbering the references.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte offset of its "N 0 obj" line,
        // which the cross-reference table must hold.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // Five objects make a count of 6, since entry 0 is the head of the free list and has no
    // object.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space,
        // "n", a space and the line feed. The space before the line feed is part of that width.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Both arguments go in raw, so callers pass them already escaped as HTML, which lets a test choose
// the exact entities the parser meets.
std::string result_anchor(const std::string& href, const std::string& title) {
    return "<a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title + "</a>\n";
}

std::string snippet(const std::string& html) { return "<a class=\"result__snippet\" href=\"x\">" + html + "</a>\n"; }

// The constructor points the search at the fake server before a test makes its first call. The
// folder, the context and call() come from CtxFixture.
struct WebFixture : CtxFixture {
    testkit::FakeServer server;
    testkit::EnvGuard env;
    WebFixture() { env.set("PELLARY_SEARCH_URL", server.url("/html/")); }
};

}  // namespace

TEST(WebSearch, ParsesResultsPage) {
    WebFixture f;
    // The first link wraps its target in uddg: the parameter is cut at the next "&", "+" becomes a
    // space and the malformed "%zz" stays as it is. The title's "&amp;lt;" is decoded twice, to
    // "&lt;" and then "<". The second link has no uddg, so only its entities are decoded.
    std::string page = "<html><body>" +
                       result_anchor("//duck.example/l/?uddg=https%3A%2F%2Fexample.com%2Fa+b%zz&amp;rut=abc",
                                     "<b>First</b> &amp;lt; result") +
                       snippet("Snippet <b>one</b> &quot;q&quot; &#x27;s&#x27;") +
                       result_anchor("https://plain.example/?a=1&amp;b=2", "Second") +
                       result_anchor("https://third.example/", "  Third  ") + "</body></html>";
    f.server.push(Reply::json(200, page));
    auto r = f.call(tools::web_search, json{{"query", "  hello world! "}});
    ASSERT_TRUE(r.ok()) << r.error();
    // A result takes three lines. Without a snippet the third is still there, holding just its
    // three-space indent, and the last result has no line feed after it.
    EXPECT_EQ(r.value(),
              "1. First < result\n   https://example.com/a b%zz\n   Snippet one \"q\" 's'\n"
              "2. Second\n   https://plain.example/?a=1&b=2\n   \n"
              "3. Third\n   https://third.example/\n   ");
    auto req = f.server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/html/");
    // The query is trimmed before it is form-encoded: the outer spaces are gone, the inner one is
    // "+" and "!" is "%21".
    EXPECT_EQ(req.body, "q=hello+world%21");
    EXPECT_EQ(req.header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) pellary-agent/0.1");
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
}

TEST(WebSearch, LimitsAndRefusals) {
    WebFixture f;
    std::string page;
    // 25 results are more than the largest limit, so the cap shows in the count.
    for (int i = 0; i < 25; ++i) page += result_anchor("https://r" + std::to_string(i) + ".example/", "R");
    f.server.on([&](const testkit::Recorded&) { return Reply::json(200, page); });
    auto count = [&](json input) {
        auto r = f.call(tools::web_search, input);
        if (!r) return -1;
        // N results hold 3N - 1 line feeds, as the last line has none. For 20 results that is 59,
        // and 59 / 3 + 1 gives 20 in whole numbers. A failed call gives -1, which no real count
        // can equal.
        return int(std::count(r.value().begin(), r.value().end(), '\n') / 3 + 1);
    };
    EXPECT_EQ(count({{"query", "q"}, {"limit", 50}}), 20);
    // A negative limit falls back to 8 results, while one that is too large is cut to 20.
    EXPECT_EQ(count({{"query", "q"}, {"limit", -1}}), 8);
    EXPECT_EQ(count({{"query", "q"}, {"limit", 3}}), 3);
    const std::string no_results =
        "No results (or the search service refused the request). Try other words, or use browser_open on a search page.";
    // Zero is taken as given, not replaced by the default, and so ends in the same error as a page
    // without results.
    EXPECT_EQ(f.call(tools::web_search, json{{"query", "q"}, {"limit", 0}}).error(), no_results);

    // A blank or absent query must be refused before anything is sent, so the request count may
    // not move.
    std::size_t before = f.server.request_count();
    EXPECT_EQ(f.call(tools::web_search, json{{"query", " \t "}}).error(), "query is required");
    EXPECT_EQ(f.call(tools::web_search, json::object()).error(), "query is required");
    EXPECT_EQ(f.server.request_count(), before);

    // A page served with status 200 but without result links is an error, not an empty success.
    f.server.on([](const testkit::Recorded&) { return Reply::json(200, "<html>refused</html>"); });
    EXPECT_EQ(f.call(tools::web_search, json{{"query", "q"}}).error(), no_results);
    f.server.on([](const testkit::Recorded&) { return Reply::json(503, "busy"); });
    EXPECT_EQ(f.call(tools::web_search, json{{"query", "q"}}).error(), "The requested URL returned error: 503");
}

TEST(WebFetch, ConvertsByContentType) {
    WebFixture f;
    struct Case {
        std::string type;
        std::string body;
        std::string expect;
    };
    const std::string pdf = tiny_pdf("Hello PDF");
    // An empty type sets no Content-Type on the reply, and an empty expectation marks a case that
    // must fail. The PNG body gives its length because it ends in two NUL bytes, at which a plain
    // C string would stop. The octet-stream case shows that a PDF is recognised without its
    // declared type.
    const Case cases[] = {
        {"text/html; charset=utf-8",
         "<html><head><style>p{}</style><script>if (a<b) document.write('<p>x</p>')</script></head>"
         "<body><p>one&nbsp;two</p>\n  \n<div>a &amp;lt; b &quot;c&quot; &#39;d&#39;</div><noscript>n</noscript></body></html>",
         "one two\na < b \"c\" 'd'"},
        {"", "  \n<p>guess</p>", "guess"},
        {"application/json", "{\"a\": \"<b>\"}", "{\"a\": \"<b>\"}"},
        {"text/plain", "plain <not html", "plain <not html"},
        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "(image/png, 10 bytes: not text)"},
        {"Application/PDF", pdf, "Hello PDF"},
        {"application/octet-stream", pdf, "Hello PDF"},
        {"application/pdf", "not a pdf", ""},
    };
    for (const auto& c : cases) {
        Reply reply;
        if (!c.type.empty()) reply.headers = {{"Content-Type", c.type}};
        reply.body = c.body;
        f.server.push(reply);
        auto r = f.call(tools::web_fetch, json{{"url", f.server.url("/doc")}});
        if (c.expect.empty()) {
            ASSERT_FALSE(r.ok());
            // Just the prefix is compared; what follows it is the detail of the failure.
            EXPECT_TRUE(r.error().starts_with("Could not read the PDF's text: ")) << r.error();
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.type << ": " << r.error();
        // Whitespace around the result is trimmed first, so these cases fix the text but not its
        // outer blank space.
        EXPECT_EQ(std::string(kit::utf8::trim(r.value())), c.expect) << c.type;
    }
    EXPECT_EQ(f.server.requests().at(0).header("user-agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) pellary-agent/0.1");
}

TEST(WebFetch, RefusalsAndErrors) {
    WebFixture f;
    for (const char* url : {"ftp://example.com/x", "HTTP://example.com/", "example.com", ""}) {
        EXPECT_EQ(f.call(tools::web_fetch, json{{"url", url}}).error(), "url must start with http:// or https://");
    }
    EXPECT_EQ(f.server.request_count(), 0u);
    f.server.push(Reply::json(404, "missing"));
    EXPECT_EQ(f.call(tools::web_fetch, json{{"url", f.server.url("/")}}).error(), "The requested URL returned error: 404");
    // Redirects are followed to web addresses only.
    Reply to_ftp;
    to_ftp.status = 302;
    to_ftp.headers = {{"Location", "ftp://127.0.0.1/secret"}};
    f.server.push(to_ftp);
    EXPECT_FALSE(f.call(tools::web_fetch, json{{"url", f.server.url("/")}}).ok());
    Reply to_page;
    to_page.status = 302;
    to_page.headers = {{"Location", f.server.url("/final")}};
    // The replies are used in order: the first request gets the redirect and the request that
    // follows it to /final gets "{}".
    f.server.push(to_page);
    f.server.push(Reply::json(200, "{}"));
    EXPECT_EQ(f.call(tools::web_fetch, json{{"url", f.server.url("/")}}).value(), "{}");
    auto refused = f.call(tools::web_fetch, json{{"url", "http://127.0.0.1:" + std::to_string(testkit::refusing_port())}});
    EXPECT_FALSE(refused.ok());
}

TEST(WebFetch, SaveTo) {
    WebFixture f;
    Reply image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = "0123456789";
    // The reply is captured by reference, so changing image.body below changes what later fetches
    // receive.
    f.server.on([&](const testkit::Recorded&) { return image; });
    const std::string url = f.server.url("/img.png");

    // A relative path is resolved against the fixture's folder, and the missing dl/sub is created
    // on the way. The result names the full path.
    auto r = f.call(tools::web_fetch, json{{"url", url}, {"save_to", "dl/sub/x.png"}});
    std::string target = (f.dir / "dl/sub/x.png").string();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Saved 10 bytes to " + target + "\n\n(image/png, 10 bytes: not text)");
    EXPECT_EQ(f.dir.read("dl/sub/x.png"), "0123456789");
    // The saved file counts as read, so fetching over it again is allowed.
    image.body = "abc";
    ASSERT_TRUE(f.call(tools::web_fetch, json{{"url", url}, {"save_to", target}}).ok());
    EXPECT_EQ(f.dir.read("dl/sub/x.png"), "abc");

    // An existing file the model has not read is not overwritten.
    f.dir.write("notes.txt", "mine");
    auto refused = f.call(tools::web_fetch, json{{"url", url}, {"save_to", "notes.txt"}});
    EXPECT_EQ(refused.error(), (f.dir / "notes.txt").string() +
                                   " exists but has not been read in this session. Read it with read_file first, then edit it.");
    EXPECT_EQ(f.dir.read("notes.txt"), "mine");

    // A folder that cannot be created reports the system's text.
    auto blocked = f.call(tools::web_fetch, json{{"url", url}, {"save_to", "notes.txt/inner/x"}});
    // notes.txt is a regular file, so no folder can be made beneath it.
    EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(WebFetch, HtmlToText) {
    // Tag names match in either case and with attributes, and the content goes with the tag, even
    // where it looks like markup, as "<b>" does here.
    EXPECT_EQ(tools::html_to_text("<SCRIPT type=x>a<b>c</script>k<STYLE>s</Style>"), "k");
    // The run of line ends and indent after "b" shrinks to one line feed, and the comment splits
    // "c" from "d" as a tag would.
    EXPECT_EQ(tools::html_to_text("a<br>b\r\n\r\n   c  <!-- x -->d"), "a\nb\nc\nd");
    // Entities are replaced one after another: "&nbsp;" comes before "&amp;".
    EXPECT_EQ(tools::html_to_text("x&amp;nbsp;y&amp;lt;"), "x&nbsp;y<");
}

namespace {

std::string notes_lines(int n) {
    std::string s;
    // Lines are numbered so that each differs from the others, and a lost or moved one changes the
    // comparison.
    for (int i = 1; i <= n; ++i) s += "note " + std::to_string(i) + " the user wrote\n";
    return s;
}

// Files in the folder but the saved one and the agent's home.
std::vector<std::string> beside(const std::filesystem::path& dir, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != keep && name != "home") out.push_back(name);
    }
    return out;
}

// Runs `body` in a forked child and gives what it wrote to the pipe; the child never outlives the call.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // The child has only the thread that called fork, so requests made by the body are answered by
    // the server still running in the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Limits and signal settings changed by the body end with the child. Leaving through _exit
        // skips destructors, so the copied fixture does not clean up the folder the parent still
        // uses.
        const std::string out = body();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading ends when the last write end closes, which is why the parent closes its own copy
    // first. Draining before waitpid keeps a child with more output than the pipe holds from
    // blocking forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

// A save that fails part-way (a file-size limit fails the write as a full disk does) keeps every line
// of the file it was to replace, and leaves nothing beside it.
TEST(WebFetch, SaveToOnAFullDiskKeepsTheFile) {
    WebFixture f;
    const std::string notes = notes_lines(1000), page(200 << 10, 'p');
    f.server.on([&](const testkit::Recorded&) { return Reply::json(200, page); });
    f.dir.write("notes.txt", notes);
    const std::string target = (f.dir / "notes.txt").string();
    // Marks the file as read; otherwise the save would be refused before it wrote anything.
    tools::note_read(f.ctx(), target);
    const std::string error = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is the old file's size, 23,893 bytes, and the page is 204,800, so the write
        // fails part-way. With SIGXFSZ ignored the write returns an error instead of the signal
        // ending the child.
        rlimit lim{static_cast<rlim_t>(notes.size()), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = f.call(tools::web_fetch, json{{"url", f.server.url("/page")}, {"save_to", "notes.txt"}});
        return r.ok() ? std::string("saved") : r.error();
    });
    EXPECT_EQ(error, "File too large");
    EXPECT_TRUE(f.dir.read("notes.txt") == notes);
    EXPECT_EQ(beside(f.dir.path(), "notes.txt"), std::vector<std::string>{});
}

// Killed at any moment of a save, the file holds one whole download or the other, and no temporary.
TEST(WebFetch, SaveToKilledMidwayNeverTearsTheFile) {
    WebFixture f;
    // Each download repeats one letter and has its own length, so a mix or a cut-off file equals
    // neither.
    const std::string a(2 << 20, 'a'), b(3 << 20, 'b');
    f.server.on([&](const testkit::Recorded& r) { return Reply::json(200, r.path == "/a" ? a : b); });
    const std::filesystem::path file = f.dir / "big.txt";
    f.dir.write("big.txt", a);
    // A fixed seed gives the same series of delays in each run.
    std::mt19937 rng(4242);
    for (int round = 0; round < 10; ++round) {
        struct stat before {};
        // Taken before the fork, so even the child's first save shows as a change.
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit: the child saves /b, then /a, and so on until it is killed.
            // Each pass marks the file as read again before saving over it.
            for (bool flip = false;; flip = !flip) {
                tools::note_read(f.ctx(), file.string());
                (void)f.call(tools::web_fetch, json{{"url", f.server.url(flip ? "/a" : "/b")}, {"save_to", file.string()}});
            }
        }
        const auto ceiling = std::chrono::steady_clock::now() + testkit::within(60);
        bool changed = false;
        while (!changed && std::chrono::steady_clock::now() < ceiling) {
            struct stat now {};
            // Size alone is not enough, because a round can begin with the same download the file
            // already holds. A new inode or modification time shows that save too.
            changed = ::stat(file.c_str(), &now) == 0 &&
                      (now.st_ino != before.st_ino || now.st_size != before.st_size ||
                       now.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
            if (!changed) std::this_thread::yield();
        }
        // Waits 0 to 29,999 microseconds after the first save is seen, so that the kill lands at
        // varying points of the saves that follow.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Checked after the child is killed and reaped, since a failed ASSERT returns at once and
        // would leave it running.
        ASSERT_TRUE(changed) << "the child never saved";
        const std::string now = f.dir.read("big.txt");
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, a mix";
        // SIGKILL gives the child no chance to tidy up, so an empty list means the interrupted
        // save itself had left no visible temporary.
        EXPECT_EQ(beside(f.dir.path(), "big.txt"), std::vector<std::string>{}) << "round " << round;
    }
}
