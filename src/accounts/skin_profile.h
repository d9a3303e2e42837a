// The Drasl account's player records, and the two lookups the skin commands
// share: the session's player, and its current skin as a cleaned data URL.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"

namespace kelvara::accounts {

struct DraslApiPlayer {
  std::string uuid;
  std::string name;
  std::optional<std::string> skinModel;
  std::optional<std::string> skinUrl;
};

inline constexpr std::size_t kPlayerReplyLimit = 512 * 1024;
inline constexpr std::string_view kDefaultSkinModel = "classic";
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Object or four-element array form; unknown keys skipped; null optional
// fields count as absent. The reply may be followed by white space only.
std::optional<DraslApiPlayer> parse_drasl_api_player(std::string_view body);
std::optional<std::vector<DraslApiPlayer>> parse_drasl_api_user(std::string_view body);

// Hyphens removed, the rest mapped to full Unicode lower case.
std::string normalize_uuid(std::string_view id);
const DraslApiPlayer* find_player_by_uuid(std::span<const DraslApiPlayer> players,
                                          std::string_view wanted);

// The session's player from the account's player list. Checks `auth_api`
// with the safe-URL rule before the token is sent anywhere.
std::expected<DraslApiPlayer, std::string> fetch_skin_profile(std::string_view auth_api,
                                                              const StoredSession& session);

// "data:image/png;base64," + the cleaned skin, or none for any failure. Only
// addresses below the Drasl API base are fetched, without credentials.
std::optional<std::string> fetch_skin_data_url(std::string_view auth_api,
                                               std::string_view skin_url);

}  // namespace kelvara::accounts
