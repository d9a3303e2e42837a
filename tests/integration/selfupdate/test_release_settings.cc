// The test builds' release settings, from KELVARA_TEST_UPDATE_ENDPOINT and
// KELVARA_TEST_UPDATE_PUBKEY. Only test programs link this; the shipped
// launcher's settings are fixed when it is built.
#include <cstdlib>
#include <string>

#include "context/release_settings.h"

namespace kelvara {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

UpdaterSettings release_update_settings() {
  return {.endpoint = environment("KELVARA_TEST_UPDATE_ENDPOINT"),
          .pubkey = environment("KELVARA_TEST_UPDATE_PUBKEY")};
}

}  // namespace kelvara
