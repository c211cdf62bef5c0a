// Widget identities: a stable 32-bit hash of texts, numbers and tuples of them, so that hover, press,
// focus, animations and temporary memory belong to one widget across frames.
#pragma once
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ui {

// Folds texts, integers, enums, Ids, pairs and tuples into one running 64-bit xor-and-multiply
// hash, then cuts it to a 32-bit Id. id() threads the state through mix() for each part in order,
// and mix() picks the form by type; pairs and tuples send their elements back through it. A tag
// byte goes in ahead of each value, so text, numbers and Ids with the same bytes hash from
// different input. Value 0 stands for no Id.
struct Id {
    uint32_t value = 0;
    constexpr bool operator==(const Id&) const = default;
    constexpr explicit operator bool() const { return value != 0; }
};

namespace detail {
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint64_t mix_bytes(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}
inline uint64_t mix_tag(uint64_t h, unsigned char tag) { return mix_bytes(h, &tag, 1); }

template <class T>
uint64_t mix(uint64_t h, const T& v);

inline uint64_t mix_one(uint64_t h, std::string_view s) {
    h = mix_tag(h, 's');
    uint64_t n = s.size();
    // The length goes in before the bytes, so ("ab", "c") and ("a", "bc") feed different input.
    h = mix_bytes(h, &n, sizeof n);
    return mix_bytes(h, s.data(), s.size());
}
inline uint64_t mix_one(uint64_t h, Id id) { return mix_bytes(mix_tag(h, 'i'), &id.value, sizeof id.value); }
template <class... Ts>
uint64_t mix_one(uint64_t h, const std::tuple<Ts...>& t) {
    h = mix_tag(h, 't');
    std::apply([&h](const auto&... e) { ((h = mix(h, e)), ...); }, t);
    return h;
}
template <class A, class B>
uint64_t mix_one(uint64_t h, const std::pair<A, B>& p) {
    // Pairs share the tuple's tag, so a pair and a two-element tuple of equal parts name the same
    // widget.
    return mix(mix(mix_tag(h, 't'), p.first), p.second);
}

template <class T>
uint64_t mix(uint64_t h, const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return mix_one(h, std::string_view(v));
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        int64_t n = static_cast<int64_t>(v);  // 3, 3u and 3L name the same widget
        return mix_bytes(mix_tag(h, 'n'), &n, sizeof n);
    } else {
        return mix_one(h, v);
    }
}
}  // namespace detail

// id("pill", "Save"), id(std::pair{"proj_row", 3}), id(std::tuple{"a", 1, 2}) ...
template <class... Ts>
Id id(const Ts&... parts) {
    uint64_t h = detail::kFnvOffset;
    ((h = detail::mix(h, parts)), ...);
    // Folding the upper half into the lower lets all 64 bits count in the result.
    uint32_t v = static_cast<uint32_t>(h ^ (h >> 32));
    // A hash of 0 becomes 1, because an Id of 0 tests false.
    return Id{v == 0 ? 1u : v};
}

}  // namespace ui

template <>
struct std::hash<ui::Id> {
    size_t operator()(const ui::Id& id) const noexcept { return id.value; }
};
