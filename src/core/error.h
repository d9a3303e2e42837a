// The shared error type of the lower layers and the texts of the errors it
// wraps. Every failure crosses the command bridge as one plain text; these
// helpers fix how that text is formed.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvara {

// A file-system or operating-system failure. A system error renders as the
// system's message, " (os error N)"; an error raised with its own message
// renders as that message alone.
struct IoError {
  int code = 0;         // errno; 0 when the error carries only its own message
  std::string message;  // own message, used when code == 0

  static IoError from_errno(int err);
  static IoError with_message(std::string message);
  std::string text() const;
};

// A JSON reading or writing failure. Reading errors carry the position where
// the reader stopped (line from 1, column in bytes within the line); writing
// errors have none.
struct JsonError {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  std::string text() const;  // message + " at line L column C" when positioned
};

// A failure of the SQLite layer: the engine's message, or the layer's own.
struct SqliteError {
  std::string message;
  std::string text() const { return message; }
};

struct InvalidManifest {
  std::string detail;
};
struct SignatureInvalid {};
struct IntegrityMismatch {
  std::string path;
};
struct UnsafeUrl {
  std::string address;
};

class LauncherError {
 public:
  using Value = std::variant<InvalidManifest, SignatureInvalid, IntegrityMismatch, UnsafeUrl,
                             IoError, JsonError, SqliteError>;

  // Implicit from every alternative, so lower layers can pass their errors on.
  template <class T>
  requires std::is_constructible_v<Value, T&&> LauncherError(T&& alternative)
      : value_(std::forward<T>(alternative)) {}  // NOLINT

  const Value& value() const { return value_; }
  std::string display() const;

 private:
  Value value_;
};

std::string launcher_error_text(LauncherError error);
std::string io_error_text(IoError error);

}  // namespace kelvara
