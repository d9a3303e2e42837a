/*
 * Tests the session record's JSON text and the process-wide session cache above the credential
 * store. The cache tests build an App from FakeApp's parts with a MemoryCredentials in place of
 * the refusing store. That lets them set the stored text, inject store failures and count reads.
 * The cache is reset before and after each test because it outlives the fixture.
 */
#include "accounts/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/session_testing.h"
#include "tests/support/fake_app.h"

namespace kelvara::accounts {
namespace {

using kelvara::testing::MemoryCredentials;

// The loaded value, or a marker text for a failure.
std::optional<StoredSession> loaded(App& app) {
  // Folds a failure into a session whose first field carries the error, so a failed comparison
  // prints that error.
  auto session = load_stored_session(app);
  if (!session) return StoredSession{"failed: " + session.error(), "", "", "", {}};
  return *session;
}

const StoredSession kSession{"access", "client", "0123abcd", "Steve", "api"};

// Fields come in a fixed order with no spaces, and an absent apiToken is written as null. Quote
// and newline are escaped while non-ASCII letters stay as they are, and the text parses back to an
// equal value.
TEST(SessionJson, WritesCompactTextInFieldOrder) {
  EXPECT_EQ(session_json_text(kSession),
            R"({"accessToken":"access","clientToken":"client","profileId":"0123abcd",)"
            R"("profileName":"Steve","apiToken":"api"})");
  StoredSession without = kSession;
  without.apiToken.reset();
  without.profileName = "Ёж \"q\"\n";
  EXPECT_EQ(session_json_text(without),
            R"({"accessToken":"access","clientToken":"client","profileId":"0123abcd",)"
            R"("profileName":"Ёж \"q\"\n","apiToken":null})");
  EXPECT_EQ(parse_session_json(session_json_text(without)), without);
}

TEST(SessionJson, ReadsOnlyWellFormedSessions) {
  const std::string base =
      R"("accessToken":"a","clientToken":"c","profileId":"i","profileName":"n")";
  struct Case {
    std::string text;
    // An outer none means the text must be refused; otherwise the inner value is the apiToken it
    // must yield.
    std::optional<std::optional<std::string>> api_token;  // none: refused
  };
  const std::vector<Case> cases = {
      {"{" + base + "}", std::optional<std::string>()},
      {"{" + base + R"(,"apiToken":null})", std::optional<std::string>()},
      {"{" + base + R"(,"apiToken":"t","extra":[1,{"x":2}]})", std::optional<std::string>("t")},
      {"{" + base + "}  \n", std::optional<std::string>()},
      {"{}", std::nullopt},
      {"{" + base + R"(,"accessToken":"again"})", std::nullopt},
      {"{" + base + R"(,"apiToken":5})", std::nullopt},
      {"{" + base + "} x", std::nullopt},
      {R"({"accessToken":"a","clientToken":"c","profileId":"i"})", std::nullopt},
      {"", std::nullopt},
  };
  // Accepted: apiToken missing, null or a string, unknown fields of any shape, and trailing white
  // space. Refused with one text: empty object, repeated key, non-string apiToken, trailing text,
  // missing field and empty input.
  for (const Case& c : cases) {
    auto parsed = parse_session_json(c.text);
    if (!c.api_token) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "Сессия в Credential Manager повреждена");
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->apiToken, *c.api_token) << c.text;
      EXPECT_EQ(parsed->profileName, "n");
    }
  }
}

class SessionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_session_cache(); }
  void TearDown() override { reset_session_cache(); }

  // Same parts as fake.app(), except the credential store.
  App app() {
    return App{fake.paths,   store,        fake.events,     fake.processes,
               fake.folders, fake.control, fake.background, fake.updater};
  }

  kelvara::testing::FakeApp fake;
  MemoryCredentials store;
};

TEST_F(SessionCacheTest, ReadsTheStoreOnceAndCachesNone) {
  App handle = app();
  EXPECT_EQ(loaded(handle), std::nullopt);
  // The absence found by the first load is cached, so this write goes unseen and the store is read
  // once.
  store.secret = session_json_text(kSession);  // written behind the cache's back
  EXPECT_EQ(loaded(handle), std::nullopt);
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(current_session(handle).error(), "Сначала войдите в аккаунт drasl");
}

TEST_F(SessionCacheTest, FailedReadsAreNotCached) {
  App handle = app();
  store.secret = "{}";
  EXPECT_EQ(load_stored_session(handle).error(), "Сессия в Credential Manager повреждена");
  store.failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  EXPECT_EQ(load_stored_session(handle).error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
  store.failure.reset();
  store.secret = session_json_text(kSession);
  // The corrupt text and the store failure were not cached, so this load reads again and caches
  // the session. The next call is served from the cache, making three reads.
  EXPECT_EQ(current_session(handle).value_or(StoredSession{}), kSession);
  EXPECT_EQ(current_session(handle).value_or(StoredSession{}), kSession);
  EXPECT_EQ(store.reads, 3);
}

TEST_F(SessionCacheTest, SetCacheWinsOverTheStore) {
  App handle = app();
  store.secret = session_json_text(kSession);
  // Setting the cache to absent answers loads without reading the store; the later save writes the
  // store but leaves the cached absence.
  ASSERT_TRUE(set_session_cache(std::nullopt));
  EXPECT_EQ(loaded(handle), std::nullopt);
  EXPECT_EQ(store.reads, 0);

  ASSERT_TRUE(save_stored_session(handle, kSession));
  EXPECT_EQ(loaded(handle), std::nullopt) << "save leaves the cache";
  ASSERT_TRUE(delete_stored_session(handle));
  EXPECT_FALSE(store.secret);
}

TEST_F(SessionCacheTest, BrokenCacheRefusesEveryUse) {
  App handle = app();
  store.secret = session_json_text(kSession);
  break_session_cache_for_testing();
  // A broken cache refuses both loads and sets before the store is touched.
  EXPECT_EQ(load_stored_session(handle).error(), "Кэш сессии недоступен");
  EXPECT_EQ(set_session_cache(kSession).error(), "Кэш сессии недоступен");
  EXPECT_EQ(store.reads, 0);
}

}  // namespace
}  // namespace kelvara::accounts
