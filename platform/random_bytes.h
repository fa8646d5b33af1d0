// Bytes from the kernel's cryptographic random source (getrandom), for tokens and
// identifiers that must not be guessed or repeat.
#pragma once

#include <cstddef>
#include <span>

#include "common/result.h"

namespace kestil::platform {

// Fills `out` completely; fails with "getrandom: <os error text>".
Status random_bytes(std::span<unsigned char> out);

}  // namespace kestil::platform
