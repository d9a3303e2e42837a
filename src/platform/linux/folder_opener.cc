// Showing a folder in the desktop's file manager through xdg-open. The child
// is started without a shell, with the folder as its one argument, and is
// reaped in the background so no zombie is left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "platform/linux/spawn.h"

namespace kelvara::platform::linux_impl {
namespace {

// Waits for that one child only; other children belong to other owners.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class XdgFolderOpener final : public FolderOpener {
 public:
  explicit XdgFolderOpener(const ChildEnvironment& environment) : environment_(environment) {}

  std::expected<void, std::string> open(const std::filesystem::path& folder) override {
    auto pid = spawn_child({"xdg-open", folder.string()}, {}, environment_);
    if (!pid) return std::unexpected(pid.error());
    try {
      std::thread(reap, *pid).detach();
    } catch (const std::system_error&) {
      // The opener is running; without a reaper its exit only leaves a zombie
      // until the launcher ends, which is no reason to report a failure.
    }
    return {};
  }

 private:
  const ChildEnvironment& environment_;
};

}  // namespace

std::unique_ptr<FolderOpener> make_folder_opener(const ChildEnvironment& environment) {
  return std::make_unique<XdgFolderOpener>(environment);
}

}  // namespace kelvara::platform::linux_impl
