// Token generation, validation and lookup.
#include "platform/shell/tokens.h"

#include <cstdint>

#include "platform/random_bytes.h"

namespace kestil::shell {

// Makes tokens as lower-case hex text, vets those supplied from outside, and keeps label and token
// pairs in a list searched from either side. Lookup by token compares through tokens_equal, while
// lookup by label stops at its first match. Nothing here locks, so add must not overlap a lookup
// on another thread.
Result<std::string> random_token() {
    unsigned char bytes[32];
    if (auto filled = platform::random_bytes(bytes); !filled) return err(filled.error());
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        // High four bits first: 0x3f gives '3', then 'f'.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

Status check_fixed_token(std::string_view token) {
    if (token.size() < 16 || token.size() > 256) return err("ORMELA_HTTP_TOKEN must be 16 to 256 characters long");
    for (char c : token) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '~' || c == '-';
        if (!ok) return err("ORMELA_HTTP_TOKEN may hold only A-Z, a-z, 0-9, '.', '_', '~' and '-'");
    }
    return {};
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR instead of returning at the first one; only unequal lengths
    // end early.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void WindowTokens::add(std::string label, std::string token) { entries_.emplace_back(std::move(label), std::move(token)); }

std::optional<std::string> WindowTokens::label_for(std::string_view token) const {
    std::optional<std::string> found;
    for (const auto& [label, t] : entries_) {
        // The scan goes on after a match, so a token held twice yields the label added last.
        if (tokens_equal(t, token)) found = label;
    }
    return found;
}

std::optional<std::string> WindowTokens::token_for(std::string_view label) const {
    for (const auto& [l, t] : entries_) {
        if (l == label) return t;
    }
    return std::nullopt;
}

}  // namespace kestil::shell
