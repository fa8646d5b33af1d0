// Building sidecar error values from catalogue keys.
#include "userdata/sidecar/error.h"

#include "common/i18n.h"

namespace kestil::sidecar {

// Turns a catalogue key or a ready text into an error value whose not_found is false, so code that
// has to mark a missing file builds the value itself.
SidecarError keyed_error(std::string_view key, std::optional<std::string> cause) {
    return SidecarError{i18n::tr(key), std::move(cause), false};
}

SidecarError keyed_error_with(std::string_view key, std::initializer_list<i18n::Arg> args,
                              std::optional<std::string> cause) {
    return SidecarError{i18n::tr(key, args), std::move(cause), false};
}

SidecarError plain_error(std::string message) { return SidecarError{std::move(message), std::nullopt, false}; }

// Formats without comparing, so the caller checks first: 70, 64 and "tags" give "70 tags, expected
// at most 64".
std::string count_beyond(std::size_t count, std::size_t max, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + ", expected at most " + std::to_string(max);
}

}  // namespace kestil::sidecar
