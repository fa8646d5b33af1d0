// Errors as values: a Result holds either a value or an error (a text by default).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestil {

// A wrapper that marks a value as an error, so that a Result can tell it from a success value even
// when both have the same type.
template <class E>
struct Err {
    E error;
};

// Decaying the type makes the Err own its error: an lvalue is copied in and no reference to it is
// kept.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// Chosen for string literals and C strings, so the error owns its text instead of holding a
// pointer. `text` must not be null.
inline Err<std::string> err(const char* text) { return Err<std::string>{std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Implicit, so a function can simply return its value. The alternative is picked by index,
    // which still works when T and E are the same type.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Call only after ok() was true. The assert catches a mistake in debug builds; without it
    // std::get throws std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // Copies the held value and leaves the Result intact.
    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

private:
    std::variant<T, E> v_;
};

// The error type needs no default value (a channel's error holds the undelivered message).
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // A default-constructed Result<void, E> is a success, which is why `return {};` reports
    // success from a Status function.
    Result() = default;
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2> e) : error_(std::in_place, std::move(e.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(!ok()); return error_.value(); }
    E&& error() && { assert(!ok()); return std::move(error_).value(); }

private:
    std::optional<E> error_;
};

using Status = Result<void, std::string>;

}  // namespace kestil
