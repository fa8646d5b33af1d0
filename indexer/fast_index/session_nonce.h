// Session nonces of the helper channel: 128 random bits as 32 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::fast_index {

// 16 bytes from the kernel's random source read as two little-endian halves, the high half
// mixed with a per-process counter (so two sessions of one process never share a nonce, even
// should the source repeat itself), printed zero-padded, most significant digit first.
// Fails with the translated `fastIndex.nonceRandomFailed`.
Result<std::string> make_session_nonce();

// The text of a nonce from its two halves.
std::string nonce_text(std::uint64_t high, std::uint64_t low);

// Exactly 32 ASCII hexadecimal digits, either case.
bool is_nonce_text(std::string_view text);

}  // namespace kestil::fast_index
