// Registration through the Drasl web form. The service answers with pages,
// not records: success is a redirect into the new player's page, anything
// else is a page whose words tell what went wrong.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "accounts/account_commands.h"
#include "accounts/drasl_requests.h"
#include "core/config.h"
#include "core/url.h"

namespace kelvara::accounts {
namespace {

// The most bytes of the reply page that fetch reads.
constexpr std::size_t kPageLimit = 10 * 1024 * 1024;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::string_view kPlayerPagePrefix = "/web/player/";

// Only 3 to 16 ASCII letters, digits or underscores: "Ann_1" passes, while "Аня" fails because its
// UTF-8 bytes are not ASCII.
bool is_valid_nickname(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Counts bytes that are not UTF-8 continuation bytes, so "пароль12" counts 8 code points though it
// takes 14 bytes.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) != 0x80; }));
}

// application/x-www-form-urlencoded: only ASCII letters, digits and "*-._"
// stay as they are; a space becomes "+".
void append_form_value(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : value) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Every other byte, each byte of a multibyte character included, becomes %XX in upper-case
      // hex: "é" (0xC3 0xA9) becomes "%C3%A9".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

// Joins the pairs in the order given with "&", encoding names and values alike: {"a b", "x/y"}
// gives "a+b=x%2Fy".
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    append_form_value(body, name);
    body += '=';
    append_form_value(body, value);
  }
  return body;
}

bool leads_to_player_page(std::string_view final_address) {
  auto parsed = url::parse(final_address);
  // An address that does not parse counts as no player page.
  return parsed && parsed->path.starts_with(kPlayerPagePrefix);
}

std::string refusal_text(std::string page) {
  // Lower-cases only ASCII letters, so the English keyword search below ignores case.
  std::ranges::transform(page, page.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The checks run in this order, so a page that mentions both an invite and a password is
  // reported as an invite problem.
  if (page.contains("invite")) return "Нужен действующий код приглашения";
  if (page.contains("taken") || page.contains("in use")) return "Этот ник уже занят";
  if (page.contains("password")) return "Пароль не соответствует требованиям сервера";
  return "Drasl не создал аккаунт. Проверьте ник и код приглашения";
}

}  // namespace

std::expected<AccountStatus, std::string> register_drasl(App& app, std::string_view player_name,
                                                         std::string_view password,
                                                         std::string_view password_confirmation,
                                                         std::string_view invite_code) {
  const std::string_view name = trim_white_space(player_name);
  const std::string_view invite = trim_white_space(invite_code);
  // Checks use the trimmed name and invite code; the password and its confirmation stay exactly as
  // typed.
  if (!is_valid_nickname(name)) {
    return std::unexpected("Ник: 3–16 символов, только латинские буквы, цифры и _");
  }
  // The minimum is counted in code points and the maximum in bytes, so 1024 bytes of two-byte
  // letters passes as 512 characters.
  if (code_points(password) < 8 || password.size() > kMaxPasswordBytes) {
    return std::unexpected("Пароль должен содержать не менее 8 символов");
  }
  if (password_confirmation != password) return std::unexpected("Пароли не совпадают");
  auto config = load_service_config(app);
  if (!config) return std::unexpected(config.error());
  if (auto safe = check_safe_url(config->auth_api); !safe) {
    return std::unexpected(safe.error().display());
  }
  auto base = drasl_api_base(config->auth_api);
  // An address without the authlib-injector suffix gets this registration text instead of
  // kApiBaseMissing.
  if (!base) return std::unexpected("Адрес регистрации drasl не настроен");

  http::Request request;
  request.method = "POST";
  request.url = *base + "/web/register";
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body({{"playerName", name},
                            {"password", password},
                            {"email", ""},
                            {"inviteCode", invite},
                            {"returnUrl", *base + "/web/registration"}});
  auto reply = http::fetch(request, kPageLimit);

  // A page that arrived but could not be read whole still has its address;
  // its text then counts as empty.
  std::string final_address;
  std::string page;
  if (reply) {
    final_address = std::move(reply->url);
    page = std::move(reply->body);
  } else if (body_unreadable(reply.error())) {
    final_address = reply.error().url;
  } else {
    return std::unexpected("Сервер регистрации drasl недоступен");
  }
  // On success the new account signs in at once with the trimmed name and the same password, so
  // the result, failures included, is login_drasl's.
  if (leads_to_player_page(final_address)) return login_drasl(app, name, password);
  // With no player page, the page text, empty when it could not be read, picks the refusal
  // message.
  return std::unexpected(refusal_text(std::move(page)));
}

}  // namespace kelvara::accounts
