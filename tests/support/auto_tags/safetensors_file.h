// The bytes of a small safetensors file (one float tensor), for the weights checks.
#pragma once

#include <cstdint>
#include <string>

namespace kestil::testing {

// An 8-byte little-endian header length, the JSON header, then `floats` * 4 data bytes.
inline std::string safetensors_bytes(unsigned floats = 4, const std::string& extra_member = "") {
    const std::string header = "{\"w\":{\"dtype\":\"F32\",\"shape\":[" + std::to_string(floats) +
                               "],\"data_offsets\":[0," + std::to_string(floats * 4) + "]}" + extra_member + "}";
    std::string out;
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out += header;
    out.append(floats * 4, '\x01');
    return out;
}

}  // namespace kestil::testing
