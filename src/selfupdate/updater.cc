/*
 * Builds the updater's settings from the app configuration, asks each release endpoint in turn for
 * release JSON, then fetches and checks the signature of the chosen package. build_updater must
 * run first. check_for_update compares the offered release with the running version and picks a
 * package for the platform keys, and its Update then feeds download_verified_package, which
 * returns the verified bytes. Every request carries a User-Agent holding the launcher version, and
 * status failures become texts that use standard reason phrases.
 */
#include "selfupdate/updater.h"

#include <utility>

#include "core/http.h"
#include "core/version.h"
#include "platform/process.h"
#include "selfupdate/minisign.h"

namespace kelvara::selfupdate {
namespace {

// Caps the release JSON body at 1 MiB (1,048,576 bytes); the package cap below is 512 MiB
// (536,870,912 bytes).
constexpr std::size_t kReleaseBodyLimit = 1024 * 1024;
// The package is held whole in memory between download and install.
constexpr std::size_t kPackageBodyLimit = 512 * 1024 * 1024;

// Rebuilt on each call from the cached launcher version; for a version whose text is 1.4.0 the
// header reads kelvara-updater/1.4.0.
std::string user_agent() { return "kelvara-updater/" + current_launcher_version().text(); }

// Maps a status code to its standard reason phrase for error texts; codes with no entry, including
// every 2xx code, give "<unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string download_status_text(long status) {
  // For 404 the text is `Download request failed with status: 404 Not Found` with the backticks
  // included; an unlisted 599 gives "599 <unknown status code>" in the same frame.
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason_phrase(status)) + "`";
}

// Both bounds are inclusive: 200 and 299 count as success, while 199 and 300 do not.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

const SemVer& current_launcher_version() {
  // Parsed once, on the first call, into a function-local static; every later call returns a
  // reference to that same object.
  static const SemVer version = *parse_semver(kLauncherVersion);
  return version;
}

std::expected<Updater, std::string> build_updater(const App& app) {
  Updater updater;
  // At most one endpoint comes from the configuration, so an empty configured endpoint leaves the
  // list empty and the next line fails before the executable is looked up.
  if (!app.updater.endpoint.empty()) updater.endpoints.push_back(app.updater.endpoint);
  if (updater.endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");
  updater.pubkey = app.updater.pubkey;
  updater.current_version = current_launcher_version();
  // The platform key is the OS name, a hyphen and the architecture name, as in linux-x86_64.
  updater.platform_keys.push_back(std::string(platform::platform_os_name()) + "-" +
                                  platform::platform_arch_name());
  auto executable = app.paths.executable_path();
  if (!executable) return std::unexpected(executable.error());
  updater.executable = std::move(*executable);
  return updater;
}

std::expected<std::optional<Update>, std::string> check_for_update(const Updater& updater) {
  std::optional<std::string> last_error;
  // Endpoints are tried in order. A 204, a release that is not newer, or a package choice ends the
  // loop at once; a failed request, a non-2xx status or unreadable JSON moves on to the next
  // endpoint.
  for (const std::string& endpoint : updater.endpoints) {
    http::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
    auto response = http::fetch(request, kReleaseBodyLimit);
    if (!response) {
      // A final status of 400 or above is only "no description here".
      if (response.error().kind != http::Failure::Kind::Status) last_error = response.error().text;
      continue;
    }
    if (response->status == 204) return std::nullopt;
    // A non-2xx status here is skipped without touching last_error, so only transport and reader
    // failures shape the final message.
    if (!is_success(response->status)) continue;
    auto release = read_release(response->body);
    if (!release) {
      last_error = release.error().text();
      continue;
    }
    // Equal or lower precedence means no update: with 1.2.0 running, both 1.2.0 and 1.2.0-rc.1
    // return nullopt, while 1.2.1 goes on to package selection.
    if (compare_precedence(release->version, updater.current_version) <= 0) return std::nullopt;
    auto package = select_package(*release, updater.platform_keys);
    // A package-selection failure is returned at once, and later endpoints are not tried.
    if (!package) return std::unexpected(package.error());
    return Update{std::move(release->version), std::move(*package)};
  }
  // When any endpoint produced a transport or reader text, the last one recorded wins over the
  // generic message.
  if (last_error) return std::unexpected(*last_error);
  return std::unexpected("Could not fetch a valid release JSON from the remote");
}

std::expected<std::string, std::string> download_verified_package(const Updater& updater,
                                                                  const Update& update) {
  http::Request request;
  request.url = update.package.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}};
  auto response = http::fetch(request, kPackageBodyLimit);
  if (!response) {
    const http::Failure& failure = response.error();
    // A status failure that carries a code gets the same backticked text as a non-2xx response
    // below; any other failure passes its own text through.
    if (failure.kind == http::Failure::Kind::Status && failure.status) {
      return std::unexpected(download_status_text(*failure.status));
    }
    return std::unexpected(failure.text);
  }
  if (!is_success(response->status)) return std::unexpected(download_status_text(response->status));

  // The public key is decoded only after the whole body is in memory, so a bad configured key is
  // reported only after the download completes.
  auto key = read_minisign_public_key(updater.pubkey);
  if (!key) return std::unexpected(key.error());
  // The signature from the release entry is checked over the exact downloaded bytes, and only on
  // success are those bytes moved out to the caller.
  auto verified = verify_minisign(*key, update.package.signature, response->body);
  if (!verified) return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace kelvara::selfupdate
