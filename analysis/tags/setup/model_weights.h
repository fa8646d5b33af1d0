// Whether the prepared model's weights file is whole: a safetensors file (an 8-byte
// little-endian header length, a JSON header naming each tensor's byte range, then the
// data) whose data ends exactly where the last tensor's range ends. A file left empty or
// cut short by an interrupted copy is not ready, so the next preparation fetches it again
// instead of the start-up calling the model ready.
#pragma once

#include <string>

namespace kestil::tags {

// The worker refuses longer headers too.
inline constexpr unsigned long long kMaxWeightsHeaderBytes = 100ull * 1024 * 1024;

bool model_weights_complete(const std::string& path);

}  // namespace kestil::tags
