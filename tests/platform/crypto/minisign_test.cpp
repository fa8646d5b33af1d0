// Minisign verification: both signature forms, the key id, tampered data and comments,
// and malformed texts.
#include <gtest/gtest.h>

#include "platform/crypto/minisign.h"
#include "tests/support/minisign_signer.h"

namespace kestil::crypto {
namespace {

// Signs texts with a throwaway test signer and feeds the results through the parsers into
// verify_minisign. Parsing comes first and has its own errors for bad encoding and unknown
// algorithms; verification then tells a wrong key from a failed signature. Base64 decoding is
// tested on its own at the end.
TEST(Minisign, VerifiesBothFormsAndRefusesTampering) {
    testing::MinisignSigner signer;
    auto key = parse_minisign_public_key(signer.public_key_file());
    ASSERT_TRUE(key.ok()) << key.error();
    const std::string data = "package bytes";
    for (bool prehashed : {true, false}) {
        auto sig = parse_minisign_signature(signer.signature_file(data, "timestamp:1\tversion:1.2.0", prehashed));
        ASSERT_TRUE(sig.ok()) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1\tversion:1.2.0");
        EXPECT_TRUE(verify_minisign(data, *key, *sig).ok());
        // The altered text differs in one letter and has the same length, so only the signature
        // can reveal it.
        EXPECT_EQ(verify_minisign("package bytez", *key, *sig).error(), kMinisignFailed);
        // The trusted comment is covered by a second signature, so changing it alone must fail
        // even though the data still matches.
        auto forged = *sig;
        forged.trusted_comment = "timestamp:1\tversion:9.9.9";
        EXPECT_EQ(verify_minisign(data, *key, forged).error(), kMinisignFailed);
    }
    // A second signer has another key id, which is reported as its own error, not as a failed
    // signature.
    testing::MinisignSigner other;
    auto other_sig = parse_minisign_signature(other.signature_file(data, "c"));
    EXPECT_EQ(verify_minisign(data, *key, *other_sig).error(), kMinisignOtherKey);
}

TEST(Minisign, RefusesMalformedTextsAndOtherAlgorithms) {
    testing::MinisignSigner signer;
    const std::string good = signer.signature_file("d", "c");
    EXPECT_EQ(parse_minisign_signature("").error(), kMinisignBadEncoding);
    EXPECT_EQ(parse_minisign_signature(good.substr(0, good.size() / 2)).error(), kMinisignBadEncoding);
    EXPECT_EQ(parse_minisign_public_key("untrusted comment: x\nnot base64!\n").error(), kMinisignBadEncoding);
    // The text is well formed except for the algorithm letters, hence "unsupported" and not "bad
    // encoding".
    EXPECT_EQ(parse_minisign_signature(signer.signature_file("d", "c", true, "XX")).error(), kMinisignUnsupported);
    // The key line alone (no comment) is a key as well.
    const auto file = signer.public_key_file();
    const auto line = file.substr(file.find('\n') + 1);
    EXPECT_TRUE(parse_minisign_public_key(line).ok());
}

TEST(Minisign, Base64RoundTripsAndRefusesJunk) {
    // The length is given because the text starts with a NUL byte, where a plain C string would
    // end.
    EXPECT_EQ(*decode_base64(encode_base64(std::string("\0\1\2xyz", 6))), std::string("\0\1\2xyz", 6));
    // White space is accepted around the text but not inside it, and the padding is required:
    // "aGk" without "=" fails below.
    EXPECT_EQ(*decode_base64("  aGk=\n"), "hi");
    EXPECT_FALSE(decode_base64("aGk").ok());
    EXPECT_FALSE(decode_base64("a Gk=").ok());
}

}  // namespace
}  // namespace kestil::crypto
