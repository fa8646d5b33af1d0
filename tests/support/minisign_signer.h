// A minisign key pair made at test time, and signatures in both forms: the prehashed
// "ED" form (BLAKE2b-512 of the data) and the legacy "Ed" form over the data itself.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/crypto/minisign.h"

namespace kestil::testing {

// Makes a fresh random key pair and key id per object, and writes public-key and signature files
// as text that a minisign verifier can parse. Both files carry the same key id, which ties a
// signature to its key, so files from two different objects do not match. The base64 variants wrap
// the whole file text once more, so the key or signature inside ends up encoded twice.
class MinisignSigner {
public:
    MinisignSigner() {
        // sodium_init returns 1 when the library is already set up, so only a negative result is a
        // failure and a test can make several signers.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The text of the public-key file.
    std::string public_key_file() const {
        // The encoded blob is 42 bytes: 2 of algorithm, 8 of key id, 32 of key.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(key_id_.data()), 8);
        raw.append(reinterpret_cast<const char*>(public_key_.data()), 32);
        return "untrusted comment: minisign public key " + key_id_hex() + "\n" + crypto::encode_base64(raw) + "\n";
    }
    // What the updater's pubkey setting holds.
    std::string public_key_base64() const { return crypto::encode_base64(public_key_file()); }

    // The text of a signature file over `data`.
    std::string signature_file(std::string_view data, const std::string& trusted_comment, bool prehashed = true,
                               std::string_view algorithm = "") const {
        std::string message(data);
        if (prehashed) {
            unsigned char hash[64];
            // A null key of length 0 makes this the plain, unkeyed hash; the 64-byte output size
            // selects BLAKE2b-512.
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key_.data());
        // A given algorithm replaces just the two-letter label. What gets signed still follows
        // prehashed, so passing "Ed" with prehashed true yields a label that disagrees with the
        // signed message.
        std::string raw(algorithm.empty() ? (prehashed ? "ED" : "Ed") : algorithm);
        raw.append(reinterpret_cast<const char*>(key_id_.data()), 8);
        raw.append(reinterpret_cast<const char*>(sig), 64);
        // The second signature covers the 64 raw signature bytes followed by the trusted comment,
        // without label or key id, so changing the comment breaks it.
        std::string global_message(reinterpret_cast<const char*>(sig), 64);
        global_message += trusted_comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), secret_key_.data());
        return "untrusted comment: signature from minisign secret key\n" + crypto::encode_base64(raw) +
               "\ntrusted comment: " + trusted_comment + "\n" +
               crypto::encode_base64(std::string_view(reinterpret_cast<const char*>(global), 64)) + "\n";
    }
    // What a release manifest's "signature" holds.
    std::string signature_base64(std::string_view data, const std::string& trusted_comment, bool prehashed = true) const {
        return crypto::encode_base64(signature_file(data, trusted_comment, prehashed));
    }

private:
    std::string key_id_hex() const {
        std::string out;
        char buf[3];
        // Runs from the last byte to the first, printing the id as a little-endian number: bytes
        // 01 02 03 04 05 06 07 08 give 0807060504030201.
        for (int i = 7; i >= 0; --i) {
            std::snprintf(buf, sizeof buf, "%02X", key_id_[static_cast<std::size_t>(i)]);
            out += buf;
        }
        return out;
    }

    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace kestil::testing
