/*
 * Parses Drasl player and user replies with the project's JSON reader, and fetches the session's
 * player and its current skin. fetch_skin_profile checks the auth API address and asks
 * /drasl/api/v2/user with the session's bearer token. It then parses the player list and picks the
 * player whose normalized uuid equals the session's normalized profileId. fetch_skin_data_url
 * downloads a skin image from below the API base without credentials, passes it through
 * clean_skin_png and returns it as a PNG data URL. Both build their addresses from drasl_api_base.
 */
#include "accounts/skin_profile.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "accounts/base64.h"
#include "accounts/drasl_requests.h"
#include "accounts/skin_png.h"
#include "core/json_reader.h"
#include "core/url.h"

namespace kelvara::accounts {
namespace {

// Equal to kMaxSkinPngBytes, the largest file clean_skin_png accepts.
constexpr std::size_t kSkinImageLimit = 1024 * 1024;

// Field indices follow kFields: 0 (uuid) and 1 (name) are required strings, while 2 (skinModel)
// and 3 (skinUrl) go through optional_string. kShape allows unknown keys and the array form.
json::Result<void> read_player(json::Reader& reader, DraslApiPlayer& player) {
  static constexpr std::array<json::Field, 4> kFields = {{
      {"uuid", true},
      {"name", true},
      {"skinModel", false},
      {"skinUrl", false},
  }};
  static constexpr json::RecordShape kShape{"DraslApiPlayer", kFields, false, true};
  return json::read_record(reader, kShape, [&](std::size_t index, json::Reader& field) {
    if (index < 2) {
      auto value = field.string();
      if (!value) return json::Result<void>(std::unexpected(value.error()));
      (index == 0 ? player.uuid : player.name) = std::move(*value);
      return json::Result<void>();
    }
    auto value = field.optional_string();
    if (!value) return json::Result<void>(std::unexpected(value.error()));
    (index == 2 ? player.skinModel : player.skinUrl) = std::move(*value);
    return json::Result<void>();
  });
}

// Each element is read into a fresh record and appended only when it reads fully. A failing
// element's error is handed back to read_list.
json::Result<void> read_players(json::Reader& reader, std::vector<DraslApiPlayer>& players) {
  return json::read_list(reader, "a sequence", [&](json::Reader& element) {
    DraslApiPlayer player;
    auto read = read_player(element, player);
    if (read) players.push_back(std::move(player));
    return read;
  });
}

}  // namespace

std::optional<DraslApiPlayer> parse_drasl_api_player(std::string_view body) {
  DraslApiPlayer player;
  auto read =
      json::read_document(body, [&](json::Reader& reader) { return read_player(reader, player); });
  if (!read) return std::nullopt;
  return player;
}

// Only "players" is required; other keys of the user object are skipped.
std::optional<std::vector<DraslApiPlayer>> parse_drasl_api_user(std::string_view body) {
  static constexpr std::array<json::Field, 1> kFields = {{{"players", true}}};
  static constexpr json::RecordShape kShape{"DraslApiUser", kFields, false, true};
  std::vector<DraslApiPlayer> players;
  auto read = json::read_document(body, [&](json::Reader& reader) {
    return json::read_record(reader, kShape, [&](std::size_t, json::Reader& field) {
      // Cleared first so this callback never appends to a list left by an earlier call.
      players.clear();
      return read_players(field, players);
    });
  });
  if (!read) return std::nullopt;
  return players;
}

// Example: "0A1B-2C" becomes "0a1b2c". The root locale keeps the lowering free of
// language-specific rules.
std::string normalize_uuid(std::string_view id) {
  std::string without_hyphens;
  for (char c : id) {
    if (c != '-') without_hyphens += c;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(without_hyphens);
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

// `wanted` must already be normalized; only the players' uuids are normalized here. The first
// match wins, and the returned pointer is valid only as long as `players` is.
const DraslApiPlayer* find_player_by_uuid(std::span<const DraslApiPlayer> players,
                                          std::string_view wanted) {
  for (const DraslApiPlayer& player : players) {
    if (normalize_uuid(player.uuid) == wanted) return &player;
  }
  return nullptr;
}

std::expected<DraslApiPlayer, std::string> fetch_skin_profile(std::string_view auth_api,
                                                              const StoredSession& session) {
  if (!session.apiToken) return std::unexpected("Для управления скином выйдите и войдите снова");
  // The token is attached only after the address passes check_safe_url.
  if (auto safe = check_safe_url(auth_api); !safe) return std::unexpected(safe.error().display());
  auto base = drasl_api_base(auth_api);
  if (!base) return std::unexpected(base.error());

  http::Request request;
  request.url = *base + "/drasl/api/v2/user";
  request.headers.push_back(bearer(*session.apiToken));
  auto reply = http::fetch(request, kPlayerReplyLimit);
  if (!reply) {
    if (body_unreadable(reply.error())) {
      return std::unexpected("API профиля Drasl вернул повреждённый ответ");
    }
    return std::unexpected("Не удалось получить профиль скина Drasl");
  }
  auto players = parse_drasl_api_user(reply->body);
  if (!players) return std::unexpected("API профиля Drasl вернул повреждённый ответ");
  // Normalizing both sides lets hyphenated or upper-case ids match.
  const DraslApiPlayer* player = find_player_by_uuid(*players, normalize_uuid(session.profileId));
  if (player == nullptr) return std::unexpected("Игровой профиль не найден в аккаунте Drasl");
  return *player;
}

std::optional<std::string> fetch_skin_data_url(std::string_view auth_api,
                                               std::string_view skin_url) {
  auto base = drasl_api_base(auth_api);
  if (!base) return std::nullopt;
  // The trailing slash makes a host whose name merely begins with the base fail this test.
  if (!skin_url.starts_with(*base + "/")) return std::nullopt;
  http::Request request;
  request.url = std::string(skin_url);
  auto reply = http::fetch(request, kSkinImageLimit);
  if (!reply) return std::nullopt;
  // Re-encoding means only the decoded pixels reach the data URL.
  auto cleaned = clean_skin_png(reply->body);
  if (!cleaned) return std::nullopt;
  return std::string(kPngDataUrlPrefix) + encode_base64(*cleaned);
}

}  // namespace kelvara::accounts
