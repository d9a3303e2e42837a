// The test builds' release settings, from KELVARA_TEST_UPDATE_ENDPOINT and
// KELVARA_TEST_UPDATE_PUBKEY. Only test programs read them; the shipped
// launcher's settings are fixed when it is built.
#include <cstdlib>
#include <string>

#include "context/release_settings.h"

namespace kelvara::testing {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string test_update_endpoint() { return environment("KELVARA_TEST_UPDATE_ENDPOINT"); }
std::string test_update_pubkey() { return environment("KELVARA_TEST_UPDATE_PUBKEY"); }

}  // namespace kelvara::testing
