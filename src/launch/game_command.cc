/*
 * Assembles the Java command line from a launch profile. The executable and working directory are
 * expanded against the version folder, and the arguments follow in order: JVM args, "-cp" with the
 * joined classpath, the main class, then the expanded game args. quick_play_argument turns a
 * server address into a quick-play flag with an explicit port.
 */
#include "launch/game_command.h"

#include <cstdint>
#include <optional>

#include "launch/launch_templates.h"
#include "platform/process.h"

namespace kelvara::launch {
namespace {

constexpr std::uint16_t kDefaultGamePort = 25565;

// Accepts an optional leading '+' followed by decimal digits only. The value is rejected as soon
// as it passes 65535, so it never overflows. For example, "+25565" gives 25565, while "70000" and
// "" give nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// An empty list gives ""; separators go only between entries.
std::string join_class_path(const std::vector<std::string>& entries, char separator) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined.push_back(separator);
    joined.append(entries[i]);
  }
  return joined;
}

GameCommand build_game_command(const LaunchProfile& profile, const accounts::StoredSession& session,
                               const std::filesystem::path& version_dir) {
  GameCommand command;
  command.java = expand_version_root(profile.java, version_dir);
  command.working_directory = expand_version_root(profile.working_directory, version_dir);
  command.arguments = expand_launch_args(profile.jvm_args, version_dir);
  command.arguments.push_back("-cp");
  command.arguments.push_back(join_class_path(expand_launch_args(profile.classpath, version_dir),
                                              platform::class_path_separator()));
  command.arguments.push_back(profile.main_class);
  for (std::string& arg : expand_game_args(profile.game_args, session, version_dir)) {
    command.arguments.push_back(std::move(arg));
  }
  return command;
}

std::string quick_play_argument(std::string_view server_address) {
  std::string_view host = server_address;
  std::uint16_t port = kDefaultGamePort;
  // The split is at the last colon. "host:abc" falls back to port 25565, "host:0" becomes port 1,
  // and an address with no colon keeps the whole string as the host with port 25565.
  if (const std::size_t colon = server_address.rfind(':'); colon != std::string_view::npos) {
    host = server_address.substr(0, colon);
    port = parse_port(server_address.substr(colon + 1)).value_or(kDefaultGamePort);
    if (port == 0) port = 1;
  }
  return "--quickPlayMultiplayer=" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace kelvara::launch
