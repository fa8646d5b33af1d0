// NTFS names are UTF-16LE. A name that is not valid UTF-16 has no exact UTF-8 form; Linux NTFS
// drivers do not show such names, so the reader treats them as unusable rather than guessing.
#pragma once

#include <optional>
#include <string>

#include "indexer/fast_index/le_bytes.h"

namespace kestil::fast_index {

// UTF-8 of a UTF-16LE name; none when it holds an unpaired surrogate or an odd byte.
std::optional<std::string> utf16_to_utf8(Bytes utf16);

// UTF-8 with each invalid unit replaced by U+FFFD (names from the change journal, which only
// take part in comparisons).
std::string utf16_to_utf8_lossy(Bytes utf16);

// Whether a decoded name can be a component of a Linux path: not empty, not "." or "..",
// without "/" or NUL.
bool usable_path_component(std::string_view name);

}  // namespace kestil::fast_index
