// Stands in for a newer launcher in the self-update tests: a real executable
// that answers "launcher_version" with its own version, as the launcher does.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[argc - 1]) == "launcher_version") {
    std::puts("\"0.3.0\"");
    return 0;
  }
  std::puts("fake release 0.3.0");
  return 1;
}
