// Minisign signatures checked with libsodium: Ed25519 over the data itself (the legacy
// "Ed" form) or over its BLAKE2b-512 hash (the prehashed "ED" form), and the global
// signature that binds the trusted comment to the signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::crypto {

inline constexpr const char* kMinisignBadEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kMinisignOtherKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kMinisignFailed = "The signature verification failed";
inline constexpr const char* kMinisignUnsupported = "This signature algorithm is not supported by this implementation";

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an optional "untrusted comment:" line, then the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature over the
// trusted comment; fails with one of the texts above.
Status verify_minisign(std::string_view data, const MinisignPublicKey& key, const MinisignSignature& signature);

// Standard base64 with padding; surrounding white space is ignored.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace kestil::crypto
