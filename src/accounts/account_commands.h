// The page's account and skin commands, and the two records they answer.
//
//   login_drasl     Yggdrasil sign-in, then the Drasl web API sign-in; stores the session
//   register_drasl  the Drasl web registration form, then login_drasl
//   account_status  the stored session, checked with the service
//   logout_drasl    forgets the session on this computer
//   skin_status     the signed-in player's skin model and picture
//   apply_skin      cleans and uploads a new skin
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace kelvara::accounts {

struct AccountStatus {
  bool authenticated = false;
  std::optional<std::string> profile_name;
  std::optional<std::string> profile_id;
};

struct SkinStatus {
  bool ready = false;
  bool requiresRelogin = false;
  std::optional<std::string> profileName;
  std::string skinModel = "classic";
  std::optional<std::string> skinDataUrl;
  bool hasCustomSkin = false;
};

nlohmann::ordered_json account_status_json(const AccountStatus& status);
nlohmann::ordered_json skin_status_json(const SkinStatus& status);

std::expected<AccountStatus, std::string> login_drasl(App& app, std::string_view username,
                                                      std::string_view password);
std::expected<AccountStatus, std::string> register_drasl(App& app, std::string_view player_name,
                                                         std::string_view password,
                                                         std::string_view password_confirmation,
                                                         std::string_view invite_code);
std::expected<AccountStatus, std::string> account_status(App& app);
std::expected<void, std::string> logout_drasl(App& app);

std::expected<SkinStatus, std::string> skin_status(App& app);
std::expected<SkinStatus, std::string> apply_skin(App& app, std::string_view skin_base64,
                                                  std::string_view skin_model);

}  // namespace kelvara::accounts
