/*
 * Renders each error kind as the one text that crosses the command bridge. System errors take the
 * C library's message, and LauncherError visits its variant.
 */
#include "core/error.h"

#include <cstring>

namespace kelvara {

IoError IoError::from_errno(int err) { return IoError{err, {}}; }

IoError IoError::with_message(std::string message) { return IoError{0, std::move(message)}; }

std::string IoError::text() const {
  if (code == 0) return message;
  std::string system = std::strerror(code);
  // A strerror text may end in whitespace, which is trimmed before the code is added: code 2 gives
  // the system's message followed by " (os error 2)".
  while (!system.empty() && (system.back() == ' ' || system.back() == '\n' ||
                             system.back() == '\r' || system.back() == '\t')) {
    system.pop_back();
  }
  return system + " (os error " + std::to_string(code) + ")";
}

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string LauncherError::display() const {
  struct Visitor {
    std::string operator()(const InvalidManifest& e) const {
      return "invalid manifest: " + e.detail;
    }
    std::string operator()(const SignatureInvalid&) const {
      return "manifest signature is invalid";
    }
    std::string operator()(const IntegrityMismatch& e) const {
      return "artifact integrity mismatch: " + e.path;
    }
    std::string operator()(const UnsafeUrl& e) const { return "unsafe update URL: " + e.address; }
    std::string operator()(const IoError& e) const { return e.text(); }
    std::string operator()(const JsonError& e) const { return e.text(); }
    std::string operator()(const SqliteError& e) const { return e.text(); }
  };
  // Each alternative has its own overload, so adding an alternative without one fails to compile.
  return std::visit(Visitor{}, value_);
}

std::string launcher_error_text(LauncherError error) { return error.display(); }

std::string io_error_text(IoError error) { return error.text(); }

}  // namespace kelvara
