// The loopback fake of a remote MCP server that wants a sign-in: the resource server (at /mcp) and its
// authorization server in one, and a stand-in browser. Shared by the sign-in tests and the harness's.
#pragma once
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kit/http.hpp"
#include "kit/json.hpp"
#include "mcp/auth.hpp"
#include "testkit.hpp"

namespace mcp_auth_test {

using kit::json;
using testkit::Reply;

inline std::string param(const std::string& target, const std::string& name) {
    auto q = target.find('?');
    if (q == std::string::npos) return "";
    return kit::http::query_param(std::string_view(target).substr(q + 1), name).value_or("");
}

// Base64url of SHA-256, computed apart from the code under test.
inline std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// One fake that is both the MCP resource server (at /mcp) and its authorization server.
struct Fake {
    std::mutex mu;
    std::optional<Reply> probe;  // default: 401 naming the resource metadata
    std::optional<json> resource = json{{"authorization_servers", json::array()}};
    std::optional<json> meta;
    std::string redirect_query;  // default: code and the request's state
    Reply token = Reply::json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"client_id":"x"})");
    std::string challenge, verifier_check;  // written by the server thread: read with verified()
    // Last, so it is destroyed first: its threads read the fields above until it stops.
    testkit::FakeServer http;

    std::string verified() {
        std::lock_guard lk(mu);
        return verifier_check;
    }

    Fake() {
        (*resource)["authorization_servers"] = {http.url("/")};
        meta = json{{"authorization_endpoint", http.url("/authorize?tenant=t1")},
                    {"token_endpoint", http.url("/token")},
                    {"registration_endpoint", http.url("/register")}};
        http.on([this](const testkit::Recorded& r) { return answer(r); });
    }

    Reply answer(const testkit::Recorded& r) {
        std::lock_guard lk(mu);
        std::string path = r.path.substr(0, r.path.find('?'));
        if (path == "/mcp") {
            if (r.header("Authorization") == "Bearer at") return mcp_answer(r);
            if (probe) return *probe;
            Reply rep = Reply::json(401, "{}");
            rep.headers.emplace_back("WWW-Authenticate",
                                     "Bearer error=\"invalid_token\", resource_metadata=\"" + http.url("/meta/res") + "\"");
            return rep;
        }
        if (path == "/meta/res" && resource) return Reply::json(200, kit::dump(*resource));
        if (path == "/.well-known/oauth-authorization-server" && meta) return Reply::json(200, kit::dump(*meta));
        if (path == "/register") return Reply::json(201, R"({"client_id":"cid-1","client_secret":"s"})");
        if (path == "/authorize") {
            challenge = param(r.path, "code_challenge");
            Reply rep{302, {}, "", {}, 0, false};
            std::string q = redirect_query.empty() ? "code=c%2B1&state=" + kit::http::url_encode(param(r.path, "state"))
                                                   : redirect_query;
            rep.headers.emplace_back("Location", param(r.path, "redirect_uri") + "?" + q);
            return rep;
        }
        if (path == "/token") {
            auto body = "?" + r.body;
            verifier_check = s256(param(body, "code_verifier")) == challenge ? "ok" : "mismatch";
            return token;
        }
        return Reply::json(404, "{}");
    }

    // The resource server once signed in: the handshake and a listing of one read-only tool.
    static Reply mcp_answer(const testkit::Recorded& r) {
        auto msg = kit::parse(r.body);
        if (!msg || !msg->contains("id")) return Reply{202, {}, "", {}, 0, false};
        json result = json::object();
        if (kit::str_or(*msg, "method") == "initialize")
            result = {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", json::object()}}},
                      {"serverInfo", {{"name", "docs"}, {"version", "1"}}}};
        else if (kit::str_or(*msg, "method") == "tools/list")
            result = {{"tools", {{{"name", "lookup"}, {"description", "Looks a page up"},
                                  {"inputSchema", {{"type", "object"}}}, {"annotations", {{"readOnlyHint", true}}}}}}};
        return Reply::json(200, kit::dump(json{{"id", (*msg)["id"]}, {"jsonrpc", "2.0"}, {"result", result}}));
    }
};

// Plays the browser on its own thread: optionally asks the listener for an icon first, then loads the
// sign-in address and follows its redirects to the callback.
struct Browser {
    bool favicon = false;
    bool load = true;
    std::string url;
    std::optional<kit::Result<kit::http::Response>> icon, page;
    std::thread thread;

    mcp::Opener opener() {
        return [this](const std::string& u) {
            url = u;
            thread = std::thread([this] {
                if (favicon) {
                    auto redirect = param(url, "redirect_uri");
                    kit::http::Request r;
                    r.url = redirect.substr(0, redirect.rfind('/')) + "/favicon.ico";
                    r.timeout = 30;
                    icon = kit::http::send(r);
                }
                if (!load) return;
                kit::http::Request r;
                r.url = url;
                r.follow_redirects = true;
                r.timeout = 30;
                page = kit::http::send(r);
            });
        };
    }
    ~Browser() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace mcp_auth_test
