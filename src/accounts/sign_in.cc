// Sign-in: the Yggdrasil authentication, then the Drasl web API sign-in for
// the token the skin commands need. Only the first decides the outcome.
#include <array>
#include <optional>
#include <utility>

#include "accounts/account_commands.h"
#include "accounts/drasl_requests.h"
#include "accounts/session.h"
#include "core/config.h"
#include "core/ids.h"
#include "core/json_reader.h"
#include "core/url.h"

namespace kelvara::accounts {
namespace {

// Byte limits handed to http::fetch; the API sign-in reply is held to a much smaller size than the
// authentication reply.
constexpr std::size_t kAuthReplyLimit = 10 * 1024 * 1024;
constexpr std::size_t kApiLoginReplyLimit = 256 * 1024;
// The name is measured after trimming, while the password is measured and sent untrimmed.
constexpr std::size_t kMaxUsernameBytes = 254;
constexpr std::size_t kMaxPasswordBytes = 1024;

// The fields kept from the authentication reply; the two profile fields come from its nested
// selectedProfile record.
struct AuthResponse {
  std::string accessToken;
  std::string clientToken;
  std::string profile_id;
  std::string profile_name;
};

// Index 0 is "id" and 1 is "name"; both are required strings written straight into `into`.
json::Result<void> read_auth_profile(json::Reader& reader, AuthResponse& into) {
  static constexpr std::array<json::Field, 2> kFields = {{{"id", true}, {"name", true}}};
  static constexpr json::RecordShape kShape{"AuthProfile", kFields, false, true};
  return json::read_record(reader, kShape, [&](std::size_t index, json::Reader& field) {
    auto value = field.string();
    if (!value) return json::Result<void>(std::unexpected(value.error()));
    (index == 0 ? into.profile_id : into.profile_name) = std::move(*value);
    return json::Result<void>();
  });
}

// Index 2 hands the nested record to read_auth_profile, and a failure there fails the whole
// document, which gives none.
std::optional<AuthResponse> parse_auth_response(std::string_view body) {
  static constexpr std::array<json::Field, 3> kFields = {
      {{"accessToken", true}, {"clientToken", true}, {"selectedProfile", true}}};
  static constexpr json::RecordShape kShape{"AuthResponse", kFields, false, true};
  AuthResponse reply;
  auto read = json::read_document(body, [&](json::Reader& reader) {
    return json::read_record(reader, kShape, [&](std::size_t index, json::Reader& field) {
      if (index == 2) return read_auth_profile(field, reply);
      auto value = field.string();
      if (!value) return json::Result<void>(std::unexpected(value.error()));
      (index == 0 ? reply.accessToken : reply.clientToken) = std::move(*value);
      return json::Result<void>();
    });
  });
  if (!read) return std::nullopt;
  return reply;
}

// The only field read is apiToken, a required string.
std::optional<std::string> parse_api_login_response(std::string_view body) {
  static constexpr std::array<json::Field, 1> kFields = {{{"apiToken", true}}};
  static constexpr json::RecordShape kShape{"DraslApiLoginResponse", kFields, false, true};
  std::string token;
  auto read = json::read_document(body, [&](json::Reader& reader) {
    return json::read_record(reader, kShape, [&](std::size_t, json::Reader& field) {
      auto value = field.string();
      if (!value) return json::Result<void>(std::unexpected(value.error()));
      token = std::move(*value);
      return json::Result<void>();
    });
  });
  if (!read) return std::nullopt;
  return token;
}

// The Drasl web API token; its failures only mean the session has none.
std::expected<std::string, std::string> drasl_api_login(std::string_view auth_api,
                                                        std::string_view username,
                                                        std::string_view password) {
  auto base = drasl_api_base(auth_api);
  if (!base) return std::unexpected(base.error());
  nlohmann::json body = {{"password", password}, {"username", username}};
  auto reply =
      http::fetch(json_request("POST", *base + "/drasl/api/v2/login", body), kApiLoginReplyLimit);
  // Fetch failures fold into two texts: an unreadable body means damaged, anything else, no
  // connection included, means refused. login_drasl only checks whether a token came back.
  if (!reply) {
    if (body_unreadable(reply.error())) {
      return std::unexpected("API профиля Drasl вернул повреждённый ответ");
    }
    return std::unexpected("API профиля Drasl отклонил вход");
  }
  auto token = parse_api_login_response(reply->body);
  if (!token) return std::unexpected("API профиля Drasl вернул повреждённый ответ");
  // A token of nothing but white space counts as empty; a token with white space around it is kept
  // untrimmed.
  if (trim_white_space(*token).empty()) {
    return std::unexpected("API профиля Drasl вернул пустой токен");
  }
  return std::move(*token);
}

}  // namespace

// A missing name or id is written as JSON null; keys keep the order given here.
nlohmann::ordered_json account_status_json(const AccountStatus& status) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return {{"authenticated", status.authenticated},
          {"profile_name", text_or_null(status.profile_name)},
          {"profile_id", text_or_null(status.profile_id)}};
}

std::expected<AccountStatus, std::string> login_drasl(App& app, std::string_view username,
                                                      std::string_view password) {
  // A name of nothing but white space trims to empty and is refused like an empty one.
  const std::string_view name = trim_white_space(username);
  if (name.empty() || name.size() > kMaxUsernameBytes || password.empty() ||
      password.size() > kMaxPasswordBytes) {
    return std::unexpected("Введите имя пользователя и пароль");
  }
  auto config = load_service_config(app);
  if (!config) return std::unexpected(config.error());
  if (auto safe = check_safe_url(config->auth_api); !safe) {
    return std::unexpected(safe.error().display());
  }

  nlohmann::json body = {
      {"agent", {{"name", "Minecraft"}, {"version", 1}}},
      {"clientToken", "kelvara-" + new_report_id("auth")},
      {"password", password},
      {"requestUser", true},
      {"username", name},
  };
  // Authentication uses the configured address as it is, while drasl_api_login strips its suffix
  // first.
  auto reply = http::fetch(
      json_request("POST", config->auth_api + "/authserver/authenticate", body), kAuthReplyLimit);
  if (!reply) {
    // A reply that arrived but could not be read whole is damaged, not refused.
    if (body_unreadable(reply.error())) {
      return std::unexpected("Drasl вернул повреждённый ответ");
    }
    return std::unexpected("Drasl отклонил вход. Проверьте имя пользователя и пароль.");
  }
  auto auth = parse_auth_response(reply->body);
  if (!auth) return std::unexpected("Drasl вернул повреждённый ответ");
  // All four fields must be non-empty; a reply that parsed but lacks one counts as an incomplete
  // session.
  if (auth->accessToken.empty() || auth->clientToken.empty() || auth->profile_id.empty() ||
      auth->profile_name.empty()) {
    return std::unexpected("Drasl вернул неполную сессию");
  }

  // Runs only after authentication succeeded; if it fails the player is still signed in, with no
  // apiToken.
  auto api_token = drasl_api_login(config->auth_api, name, password);
  StoredSession session{
      .accessToken = std::move(auth->accessToken),
      .clientToken = std::move(auth->clientToken),
      .profileId = auth->profile_id,
      .profileName = auth->profile_name,
      .apiToken = api_token ? std::optional<std::string>(std::move(*api_token)) : std::nullopt,
  };
  // The store is written before the cache: if saving fails the cache keeps its old value; if the
  // cache update fails afterwards, the credential is already stored.
  if (auto saved = save_stored_session(app, session); !saved) {
    return std::unexpected(saved.error());
  }
  if (auto cached = set_session_cache(std::move(session)); !cached) {
    return std::unexpected(cached.error());
  }
  return AccountStatus{true, std::move(auth->profile_name), std::move(auth->profile_id)};
}

}  // namespace kelvara::accounts
