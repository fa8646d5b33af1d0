// Minisign parsing and verification.
#include "platform/crypto/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kestil::crypto {
namespace {

// Turns minisign key and signature text into fixed-size structs and checks data against them with
// libsodium. Both parsers split the text into lines, decode the base64 and check the decoded
// length before they copy fields out at fixed offsets. The verifier takes those structs and
// succeeds only when the key ids match and both signatures pass. The decoder, the encoder and the
// verifier share one initialisation of libsodium, run on first use.
bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The bound includes the size itself, so text that ends in a newline yields one last empty
    // line: "a\nb\n" splits into "a", "b" and "". Blank lines at the end are then dropped, but
    // leading and inner ones stay and count towards the parsers' line totals.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return err("the cryptography library could not be initialised");
    text = trim(text);
    // Three bytes for every four characters, plus three for a remainder: a 56-character key line
    // gets room for 45 bytes and fills 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot decode and still
    // reports success, so comparing that pointer with the end of the text is what rejects trailing
    // characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return err("Invalid base64 text");
    out.resize(length);
    return out;
}

std::string encode_base64(std::string_view bytes) {
    (void)sodium_ready();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length includes the terminating NUL, which must not stay in the string.
    out.resize(std::strlen(out.c_str()));
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    std::string_view key_line;
    if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) key_line = lines[1];
    else if (lines.size() == 1) key_line = lines[0];
    else return err(kMinisignBadEncoding);
    auto bytes = decode_base64(key_line);
    // The 42 bytes are a 2-byte algorithm tag, 8 of key id and 32 of key; the exact size keeps the
    // copies below in bounds.
    if (!bytes || bytes->size() != 42) return err(kMinisignBadEncoding);
    if (bytes->compare(0, 2, "Ed") != 0) return err(kMinisignUnsupported);
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return err(kMinisignBadEncoding);
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // The 74 bytes are a 2-byte tag, 8 of key id and 64 of signature.
    if (!sig || !global || sig->size() != 74 || global->size() != 64) return err(kMinisignBadEncoding);
    MinisignSignature out;
    // The case of the second letter picks the form: "ED" sets the flag, "Ed" leaves it false, and
    // other tags are refused.
    if (sig->compare(0, 2, "ED") == 0) out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") != 0) return err(kMinisignUnsupported);
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

Status verify_minisign(std::string_view data, const MinisignPublicKey& key, const MinisignSignature& signature) {
    if (!sodium_ready()) return err("the cryptography library could not be initialised");
    if (key.key_id != signature.key_id) return err(kMinisignOtherKey);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verified;
    if (signature.prehashed) {
        // The output length is an input to BLAKE2b, so a shorter buffer would give a different
        // hash, not a prefix of this one.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
    }
    if (verified != 0) return err(kMinisignFailed);
    // The signed message is the 64 raw signature bytes followed directly by the comment text
    // without its "trusted comment: " prefix.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return err(kMinisignFailed);
    return {};
}

}  // namespace kestil::crypto
