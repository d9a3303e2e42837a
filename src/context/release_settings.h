// The self-update endpoint and minisign public key the launcher is built
// with. Defined in release_settings.cc alone, so a test program that takes
// them from its test instead (whose release server and key pair exist only
// while it runs) links its own definition and reuses everything else.
#pragma once

#include "core/app.h"

namespace kelvara {

UpdaterSettings release_update_settings();

}  // namespace kelvara
