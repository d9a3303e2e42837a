// Used only while the shell's data-root code is not in the tree: the data
// root and resource folder straight from the App's paths.
#include "shell/config.h"

namespace kelvara {

std::expected<std::filesystem::path, std::string> resolve_data_root(const App& app) {
  return app.paths.app_local_data_dir();
}

std::expected<std::filesystem::path, std::string> resource_dir(const App& app) {
  return app.paths.resource_dir();
}

}  // namespace kelvara
