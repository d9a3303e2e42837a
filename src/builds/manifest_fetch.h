// The one road by which a manifest enters the launcher: both addresses
// checked, manifest and detached signature downloaded, the Ed25519 signature
// verified over the bytes as served, and the same bytes validated.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "builds/manifest.h"
#include "builds/update_channel.h"
#include "core/error.h"

namespace kelvara::builds {

inline constexpr std::size_t kDocumentByteLimit = std::size_t{1} << 31;  // 2 GiB

// One GET through a fresh client; the body read whole under the 2 GiB limit.
std::expected<std::string, std::string> http_get_bytes(std::string_view url);

// `signature_text` is already trimmed; any fault gives SignatureInvalid.
std::expected<void, LauncherError> verify_manifest_signature(
    std::string_view manifest, std::string_view signature_text,
    std::span<const unsigned char, 32> public_key);

// Without a target the main build's target applies.
std::expected<UpdateManifest, std::string> fetch_verified_manifest(
    UpdateChannel channel, const std::optional<BuildTarget>& target);

}  // namespace kelvara::builds
