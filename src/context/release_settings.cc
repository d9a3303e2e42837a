/*
 * Builds the update settings from the two release_settings_values.h macros.
 */
#include "context/release_settings.h"

#include "context/release_settings_values.h"

namespace kelvara {

UpdaterSettings release_update_settings() {
  return {.endpoint = KELVARA_RELEASE_UPDATE_ENDPOINT, .pubkey = KELVARA_RELEASE_UPDATE_PUBKEY};
}

}  // namespace kelvara
