/*
 * Assembles the launcher's application context from fixed constants, the release update settings,
 * a freshly drawn window icon and the given asset set.
 */
#include "context/app_context.h"

#include "context/release_settings.h"
#include "context/window_icon.h"
#include "core/version.h"

namespace kelvara {

AppContext build_app_context(const EmbeddedAssetSet& assets) {
  // Designated initializers must follow AppContext's member order; the context keeps only the
  // address of assets, so the set must outlive it.
  return AppContext{
      .product_name = "Minecraft",
      .version = kLauncherVersion,
      .identifier = "game.kelvara.launcher",
      .window = {.label = "main",
                 .title = "Minecraft",
                 .page = "/index.html",
                 .width = 1180,
                 .height = 760,
                 .min_width = 760,
                 .min_height = 620},
      .content_security_policy =
          "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self' data:",
      .updater = release_update_settings(),
      .assets = &assets,
      .window_icon = draw_window_icon(),
  };
}

}  // namespace kelvara
