// What every request to the Drasl service shares: the API base derived from
// the configured authentication address, JSON bodies in the service's form,
// and the trimming of typed names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http.h"

namespace kelvara::accounts {

inline constexpr std::string_view kApiBaseMissing = "Адрес API Drasl не настроен";

// `auth_api` without its final "/authlib-injector" (compared byte for byte);
// nothing else is removed. Fails with kApiBaseMissing without the suffix.
std::expected<std::string, std::string> drasl_api_base(std::string_view auth_api);

// A request whose body is `body` written with sorted keys, indented by two
// spaces, sent as "application/json; charset=utf-8".
http::Request json_request(std::string method, std::string url, const nlohmann::json& body);

// True when the reply arrived (status below 400) but its body could not be
// read whole: too long, or the connection broke while reading it.
bool body_unreadable(const http::Failure& failure);

// "Bearer " + token as the Authorization header.
http::Header bearer(std::string_view token);

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace kelvara::accounts
