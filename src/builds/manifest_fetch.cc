/*
 * Fetches a channel's manifest and its detached signature, checks both addresses before any
 * download, decodes the channel's public key, verifies the Ed25519 signature over the manifest
 * bytes exactly as downloaded, and only then validates those same bytes against a build target.
 * Every failure becomes a message string, so the first refused step ends the chain and nothing
 * after it runs.
 */
#include "builds/manifest_fetch.h"

#include <sodium.h>

#include <array>

#include "builds/text.h"
#include "core/http.h"
#include "core/url.h"

namespace kelvara::builds {

std::expected<std::string, std::string> http_get_bytes(std::string_view url) {
  http::Request request;
  request.url = std::string(url);
  auto response = http::fetch(request, kDocumentByteLimit);
  if (!response) return std::unexpected(response.error().text);
  return std::move(response->body);
}

std::expected<void, LauncherError> verify_manifest_signature(
    std::string_view manifest, std::string_view signature_text,
    std::span<const unsigned char, 32> public_key) {
  // A signature that does not decode, or decodes to other than crypto_sign_BYTES (64) bytes, is
  // refused before libsodium is touched.
  auto signature = decode_standard_base64(signature_text);
  if (!signature || signature->size() != crypto_sign_BYTES) {
    return std::unexpected(SignatureInvalid{});
  }
  // A failed libsodium start-up is reported as an invalid signature, not as a separate error.
  if (sodium_init() < 0) return std::unexpected(SignatureInvalid{});
  // libsodium also refuses non-canonical and small-order keys and R values,
  // which no honest signer produces.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(manifest.data()),
                                  manifest.size(), public_key.data()) != 0) {
    return std::unexpected(SignatureInvalid{});
  }
  return {};
}

std::expected<UpdateManifest, std::string> fetch_verified_manifest(
    UpdateChannel channel, const std::optional<BuildTarget>& target) {
  if (auto safe = check_safe_url(channel.manifest_url); !safe) {
    return std::unexpected(launcher_error_text(safe.error()));
  }
  if (auto safe = check_safe_url(channel.signature_url); !safe) {
    return std::unexpected(launcher_error_text(safe.error()));
  }
  auto manifest = http_get_bytes(channel.manifest_url);
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = http_get_bytes(channel.signature_url);
  if (!signature) return std::unexpected(signature.error());
  if (!is_valid_utf8(*signature)) return std::unexpected("Подпись манифеста не является UTF-8");

  // The channel file is not ours to vouch for: it may not even be UTF-8.
  std::string_view key_text = channel.public_key_b64;
  if (!is_valid_utf8(key_text)) return std::unexpected("Публичный ключ канала повреждён");
  // White space around the stored key is dropped before decoding, so a key with a trailing newline
  // still decodes to its 32 bytes.
  auto key = decode_standard_base64(trim_unicode_white_space(key_text));
  if (!key) return std::unexpected("Публичный ключ канала повреждён");
  if (key->size() != crypto_sign_PUBLICKEYBYTES) {
    return std::unexpected("Публичный ключ должен иметь длину 32 байта");
  }
  std::array<unsigned char, 32> key_bytes{};
  std::copy(key->begin(), key->end(), key_bytes.begin());

  // The signature text is trimmed the same way; the manifest is not, because the signature covers
  // its bytes as served.
  if (auto verified =
          verify_manifest_signature(*manifest, trim_unicode_white_space(*signature), key_bytes);
      !verified) {
    return std::unexpected(launcher_error_text(verified.error()));
  }
  // Validation reads the same buffer that was verified, so the checked bytes are exactly the
  // signed ones.
  auto validated =
      target ? validate_manifest(*manifest, *target) : validate_manifest_for_target(*manifest);
  if (!validated) return std::unexpected(launcher_error_text(validated.error()));
  return std::move(*validated);
}

}  // namespace kelvara::builds
