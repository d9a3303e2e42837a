// Domain to ASCII through ICU's UTS #46 implementation, with the options web
// addresses use: non-transitional, bidi and joiner checks on, no STD3 ASCII
// rules, no DNS length limits and no hyphen checks.

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/url_parts.h"

namespace kelvara::url::detail {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaHandle = std::unique_ptr<UIDNA, UidnaCloser>;

// ICU always reports these; web addresses accept empty or long labels and
// hyphens anywhere.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (starts_with_ace_prefix(domain.substr(start, dot - start))) return true;
    start = dot + 1;
  }
  return false;
}

struct IdnaResult {
  std::string ascii;
  std::uint32_t errors = 0;  // UIDNA_ERROR_* bits beyond kIgnoredErrors
};

std::optional<IdnaResult> run_icu(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  const UidnaHandle idna(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                             UIDNA_NONTRANSITIONAL_TO_ASCII |
                                             UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                         &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(std::max<std::size_t>(domain.size() * 4, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return IdnaResult{std::move(out), info.errors & ~kIgnoredErrors};
  }
  return std::nullopt;
}

// Each label made only of ASCII digits, replaced by one left-to-right letter;
// nullopt when there is none.
std::optional<std::string> without_digit_labels(std::string_view domain) {
  std::string out;
  bool replaced = false;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    if (!label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos) {
      out += 'a';
      replaced = true;
    } else {
      out += label;
    }
    if (dot < domain.size()) out += '.';
    start = dot + 1;
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::optional<std::string> icu_to_ascii(std::string_view domain) {
  std::optional<IdnaResult> result = run_icu(domain);
  if (!result) return std::nullopt;
  if (result->errors == UIDNA_ERROR_BIDI) {
    // ICU holds a digits-only label such as the "1" of "1.<Arabic>" to the
    // first bidi condition; web addresses accept it. Checked again with the
    // label as a plain letter, every other label still meets the bidi rule.
    const std::optional<std::string> substitute = without_digit_labels(domain);
    if (!substitute) return std::nullopt;
    const std::optional<IdnaResult> recheck = run_icu(*substitute);
    if (!recheck || recheck->errors != 0) return std::nullopt;
    result->errors = 0;
  }
  if (result->errors != 0) return std::nullopt;
  return std::move(result->ascii);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  if (utf8_domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string result;
  const bool plain_ascii = std::all_of(utf8_domain.begin(), utf8_domain.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (plain_ascii && !has_ace_label(utf8_domain)) {
    // Mapping plain ASCII without "xn--" labels only lower-cases it.
    result.reserve(utf8_domain.size());
    for (char c : utf8_domain) result.push_back(ascii_lower(c));
  } else {
    std::optional<std::string> converted = icu_to_ascii(utf8_domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace kelvara::url::detail
