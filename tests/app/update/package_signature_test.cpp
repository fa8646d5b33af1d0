// Package verification: signature, key, encodings and the signed version.
#include <gtest/gtest.h>

#include "app/update/package_signature.h"
#include "app/update/update_settings.h"
#include "platform/crypto/minisign.h"
#include "tests/support/minisign_signer.h"

namespace kestil::app::update {
namespace {

using testing::MinisignSigner;

// Checks when a downloaded package is accepted and the exact text of each refusal. A
// MinisignSigner signs the data together with a comment text whose tab-separated fields may hold
// the version. verify_update_package then gets the data, that signature, a public key, the
// announced version and a flag that makes the signed version mandatory. Most refusals change one
// input of a call that would otherwise pass, so the text shows which check spoke.
constexpr const char* kRequireText =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

TEST(PackageSignature, AcceptsBothFormsWithTheRightVersion) {
    MinisignSigner signer;
    const std::string data = "archive bytes";
    // Minisign signs either a hash of the data or the data itself, and both forms must verify.
    for (bool prehashed : {true, false}) {
        const auto sig = signer.signature_base64(data, "timestamp:1700000000\tversion:1.2.0", prehashed);
        EXPECT_TRUE(verify_update_package(data, sig, signer.public_key_base64(), "1.2.0", true).ok());
    }
    // "v" before the signed version does not matter; the announced text decides otherwise.
    const auto with_v = signer.signature_base64(data, "file:x\tversion:v1.2.0");
    EXPECT_TRUE(verify_update_package(data, with_v, signer.public_key_base64(), "1.2.0", true).ok());
}

TEST(PackageSignature, RefusesWithThePartsTexts) {
    MinisignSigner signer, other;
    const std::string data = "archive bytes";
    const std::string key = signer.public_key_base64();
    const auto good = signer.signature_base64(data, "version:1.2.0");
    EXPECT_EQ(verify_update_package("tampered", good, key, "1.2.0", true).error(), "The signature verification failed");
    // The other signer covers the same bytes and version, so only the key differs, and the text
    // must say so instead of reporting a failed verification.
    EXPECT_EQ(verify_update_package(data, other.signature_base64(data, "version:1.2.0"), key, "1.2.0", true).error(),
              "The signature was created with a different key than the one provided");
    // Build metadata counts: semantic versioning ranks 1.2.0+b2 equal to 1.2.0, but the texts
    // differ and the package is refused.
    EXPECT_EQ(verify_update_package(data, signer.signature_base64(data, "version:1.2.0+b2"), key, "1.2.0", true).error(),
              "The update was signed for version 1.2.0+b2 but the update endpoint announced version 1.2.0. The "
              "endpoint response may have been tampered with to force installing a different release.");
    EXPECT_EQ(verify_update_package(data, signer.signature_base64(data, "timestamp:1"), key, "1.2.0", true).error(),
              kRequireText);
    // The same kind of signature as just above, without a version; only the flag is off.
    EXPECT_TRUE(verify_update_package(data, signer.signature_base64(data, "timestamp:1"), key, "1.2.0", false).ok());
    // The signature is unwrapped in layers, each with its own text: "%%%" is not base64, the bytes
    // ff fe decode but are not UTF-8, and "junk" is readable text but not minisign data.
    EXPECT_EQ(verify_update_package(data, crypto::encode_base64("junk"), key, "1.2.0", true).error(),
              "Invalid encoding in minisign data");
    EXPECT_EQ(verify_update_package(data, "%%%", key, "1.2.0", true).error(),
              "The update signature is not valid base64 text");
    EXPECT_EQ(verify_update_package(data, crypto::encode_base64("\xff\xfe"), key, "1.2.0", true).error(),
              "The update signature could not be decoded as UTF-8 text");
    // The signature is good here; an empty key gives the same text as a malformed signature.
    EXPECT_EQ(verify_update_package(data, good, "", "1.2.0", true).error(), "Invalid encoding in minisign data");
}

TEST(PackageSignature, TheDefaultKeyIsAMinisignPublicKey) {
    const std::string key = kDefaultUpdatePubkey;
    // Catches a cut or extended constant before its content is looked at; padded base64 also needs
    // a multiple of four, and 152 is 4 times 38.
    EXPECT_EQ(key.size(), 152u);
    auto text = crypto::decode_base64(key);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(crypto::parse_minisign_public_key(*text).ok());
}

}  // namespace
}  // namespace kestil::app::update
