// FNV-1a, 64-bit: a stable fingerprint of bytes (unlike std::hash, the same across runs and builds).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestil {

std::uint64_t fnv1a64(std::string_view bytes);

// The same value as 16 lower-case hexadecimal digits, leading zeros kept.
std::string fnv1a64_hex(std::string_view bytes);

}  // namespace kestil
