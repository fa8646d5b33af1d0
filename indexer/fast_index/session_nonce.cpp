// Nonces from getrandom and the session counter.
#include "indexer/fast_index/session_nonce.h"

#include <atomic>
#include <cstdio>

#include "common/i18n.h"
#include "platform/random_bytes.h"

namespace kestil::fast_index {

namespace {
// Builds and recognises session nonces: two 64-bit halves come from the random source, the high
// one is mixed with this counter, and both are printed as 32 digits. The counter is shared by the
// whole process and atomic, so concurrent calls draw different values.
std::atomic<std::uint64_t> session_counter{1};
}

std::string nonce_text(std::uint64_t high, std::uint64_t low) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return std::string(buf, 32);
}

Result<std::string> make_session_nonce() {
    unsigned char bytes[16];
    if (!platform::random_bytes(bytes)) return err(i18n::tr("fastIndex.nonceRandomFailed"));
    std::uint64_t low = 0, high = 0;
    // Going from the last byte down makes byte 0 the lowest: 01 02 followed by zeros gives low =
    // 0x0201.
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | bytes[i];
        high = (high << 8) | bytes[8 + i];
    }
    // fetch_add returns the value before the addition, so the first nonce is mixed with 1.
    high ^= session_counter.fetch_add(1);
    return nonce_text(high, low);
}

bool is_nonce_text(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace kestil::fast_index
