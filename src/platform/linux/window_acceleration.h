// Whether the web view may composite with the GPU.
#pragma once

#include <filesystem>

namespace kelvara::platform::linux_impl {

// True when `dri_folder` holds a DRM render node ("renderD…"), the device WebKit renders
// through on a machine with a GPU. Without one, WebKit's compositing runs on a software
// GL rasterizer, which keeps several cores busy for a page that moves; the web view then
// paints without compositing instead. A folder that cannot be read counts as none.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace kelvara::platform::linux_impl
