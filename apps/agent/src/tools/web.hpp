// The web tools: a search through a search engine's HTML results page, and fetching one URL as text.
#pragma once
#include <string>
#include <string_view>

namespace tools {

// The results page that web_search posts to; PELLARY_SEARCH_URL overrides the public default.
std::string search_endpoint();

// Plain text of an HTML page: hidden elements dropped, tags become line breaks, a few entities decoded,
// blank lines removed.
std::string html_to_text(std::string_view html);

}  // namespace tools
