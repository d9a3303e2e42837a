// Release settings of the test build of kelvara-invoke: the endpoint and the
// public key come from the test that starts it, since its release server's
// port and its key pair exist only while the test runs.
#pragma once

#include <string>

namespace kelvara::testing {
std::string test_update_endpoint();
std::string test_update_pubkey();
}  // namespace kelvara::testing

#define KELVARA_RELEASE_UPDATE_ENDPOINT ::kelvara::testing::test_update_endpoint()
#define KELVARA_RELEASE_UPDATE_PUBKEY ::kelvara::testing::test_update_pubkey()
