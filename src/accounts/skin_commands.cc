// The skin status and the skin upload. Every check of the upload that needs
// no service runs before the first request, so a refused skin never leaves
// the computer.
#include <utility>

#include "accounts/account_commands.h"
#include "accounts/base64.h"
#include "accounts/drasl_requests.h"
#include "accounts/session.h"
#include "accounts/skin_png.h"
#include "accounts/skin_profile.h"
#include "core/config.h"

namespace kelvara::accounts {
namespace {

// Caps the base64 text after any data URL prefix is removed, before anything is decoded. Standard
// base64 turns 4 characters into 3 bytes, so 1,500,000 characters decode to at most 1,125,000
// bytes. That is above kMaxSkinPngBytes (1,048,576), so clean_skin_png still gives the final size
// answer.
constexpr std::size_t kMaxPayloadBytes = 1'500'000;

// Builds a ready status from a player record, with a missing model becoming "classic".
// hasCustomSkin follows skinUrl alone, so it stays true when the image fetch fails and skinDataUrl
// is left empty.
SkinStatus status_of(const DraslApiPlayer& player, std::string_view auth_api) {
  SkinStatus status;
  status.ready = true;
  status.profileName = player.name;
  status.skinModel = player.skinModel.value_or(std::string(kDefaultSkinModel));
  // A failed or refused image fetch only leaves the data URL empty; the status is still returned
  // without an error.
  if (player.skinUrl) status.skinDataUrl = fetch_skin_data_url(auth_api, *player.skinUrl);
  status.hasCustomSkin = player.skinUrl.has_value();
  return status;
}

}  // namespace

// Keeps a fixed key order, and writes an absent profileName or skinDataUrl as JSON null instead of
// dropping it, so all six keys are always present.
nlohmann::ordered_json skin_status_json(const SkinStatus& status) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return {{"ready", status.ready},
          {"requiresRelogin", status.requiresRelogin},
          {"profileName", text_or_null(status.profileName)},
          {"skinModel", status.skinModel},
          {"skinDataUrl", text_or_null(status.skinDataUrl)},
          {"hasCustomSkin", status.hasCustomSkin}};
}

// A storage failure is an error and no stored session gives a default SkinStatus. A session
// without an API token gives requiresRelogin with the profile name. Only a session with a token
// loads the service config and makes the profile request.
std::expected<SkinStatus, std::string> skin_status(App& app) {
  auto session = load_stored_session(app);
  if (!session) return std::unexpected(session.error());
  // An empty stored session means nobody is signed in, which is not an error here.
  if (!*session) return SkinStatus{};
  if (!(*session)->apiToken) {
    SkinStatus status;
    status.requiresRelogin = true;
    status.profileName = (*session)->profileName;
    return status;
  }
  auto config = load_service_config(app);
  if (!config) return std::unexpected(config.error());
  auto player = fetch_skin_profile(config->auth_api, **session);
  if (!player) return std::unexpected(player.error());
  return status_of(*player, config->auth_api);
}

// The model, the session, the payload size, the base64 and the PNG cleaning are all checked before
// the config is loaded or any request is made. The profile fetch then supplies the uuid for the
// PATCH address.
std::expected<SkinStatus, std::string> apply_skin(App& app, std::string_view skin_base64,
                                                  std::string_view skin_model) {
  if (skin_model != "classic" && skin_model != "slim") {
    return std::unexpected("Модель скина должна быть classic или slim");
  }
  auto loaded = load_stored_session(app);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected("Сначала войдите в аккаунт Drasl");
  const StoredSession& session = **loaded;
  if (!session.apiToken) return std::unexpected("Для управления скином выйдите и войдите снова");

  std::string_view payload = skin_base64;
  // Accepts either bare base64 or a PNG data URL; only the exact kPngDataUrlPrefix is stripped.
  if (payload.starts_with(kPngDataUrlPrefix)) payload.remove_prefix(kPngDataUrlPrefix.size());
  if (payload.size() > kMaxPayloadBytes) return std::unexpected("PNG скина слишком большой");
  auto decoded = decode_base64(payload);
  if (!decoded) return std::unexpected("Скин передан не в формате base64 PNG");
  auto cleaned = clean_skin_png(*decoded);
  if (!cleaned) return std::unexpected(cleaned.error());

  auto config = load_service_config(app);
  if (!config) return std::unexpected(config.error());
  auto player = fetch_skin_profile(config->auth_api, session);
  if (!player) return std::unexpected(player.error());
  auto base = drasl_api_base(config->auth_api);
  if (!base) return std::unexpected(base.error());

  // The upload carries the cleaned, re-encoded PNG, not the bytes the caller sent.
  nlohmann::json body = {{"skinBase64", encode_base64(*cleaned)}, {"skinModel", skin_model}};
  http::Request request =
      json_request("PATCH", *base + "/drasl/api/v2/players/" + player->uuid, body);
  request.headers.push_back(bearer(*session.apiToken));
  auto reply = http::fetch(request, kPlayerReplyLimit);
  // A reply whose body could not be read is not treated as a refusal. It falls through to the
  // damaged-reply error below, because Drasl may already have applied the skin.
  if (!reply && !body_unreadable(reply.error())) {
    return std::unexpected("Drasl не применил скин: " + reply.error().text);
  }
  std::optional<DraslApiPlayer> updated;
  if (reply) updated = parse_drasl_api_player(reply->body);
  if (!updated) return std::unexpected("Drasl применил скин, но вернул повреждённый ответ");
  return status_of(*updated, config->auth_api);
}

}  // namespace kelvara::accounts
