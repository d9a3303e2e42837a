// Signatures made by the real minisign tool with keys made for the test.
#include "selfupdate/minisign.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/unit/selfupdate/test_tools.h"

namespace kelvara::selfupdate {
namespace {

using testing::base64;
using testing::read_file;
using testing::unbase64;
using testing::write_file;

// The algorithm of a signature: the first two bytes of its second line.
std::string algorithm(const std::string& signature) {
  // The argument is the base64 text of a whole .minisig file, so decoding it gives the file's text
  // lines.
  const std::string file = unbase64(signature);
  // The index just past the first newline, where the second line starts; that line holds the
  // signature blob in base64.
  const auto line = file.find('\n') + 1;
  // Decodes the second line and keeps its first two bytes; the test below expects "ED" for a
  // prehashed signature and "Ed" for a legacy one.
  return unbase64(file.substr(line, file.find('\n', line) - line)).substr(0, 2);
}

// One temporary folder, two key pairs and one package are shared by every test in the suite,
// because each key pair costs a run of the minisign tool.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once before the suite; MinisignKey throws if the minisign tool cannot make a key, so the
  // whole suite depends on it.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempDir>();
    key_ = std::make_unique<testing::MinisignKey>(folder_->path() / "key");
    other_key_ = std::make_unique<testing::MinisignKey>(folder_->path() / "other");
    package_ = folder_->path() / "package.bin";
    // The literal is split so the hex escape ends at \x7f instead of taking in the letters that
    // follow. The length 20 counts the 19 written bytes plus the literal's terminating NUL, so the
    // package holds an interior NUL and a trailing one, which a C-string constructor would cut
    // off.
    write_file(package_, std::string("\x7f"
                                     "ELF new launcher\0\xff",
                                     20));
  }
  // Resets in the reverse order of creation; TempDir's destructor then removes the folder with
  // both key pairs in it.
  static void TearDownTestSuite() {
    other_key_.reset();
    key_.reset();
    folder_.reset();
  }

  // Parsed again on each call from the base64 text that pubkey_setting returns.
  static MinisignPublicKey public_key() {
    return *read_minisign_public_key(key_->pubkey_setting());
  }

  static inline std::unique_ptr<testing::TempDir> folder_;
  static inline std::unique_ptr<testing::MinisignKey> key_;
  static inline std::unique_ptr<testing::MinisignKey> other_key_;
  static inline std::filesystem::path package_;
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
  const std::string data = read_file(package_);
  // Signs the same package both ways; the second signature is written over the first .minisig
  // file.
  for (const bool legacy : {false, true}) {
    const std::string signature = key_->sign(package_, legacy);
    EXPECT_EQ(algorithm(signature), legacy ? "Ed" : "ED");
    const auto verified = verify_minisign(public_key(), signature, data);
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST_F(MinisignTest, RefusesAnythingThatDoesNotMatch) {
  const std::string data = read_file(package_);
  const std::string signature = key_->sign(package_);
  std::string flipped = data;
  // Flips the lowest bit of byte 5, so the data differs from the signed bytes by a single bit.
  flipped[5] ^= 0x01;
  std::string edited_comment = unbase64(signature);
  // Changes one digit of sign's default trusted comment inside the decoded file, while the package
  // signature above it is left as it was.
  edited_comment.replace(edited_comment.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  const auto other = *read_minisign_public_key(other_key_->pubkey_setting());

  EXPECT_EQ(verify_minisign(public_key(), signature, flipped).error(),
            "the signature does not match the package");
  EXPECT_EQ(verify_minisign(public_key(), base64(edited_comment), data).error(),
            "the trusted comment's signature does not match");
  // The message names the signature's key id first and the given key's id second.
  EXPECT_EQ(verify_minisign(other, signature, data).error(),
            "the signature was made with another key: key id " + key_id_text(public_key().key_id) +
                ", expected " + key_id_text(other.key_id));
  // The same key id with another key's bytes still fails on the signature.
  MinisignPublicKey forged = other;
  forged.key_id = public_key().key_id;
  EXPECT_EQ(verify_minisign(forged, signature, data).error(),
            "the signature does not match the package");
}

TEST_F(MinisignTest, DecodingFailuresAreTexts) {
  const std::string data = read_file(package_);
  const std::string signature = key_->sign(package_);
  struct Case {
    std::string signature;
    std::string text;
  };
  // The cases run from text that is not base64, through base64 with a trailing newline, to
  // decodable bytes that are not a .minisig layout, a file without its trusted-comment lines, and
  // a full layout whose blobs are too short to hold a signature.
  const Case cases[] = {
      {"not base64!", "the signature is not valid base64"},
      {signature + "\n", "the signature is not valid base64"},
      {base64("\xff\xfe\x01"),
       "the signature must be the whole contents of the .minisig file, encoded in base64"},
      {base64("untrusted comment: x\nAAAA\n"), "the signature is not a minisign signature file"},
      {base64("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"),
       "the signature file holds no valid minisign signature"},
  };
  for (const Case& c : cases) {
    const auto verified = verify_minisign(public_key(), c.signature, data);
    ASSERT_FALSE(verified) << c.signature;
    EXPECT_EQ(verified.error(), c.text) << c.signature;
  }
  // Empty text gets the not-a-key-file message, not the base64 one that "@@@@" gets.
  EXPECT_EQ(read_minisign_public_key("").error(),
            "the public key is not a minisign public-key file");
  EXPECT_EQ(read_minisign_public_key("@@@@").error(), "the public key is not valid base64");
  EXPECT_EQ(read_minisign_public_key(base64("untrusted comment: k\nAAAA\n")).error(),
            "the public key line is not a valid minisign key");
}

}  // namespace
}  // namespace kelvara::selfupdate
