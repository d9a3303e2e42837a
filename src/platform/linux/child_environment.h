// The environment of every process the launcher starts: the game, the file
// manager and the launcher itself after a self-update. They get the
// launcher's own environment without what the launcher put there only for
// its web process, so neither the game nor the player's desktop runs with the
// launcher's tuning, and a restarted launcher does not take it for the
// player's own setting.
#pragma once

#include <string>
#include <vector>

namespace kelvara::platform::linux_impl {

class ChildEnvironment {
 public:
  // Sets `name` to `value` in this process's environment, where the web
  // process the window starts finds it, unless the player set `name` himself:
  // his value stays and reaches every child. Call while the process has one
  // thread (setenv is not safe beside readers of the environment).
  void set_for_web_process(const std::string& name, const std::string& value);

  // This process's environment less the entries set above, null-terminated as
  // exec takes it. The pointers are valid until the environment changes.
  std::vector<char*> entries() const;

 private:
  std::vector<std::string> web_process_only_;  // names set here, not by the player
};

}  // namespace kelvara::platform::linux_impl
