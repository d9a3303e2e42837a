// Verification of minisign signatures: the public-key file and the signature
// file, each given as the base64 text of the whole file. Both signature forms
// are accepted: "ED" signs the BLAKE2b-512 hash of the data, the legacy "Ed"
// signs the data itself. The signature's key id must be the key's, and the
// global signature must cover the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelvara::selfupdate {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, 32> key;  // Ed25519
};

// Decodes the base64 text of a public-key file: an "untrusted comment:" line,
// then the base64 key line.
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(
    std::string_view base64_file);

// Verifies `data` against the base64 text of a signature file. Every failure,
// from decoding to a bad signature, is one text.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view base64_signature_file,
                                                 std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace kelvara::selfupdate
