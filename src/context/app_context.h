// The built-in application context: identity, the one window, the page's
// security policy, the self-update settings and the embedded page. Fixed
// when the program is built; nothing of it is read at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "context/embedded_assets.h"
#include "core/app.h"

namespace kelvara {

struct WindowSettings {
  std::string_view label;  // "main"
  std::string_view title;  // "Minecraft"
  std::string_view page;   // the key of the document it opens on
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppContext {
  std::string_view product_name;  // "Minecraft"
  std::string_view version;       // kLauncherVersion
  std::string_view identifier;    // "game.kelvara.launcher"
  WindowSettings window;
  // The configured policy; served documents add their hashes to it.
  std::string_view content_security_policy;
  UpdaterSettings updater;
  const EmbeddedAssetSet* assets;
  // The window icon: 32 x 32 pixels, 8-bit RGBA, rows from the top.
  std::array<std::uint8_t, 32 * 32 * 4> window_icon;
};

// Fills the context from the built-in constants and the asset set.
AppContext build_app_context(const EmbeddedAssetSet& assets);

}  // namespace kelvara
