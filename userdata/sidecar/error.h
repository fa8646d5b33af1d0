// The error value of sidecar reading and writing: a display text, and the underlying error
// (I/O, JSON parse or decoding) kept beneath it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/i18n.h"
#include "common/result.h"

namespace kestil::sidecar {

struct SidecarError {
    std::string message;
    std::optional<std::string> cause;
    // The file did not exist; readers that treat a missing file as empty test this.
    bool not_found = false;

    // "message: cause", or the message alone.
    std::string chain() const { return cause ? message + ": " + *cause : message; }
};

template <class T>
using SidecarResult = Result<T, SidecarError>;

// The catalogue text of a "sidecar." key in the process locale, with an optional cause.
SidecarError keyed_error(std::string_view key, std::optional<std::string> cause = std::nullopt);
// The same for a text with "{name}" placeholders.
SidecarError keyed_error_with(std::string_view key, std::initializer_list<i18n::Arg> args,
                              std::optional<std::string> cause = std::nullopt);
SidecarError plain_error(std::string message);

// The cause of a refusal for a count beyond its bound: "N what, expected at most MAX".
std::string count_beyond(std::size_t count, std::size_t max, std::string_view what);

inline constexpr const char* kSidecarLockPoisonedText = "sidecar lock poisoned";

}  // namespace kestil::sidecar
