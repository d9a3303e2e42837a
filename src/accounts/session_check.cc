// The session check and sign-out. A session is forgotten only when the
// service clearly says its tokens are no longer valid, or on sign-out; a
// service that cannot be asked never signs the player out.
#include <optional>
#include <utility>

#include "accounts/account_commands.h"
#include "accounts/drasl_requests.h"
#include "accounts/session.h"
#include "core/config.h"
#include "core/url.h"

namespace kelvara::accounts {
namespace {

enum class Verdict { Valid, Invalid };

Verdict validate(App& app, const StoredSession& session) {
  auto config = load_service_config(app);
  if (!config || !check_safe_url(config->auth_api)) return Verdict::Valid;
  nlohmann::json body = {{"accessToken", session.accessToken},
                         {"clientToken", session.clientToken}};
  auto sent = http::send(json_request("POST", config->auth_api + "/authserver/validate", body));
  // The status of the final reply, when one arrived (a body that broke off
  // after the status line still leaves the status). Too many redirects or
  // no connection leave none.
  std::optional<long> status = sent ? std::optional<long>(*sent) : sent.error().status;
  if (!status) return Verdict::Valid;
  if (*status == 204) return Verdict::Valid;
  if (*status < 400 || *status == 403) return Verdict::Invalid;
  return Verdict::Valid;
}

std::expected<void, std::string> forget_session(App& app) {
  if (auto deleted = delete_stored_session(app); !deleted) return deleted;
  return set_session_cache(std::nullopt);
}

}  // namespace

std::expected<AccountStatus, std::string> account_status(App& app) {
  auto session = load_stored_session(app);
  if (!session) return std::unexpected(session.error());
  if (!*session) return AccountStatus{};
  if (validate(app, **session) == Verdict::Invalid) {
    if (auto forgotten = forget_session(app); !forgotten) {
      return std::unexpected(forgotten.error());
    }
    return AccountStatus{};
  }
  return AccountStatus{true, std::move((*session)->profileName), std::move((*session)->profileId)};
}

std::expected<void, std::string> logout_drasl(App& app) { return forget_session(app); }

}  // namespace kelvara::accounts
