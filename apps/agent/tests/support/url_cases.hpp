// Addresses and where libcurl sends a request for each, shared by every test of a check that decides
// whether an address is a given server's.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kit/http.hpp"

namespace urltest {

// The server the checks compare against.
inline const std::string kServer = "https://acct.example";

struct UrlCase {
    std::string url;
    std::optional<kit::http::Origin> reads;  // nothing: refused
};

inline std::vector<UrlCase> url_cases() {
    using O = kit::http::Origin;
    const O acct{"https", "acct.example", 443};
    return {
        {"https://acct.example/", acct},
        {"https://acct.example", acct},
        {"HTTPS://ACCT.Example:443/", acct},
        {"https://acct.example:/", acct},
        {"https://%61cct%2Eexample/", acct},
        {"https://acct.example#@evil.example/", acct},
        {"https://acct.example?@evil.example/", acct},
        {"https://acct.example:444/", O{"https", "acct.example", 444}},
        {"http://acct.example/", O{"http", "acct.example", 80}},
        {"https://acct.example.evil/", O{"https", "acct.example.evil", 443}},
        {"https://evil.example/?next=https://acct.example/", O{"https", "evil.example", 443}},
        {"https://[::1]/", O{"https", "[::1]", 443}},
        {"http://[::FFFF:127.0.0.1]:8443/", O{"http", "[::ffff:127.0.0.1]", 8443}},
        // libcurl reads everything before "@" as user information, a backslash included.
        {"https://acct.example\\@evil.example/", std::nullopt},
        {"https://acct.example@evil.example/", std::nullopt},
        {"https://acct.example:443@evil.example/", std::nullopt},
        {"http://127.0.0.1:@evil.example/app", std::nullopt},
        {"https://user@acct.example/", std::nullopt},
        {"https://user:pw@acct.example/", std::nullopt},
        {"https://:@acct.example/", std::nullopt},
        {"https://[fe80::1%25eth0]/", std::nullopt},
        {"https://acct.example:99999/", std::nullopt},
        {"acct.example/", std::nullopt},
        {"//acct.example/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"no-such-scheme://acct.example/", std::nullopt},
        {" https://acct.example/", std::nullopt},
        {"https://acct.example/\nx", std::nullopt},
        {"", std::nullopt},
    };
}

// Whether the case reaches kServer.
inline bool reaches_server(const UrlCase& c) {
    return c.reads == kit::http::origin(kServer);
}

}  // namespace urltest
