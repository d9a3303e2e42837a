// Semantic versions (semver.org 2.0.0): strict parsing, precedence order and
// the canonical text. A pre-release sorts below its release; build metadata
// never changes the order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::selfupdate {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;

  // "MAJOR.MINOR.PATCH", then "-" and the pre-release, "+" and the build.
  std::string text() const;
};

// The whole text must be a semantic version: numbers without leading zeros,
// identifiers of [0-9A-Za-z-] and never empty. nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers, then pre-release (none ranks highest; numeric
// identifiers below alphanumeric ones; a shorter prefix ranks lower).
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace kelvara::selfupdate
