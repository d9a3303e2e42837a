// The strict JSON reader. Its behaviour is the de-facto standard of the
// derived-struct JSON readers the launcher's files were first written with:
// the same messages, the same positions, the same number rules. Where a rule
// looks odd (a null seen as "expected ident" when misspelt, "-0" read as a
// float), it is kept on purpose so the texts users and tests see stay stable.
#include "core/json_reader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvara::json {
namespace {

// enter() refuses a new array or object once depth_ + 1 would reach this value.
constexpr std::size_t kRecursionLimit = 128;

// fail and peek_fail attach a line and column to these texts, and callers and tests compare them
// word for word.
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimitExceeded = "recursion limit exceeded";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Would a * 10 + b exceed max?
template <class T>
bool overflows(T a, T b, T max) {
  // Checks a * 10 + b > max without overflowing. For UINT64_MAX, max / 10 is 1844674407370955161
  // and max % 10 is 5, so a = 1844674407370955161 with b = 6 overflows, while b = 5 fits.
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// -1 marks a non-hex byte, which lets hex_escape read all four digits before it fails.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes any code point up to 0x10FFFF in one to four bytes, so U+00E9 becomes C3 A9. Surrogate
// values are not refused here: escape passes only non-surrogates or a combined pair.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one well-formed UTF-8 sequence at `i` (no overlongs, no
// surrogates, nothing above U+10FFFF); -1 when ill-formed.
std::int32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Requires i < s.size(); on success i moves past the whole sequence.
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // low and high bound only the second byte. E0 needs A0 or more to refuse overlong forms, ED
  // stops at 9F to refuse surrogates, F0 needs 90 or more, and F4 stops at 8F to stay within
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is ill-formed.
  if (s.size() - i < length) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += length;
  return static_cast<std::int32_t>(cp);
}

bool valid_utf8(std::string_view s) {
  // Stops at the first ill-formed sequence; an empty text is valid.
  for (std::size_t i = 0; i < s.size();) {
    if (decode_utf8(s, i) < 0) return false;
  }
  return true;
}

// Characters a debug rendering shows as they are: everything except control,
// format, surrogate, private-use and unassigned code points and separators
// other than the plain space.
bool is_printable(std::uint32_t cp) {
  // ASCII below 0x7F is settled without ICU: 0x20 to 0x7E print and anything lower does not. 0x7F
  // goes to u_charType, which classes it as a control character.
  if (cp < 0x7F) return cp >= 0x20;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_unicode_escape(std::string& out, std::uint32_t cp) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, cp, 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

// A quoted, escaped rendering of a text, as debug output shows strings.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // decode_utf8 moves i past the sequence, so text.substr(start, i - start) below is exactly
    // that character's bytes.
    const std::int32_t decoded = decode_utf8(text, i);
    if (decoded < 0) {  // cannot happen for parsed strings; show the byte
      append_unicode_escape(out, static_cast<unsigned char>(text[i++]));
      continue;
    }
    const auto cp = static_cast<std::uint32_t>(decoded);
    switch (cp) {
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) || !is_printable(cp)) {
      append_unicode_escape(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// The shortest text that reads back as `value`, laid out like the float
// printer of the original reader: plain decimals from 1e-5 up to 1e16, an
// exponent outside that range ("1e16", "1.5e-7"), always with a point or an
// exponent ("5.0").
std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit, so negative zero prints as "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  char buffer[64];
  // Scientific form without a precision gives the shortest digits that read back as the same
  // value, e.g. "1.5e-07". The digits and the exponent are then laid out by hand below.
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific)
          .ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // to_chars writes a '+' before a non-negative exponent, and from_chars does not accept one, so
  // it is skipped.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const int length = static_cast<int>(digits.size());
  // Traces: 5.0 has digits "5" and kk 1; 123.45 has digits "12345" and kk 3; 0.001 has digits "1"
  // and kk -2; 1.5e-7 has kk -6; 1e16 has kk 17.
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  // Every digit lies before the point, so zeros pad to the point: 5.0 (k 0) gives "5" + ".0", and
  // 1200.0 gives "12" + "00" + ".0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Outside 1e-5 to 1e16 one digit goes before the point and the exponent is kk - 1, so 1.5e-7
    // gives "1.5e-7" and 1e16 gives "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expecting) {
  std::string message = "invalid type: ";
  message += unexpected;
  message += ", expected ";
  message += expecting;
  return message;
}

std::string backticked(std::string_view name) {
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // Needs at least one name; callers handle the empty case with their own text first.
  if (names.size() == 1) return backticked(names[0]);
  if (names.size() == 2) return backticked(names[0]) + " or " + backticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += backticked(names[i]);
  }
  return out;
}

const std::array<double, 309>& powers_of_ten() {
  // Each power is parsed from its decimal text, so entry i is the correctly rounded double for
  // 10^i, from 0 to 308. The function-local static is built once, on first use.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> powers{};
    for (std::size_t i = 0; i < powers.size(); ++i) {
      const std::string text = "1e" + std::to_string(i);
      std::from_chars(text.data(), text.data() + text.size(), powers[i]);
    }
    return powers;
  }();
  return table;
}

// A number as the text gives it: unsigned, negative integer, or float.
struct Number {
  // kind says which single field holds the value. kSigned is only used for negative integers;
  // non-negative ones are kUnsigned.
  enum class Kind { kUnsigned, kSigned, kFloat } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number unsigned_value(std::uint64_t v) { return {Kind::kUnsigned, v, 0, 0}; }
  static Number signed_value(std::int64_t v) { return {Kind::kSigned, 0, v, 0}; }
  static Number float_value(double v) { return {Kind::kFloat, 0, 0, v}; }

  // The value as an error text shows it, e.g. integer `-3` or floating point `0.5`.
  std::string unexpected() const {
    switch (kind) {
      case Kind::kUnsigned:
        return "integer `" + std::to_string(u) + "`";
      case Kind::kSigned:
        return "integer `" + std::to_string(i) + "`";
      case Kind::kFloat:
        break;
    }
    return float_unexpected(f);
  }
};

template <class T>
constexpr std::string_view number_name() {
  // The type names that follow "expected" in number errors.
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "i32";
  } else {
    static_assert(std::is_same_v<T, double>);
    return "f64";
  }
}

}  // namespace

// The byte-level reading steps shared by the typed reads and the record,
// list and map readers.
class Scanner {
 public:
  // Holds no position of its own. It reads and moves the Reader's text_ and index_, so Scanners
  // made one after another on one Reader share a single cursor.
  explicit Scanner(Reader& reader) : r_(reader) {}

  std::optional<unsigned char> peek() const {
    if (r_.index_ < r_.text_.size()) return static_cast<unsigned char>(r_.text_[r_.index_]);
    return std::nullopt;
  }
  // 0 stands for the end of the text. No check below for a digit, '.', 'e', a sign or a quote
  // matches it, so the end reads as "something else".
  unsigned char peek_or_null() const { return peek().value_or(0); }
  void eat() { ++r_.index_; }
  std::optional<unsigned char> next() {
    const auto c = peek();
    if (c) ++r_.index_;
    return c;
  }

  // Skips insignificant whitespace and peeks the next byte.
  std::optional<unsigned char> whitespace() {
    for (;;) {
      const auto c = peek();
      if (c && (*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r')) {
        eat();
        continue;
      }
      return c;
    }
  }

  // fail places the error at the cursor. peek_fail places it one byte further, as if the byte just
  // peeked had been taken; peek_error clamps this at the text's end.
  std::unexpected<JsonError> fail(std::string message) const {
    return std::unexpected(r_.error(std::move(message)));
  }
  std::unexpected<JsonError> peek_fail(std::string message) const {
    return std::unexpected(r_.peek_error(std::move(message)));
  }
  // Gives an error found above the byte level (a mismatch) the position
  // where the reader now stands.
  JsonError fix(JsonError error) const {
    if (error.line != 0) return error;
    return r_.error(std::move(error.message));
  }

  // Matches the rest of a keyword whose first byte was taken. "nul" at the end fails as EOF while
  // parsing a value, and "nulx" as expected ident.
  Result<void> ident(std::string_view rest) {
    for (char expected : rest) {
      const auto c = next();
      if (!c) return fail(kEofValue);
      if (*c != static_cast<unsigned char>(expected)) return fail(kExpectedIdent);
    }
    return {};
  }

  // --- strings -----------------------------------------------------------

  // The rest of a string whose opening quote was taken.
  Result<std::string> string_body() {
    const std::string_view text = r_.text_;
    std::size_t& i = r_.index_;
    std::string out;
    std::size_t start = i;
    for (;;) {
      while (i < text.size() && !special_in_string(text[i])) ++i;
      if (i == text.size()) return fail(kEofString);
      const char c = text[i];
      out.append(text.substr(start, i - start));
      ++i;
      if (c == '"') {
        // UTF-8 is checked once on the whole decoded text, so an ill-formed raw byte is reported
        // after the closing quote. Escapes always append well-formed UTF-8.
        if (!valid_utf8(out)) return fail(kInvalidCodePoint);
        return out;
      }
      // The only other stop is a raw byte below 0x20, which is not allowed inside a string.
      if (c != '\\') return fail(kControlCharacter);
      if (auto escaped = escape(out); !escaped) return std::unexpected(escaped.error());
      start = i;
    }
  }

  Result<void> ignore_string_body() {
    const std::string_view text = r_.text_;
    std::size_t& i = r_.index_;
    for (;;) {
      while (i < text.size() && !special_in_string(text[i])) ++i;
      if (i == text.size()) return fail(kEofString);
      if (text[i] == '"') {
        ++i;
        return {};
      }
      if (text[i] != '\\') return fail(kControlCharacter);
      ++i;
      const auto c = next();
      if (!c) return fail(kEofString);
      switch (*c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          if (auto n = hex_escape(); !n) return std::unexpected(n.error());
          break;
        default:
          return fail(kInvalidEscape);
      }
    }
  }

  // --- numbers -----------------------------------------------------------

  // After an optional '-' was taken.
  Result<Number> integer(bool positive) {
    const auto first = next();
    if (!first) return fail(kEofValue);
    // A leading zero may not be followed by a digit. "01" fails at the 1, while "0", "0.5" and
    // "0e1" go on to number().
    if (*first == '0') {
      if (is_digit(peek_or_null())) return peek_fail(kInvalidNumber);
      return number(positive, 0);
    }
    if (!is_digit(*first)) return fail(kInvalidNumber);
    std::uint64_t significand = *first - '0';
    for (;;) {
      const unsigned char c = peek_or_null();
      if (!is_digit(c)) return number(positive, significand);
      const std::uint64_t digit = c - '0';
      // On overflow the digits read so far stay as the significand and the rest become powers of
      // ten. 18446744073709551616 keeps 1844674407370955161 plus one extra digit, giving a float
      // near 1.8e19.
      if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) {
        auto f = long_integer(positive, significand);
        if (!f) return std::unexpected(f.error());
        return Number::float_value(*f);
      }
      eat();
      significand = significand * 10 + digit;
    }
  }

  // Checks the number grammar without computing a value, so skipping never gives number out of
  // range. It is called after an optional '-' was taken.
  Result<void> ignore_integer() {
    const unsigned char first = next().value_or(0);
    if (first == '0') {
      if (is_digit(peek_or_null())) return peek_fail(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek_or_null())) eat();
    } else {
      return fail(kInvalidNumber);
    }
    const unsigned char c = peek_or_null();
    if (c == '.') {
      eat();
      bool digits = false;
      while (is_digit(peek_or_null())) eat(), digits = true;
      if (!digits) return peek_fail(kInvalidNumber);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      if (!is_digit(next().value_or(0))) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) eat();
    }
    return {};
  }

  // --- values of any kind ------------------------------------------------

  Result<void> ignore_value() {
    // Iterative, with its own stack of open containers, so deep nesting does not grow the call
    // stack. stack holds the outer containers, and enclosing holds the container the next value
    // belongs to.
    std::vector<char> stack;
    std::optional<char> enclosing;
    for (;;) {
      const auto c = whitespace();
      if (!c) return peek_fail(kEofValue);
      std::optional<char> frame;
      Result<void> scalar;
      switch (*c) {
        case 'n':
          eat();
          scalar = ident("ull");
          break;
        case 't':
          eat();
          scalar = ident("rue");
          break;
        case 'f':
          eat();
          scalar = ident("alse");
          break;
        case '-':
          eat();
          scalar = ignore_integer();
          break;
        case '"':
          eat();
          scalar = ignore_string_body();
          break;
        case '[':
        case '{':
          // Opening a container saves the current one on the stack; the new frame becomes current
          // below.
          if (enclosing) stack.push_back(*enclosing);
          enclosing.reset();
          eat();
          frame = static_cast<char>(*c);
          break;
        default:
          if (!is_digit(*c)) return peek_fail(kExpectedValue);
          scalar = ignore_integer();
      }
      if (!scalar) return scalar;

      bool accept_comma;
      char current;
      if (frame) {
        // Right after an opening bracket a comma is not allowed. The next byte is either the close
        // of an empty container or the first element.
        accept_comma = false, current = *frame;
      } else if (enclosing) {
        accept_comma = true, current = *enclosing;
        enclosing.reset();
      } else if (!stack.empty()) {
        accept_comma = true, current = stack.back();
        stack.pop_back();
      } else {
        return {};
      }

      // Takes closes that end several containers in a row, such as the "]}" of {"a":[1]}, popping
      // one outer container per close. A close that leaves the stack empty ends the whole value.
      for (;;) {
        const auto d = whitespace();
        if (d && *d == ',' && accept_comma) {
          eat();
          break;
        }
        const bool closes = d && ((*d == ']' && current == '[') || (*d == '}' && current == '{'));
        if (!closes) {
          if (!d) return peek_fail(current == '[' ? kEofList : kEofObject);
          if (accept_comma) {
            return peek_fail(current == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
          }
          // Just opened and not closed: the byte is left for the next round, which reads the first
          // element.
          break;
        }
        eat();
        if (stack.empty()) return {};
        current = stack.back();
        stack.pop_back();
        accept_comma = true;
      }

      // Inside an object every value is preceded by a string key and a colon, read here before the
      // value.
      if (current == '{') {
        const auto q = whitespace();
        if (!q) return peek_fail(kEofObject);
        if (*q != '"') return peek_fail(kKeyMustBeString);
        eat();
        if (auto key = ignore_string_body(); !key) return key;
        if (auto colon = object_colon(); !colon) return colon;
      }
      enclosing = current;
    }
  }

  // The error for a value of the wrong kind at the cursor. Reads the value
  // (when it is a scalar) so the position lies after it.
  JsonError invalid_type(std::string_view expecting) {
    std::string unexpected;
    switch (peek_or_null()) {
      case 'n':
        eat();
        // A misspelt keyword reports its own error instead of the type mismatch.
        if (auto ok = ident("ull"); !ok) return ok.error();
        unexpected = "null";
        break;
      case 't':
        eat();
        if (auto ok = ident("rue"); !ok) return ok.error();
        unexpected = "boolean `true`";
        break;
      case 'f':
        eat();
        if (auto ok = ident("alse"); !ok) return ok.error();
        unexpected = "boolean `false`";
        break;
      case '-': {
        eat();
        auto n = integer(false);
        if (!n) return n.error();
        unexpected = n->unexpected();
        break;
      }
      case '"': {
        eat();
        auto s = string_body();
        if (!s) return s.error();
        unexpected = string_unexpected(*s);
        break;
      }
      // Containers are not read, so the position stays at the bracket.
      case '[':
        unexpected = "sequence";
        break;
      case '{':
        unexpected = "map";
        break;
      default: {
        if (!is_digit(peek_or_null())) return r_.peek_error(kExpectedValue);
        auto n = integer(true);
        if (!n) return n.error();
        unexpected = n->unexpected();
      }
    }
    // fix places the message after the scalar just read. 5 where a boolean is expected gives
    // "invalid type: integer `5`, expected a boolean".
    return fix(JsonError{invalid_type_message(unexpected, expecting)});
  }

  template <class T>
  Result<T> typed_number() {
    constexpr std::string_view name = number_name<T>();
    const auto c = whitespace();
    if (!c) return peek_fail(kEofValue);
    Result<Number> n;
    if (*c == '-') {
      eat();
      n = integer(false);
    } else if (is_digit(*c)) {
      n = integer(true);
    } else {
      return std::unexpected(invalid_type(name));
    }
    if (!n) return std::unexpected(n.error());
    // Every number kind converts to double; an integer above 2^53 may round.
    if constexpr (std::is_same_v<T, double>) {
      switch (n->kind) {
        case Number::Kind::kUnsigned:
          return static_cast<double>(n->u);
        case Number::Kind::kSigned:
          return static_cast<double>(n->i);
        case Number::Kind::kFloat:
          return n->f;
      }
      return n->f;
    } else {
      switch (n->kind) {
        case Number::Kind::kUnsigned:
          // An unsigned value above T's max falls through to a value error: 4294967296 read as u32
          // gives "invalid value: integer `4294967296`, expected u32".
          if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(n->u);
          }
          break;
        case Number::Kind::kSigned:
          // For an unsigned T only the lower bound applies: its min is 0, so any negative fails.
          // Casting a max such as UINT64_MAX to int64 would give -1, which is why the upper check
          // is skipped.
          if (n->i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
              (std::is_unsigned_v<T> ||
               n->i <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
            return static_cast<T>(n->i);
          }
          break;
        case Number::Kind::kFloat:
          // A float where an integer is wanted is a type error, not a value error. "-0" read as
          // i32 gives "invalid type: floating point `-0.0`, expected i32".
          return std::unexpected(fix(JsonError{invalid_type_message(n->unexpected(), name)}));
      }
      return std::unexpected(fix(JsonError{invalid_value_message(n->unexpected(), name)}));
    }
  }

  // --- containers --------------------------------------------------------

  // Entering one more array or object.
  Result<void> enter() {
    // Expects the cursor on '[' or '{', which it takes. Each successful call must be paired with
    // leave().
    if (r_.depth_ + 1 >= kRecursionLimit) return peek_fail(kRecursionLimitExceeded);
    ++r_.depth_;
    eat();
    return {};
  }
  void leave() { --r_.depth_; }

  // True when another element follows (the cursor at it); false at ']'.
  Result<bool> next_element(bool& first) {
    auto c = whitespace();
    if (c && *c == ']') return false;
    if (c && *c == ',' && !first) {
      eat();
      c = whitespace();
    } else if (c) {
      if (!first) return peek_fail(kExpectedListCommaOrEnd);
      first = false;
    } else {
      return peek_fail(kEofList);
    }
    if (!c) return peek_fail(kEofValue);
    // A comma directly before ']', as in [1,], is a trailing comma.
    if (*c == ']') return peek_fail(kTrailingComma);
    return true;
  }

  // The next key, unescaped; nullopt at '}'.
  Result<std::optional<std::string>> next_key(bool& first) {
    // Same rules as next_element. The '}' is left for end_map, {"a":1,} fails as a trailing comma,
    // and a non-string key fails as key must be a string.
    auto c = whitespace();
    if (c && *c == '}') return std::nullopt;
    if (c && *c == ',' && !first) {
      eat();
      c = whitespace();
    } else if (c) {
      if (!first) return peek_fail(kExpectedObjectCommaOrEnd);
      first = false;
    } else {
      return peek_fail(kEofObject);
    }
    if (!c) return peek_fail(kEofValue);
    if (*c == '}') return peek_fail(kTrailingComma);
    if (*c != '"') return peek_fail(kKeyMustBeString);
    eat();
    auto key = string_body();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }

  Result<void> object_colon() {
    const auto c = whitespace();
    if (!c) return peek_fail(kEofObject);
    if (*c != ':') return peek_fail(kExpectedColon);
    eat();
    return {};
  }

  // Runs after the body took every element it wanted. ']' closes; anything further is trailing
  // characters, or a trailing comma when the comma sits right before ']'.
  Result<void> end_seq() {
    const auto c = whitespace();
    if (!c) return peek_fail(kEofList);
    if (*c == ']') {
      eat();
      return {};
    }
    if (*c == ',') {
      eat();
      const auto d = whitespace();
      return peek_fail(d && *d == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return peek_fail(kTrailingCharacters);
  }

  Result<void> end_map() {
    const auto c = whitespace();
    if (!c) return peek_fail(kEofObject);
    if (*c == '}') {
      eat();
      return {};
    }
    // Unlike a list, a comma here is called a trailing comma whatever follows it.
    return peek_fail(*c == ',' ? kTrailingComma : kTrailingCharacters);
  }

  // Runs the body of an array or object that `enter` opened, then its close;
  // the body's error wins, and an error without a position is placed after
  // the close (where the reader then stands).
  template <class Body>
  Result<void> container(bool is_array, Body&& body) {
    // leave() runs and the close is tried even when the body failed. The cursor therefore passes a
    // well-formed close before an unplaced body error gets its position, e.g. missing field placed
    // after the '}'.
    if (auto entered = enter(); !entered) return entered;
    Result<void> inner = body();
    leave();
    Result<void> closed = is_array ? end_seq() : end_map();
    if (!inner) return std::unexpected(fix(std::move(inner.error())));
    return closed;
  }

 private:
  static bool special_in_string(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  }

  Result<std::uint16_t> hex_escape() {
    const std::string_view text = r_.text_;
    std::size_t& i = r_.index_;
    // Fewer than four bytes left: the cursor jumps to the end so the EOF error points there.
    if (text.size() - i < 4) {
      i = text.size();
      return fail(kEofString);
    }
    int value = 0;
    bool valid = true;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hex_value(static_cast<unsigned char>(text[i + k]));
      valid = valid && digit >= 0;
      // All four digits are taken before a bad one is reported, so the position lies after the
      // escape.
      value = value * 16 + (digit < 0 ? 0 : digit);
    }
    i += 4;
    if (!valid) return fail(kInvalidEscape);
    return static_cast<std::uint16_t>(value);
  }

  // After a backslash: one escape, appended to `out`.
  Result<void> escape(std::string& out) {
    const auto c = next();
    if (!c) return fail(kEofString);
    switch (*c) {
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case '/':
        out += '/';
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        break;
      default:
        return fail(kInvalidEscape);
    }
    const auto first = hex_escape();
    if (!first) return std::unexpected(first.error());
    const std::uint32_t n1 = *first;
    // A trailing surrogate with no leading one is reported with the leading-surrogate text.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(kLoneLeadingSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_utf8(out, n1);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      const auto d = peek();
      if (!d) return fail(kEofString);
      eat();
      if (*d != static_cast<unsigned char>(expected)) return fail(kUnexpectedEndOfHexEscape);
    }
    const auto second = hex_escape();
    if (!second) return std::unexpected(second.error());
    const std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneLeadingSurrogate);
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }

  Result<Number> number(bool positive, std::uint64_t significand) {
    const unsigned char c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') {
      auto f = c == '.' ? decimal(positive, significand, 0) : exponent(positive, significand, 0);
      if (!f) return std::unexpected(f.error());
      return Number::float_value(*f);
    }
    if (positive) return Number::unsigned_value(significand);
    // Negation happens in unsigned arithmetic. 2^63 wraps to INT64_MIN and stays signed, while
    // 2^63 + 1 and 0 give non-negative results and become floats.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    // Too small for a signed integer, or "-0": a float.
    if (negated >= 0) return Number::float_value(-static_cast<double>(significand));
    return Number::signed_value(negated);
  }

  // Digits beyond those that fit are counted, and each one raises the power of ten by one. A
  // following fraction or exponent continues from that count.
  Result<double> long_integer(bool positive, std::uint64_t significand) {
    std::int32_t extra_digits = 0;
    for (;;) {
      const unsigned char c = peek_or_null();
      if (is_digit(c)) {
        eat();
        ++extra_digits;
      } else if (c == '.') {
        return decimal(positive, significand, extra_digits);
      } else if (c == 'e' || c == 'E') {
        return exponent(positive, significand, extra_digits);
      } else {
        return from_parts(positive, significand, extra_digits);
      }
    }
  }

  Result<double> decimal(bool positive, std::uint64_t significand, std::int32_t before_point) {
    eat();
    std::int32_t after_point = 0;
    for (unsigned char c; is_digit(c = peek_or_null());) {
      const std::uint64_t digit = c - '0';
      if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) {
        // Further digits cannot change the value; skip them.
        while (is_digit(peek_or_null())) eat();
        // Skipped fraction digits do not move the exponent, since they lie after the point.
        const std::int32_t exp = before_point + after_point;
        const unsigned char e = peek_or_null();
        if (e == 'e' || e == 'E') return exponent(positive, significand, exp);
        return from_parts(positive, significand, exp);
      }
      eat();
      significand = significand * 10 + digit;
      --after_point;
    }
    // A point needs at least one digit after it. "1." before a non-digit is an invalid number, and
    // at the end of the text it is EOF while parsing a value.
    if (after_point == 0) return peek_fail(peek() ? kInvalidNumber : kEofValue);
    const std::int32_t exp = before_point + after_point;
    const unsigned char e = peek_or_null();
    if (e == 'e' || e == 'E') return exponent(positive, significand, exp);
    return from_parts(positive, significand, exp);
  }

  // starting is the power of ten already implied by fraction digits (negative) or extra integer
  // digits (positive). 1.5e3 arrives with significand 15 and starting -1, giving 15 * 10^2.
  Result<double> exponent(bool positive, std::uint64_t significand, std::int32_t starting) {
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    const auto first = next();
    if (!first) return fail(kEofValue);
    if (!is_digit(*first)) return fail(kInvalidNumber);
    std::int32_t exp = *first - '0';
    for (unsigned char c; is_digit(c = peek_or_null());) {
      eat();
      const std::int32_t digit = c - '0';
      if (overflows<std::int32_t>(exp, digit, INT32_MAX)) {
        // An exponent this large: zero, or out of range instead of infinity.
        if (significand != 0 && positive_exp) return fail(kNumberOutOfRange);
        while (is_digit(peek_or_null())) eat();
        // Reached for a zero significand with a huge exponent and for any huge negative exponent.
        // The result is zero carrying the text's sign.
        return positive ? 0.0 : -0.0;
      }
      exp = exp * 10 + digit;
    }
    const std::int64_t sum =
        positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
    // The sum is formed in 64 bits and clamped, so a large starting value plus a large exponent
    // cannot overflow int32.
    const auto final_exp =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
    return from_parts(positive, significand, final_exp);
  }

  // significand * 10^exponent, by the table of powers (not correctly rounded
  // in every case, and deliberately so: the values must match the files'
  // first reader).
  Result<double> from_parts(bool positive, std::uint64_t significand, std::int32_t exponent) {
    const auto& powers = powers_of_ten();
    double f = static_cast<double>(significand);
    std::int64_t exp = exponent;
    for (;;) {
      // A single multiply or divide when |exp| is at most 308. Otherwise the value is divided by
      // 1e308 until the rest fits the table, so exp -400 divides by 1e308 and then by powers[92].
      const std::uint64_t magnitude = static_cast<std::uint64_t>(exp < 0 ? -exp : exp);
      if (magnitude < powers.size()) {
        if (exp >= 0) {
          f *= powers[magnitude];
          // A positive exponent that overflows to infinity fails as out of range instead of giving
          // inf.
          if (std::isinf(f)) return fail(kNumberOutOfRange);
        } else {
          f /= powers[magnitude];
        }
        break;
      }
      // A zero significand stays zero whatever the exponent, so 0e400 reads as 0.0, not out of
      // range.
      if (f == 0) break;
      if (exp >= 0) return fail(kNumberOutOfRange);
      f /= 1e308;
      exp += 308;
    }
    return positive ? f : -f;
  }

  Reader& r_;
};

// --- Reader -----------------------------------------------------------------

Reader::Reader(std::string_view text) : text_(text) {}

JsonError Reader::error(std::string message) const {
  // Line from 1; column counts the bytes between the line's start and `at`.
  const auto position = [this](std::size_t at) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text_[i] == '\n') ++line, line_start = i + 1;
    }
    return std::pair{line, at - line_start};
  };
  const auto [line, column] = position(index_);
  return JsonError{std::move(message), line, column};
}

JsonError Reader::peek_error(std::string message) const {
  Reader ahead(text_);
  // A throwaway reader one byte ahead. The clamp keeps an error at the end of the text from
  // pointing past text_.size().
  ahead.index_ = std::min(text_.size(), index_ + 1);
  return ahead.error(std::move(message));
}

Result<std::string> Reader::string(std::string_view expecting) {
  Scanner s(*this);
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);
  // Anything but a quote is a type error naming `expecting`, placed after the value when it is a
  // scalar.
  if (*c != '"') return std::unexpected(s.invalid_type(expecting));
  s.eat();
  return s.string_body();
}

Result<std::optional<std::string>> Reader::optional_string(std::string_view expecting) {
  // null() only consumes a literal null. Any other value, after its whitespace, is left for
  // string().
  auto is_null = null();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) return std::optional<std::string>();
  auto value = string(expecting);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> Reader::boolean() {
  Scanner s(*this);
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);
  if (*c == 't' || *c == 'f') {
    s.eat();
    if (auto ok = s.ident(*c == 't' ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
    // c still holds the first byte, so it decides true or false after the keyword was checked.
    return *c == 't';
  }
  return std::unexpected(s.invalid_type("a boolean"));
}

// Each typed read makes a fresh Scanner on the shared cursor.
Result<std::uint64_t> Reader::u64() { return Scanner(*this).typed_number<std::uint64_t>(); }
Result<std::uint32_t> Reader::u32() { return Scanner(*this).typed_number<std::uint32_t>(); }
Result<std::int64_t> Reader::i64() { return Scanner(*this).typed_number<std::int64_t>(); }
Result<std::int32_t> Reader::i32() { return Scanner(*this).typed_number<std::int32_t>(); }
Result<double> Reader::f64() { return Scanner(*this).typed_number<double>(); }

Result<std::vector<std::string>> Reader::string_list() {
  std::vector<std::string> list;
  auto read = read_list(*this, "a sequence", [&](Reader& reader) -> Result<void> {
    auto item = reader.string();
    if (!item) return std::unexpected(item.error());
    list.push_back(std::move(*item));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return list;
}

Result<std::size_t> Reader::unit_variant(std::span<const std::string_view> variants) {
  Scanner s(*this);
  // The variant's name: a string naming one of `variants`.
  const auto identify = [&]() -> Result<std::size_t> {
    auto name = string("variant identifier");
    if (!name) return std::unexpected(name.error());
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == *name) return i;
    }
    std::string message = "unknown variant " + backticked(*name);
    message += variants.empty() ? ", there are no variants" : ", expected " + one_of(variants);
    return s.fail(std::move(message));
  };
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);
  if (*c == '"') return identify();
  // Besides a plain string, the only accepted shape is an object such as {"name": null}.
  if (*c != '{') return s.peek_fail(kExpectedValue);
  if (auto entered = s.enter(); !entered) return std::unexpected(entered.error());
  auto index = identify();
  if (!index) return index;
  if (auto colon = s.object_colon(); !colon) return std::unexpected(colon.error());
  // A unit variant carries null.
  const auto v = s.whitespace();
  if (!v) return s.peek_fail(kEofValue);
  // A unit variant's value must be null; anything else is a type error expecting unit.
  if (*v != 'n') return std::unexpected(s.invalid_type("unit"));
  s.eat();
  if (auto ok = s.ident("ull"); !ok) return std::unexpected(ok.error());
  s.leave();
  const auto close = s.whitespace();
  if (!close) return s.fail(kEofObject);
  if (*close != '}') return s.fail(kExpectedValue);
  s.eat();
  return index;
}

Result<bool> Reader::null() {
  Scanner s(*this);
  const auto c = s.whitespace();
  // Returns false without error at the end of the text or on any byte but 'n'. Whitespace before
  // it is consumed either way.
  if (!c || *c != 'n') return false;
  s.eat();
  if (auto ok = s.ident("ull"); !ok) return std::unexpected(ok.error());
  return true;
}

Result<void> Reader::skip() { return Scanner(*this).ignore_value(); }

Result<std::string_view> Reader::raw_value() {
  Scanner s(*this);
  s.whitespace();
  const std::size_t start = index_;
  if (auto skipped = s.ignore_value(); !skipped) return std::unexpected(skipped.error());
  const std::string_view raw = text_.substr(start, index_ - start);
  // ignore_value does not check UTF-8 inside strings, so the raw slice is checked here, with the
  // error placed after the value.
  if (!valid_utf8(raw)) return s.fail(kInvalidCodePoint);
  return raw;
}

Result<void> Reader::end() {
  Scanner s(*this);
  // Only whitespace may follow the document's value.
  if (s.whitespace()) return s.peek_fail(kTrailingCharacters);
  return {};
}

// --- records, lists and maps --------------------------------------------------

Result<void> read_record(Reader& reader, const RecordShape& shape, const FieldReader& read_field) {
  Scanner s(reader);
  const std::size_t count = shape.fields.size();
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);

  // The array form lists fields in declaration order. Once ']' is seen, next_element keeps
  // returning false without taking it, so every remaining field must be defaulted. For a two-field
  // struct Point whose second field is not defaulted, [1] fails with invalid length 1, expected
  // struct Point with 2 elements.
  if (*c == '[' && shape.allow_array_form) {
    return s.container(true, [&]() -> Result<void> {
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        auto more = s.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          if (shape.fields[i].defaulted) continue;
          std::string message = "invalid length " + std::to_string(i) + ", expected struct ";
          message += shape.name;
          message += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
          return std::unexpected(JsonError{std::move(message)});
        }
        // read_field must read exactly one value. More elements than fields are caught by end_seq
        // as trailing characters.
        if (auto field = read_field(i, reader); !field) return field;
      }
      return {};
    });
  }

  if (*c == '{') {
    return s.container(false, [&]() -> Result<void> {
      std::vector<bool> seen(count, false);
      bool first = true;
      for (;;) {
        auto key = s.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t index = 0;
        while (index < count && shape.fields[index].name != **key) ++index;
        if (index == count) {
          // Returned before the colon is read, so the error is placed just after the key, where
          // the cursor stands when end_map stops at ':'.
          if (shape.deny_unknown_fields) {
            std::string message = "unknown field " + backticked(**key);
            if (count == 0) {
              message += ", there are no fields";
            } else {
              std::vector<std::string_view> names;
              for (const Field& field : shape.fields) names.push_back(field.name);
              message += ", expected " + one_of(names);
            }
            return std::unexpected(JsonError{std::move(message)});
          }
          // An unknown field that is not denied has its value skipped whole, whatever its kind.
          if (auto colon = s.object_colon(); !colon) return colon;
          if (auto skipped = s.ignore_value(); !skipped) return skipped;
          continue;
        }
        // A repeated key fails before its value is read.
        if (seen[index]) {
          return std::unexpected(JsonError{"duplicate field " + backticked(**key)});
        }
        if (auto colon = s.object_colon(); !colon) return colon;
        if (auto field = read_field(index, reader); !field) return field;
        seen[index] = true;
      }
      // Only required fields that were never seen fail, with the position after the closing '}'.
      // Fields that are not required are simply not read.
      for (std::size_t i = 0; i < count; ++i) {
        if (!seen[i] && shape.fields[i].required) {
          return std::unexpected(JsonError{"missing field " + backticked(shape.fields[i].name)});
        }
      }
      return {};
    });
  }

  return std::unexpected(s.invalid_type("struct " + std::string(shape.name)));
}

Result<void> read_list(Reader& reader, std::string_view expecting,
                       const std::function<Result<void>(Reader&)>& read_element) {
  Scanner s(reader);
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);
  if (*c != '[') return std::unexpected(s.invalid_type(expecting));
  return s.container(true, [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = s.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // read_element is called once per element and must read exactly one value; it is never
      // called for an empty list.
      if (auto element = read_element(reader); !element) return element;
    }
  });
}

// Keys reach read_entry unescaped and in document order. A repeated key is passed again, as no
// duplicate check is made here.
Result<void> read_map(Reader& reader,
                      const std::function<Result<void>(std::string key, Reader&)>& read_entry) {
  Scanner s(reader);
  const auto c = s.whitespace();
  if (!c) return s.peek_fail(kEofValue);
  if (*c != '{') return std::unexpected(s.invalid_type("a map"));
  return s.container(false, [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto key = s.next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      if (auto colon = s.object_colon(); !colon) return colon;
      if (auto entry = read_entry(std::move(**key), reader); !entry) return entry;
    }
  });
}

Result<void> read_document(std::string_view text,
                           const std::function<Result<void>(Reader&)>& read_value) {
  Reader reader(text);
  // The value may be followed by whitespace only; any other byte fails as trailing characters.
  if (auto value = read_value(reader); !value) return value;
  return reader.end();
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expecting) {
  std::string message = "invalid value: ";
  message += unexpected;
  message += ", expected ";
  message += expecting;
  return message;
}

// The text is shown escaped, so a newline inside it appears as \n between the quotes.
std::string string_unexpected(std::string_view text) { return "string " + debug_quoted(text); }

// 1e16 renders as floating point `1e16`, and 5 as `5.0`.
std::string float_unexpected(double value) {
  return "floating point `" + shortest_float_text(value) + "`";
}

}  // namespace kelvara::json
