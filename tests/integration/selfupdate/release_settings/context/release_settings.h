// Release settings of the test builds (kelvara-invoke and the road test's
// launchers): the endpoint and the public key come from the test that starts
// them, since its release server's port and its key pair exist only while the
// test runs.
#pragma once

#include <string>

namespace kelvara::testing {
std::string test_update_endpoint();
std::string test_update_pubkey();
}  // namespace kelvara::testing

#define KELVARA_RELEASE_UPDATE_ENDPOINT ::kelvara::testing::test_update_endpoint()
#define KELVARA_RELEASE_UPDATE_PUBKEY ::kelvara::testing::test_update_pubkey()
