// Version-4 UUIDs for person keys.
#include "analysis/faces/people/person_key.h"

#include "platform/random_bytes.h"

namespace kestil::people {

// Turns 16 bytes into the key text, two hex digits per byte, after overwriting the six fixed bits;
// the other 122 bits stay as given.
std::string format_person_key(std::array<unsigned char, 16> bytes) {
    // Byte 0xa7 becomes 0x47 here; in byte 8 below, 0xff becomes 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

Result<std::string> new_person_key() {
    std::array<unsigned char, 16> bytes{};
    if (auto filled = platform::random_bytes(bytes); !filled) return err(filled.error());
    return format_person_key(bytes);
}

}  // namespace kestil::people
