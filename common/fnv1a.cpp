// FNV-1a, 64-bit.
#include "common/fnv1a.h"

#include <cstdio>

namespace kestil {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        // FNV-1a mixes the byte in before multiplying; the product wraps modulo 2^64 by design.
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string fnv1a64_hex(std::string_view bytes) {
    // Sixteen digits and the closing null.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
    return out;
}

}  // namespace kestil
