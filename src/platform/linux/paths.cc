// Where the launcher's files live on Linux: the XDG data folder for the
// per-user data, the executable's own folder for the resources.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "platform/linux/linux_platform.h"

namespace kelvara::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnknownPath = "unknown path";

// An environment variable that names an absolute folder; relative or empty
// values are ignored, as the XDG base-directory rules ask.
std::optional<fs::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_errno(error.value()).text());
  // Once a self-update has renamed a new file over the executable, the kernel
  // reports the old inode as "<path> (deleted)"; the path itself now holds the
  // new executable, which is the one a restart must run.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = path.native();
  if (text.ends_with(kDeleted) && !fs::exists(path, error)) {
    path = text.substr(0, text.size() - kDeleted.size());
  }
  return path;
}

class LinuxPaths final : public Paths {
 public:
  LinuxPaths(std::string identifier, std::optional<fs::path> resource_override)
      : identifier_(std::move(identifier)), resource_override_(std::move(resource_override)) {}

  std::expected<fs::path, std::string> app_local_data_dir() const override {
    if (auto data_home = absolute_env_path("XDG_DATA_HOME")) return *data_home / identifier_;
    if (auto home = absolute_env_path("HOME")) {
      return *home / ".local" / "share" / identifier_;
    }
    return std::unexpected(kUnknownPath);
  }

  std::expected<fs::path, std::string> resource_dir() const override {
    if (resource_override_) return *resource_override_;
    // Callers pass this text on as their own failure, so it is the path
    // resolver's fixed one, not the I/O error behind it.
    auto exe = running_executable();
    if (!exe) return std::unexpected(kUnknownPath);
    return exe->parent_path();
  }

  std::expected<fs::path, std::string> executable_path() const override {
    return running_executable();
  }

 private:
  std::string identifier_;
  std::optional<fs::path> resource_override_;
};

}  // namespace

std::unique_ptr<Paths> make_paths(std::string identifier,
                                  std::optional<std::filesystem::path> resource_override) {
  return std::make_unique<LinuxPaths>(std::move(identifier), std::move(resource_override));
}

}  // namespace kelvara::platform::linux_impl
