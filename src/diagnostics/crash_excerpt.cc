/*
 * Builds a text excerpt of a failed game run from the ends of files. read_file_tail gives the last
 * bytes of the game log and of each chosen crash file, and collect_crash_excerpt labels those
 * tails and joins them. A crash file is chosen by its lower-cased name and by the newest
 * last-write time, searched once in "crash-reports" and once in the working folder. Any failure
 * drops only that part of the excerpt, never the whole result.
 */
#include "diagnostics/crash_excerpt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

// ICU's root locale gives the Unicode default mapping, so the result does not depend on the user's
// locale.
std::string lower_case(std::string_view text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

struct CrashFile {
  fs::path path;
  std::string name;  // as text, for the header
  fs::file_time_type modified;
};

// Whether the entry is a crash file, with its last-write time; entries whose
// metadata cannot be read are skipped.
std::optional<CrashFile> as_crash_file(const fs::directory_entry& entry) {
  // The name is made valid UTF-8 first, so both ICU lower-casing and the header get well-formed
  // text.
  const std::string name = to_valid_utf8(entry.path().filename().native());
  if (!is_crash_file_name(name)) return std::nullopt;
  std::error_code ec;
  // This follows symlinks, and directories and other non-regular entries are skipped.
  if (!fs::is_regular_file(entry.path(), ec) || ec) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(entry.path(), ec);
  if (ec) return std::nullopt;
  return CrashFile{entry.path(), name, modified};
}

// The crash file with the latest last-write time; among equal times the one
// listed last.
std::optional<CrashFile> newest_crash_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<CrashFile> best;
  // An error while advancing ends the scan but keeps the best file found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::optional<CrashFile> candidate = as_crash_file(*it);
    if (!candidate) continue;
    if (!best || best->modified <= candidate->modified) best = std::move(candidate);
  }
  return best;
}

std::optional<std::string> crash_file_part(const fs::path& folder) {
  const std::optional<CrashFile> newest = newest_crash_file(folder);
  if (!newest) return std::nullopt;
  auto tail = read_file_tail(newest->path, kCrashFileTailBytes);
  if (!tail) return std::nullopt;
  return "=== " + newest->name + " ===\n" + *tail;
}

// Reads to the end, keeping only the last `count` bytes: for files that
// cannot seek (a pipe, say).
std::expected<std::string, IoError> read_stream_tail(int fd, std::uint64_t count) {
  std::string kept;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // With O_NONBLOCK, an empty pipe whose writer is still open gives EAGAIN. That is taken as
      // the end, so the call returns what has arrived instead of waiting.
      if (errno == EAGAIN) break;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) break;
    kept.append(buffer.data(), static_cast<std::size_t>(got));
    // Trimming after each chunk keeps memory at most `count` plus one 64 KiB buffer.
    if (kept.size() > count) kept.erase(0, kept.size() - count);
  }
  return to_valid_utf8(kept);
}

}  // namespace

bool is_crash_file_name(std::string_view name) {
  const std::string lower = lower_case(name);
  return lower.starts_with("crash-") || lower.starts_with("hs_err_pid") || lower.ends_with(".dmp");
}

std::expected<std::string, IoError> read_file_tail(const fs::path& path, std::uint64_t count) {
  // Non-blocking so that a pipe with a writer cannot hold the exit watch.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(IoError::from_errno(errno));
  // Opening a directory read-only can succeed, so fstat is what refuses it.
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_stream_tail(fd.get(), count);

  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Example: a 200,000-byte log read with count 98,304 starts at offset 101,696. The cut may land
  // inside a multi-byte character, which to_valid_utf8 then turns into U+FFFD.
  const std::uint64_t start = size > count ? size - count : 0;
  // Fewer bytes where the file shrank meanwhile.
  auto bytes = read_at(fd.get(), start, size - start);
  if (!bytes) return std::unexpected(bytes.error());
  return to_valid_utf8(*bytes);
}

std::string collect_crash_excerpt(const fs::path& working_dir, const fs::path& log_file) {
  std::vector<std::string> parts;
  if (auto log = read_file_tail(log_file, kGameLogTailBytes)) {
    parts.push_back("=== game-latest.log ===\n" + *log);
  }
  // Each folder adds at most one part, "crash-reports" first; a missing folder adds none.
  for (const fs::path& folder : {working_dir / "crash-reports", working_dir}) {
    if (auto part = crash_file_part(folder)) parts.push_back(std::move(*part));
  }
  std::string excerpt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so with no parts the excerpt is empty.
    if (i) excerpt += "\n\n";
    excerpt += parts[i];
  }
  return excerpt;
}

}  // namespace kelvara
