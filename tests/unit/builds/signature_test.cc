/*
 * Checks manifest signature verification against a fresh Ed25519 key pair from libsodium, and the
 * text helpers that verification relies on. The fixture signs messages with its secret key and
 * passes base64 signatures to verify_manifest_signature with the matching public key. Each test
 * therefore changes only the message or the signature text. A second group tests trimming, UTF-8
 * validation and strict standard base64 decoding.
 */
#include <sodium.h>

#include <cstring>

#include <gtest/gtest.h>

#include "builds/manifest_fetch.h"
#include "builds/text.h"

namespace kelvara::builds {
namespace {

class SignatureTest : public ::testing::Test {
 protected:
  // sodium_init must succeed before any key is made, and every test object gets its own new key
  // pair.
  SignatureTest() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_.data(), secret_key_);
  }
  std::string sign(std::string_view message) {
    unsigned char signature[64];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_);
    return base64(signature, 64);
  }
  static std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so this drops it and leaves 88
    // characters for a 64-byte signature.
    out.resize(out.size() - 1);
    return out;
  }
  bool verifies(std::string_view message, std::string_view signature) {
    return verify_manifest_signature(message, signature, public_key_).has_value();
  }

  std::array<unsigned char, 32> public_key_{};
  unsigned char secret_key_[64];
};

TEST_F(SignatureTest, OnlyTheExactBytesVerify) {
  std::string message = R"({"schema":1})";
  std::string signature = sign(message);
  EXPECT_TRUE(verifies(message, signature));
  EXPECT_FALSE(verifies(message + "\n", signature));
  // A newline inside the base64 text must make decoding fail rather than be skipped.
  EXPECT_FALSE(verifies(message, signature.substr(0, 40) + "\n" + signature.substr(40)));
  // A 64-byte signature encodes to 88 characters that end in two padding signs.
  EXPECT_FALSE(verifies(message, signature.substr(0, signature.size() - 2)));  // no padding
  // An empty signature gives the same invalid-signature error, not a decoding error of its own.
  EXPECT_EQ(verify_manifest_signature(message, "", public_key_).error().display(),
            "manifest signature is invalid");
}

TEST_F(SignatureTest, ScalarPlusGroupOrderIsRefused) {
  std::string message = "manifest";
  // The raw signature is 64 bytes: the first 32 are the point R and the last 32 are the scalar S,
  // which the loop below changes.
  auto raw = decode_standard_base64(sign(message));
  ASSERT_TRUE(raw);
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                           0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned char s[32];
  std::memcpy(s, raw->data() + 32, 32);
  // Adds the order to S byte by byte with carry, least significant byte first. S plus the order is
  // the same scalar modulo the order, so only a check that S lies below the order refuses it.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = s[i] + kOrder[i] + carry;
    s[i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  std::memcpy(raw->data() + 32, s, 32);
  EXPECT_FALSE(verifies(message, base64(reinterpret_cast<const unsigned char*>(raw->data()), 64)));
}

// Unicode white space such as tab, no-break space and ideographic space goes at both ends, and the
// inner space stays.
TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_white_space("\t\u00A0 ab c\u3000\n"), "ab c");
  EXPECT_EQ(trim_unicode_white_space("\xEF\xBB\xBF"
                                     "ab"),
            "\xEF\xBB\xBF"
            "ab");  // BOM stays
  EXPECT_FALSE(is_valid_utf8("\xC3("));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_TRUE(is_valid_utf8("Подпись"));
  EXPECT_EQ(decode_standard_base64("YQ=="), "a");
  EXPECT_FALSE(decode_standard_base64("YQ"));
  EXPECT_FALSE(decode_standard_base64("YR=="));  // leftover bits
  // Leading white space is not skipped by the decoder.
  EXPECT_FALSE(decode_standard_base64(" YQ=="));
}

}  // namespace
}  // namespace kelvara::builds
