/*
 * Keeps the stored session in one process-wide cache behind one mutex and converts the session to
 * and from its JSON text. Cache access goes through with_cache, except the reset and break
 * helpers, which must work on a broken cache. load_stored_session answers from the cache when
 * loaded; otherwise it reads the credential store outside the lock and then publishes the result.
 * Store writes and cache updates are separate calls, so callers must do both in turn.
 */
#include "accounts/session.h"

#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/session_testing.h"
#include "core/json_reader.h"

namespace kelvara::accounts {
namespace {

struct SessionCache {
  std::mutex mutex;
  // Set when an operation failed abnormally while holding the mutex; the
  // cached value may then be half-written, so it is never trusted again.
  bool broken = false;
  bool loaded = false;
  std::optional<StoredSession> session;
};

// A function-local static, so the cache is built on first use and the language makes that start-up
// thread-safe.
SessionCache& cache() {
  static SessionCache instance;
  return instance;
}

// Runs `work` on the cache under its mutex. An exception that escapes marks
// the cache broken before it goes on.
template <class Work>
auto with_cache(Work&& work) -> std::expected<decltype(work(cache())), std::string> {
  SessionCache& shared = cache();
  std::lock_guard lock(shared.mutex);
  // Once broken, every access fails with kSessionCacheUnavailable until reset_session_cache clears
  // the mark.
  if (shared.broken) return std::unexpected(std::string(kSessionCacheUnavailable));
  try {
    if constexpr (std::is_void_v<decltype(work(shared))>) {
      work(shared);
      return {};
    } else {
      return work(shared);
    }
  } catch (...) {
    shared.broken = true;
    throw;
  }
}

json::Result<void> read_session_field(StoredSession& session, std::size_t index,
                                      json::Reader& reader) {
  // Indexes follow the order of kFields in parse_session_json: 0 to 3 are required strings, taken
  // through the array below, and 4 is apiToken, which may be null.
  if (index == 4) {
    auto value = reader.optional_string();
    if (!value) return std::unexpected(value.error());
    session.apiToken = std::move(*value);
    return {};
  }
  auto value = reader.string();
  if (!value) return std::unexpected(value.error());
  std::string* fields[] = {&session.accessToken, &session.clientToken, &session.profileId,
                           &session.profileName};
  *fields[index] = std::move(*value);
  return {};
}

}  // namespace

std::string session_json_text(const StoredSession& session) {
  nlohmann::ordered_json text = {
      {"accessToken", session.accessToken},
      {"clientToken", session.clientToken},
      {"profileId", session.profileId},
      {"profileName", session.profileName},
      {"apiToken", session.apiToken ? nlohmann::ordered_json(*session.apiToken) : nullptr},
  };
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<StoredSession, std::string> parse_session_json(std::string_view text) {
  static constexpr std::array<json::Field, 5> kFields = {{
      {"accessToken", true},
      {"clientToken", true},
      {"profileId", true},
      {"profileName", true},
      {"apiToken", false},
  }};
  static constexpr json::RecordShape kShape{"StoredSession", kFields, false, true};
  StoredSession session;
  auto read = json::read_document(text, [&](json::Reader& reader) {
    return json::read_record(reader, kShape, [&](std::size_t index, json::Reader& field) {
      return read_session_field(session, index, field);
    });
  });
  // Every parse failure, whatever its cause, becomes the single kSessionDamaged text.
  if (!read) return std::unexpected(std::string(kSessionDamaged));
  return session;
}

std::expected<std::optional<StoredSession>, std::string> load_stored_session(App& app) {
  // The outer optional says whether the cache was loaded and the inner one holds the session, so
  // "loaded, nobody signed in" differs from "not loaded yet".
  auto cached = with_cache([](SessionCache& shared) -> std::optional<std::optional<StoredSession>> {
    if (!shared.loaded) return std::nullopt;
    return shared.session;
  });
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return std::move(**cached);

  // The store is read without the mutex: it may block on the keyring.
  auto secret = app.credentials.read();
  if (!secret) return std::unexpected(secret.error());
  std::optional<StoredSession> value;
  if (*secret) {
    auto parsed = parse_session_json(**secret);
    // A damaged stored text fails before publishing, so the cache stays not loaded and the next
    // call reads the store again.
    if (!parsed) return std::unexpected(parsed.error());
    value = std::move(*parsed);
  }
  // Anything another thread cached meanwhile, such as a sign-in through set_session_cache, is
  // overwritten with what this call read.
  auto published = with_cache([&](SessionCache& shared) {
    shared.loaded = true;
    shared.session = value;
  });
  if (!published) return std::unexpected(published.error());
  return value;
}

std::expected<StoredSession, std::string> current_session(App& app) {
  auto session = load_stored_session(app);
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::unexpected(std::string("Сначала войдите в аккаунт drasl"));
  return std::move(**session);
}

std::expected<void, std::string> save_stored_session(App& app, const StoredSession& session) {
  return app.credentials.write(session_json_text(session));
}

std::expected<void, std::string> delete_stored_session(App& app) {
  return app.credentials.remove();
}

std::expected<void, std::string> set_session_cache(std::optional<StoredSession> session) {
  return with_cache([&](SessionCache& shared) {
    shared.loaded = true;
    shared.session = std::move(session);
  });
}

// Takes the mutex directly instead of going through with_cache, so it also clears a broken cache.
void reset_session_cache() {
  SessionCache& shared = cache();
  std::lock_guard lock(shared.mutex);
  shared.broken = false;
  shared.loaded = false;
  shared.session.reset();
}

void break_session_cache_for_testing() {
  SessionCache& shared = cache();
  std::lock_guard lock(shared.mutex);
  shared.broken = true;
}

}  // namespace kelvara::accounts
