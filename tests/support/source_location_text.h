// Checks of the "FILE:LINE:COLUMN" text a panic record carries for where it
// was caught.
#pragma once

#include <string_view>

namespace kelvara::testing {

// True when `location` is "FILE:LINE:COLUMN" with FILE ending in `file` and
// LINE and COLUMN decimal numbers.
inline bool located_in(std::string_view location, std::string_view file) {
  for (int part = 0; part < 2; ++part) {
    const auto colon = location.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto number = location.substr(colon + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    location = location.substr(0, colon);
  }
  return location.ends_with(file);
}

}  // namespace kelvara::testing
