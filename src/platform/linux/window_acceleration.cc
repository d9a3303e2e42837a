/*
 * Looks for a DRM render node by scanning the folder for an entry whose name begins with
 * "renderD", such as renderD128; a folder that cannot be opened gives false.
 */
#include "platform/linux/window_acceleration.h"

#include <system_error>

namespace kelvara::platform::linux_impl {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace kelvara::platform::linux_impl
