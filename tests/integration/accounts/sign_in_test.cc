// Sign-in, the session check and sign-out against the fake Drasl service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_commands.h"
#include "drasl_fixture.h"

namespace kelvara::accounts {
namespace {

using Json = nlohmann::json;
// The profile id expected in every signed-in status JSON and in the stored session.
constexpr const char* kProfileId = "0123456789abcdef0123456789abcdef";
// The error text for a refused sign-in; the cases below expect it for 4xx and 5xx replies, an
// unfollowed redirect and an unreachable service alike.
constexpr const char* kRefused = "Drasl отклонил вход. Проверьте имя пользователя и пароль.";
// The error text for a reply that is not a usable session: a missing profile, trailing data, or a
// body at the size limit.
constexpr const char* kDamaged = "Drasl вернул повреждённый ответ";

class SignIn : public testing::DraslFixture {};

TEST_F(SignIn, AuthenticatesThenFetchesTheApiTokenAndStoresTheSession) {
  start();
  // The username's spaces, tab and ideographic space U+3000 are trimmed, as the request body below
  // shows, while the password is sent exactly, its inner and trailing spaces included.
  auto status = login_drasl(app(), " \tSteve\u3000", "pass word ");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(account_status_json(*status).dump(),
            std::string(R"({"authenticated":true,"profile_name":"Steve","profile_id":")") +
                kProfileId + R"("})");

  // A full sign-in makes exactly two requests: the authenticate call first, then the API login.
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/authlib-injector/authserver/authenticate");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json; charset=utf-8");
  // The body is pretty-printed with a two-space indent and sorted keys. The client token is the
  // only part that varies, so the test pins the text before and after it.
  const std::string body = seen[0]["body"];
  const std::string head =
      "{\n  \"agent\": {\n    \"name\": \"Minecraft\",\n    \"version\": 1\n"
      "  },\n  \"clientToken\": \"kelvara-auth-";
  const std::string tail =
      "\",\n  \"password\": \"pass word \",\n  \"requestUser\": true,\n  \"username\": "
      "\"Steve\"\n}";
  ASSERT_TRUE(body.starts_with(head)) << body;
  ASSERT_TRUE(body.ends_with(tail)) << body;
  // Recovers the generated token as the text between head and tail, with the kelvara-auth- prefix
  // that head ends with.
  const std::string client_token =
      "kelvara-auth-" + body.substr(head.size(), body.size() - head.size() - tail.size());
  EXPECT_EQ(seen[1]["path"], "/drasl/api/v2/login");
  EXPECT_EQ(seen[1]["body"], "{\n  \"password\": \"pass word \",\n  \"username\": \"Steve\"\n}");

  // The server's client token is kept, not the one sent.
  EXPECT_EQ(store_.secret, R"({"accessToken":"access-Steve","clientToken":"server-)" +
                               client_token + R"(","profileId":")" + kProfileId +
                               R"(","profileName":"Steve","apiToken":"api-token-1"})");
  EXPECT_EQ(current_session(app())->apiToken, "api-token-1");
  EXPECT_EQ(store_.reads, 0) << "the cache was filled by the sign-in";
}

TEST_F(SignIn, LocalChecksSendNothing) {
  start();
  const std::string invalid = "Введите имя пользователя и пароль";
  struct Case {
    std::string username, password, text;
  };
  // Empty or whitespace-only names, a 255-character name, an empty password and a 1025-byte
  // password all fail before any request; the final check shows the limits are 254 and 1024.
  const std::vector<Case> cases = {
      {"", "secret", invalid},
      {" \t ", "secret", invalid},
      {std::string(255, 'a'), "secret", invalid},
      {"Steve", "", invalid},
      {"Steve", std::string(1025, 'p'), invalid},
  };
  for (const Case& c : cases) {
    auto status = login_drasl(app(), c.username, c.password);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.text);
  }
  // An http URL to another host is refused as unsafe, while the local fake service is reached over
  // http, as the port-1 cases show.
  set_auth_api("http://drasl.example.com/authlib-injector");
  EXPECT_EQ(login_drasl(app(), "Steve", "secret").error(),
            "unsafe update URL: http://drasl.example.com/authlib-injector");
  remove_config();
  EXPECT_TRUE(login_drasl(app(), "Steve", "secret")
                  .error()
                  .starts_with("Конфигурация сервиса не найдена: "));
  // Every check above failed locally: the service saw no request and the store was never written.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(store_.writes, 0);

  // The longest name and password pass the checks.
  set_auth_api(base() + "/authlib-injector");
  // A password made only of spaces passes, since only the username is trimmed.
  EXPECT_TRUE(login_drasl(app(), std::string(254, 'a'), std::string(1024, ' ')));
}

TEST_F(SignIn, RefusedOrDamagedRepliesStoreNothing) {
  // The override key is the method and path that the fake service matches against.
  const std::string path = "POST /authlib-injector/authserver/authenticate";
  const std::string good = R"({"accessToken":"a","clientToken":"c","selectedProfile":)"
                           R"({"id":"i","name":"n"}})";
  // The authenticate reply limit: a body padded to limit - 1 is accepted, while one padded to
  // exactly limit is treated as damaged.
  const std::size_t limit = 10 * 1024 * 1024;
  struct Case {
    Json reply;
    std::string text;  // empty: signed in
  };
  // A 307 to another host is not followed and counts as refused. A missing profile, or two JSON
  // objects back to back, is damaged. An empty access token is an incomplete session, yet a blank
  // profile name is still accepted.
  const std::vector<Case> cases = {
      {{{"status", 403}, {"body", R"({"error":"ForbiddenOperationException"})"}}, kRefused},
      {{{"status", 500}}, kRefused},
      {{{"status", 307}, {"headers", {{"Location", "http://drasl.example.com/steal"}}}}, kRefused},
      {{{"body", R"({"accessToken":"a","clientToken":"c"})"}}, kDamaged},
      {{{"body", good + good}}, kDamaged},
      {{{"body",
         R"({"accessToken":"","clientToken":"c","selectedProfile":{"id":"i","name":"n"}})"}},
       "Drasl вернул неполную сессию"},
      {{{"body",
         R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"i","name":" "}})"}},
       ""},
      {{{"body", good}, {"pad_to", limit - 1}}, ""},
      {{{"body", good}, {"pad_to", limit}}, kDamaged},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump().substr(0, 120));
    // The cache and the stored secret are cleared each round, so one case's success cannot satisfy
    // the next case's checks.
    reset_session_cache();
    store_.secret.reset();
    set_overrides({{path, c.reply}});
    auto status = login_drasl(app(), "Steve", "secret");
    if (c.text.empty()) {
      EXPECT_TRUE(status);
      EXPECT_TRUE(store_.secret);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.text);
      EXPECT_FALSE(store_.secret);
    }
  }
  // Port 1 has no listener, so a failed connection gives the same refusal text as a service that
  // rejects the sign-in.
  set_auth_api("http://127.0.0.1:1/authlib-injector");
  EXPECT_EQ(login_drasl(app(), "Steve", "secret").error(), kRefused);
}

TEST_F(SignIn, FollowsARedirectToAnotherPortWithTheBody) {
  // The test expects the second request on alt_port_, so {alt} must name the service's second
  // port. The 308 carries the method and body across, as the password in the second body shows.
  start({{"POST /authlib-injector/authserver/authenticate",
          {{"status", 308},
           {"headers", {{"Location", "{alt}/authlib-injector/authserver/authenticate"}}}}}});
  ASSERT_TRUE(login_drasl(app(), "Steve", "secret"));
  auto seen = requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1]["port"], alt_port_);
  EXPECT_EQ(Json::parse(std::string(seen[1]["body"]))["password"], "secret");
}

TEST_F(SignIn, ApiSignInFailuresLeaveASessionWithoutApiToken) {
  // The API login reply has its own limit of 256 KiB, separate from the authenticate reply's 10
  // MiB.
  const std::size_t limit = 256 * 1024;
  const std::string token = R"({"apiToken":"t"})";
  struct Case {
    Json overrides;
    std::optional<std::string> api_token;
  };
  // A refused API login, a blank or missing token, or a reply at the limit each still sign in,
  // only without an apiToken; spaces around a non-blank token are kept as sent.
  const std::vector<Case> cases = {
      {{{"POST /drasl/api/v2/login", {{"status", 401}}}}, std::nullopt},
      {{{"POST /drasl/api/v2/login", {{"body", R"({"apiToken":" \t"})"}}}}, std::nullopt},
      {{{"POST /drasl/api/v2/login", {{"body", R"({"token":"t"})"}}}}, std::nullopt},
      {{{"POST /drasl/api/v2/login", {{"body", token}, {"pad_to", limit}}}}, std::nullopt},
      {{{"POST /drasl/api/v2/login", {{"body", token}, {"pad_to", limit - 1}}}}, "t"},
      {{{"POST /drasl/api/v2/login", {{"body", R"({"apiToken":" t "})"}}}}, " t "},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides.dump().substr(0, 120));
    reset_session_cache();
    set_overrides(c.overrides);
    ASSERT_TRUE(login_drasl(app(), "Steve", "secret"));
    EXPECT_EQ(current_session(app())->apiToken, c.api_token);
  }

  // Without the "/authlib-injector" suffix only the Yggdrasil sign-in runs.
  reset_session_cache();
  // Drains the requests made so far, so the count below covers only this sign-in.
  requests();
  set_overrides(
      {{"POST /auth/authserver/authenticate",
        {{"body",
          R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"i","name":"n"}})"}}}});
  set_auth_api(base() + "/auth");
  ASSERT_TRUE(login_drasl(app(), "Steve", "secret"));
  EXPECT_EQ(requests().size(), 1u);
  // Even with no token, the stored JSON keeps the apiToken key, set to null.
  EXPECT_TRUE(store_.secret->ends_with(R"("apiToken":null})"));
}

class SessionCheck : public testing::DraslFixture {
 protected:
  // The fields are in the stored JSON's order: access token, client token, profile id, profile
  // name, API token.
  const StoredSession session_{"access", "client", kProfileId, "Steve", "api"};
};

TEST_F(SessionCheck, VerdictsOfTheService) {
  const std::string validate = "POST /authlib-injector/authserver/validate";
  struct Case {
    Json reply;
    bool kept;
  };
  // A 204 keeps the session, and 200 or 403 drops it; 401, 404, 500 and a redirect are not taken
  // as a verdict and keep it too.
  const std::vector<Case> cases = {
      {nullptr, true},  // the service's own 204
      {{{"status", 200}, {"body", "{}"}}, false},
      {{{"status", 403}}, false},
      {{{"status", 401}}, true},
      {{{"status", 404}}, true},
      {{{"status", 500}}, true},
      {{{"status", 302}, {"headers", {{"Location", "/authlib-injector/authserver/validate"}}}},
       true},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    reset_session_cache();
    store_session(session_);
    // A null reply sets no override, so the fake service answers with its default.
    set_overrides(c.reply.is_null() ? Json::object() : Json{{validate, c.reply}});
    auto status = account_status(app());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->authenticated, c.kept);
    EXPECT_EQ(store_.secret.has_value(), c.kept);
    auto seen = requests();
    ASSERT_FALSE(seen.empty());
    // Validation sends only the access token and the client token.
    EXPECT_EQ(seen[0]["body"],
              "{\n  \"accessToken\": \"access\",\n  \"clientToken\": \"client\"\n}");
    EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json; charset=utf-8");
    if (c.kept) {
      EXPECT_EQ(account_status_json(*status).dump(),
                std::string(R"({"authenticated":true,"profile_name":"Steve","profile_id":")") +
                    kProfileId + R"("})");
    } else {
      // Forgotten for good: the next check neither reads the store nor asks.
      const int reads = store_.reads;
      EXPECT_EQ(account_status_json(*account_status(app())).dump(),
                R"({"authenticated":false,"profile_name":null,"profile_id":null})");
      EXPECT_EQ(store_.reads, reads);
      EXPECT_TRUE(requests().empty());
    }
  }
}

TEST_F(SessionCheck, KeepsTheSessionWhenTheServiceCannotBeAsked) {
  store_session(session_);
  // An unreachable port, an unsafe URL and a missing configuration all leave the session in place,
  // because none of them is the service's verdict.
  set_auth_api("http://127.0.0.1:1/authlib-injector");
  EXPECT_TRUE(account_status(app())->authenticated);
  set_auth_api("http://drasl.example.com/authlib-injector");
  EXPECT_TRUE(account_status(app())->authenticated);
  remove_config();
  EXPECT_TRUE(account_status(app())->authenticated);
  EXPECT_TRUE(store_.secret);
}

TEST_F(SessionCheck, SignOutForgetsTheSession) {
  start();
  // There is one request in all, the check of the stored session: a status with no session asks
  // nothing, and signing out sends nothing.
  EXPECT_FALSE(account_status(app())->authenticated) << "no session, no request";
  // Signing out with no session still succeeds.
  EXPECT_TRUE(logout_drasl(app()));
  reset_session_cache();
  store_session(session_);
  EXPECT_TRUE(account_status(app())->authenticated);
  ASSERT_TRUE(logout_drasl(app()));
  EXPECT_FALSE(store_.secret);
  EXPECT_FALSE(account_status(app())->authenticated);
  EXPECT_EQ(requests().size(), 1u);

  // A store that cannot delete keeps the cached session.
  reset_session_cache();
  store_session(session_);
  ASSERT_TRUE(account_status(app())->authenticated);
  // The store's failure text comes back unchanged as the sign-out error.
  store_.failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  EXPECT_EQ(logout_drasl(app()).error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
  store_.failure.reset();
  // The cached session survives a failed delete, so the account still reads as signed in.
  EXPECT_EQ(current_session(app())->profileName, "Steve");
}

}  // namespace
}  // namespace kelvara::accounts
