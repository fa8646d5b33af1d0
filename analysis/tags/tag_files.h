// The small files of a preparation: the requirement lists it reads and the two markers it
// reads and writes. Markers are replaced whole (temporary file, then rename), so a reader
// never sees half of one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::tags {

// Requirement lists and markers are a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxSetupFileBytes = std::size_t{1} << 20;

// The whole file as UTF-8 text (links followed). Fails with the system's text, or says
// that it is not a regular file, too large, or not UTF-8.
Result<std::string> read_setup_text(const std::string& path);

// The same, with every failure counting as absent.
std::optional<std::string> read_setup_text_or_none(const std::string& path);

// True when the path names a regular file (links followed).
bool is_regular_file(const std::string& path);

// Replaces the file whole; fails with the system's text.
Status write_setup_text(const std::string& path, const std::string& text);

}  // namespace kestil::tags
