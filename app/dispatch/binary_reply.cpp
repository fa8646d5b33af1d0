// 32-bit ids in binary replies.
#include "app/dispatch/binary_reply.h"

namespace kestil::app {

Status append_u32_id(std::string& out, std::int64_t id) {
    // Checked before the first byte is appended, so a refused id leaves the reply unchanged.
    if (id < 0 || id > 0xFFFFFFFFLL) return err("id " + std::to_string(id) + " does not fit in the 32-bit reply");
    auto v = static_cast<std::uint32_t>(id);
    // Lowest byte first: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return {};
}

}  // namespace kestil::app
