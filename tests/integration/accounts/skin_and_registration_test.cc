// Registration and the skin commands against the fake Drasl service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_commands.h"
#include "accounts/base64.h"
#include "drasl_fixture.h"
#include "tests/unit/accounts/png_fixtures.h"
#include "tests/unit/accounts/png_inspect.h"

namespace kelvara::accounts {
namespace {

using Json = nlohmann::json;
using testing::inspect_png;
using testing::PngFixtures;
constexpr const char* kPlayerUuid = "01234567-89ab-cdef-0123-456789abcdef";

class Registration : public testing::DraslFixture {};

TEST_F(Registration, CreatesTheAccountThenSignsIn) {
  start();
  // The name and email come padded with spaces, and the password holds a space, punctuation and a
  // Cyrillic letter to exercise trimming and form encoding.
  auto status = register_drasl(app(), "  Steve ", "pass word!Я", "pass word!Я", " ");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->profile_name, "Steve");
  auto seen = requests();
  // One registration makes four calls: the form post, the player page, authenticate, then the API
  // sign-in.
  ASSERT_EQ(seen.size(), 4u);  // form, player page, authenticate, API sign-in
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The trimmed name goes out as Steve and the blank email as empty. Space becomes +, ! becomes
  // %21 and Я becomes its UTF-8 bytes %D0%AF. returnUrl carries the live server port.
  EXPECT_EQ(seen[0]["body"],
            "playerName=Steve&password=pass+word%21%D0%AF&email=&inviteCode=&"
            "returnUrl=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(server_->port()) + "%2Fweb%2Fregistration");
  EXPECT_EQ(seen[1]["path"], "/web/player/Steve");
  EXPECT_TRUE(store_.secret);
}

TEST_F(Registration, LocalChecksRunInOrderAndSendNothing) {
  start();
  const std::string nick = "Ник: 3–16 символов, только латинские буквы, цифры и _";
  const std::string short_password = "Пароль должен содержать не менее 8 символов";
  struct Case {
    std::string name, password, confirmation, text;
  };
  // Checks run in a fixed order. The first case breaks every field but gets the nickname text, so
  // the name is checked first. Names must be 3 to 16 Latin letters, digits or underscores. ЯЯЯЯ is
  // eight bytes but four characters, so password length is counted in characters and must be 8 to
  // 1024. The last case differs only by a trailing space, so the confirmation is not trimmed.
  const std::vector<Case> cases = {
      {"ab", "short", "x", nick},
      {std::string(17, 'a'), "password", "password", nick},
      {"Стив", "password", "password", nick},
      {"St eve", "password", "password", nick},
      {"Steve", "seven77", "seven77", short_password},
      {"Steve", "ЯЯЯЯ", "ЯЯЯЯ", short_password},
      {"Steve", std::string(1025, 'p'), std::string(1025, 'p'), short_password},
      {"Steve", "password", "password ", "Пароли не совпадают"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(register_drasl(app(), c.name, c.password, c.confirmation, "").error(), c.text)
        << c.name;
  }
  // An auth address ending in /auth gives no registration address, unlike the /authlib-injector
  // form used further down.
  set_auth_api(base() + "/auth");
  EXPECT_EQ(register_drasl(app(), "Steve", "password", "password", "").error(),
            "Адрес регистрации drasl не настроен");
  EXPECT_TRUE(requests().empty());
  // The shortest names and an all-space password of eight pass.
  set_auth_api(base() + "/authlib-injector");
  // Three characters and eight spaces sit right on the lower bounds and are accepted untrimmed.
  EXPECT_TRUE(register_drasl(app(), "abc", "        ", "        ", ""));
  // Sixteen characters and 1024 password characters show that both upper bounds are inclusive.
  EXPECT_TRUE(register_drasl(app(), std::string(16, '_'), std::string(1024, 'p'),
                             std::string(1024, 'p'), ""));
}

TEST_F(Registration, TellsWhyTheServiceRefused) {
  start();
  const std::string form = "POST /web/register";
  // Refusal pages are matched without regard to case. When a page mentions both the password and
  // the invite, the invite text wins. Unknown wording gets the generic text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Invalid INVITE code", "Нужен действующий код приглашения"},
      {"That player name is TAKEN", "Этот ник уже занят"},
      {"Name already In Use", "Этот ник уже занят"},
      {"Password must be longer", "Пароль не соответствует требованиям сервера"},
      {"password and invite both wrong", "Нужен действующий код приглашения"},
      {"Что-то пошло не так", "Drasl не создал аккаунт. Проверьте ник и код приглашения"},
  };
  for (const auto& [page, text] : cases) {
    set_overrides({{form, {{"body", "<p>" + page + "</p>"}}}});
    EXPECT_EQ(register_drasl(app(), "Steve", "password", "password", "").error(), text) << page;
  }
  // Led back to the registration page by a redirect: the page's words count.
  set_overrides({{form, {{"status", 303}, {"headers", {{"Location", "/web/registration"}}}}},
                 {"GET /web/registration", {{"body", "invite code required"}}}});
  EXPECT_EQ(register_drasl(app(), "Steve", "password", "password", "").error(),
            "Нужен действующий код приглашения");
  set_overrides({{form, {{"status", 500}}}});
  EXPECT_EQ(register_drasl(app(), "Steve", "password", "password", "").error(),
            "Сервер регистрации drasl недоступен");
  // No failed attempt stores a secret.
  EXPECT_FALSE(store_.secret);
}

class Skins : public testing::DraslFixture {
 protected:
  void sign_in() {
    // The fifth field is the API token, later sent as Bearer api. The stored name Old differs from
    // the service's Steve, so status shows the name comes from the service.
    store_session({"access", "client", "0123456789ABCDEF0123456789ABCDEF", "Old", "api"});
  }
};

// No server is started, so status has to come back not ready without any network call.
TEST_F(Skins, StatusWithoutSessionOrTokenAsksNothing) {
  // No configuration is read either: the resource folder has none.
  EXPECT_EQ(skin_status_json(*skin_status(app())).dump(),
            R"({"ready":false,"requiresRelogin":false,"profileName":null,"skinModel":"classic",)"
            R"("skinDataUrl":null,"hasCustomSkin":false})");
  reset_session_cache();
  // A session with no API token yields requiresRelogin and keeps the stored profile name.
  store_session({"a", "c", "id", "Steve", std::nullopt});
  EXPECT_EQ(skin_status_json(*skin_status(app())).dump(),
            R"({"ready":false,"requiresRelogin":true,"profileName":"Steve","skinModel":"classic",)"
            R"("skinDataUrl":null,"hasCustomSkin":false})");
}

TEST_F(Skins, StatusShowsTheCleanedCurrentSkin) {
  start();
  sign_in();
  auto status = skin_status(app());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(status->profileName, "Steve");
  ASSERT_TRUE(status->skinDataUrl);
  // The data URL prefix is exactly 22 characters, which is what substr(22) skips.
  ASSERT_TRUE(status->skinDataUrl->starts_with("data:image/png;base64,"));
  auto png = inspect_png(*decode_base64(status->skinDataUrl->substr(22)));
  ASSERT_TRUE(png);
  // The reported skin is a re-encoded 32-pixel-high PNG, not the served file passed through.
  EXPECT_EQ(png->height, 32u);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  // Only the profile API call carries the token. The texture download goes without it.
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer api");
  EXPECT_FALSE(seen[1]["headers"].contains("authorization"));
}

TEST_F(Skins, StatusFailuresAndOddReplies) {
  start();
  sign_in();
  const std::string user = "GET /drasl/api/v2/user";
  const std::string players = R"({"players":[{"uuid":")" + std::string(kPlayerUuid) +
                              R"(","name":"Steve","skinModel":"slim","skinUrl":)";
  struct Case {
    Json overrides;
    std::string text;  // failure text; empty for success
    bool has_picture = false;
  };
  // A skin URL on the other host ({alt}), a bare base address or a body that is not a PNG still
  // give a successful status, but without a picture. A user reply of 512 KiB minus one byte is
  // accepted and exactly 512 KiB is refused.
  const std::vector<Case> cases = {
      {{{user, {{"status", 500}}}}, "Не удалось получить профиль скина Drasl"},
      {{{user, {{"body", R"({"players":[]})"}}}}, "Игровой профиль не найден в аккаунте Drasl"},
      {{{user, {{"body", R"({"players":[{"uuid":"x"}]})"}}}},
       "API профиля Drasl вернул повреждённый ответ"},
      {{{user, {{"body", players + R"("{alt}/web/texture/skin/initial.png"}]})"}}}}, ""},
      {{{user, {{"body", players + R"("{base}"}]})"}}}}, ""},
      {{{user,
         {{"body", players + R"("{base}/web/texture/skin/initial.png"}]})"},
          {"pad_to", 512 * 1024 - 1}}}},
       "",
       true},
      {{{user,
         {{"body", players + R"("{base}/web/texture/skin/initial.png"}]})"},
          {"pad_to", 512 * 1024}}}},
       "API профиля Drasl вернул повреждённый ответ"},
      {{{user, {{"body", players + R"("{base}/web/texture/skin/initial.png"}]})"}}},
        {"GET /web/texture/skin/initial.png", {{"body", "not a png"}}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides.dump().substr(0, 160));
    set_overrides(c.overrides);
    auto status = skin_status(app());
    if (!c.text.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.text);
      continue;
    }
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->skinModel, "slim");
    EXPECT_TRUE(status->hasCustomSkin);
    EXPECT_EQ(status->skinDataUrl.has_value(), c.has_picture);
    // Even when the profile names a texture on the alt port, nothing is fetched from it.
    for (const Json& request : requests()) EXPECT_NE(request["port"], alt_port_);
  }
}

TEST_F(Skins, TokenStaysOnTheDraslHost) {
  start({{"GET /drasl/api/v2/user",
          {{"status", 302}, {"headers", {{"Location", "/drasl/api/v2/user?again"}}}}},
         {"GET /drasl/api/v2/user?again",
          {{"status", 302}, {"headers", {{"Location", "{alt}/drasl/api/v2/user"}}}}}});
  sign_in();
  ASSERT_TRUE(skin_status(app()));
  auto seen = requests();
  ASSERT_GE(seen.size(), 3u);
  // A redirect to the same host keeps the Authorization header, and one to another port drops it.
  EXPECT_EQ(seen[1]["headers"]["authorization"], "Bearer api") << "same host keeps it";
  EXPECT_EQ(seen[2]["port"], alt_port_);
  EXPECT_FALSE(seen[2]["headers"].contains("authorization")) << "another port drops it";

  // A token with a control character never goes into a header.
  reset_session_cache();
  // This call only empties the request log so the next check sees new requests alone.
  requests();
  // A CR LF in the token makes the lookup fail before any request is sent.
  store_session({"a", "c", "id", "Steve", "api\r\nX-Injected: 1"});
  EXPECT_EQ(skin_status(app()).error(), "Не удалось получить профиль скина Drasl");
  EXPECT_TRUE(requests().empty());
}

TEST_F(Skins, UploadSendsOnlyTheCleanedPixels) {
  ASSERT_TRUE(PngFixtures::get().ready());
  start();
  sign_in();
  const std::string file = PngFixtures::get().png("rgba8_chunks");
  auto status = apply_skin(app(), "data:image/png;base64," + encode_base64(file), "slim");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(status->skinModel, "slim");
  EXPECT_TRUE(status->skinDataUrl);

  auto seen = requests();
  // Three requests are made, the second being the PATCH that uploads the skin.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["method"], "PATCH");
  EXPECT_EQ(seen[1]["path"], std::string("/drasl/api/v2/players/") + kPlayerUuid);
  EXPECT_EQ(seen[1]["headers"]["authorization"], "Bearer api");
  EXPECT_EQ(seen[1]["headers"]["content-type"], "application/json; charset=utf-8");
  const std::string body = seen[1]["body"];
  // The JSON body is indented by two spaces and puts skinBase64 before skinModel.
  ASSERT_TRUE(body.starts_with("{\n  \"skinBase64\": \"")) << body.substr(0, 40);
  ASSERT_TRUE(body.ends_with("\",\n  \"skinModel\": \"slim\"\n}"));
  auto sent = inspect_png(*decode_base64(Json::parse(body)["skinBase64"].get<std::string>()));
  ASSERT_TRUE(sent);
  // Only the IHDR, IDAT and IEND chunks survive, and the pixels match the expected decode.
  EXPECT_EQ(sent->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(sent->height, 32u);
  EXPECT_EQ(sent->pixels, PngFixtures::get().expect("rgba8_chunks")->substr(2));
}

TEST_F(Skins, UploadChecksSendNothing) {
  ASSERT_TRUE(PngFixtures::get().ready());
  start();
  const std::string skin = encode_base64(PngFixtures::get().png("rgb8"));
  // The model is checked before the session, and the check is case-sensitive, so Slim is refused.
  EXPECT_EQ(apply_skin(app(), skin, "Slim").error(), "Модель скина должна быть classic или slim");
  EXPECT_EQ(apply_skin(app(), skin, "classic").error(), "Сначала войдите в аккаунт Drasl");
  reset_session_cache();
  store_session({"a", "c", "id", "Steve", std::nullopt});
  EXPECT_EQ(apply_skin(app(), skin, "classic").error(),
            "Для управления скином выйдите и войдите снова");
  reset_session_cache();
  sign_in();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(1'500'001, 'A'), "PNG скина слишком большой"},
      {std::string(1'500'000, 'A'), "PNG скина должен быть меньше 1 МБ"},
      {skin.substr(0, skin.size() - 1), "Скин передан не в формате base64 PNG"},
      {"DATA:image/png;base64," + skin, "Скин передан не в формате base64 PNG"},
      {"", "PNG скина должен быть меньше 1 МБ"},
      {encode_base64(PngFixtures::get().png("size_64x48")),
       "Нужен Minecraft Java skin PNG размером 64×64 или 64×32"},
  };
  for (const auto& [payload, text] : cases) {
    EXPECT_EQ(apply_skin(app(), payload, "classic").error(), text) << payload.substr(0, 30);
  }
  // None of the local checks reaches the server.
  EXPECT_TRUE(requests().empty());

  set_overrides({{std::string("PATCH /drasl/api/v2/players/") + kPlayerUuid, {{"status", 401}}}});
  // A refused PATCH reports its HTTP status in the message.
  EXPECT_EQ(apply_skin(app(), skin, "classic").error(), "Drasl не применил скин: http status: 401");
  set_overrides({{std::string("PATCH /drasl/api/v2/players/") + kPlayerUuid, {{"body", "{}"}}}});
  // An empty JSON object after the PATCH counts as applied but malformed.
  EXPECT_EQ(apply_skin(app(), skin, "classic").error(),
            "Drasl применил скин, но вернул повреждённый ответ");
}

}  // namespace
}  // namespace kelvara::accounts
