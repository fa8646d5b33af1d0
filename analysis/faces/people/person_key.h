// Person keys: random version-4 UUIDs in their 36-character lower-case hyphenated form. A person
// keeps its key for life; sidecars name persons by it.
#pragma once

#include <array>
#include <string>

#include "common/result.h"

namespace kestil::people {

// A new key from the kernel's random source; fails only when that source fails.
Result<std::string> new_person_key();

// The key of 16 random bytes, with the version (4) and variant (10xx) bits set.
std::string format_person_key(std::array<unsigned char, 16> bytes);

}  // namespace kestil::people
