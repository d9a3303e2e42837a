/*
 * Parses, prints and orders semantic versions. parse_semver removes the build part at the first
 * '+' and then the pre-release at the first '-' left. It then requires exactly three numeric
 * parts. compare_precedence orders by the three numbers, then by the pre-release identifiers, and
 * never looks at build metadata.
 */
#include "selfupdate/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace kelvara::selfupdate {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits only, no leading zero (except "0" itself), fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros and values past 64 bits are rejected: "01" fails the first test, and
  // "18446744073709551616" fails in from_chars.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always returns at least one part and keeps empty parts. "1..3" gives three parts with an empty
// middle, which parse_number then rejects, and "1.2.3-" gives one empty pre-release part, which
// is_identifier rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_rule) {
  std::vector<std::string> identifiers;
  for (const std::string_view part : split(text, '.')) {
    if (!is_identifier(part)) return std::nullopt;
    // Pre-release numbers carry no leading zeros; build identifiers may.
    if (numeric_rule && is_digits(part) && !parse_number(part)) return std::nullopt;
    identifiers.emplace_back(part);
  }
  return identifiers;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Numeric identifiers rank below alphanumeric ones. Two numeric ones compare by length first, so
// "2" < "10"; this holds only because pre-release numbers were parsed without leading zeros.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Rebuilds the text from the stored parts. Numbers carry no leading zeros and identifiers are kept
// verbatim, so a parsed version prints back as its input.
std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Example: "1.2.3-rc-1+build.007" yields build [build, 007] and then pre-release [rc-1], because
  // only the first '-' in "1.2.3-rc-1" splits. The numbers are 1, 2 and 3.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (const auto order =
          std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  // When one list is a prefix of the other, length decides: 1.0.0-alpha < 1.0.0-alpha.1.
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kelvara::selfupdate
