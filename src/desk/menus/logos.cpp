// The provider marks of the model picker: small flat drawings in each provider's colours, rasterised
// through the drawing kit's logo cache.
#include <array>
#include <utility>

#include "desk/menus/menus.hpp"

namespace desk::menus {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLogos{{
    {"chatgpt",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="11" fill="#10a37f"/>)svg"
     R"svg(<g fill="none" stroke="#fff" stroke-width="1.8"><ellipse cx="12" cy="12" rx="7" ry="3.2"/>)svg"
     R"svg(<ellipse cx="12" cy="12" rx="7" ry="3.2" transform="rotate(60 12 12)"/>)svg"
     R"svg(<ellipse cx="12" cy="12" rx="7" ry="3.2" transform="rotate(120 12 12)"/></g></svg>)svg"},
    {"claude",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g stroke="#d97757" stroke-width="2.6" )svg"
     R"svg(stroke-linecap="round"><path d="M12 2v20M2 12h20M4.9 4.9l14.2 14.2M19.1 4.9L4.9 19.1"/></g></svg>)svg"},
    {"codex",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="1" y="1" width="22" height="22" rx="6" )svg"
     R"svg(fill="#f4f4f5"/><path d="M7 8l4 4-4 4M13 16h5" fill="none" stroke="#111" stroke-width="2.2" )svg"
     R"svg(stroke-linecap="round" stroke-linejoin="round"/></svg>)svg"},
    {"gemini",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 1C12.8 7 17 11.2 23 12 )svg"
     R"svg(17 12.8 12.8 17 12 23 11.2 17 7 12.8 1 12 7 11.2 11.2 7 12 1Z" fill="#4f8df5"/></svg>)svg"},
    {"grok",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="11" fill="#f4f4f5"/>)svg"
     R"svg(<path d="M7 17L17 7" stroke="#111" stroke-width="2.6" stroke-linecap="round"/>)svg"
     R"svg(<circle cx="10" cy="10" r="4.5" fill="none" stroke="#111" stroke-width="2"/></svg>)svg"},
    {"deepseek",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 13c2-6 9-8 14-5 2 1 4 0 6-2 )svg"
     R"svg(0 4-2 6-4 7 0 5-5 8-10 8S2 17 2 13Z" fill="#4d6bfe"/><circle cx="15" cy="11" r="1.4" fill="#fff"/></svg>)svg"},
    {"qwen",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 1.5l9.1 5.25v10.5L12 22.5 )svg"
     R"svg(2.9 17.25V6.75Z" fill="#6e5af0"/><path d="M12 7l4.3 2.5v5L12 17l-4.3-2.5v-5Z" fill="#fff"/></svg>)svg"},
    {"zai",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="1" y="1" width="22" height="22" rx="6" )svg"
     R"svg(fill="#2d2d35"/><path d="M7 7h10L7 17h10" fill="none" stroke="#fff" stroke-width="2.4" )svg"
     R"svg(stroke-linejoin="round" stroke-linecap="round"/></svg>)svg"},
}};

}  // namespace

std::string_view logo_svg(std::string_view name) {
    for (const auto& [n, svg] : kLogos)
        if (n == name) return svg;
    return {};
}

}  // namespace desk::menus
