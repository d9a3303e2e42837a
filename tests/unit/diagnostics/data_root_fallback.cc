// Until the shell's configuration module is in the tree, the tests link this
// weak stand-in; the shell's own definition replaces it as soon as it exists.
#include "shell/config.h"

namespace kelvara {

__attribute__((weak)) std::expected<std::filesystem::path, std::string> resolve_data_root(
    const App& app) {
  return app.paths.app_local_data_dir();
}

}  // namespace kelvara
