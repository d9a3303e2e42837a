// The update channel of a build: where its signed manifest and signature lie
// and which Ed25519 key signs it. A build root may hold "update-channel.json",
// which replaces the channel file shipped in the resource folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/error.h"

namespace kelvara::builds {

struct UpdateChannel {
  std::string manifest_url;
  std::string signature_url;
  std::string public_key_b64;
};

inline constexpr std::string_view kMainChannelFile = "update-channel.tavrin11.json";
inline constexpr std::string_view kThornvaleChannelFile = "update-channel.thornvale.json";

// Exactly the three string keys, or an array of the three strings.
std::expected<UpdateChannel, JsonError> parse_update_channel(std::string_view bytes);

// The override in `build_root` when it is a regular file, else the shipped
// file of that name in the resource folder. Failure texts:
// the resource folder's own text, "Канал обновлений не настроен: " + I/O text,
// "Конфигурация канала повреждена: " + JSON text.
std::expected<UpdateChannel, std::string> load_update_channel(
    const App& app, const std::filesystem::path& build_root, std::string_view shipped_file);

}  // namespace kelvara::builds
