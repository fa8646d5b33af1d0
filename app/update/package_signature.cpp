// Package verification.
#include "app/update/package_signature.h"

#include <vector>

#include "app/update/release_version.h"
#include "common/utf8.h"
#include "platform/crypto/minisign.h"
#include "common/path_key.h"

namespace kestil::app::update {
namespace {

// `what` names the input in the message ("public key" or "signature"). The decoded bytes must be
// UTF-8 because the minisign parsers are handed them as text.
Result<std::string> decode_text(const std::string& base64, const char* what) {
    auto bytes = crypto::decode_base64(base64);
    if (!bytes) return err(std::string("The update ") + what + " is not valid base64 text");
    if (!is_valid_utf8(*bytes)) return err(std::string("The update ") + what + " could not be decoded as UTF-8 text");
    return bytes;
}

// Empty fields are kept: a text with two tabs in a row yields an empty piece between them, and an
// empty text yields one empty field. The views point into `s`, which must outlive them.
std::vector<std::string_view> tab_fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto tab = s.find('\t', start);
        out.push_back(s.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return out;
        start = tab + 1;
    }
}

// Both sides are reduced to canonical text, so "v1.2.0" equals "1.2.0" but "1.2.0+b1" does not.
// When one side is not a semantic version, only identical texts match.
bool same_version(const std::string& signed_text, const std::string& announced) {
    const auto a = parse_release_version(signed_text), b = parse_release_version(announced);
    if (a && b) return a->text() == b->text();
    return signed_text == announced;
}

}  // namespace

Status verify_update_package(std::string_view package, const std::string& signature, const std::string& pubkey,
                             const std::string& release_version, bool require_signed_version) {
    auto key_text = decode_text(pubkey, "public key");
    if (!key_text) return err(key_text.error());
    auto sig_text = decode_text(signature, "signature");
    if (!sig_text) return err(sig_text.error());
    auto key = crypto::parse_minisign_public_key(*key_text);
    if (!key) return err(key.error());
    auto sig = crypto::parse_minisign_signature(*sig_text);
    if (!sig) return err(sig.error());
    // The signature is checked before the trusted comment is read, so no version claim is acted on
    // from a comment whose signature failed.
    if (auto ok = crypto::verify_minisign(package, *key, *sig); !ok) return ok;

    for (auto field : tab_fields(sig->trusted_comment)) {
        // The prefix is eight characters long, and the rest of the field is taken as it stands.
        // The first such field decides: it returns success or failure, and later ones are not
        // looked at.
        if (field.substr(0, 8) != "version:") continue;
        const std::string signed_version(field.substr(8));
        if (!same_version(signed_version, release_version))
            return err("The update was signed for version " + signed_version +
                       " but the update endpoint announced version " + release_version +
                       ". The endpoint response may have been tampered with to force installing a different release.");
        return {};
    }
    // Reached only when no field starts with "version:". Without the requirement, the signature
    // alone is then enough.
    if (require_signed_version)
        return err(
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
    return {};
}

}  // namespace kestil::app::update
