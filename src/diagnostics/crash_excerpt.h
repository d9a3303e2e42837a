// The crash excerpt of a game that ended badly: the tail of its log and of
// the newest crash file in "crash-reports" and in the working folder. Only
// the tails are read, so a huge log costs no more than its last bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvara {

inline constexpr std::uint64_t kGameLogTailBytes = 98'304;
inline constexpr std::uint64_t kCrashFileTailBytes = 131'072;

// "=== game-latest.log ===\n" + log tail, then each folder's newest crash
// file as "=== NAME ===\n" + tail; parts joined by an empty line. Parts whose
// file is missing or unreadable are left out. Never fails; changes nothing.
std::string collect_crash_excerpt(const std::filesystem::path& working_dir,
                                  const std::filesystem::path& log_file);

// The last `count` bytes of the file as text, each maximal ill-formed UTF-8
// piece replaced by U+FFFD.
std::expected<std::string, IoError> read_file_tail(const std::filesystem::path& path,
                                                   std::uint64_t count);

// Lower-cased (Unicode default mapping), the name starts with "crash-" or
// "hs_err_pid", or ends with ".dmp".
bool is_crash_file_name(std::string_view name);

// `bytes` as UTF-8 with every maximal ill-formed piece replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace kelvara
