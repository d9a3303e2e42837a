#include <sys/utsname.h>

#include <string>

#include "platform/process.h"

namespace kelvara::platform {

const char* platform_launch_profile_name() { return "launch-profile.linux-x64.json"; }

char class_path_separator() { return ':'; }

const char* platform_os_name() { return "linux"; }

const char* platform_arch_name() {
  // The machine name of the running kernel ("x86_64", "aarch64"), read once.
  static const std::string arch = [] {
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.machine) : std::string("unknown");
  }();
  return arch.c_str();
}

}  // namespace kelvara::platform
