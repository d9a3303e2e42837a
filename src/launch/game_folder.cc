/*
 * Resolves the data root, creates the folder when it is missing, then asks the app's folder opener
 * to show it; each step's failure becomes the returned text and stops the steps after it.
 */
#include "launch/game_folder.h"

#include <filesystem>
#include <system_error>

#include "core/config.h"
#include "core/error.h"

namespace kelvara::launch {

std::expected<std::string, std::string> open_game_folder(App& app) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  std::error_code error;
  std::filesystem::create_directories(*data_root, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()).text());
  if (auto opened = app.folders.open(*data_root); !opened) {
    return std::unexpected(std::string(kOpenFolderFailed) + opened.error());
  }
  return data_root->string();
}

}  // namespace kelvara::launch
