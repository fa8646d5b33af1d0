// Helpers for binary command replies. Ids that travel in 32 bits are checked, never
// truncated: an id that does not fit fails the whole reply.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace kestil::app {

// Appends `id` as four little-endian bytes; fails for ids below 0 or above 2^32-1.
Status append_u32_id(std::string& out, std::int64_t id);

}  // namespace kestil::app
