// The stored Drasl session: its record, its JSON text in the credential store,
// and the process-wide cache in front of the store. Other subsystems read the
// session only through current_session() (or load_stored_session()).
//
// The cache is the one process-wide state of the accounts code: one value
// behind one mutex. The store is never touched while the mutex is held.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace kelvara::accounts {

struct StoredSession {
  std::string accessToken;
  std::string clientToken;  // as the server returned it at sign-in
  std::string profileId;
  std::string profileName;
  std::optional<std::string> apiToken;  // the Drasl web API token; none when that sign-in failed

  bool operator==(const StoredSession&) const = default;
};

// Fixed texts of the session store.
inline constexpr std::string_view kSessionCacheUnavailable = "Кэш сессии недоступен";
inline constexpr std::string_view kSessionDamaged = "Сессия в Credential Manager повреждена";

// The compact JSON text kept in the credential store: keys in field order,
// an absent apiToken written as null.
std::string session_json_text(const StoredSession& session);
// Unknown keys are skipped; a repeated key, a missing or mistyped field or
// trailing text fail ("Сессия в Credential Manager повреждена").
std::expected<StoredSession, std::string> parse_session_json(std::string_view text);

// The session, or none when nobody is signed in. The first call of the
// process reads the store; later calls answer from the cache. Failure texts:
// the store's own text, kSessionDamaged, kSessionCacheUnavailable.
std::expected<std::optional<StoredSession>, std::string> load_stored_session(App& app);

// The stored session of a signed-in player, or the failure text
// "Сначала войдите в аккаунт drasl" when nobody is signed in, or the texts of
// load_stored_session(). This is what the game launch uses.
std::expected<StoredSession, std::string> current_session(App& app);

// Write or remove the credential; neither touches the cache.
std::expected<void, std::string> save_stored_session(App& app, const StoredSession& session);
std::expected<void, std::string> delete_stored_session(App& app);

// Replaces the cached value (none included) and marks the cache loaded.
std::expected<void, std::string> set_session_cache(std::optional<StoredSession> session);

// Returns the cache to its state at process start (not loaded, not broken).
// For tests that run several sessions in one process.
void reset_session_cache();

}  // namespace kelvara::accounts
