// A value or a one-line English error text: how fallible operations report failure across modules.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace kit {

// Carries a value or an error text out of a fallible call: both convert implicitly to Result, so a
// function can return either directly, and callers test ok() before reading one.
struct Err {
    std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when an error is held.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // The reference points into the expiring Result, so move from it within the same expression.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T other) const { return ok() ? value() : std::move(other); }

    // Throws on success, unlike Result<void>, whose text is then empty.
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Err> v_;
};

// A variant cannot hold void, so a flag marks success, the default state.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err e) : ok_(false), error_(std::move(e.text)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

using Status = Result<void>;

}  // namespace kit
