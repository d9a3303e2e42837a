/*
 * Remembers the names this process set only for its web process and leaves them out of the
 * environment handed to children. set_for_web_process must run before entries() for a name to be
 * left out.
 */
#include "platform/linux/child_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kelvara::platform::linux_impl {

void ChildEnvironment::set_for_web_process(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str()) != nullptr) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) web_process_only_.push_back(name);
}

std::vector<char*> ChildEnvironment::entries() const {
  std::vector<char*> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' is taken whole as its name.
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::find(web_process_only_, name) == web_process_only_.end()) {
      kept.push_back(*entry);
    }
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace kelvara::platform::linux_impl
