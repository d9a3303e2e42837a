// A seam for tests of the session cache: marks the cache broken, as an
// operation that failed abnormally while holding its mutex would leave it.
// reset_session_cache() (session.h) clears the mark again.
#pragma once

namespace kelvara::accounts {

void break_session_cache_for_testing();

}  // namespace kelvara::accounts
