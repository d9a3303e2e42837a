// Where the launcher's files live. The Linux implementation maps the local
// application-data folder to $XDG_DATA_HOME (if absolute) or ~/.local/share,
// and the resource folder to the folder of /proc/self/exe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvara::platform {

class Paths {
 public:
  virtual ~Paths() = default;
  // The per-user application-data folder joined with the application
  // identifier. Not created, not checked. Failure text: "unknown path".
  virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;
  // The folder of the running executable (or the folder a tool was told to use).
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
  // The running executable itself (self-update replaces and restarts it).
  virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;
};

}  // namespace kelvara::platform
