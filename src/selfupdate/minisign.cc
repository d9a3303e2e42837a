/*
 * Decodes minisign public-key and signature files, each given as the base64 of the whole file, and
 * checks a detached signature with libsodium. verify_minisign removes the outer base64 and splits
 * the file into lines. It then decodes the signature and global-signature lines and matches the
 * key id. Next it verifies the data, or its BLAKE2b-512 hash for "ED", and last the global
 * signature over the signature bytes plus the trusted comment. The key must come from
 * read_minisign_public_key, and libsodium is started once, on the first verification.
 */
#include "selfupdate/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace kelvara::selfupdate {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded byte counts of a key line and a signature line; a line that decodes to any other length
// is rejected.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, signature
constexpr std::size_t kGlobalSignatureBytes = 64;

// Strict standard base64 with padding; no character is skipped.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // text.size()/4*3 is the most that padded base64 decodes to, and the extra 3 bytes are slack.
  // With no ignore set and `end` required at the text's end, any stray character fails, a newline
  // included.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Accepts only well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800, so it passes. E0
// 80 80 builds 0, which is below 0x800, so it fails.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must lie inside the text; a
    // sequence cut off at the end fails.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The file's lines without their "\n" or "\r\n" ends; a final line end does
// not start another line.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives ["a", "b"], but "a\n\n" gives ["a", ""]. A blank trailing line
  // therefore counts toward the exact line totals that the callers check.
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

bool ensure_sodium() {
  // The function-local static runs sodium_init once, even with concurrent callers. A return of 1
  // (already started) also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // minisign shows the id as a little-endian 64-bit number.
  std::string text;
  // Walks the bytes from last to first, so an id stored as 01 02 03 04 05 06 07 08 prints as
  // "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(
    std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return std::unexpected("the public key is not valid base64");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = file_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("the public key is not a minisign public-key file");
  }
  const auto key = decode_base64(lines[1]);
  if (!key || key->size() != kKeyBytes) {
    return std::unexpected("the public key line is not a valid minisign key");
  }
  // The first two bytes are the algorithm tag; the id follows at offset 2 and the Ed25519 key at
  // offset 10.
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected("the public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey result{};
  std::copy_n(key->begin() + 2, 8, result.key_id.begin());
  std::copy_n(key->begin() + 10, 32, result.key.begin());
  return result;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view base64_signature_file,
                                                 std::string_view data) {
  if (!ensure_sodium()) return std::unexpected("the signature library could not start");
  const auto file = decode_base64(base64_signature_file);
  if (!file) return std::unexpected("the signature is not valid base64");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // Only the decoded signature file must be UTF-8 text. The error names the expected input,
  // because bytes that are not text here mean the wrong data was encoded.
  if (!is_utf8(text)) {
    return std::unexpected(
        "the signature must be the whole contents of the .minisig file, encoded in base64");
  }
  const auto lines = file_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("the signature is not a minisign signature file");
  }
  const auto signature = decode_base64(lines[1]);
  const auto global_signature = decode_base64(lines[3]);
  if (!signature || signature->size() != kSignatureBytes || !global_signature ||
      global_signature->size() != kGlobalSignatureBytes) {
    return std::unexpected("the signature file holds no valid minisign signature");
  }
  // The tag is case-sensitive: "ED" selects the hashed form and "Ed" the legacy one. Any other tag
  // fails before any key work.
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("unsupported minisign signature algorithm");

  std::array<unsigned char, 8> key_id{};
  std::copy_n(signature->begin() + 2, 8, key_id.begin());
  // A mismatch reports both ids in minisign's printed form, so the text shows which key made the
  // signature.
  if (key_id != key.key_id) {
    return std::unexpected("the signature was made with another key: key id " +
                           key_id_text(key_id) + ", expected " + key_id_text(key.key_id));
  }
  const unsigned char* signature_bytes = signature->data() + 10;

  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // For "ED" the signed message is the 64-byte BLAKE2b digest of the data (crypto_generichash at
  // its maximum size), so the check below covers the hash rather than the bytes.
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_size, key.key.data()) != 0) {
    return std::unexpected("the signature does not match the package");
  }

  // The trusted comment is bound to the signature by the global signature.
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix. A valid data signature with an altered trusted comment is therefore still rejected
  // here.
  std::vector<unsigned char> signed_comment(signature_bytes, signature_bytes + 64);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace kelvara::selfupdate
