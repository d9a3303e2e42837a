// Streams one artifact to disk under the launcher's 8 GiB bound, reporting
// "download-progress" to the page, and hashes it on the way so the file need
// not be read again to learn its digest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "builds/writeback_queue.h"
#include "core/app.h"

namespace kelvara::builds {

inline constexpr std::uint64_t kArtifactSizeLimit = std::uint64_t{8} << 30;  // 8 GiB
inline constexpr std::size_t kDownloadChunk = std::size_t{1} << 20;          // 1 MiB
inline constexpr std::uint64_t kProgressStep = std::uint64_t{16} << 20;      // 16 MiB
// Written bytes are handed to the disk's writeback in steps of this size.
inline constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;  // 8 MiB

struct DownloadedFile {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal digest of the bytes written
};

// Emitted after the first chunk, after each chunk that reaches or passes a
// multiple of 16 MiB, and once when the file is complete.
std::string download_progress_json(std::string_view channel, std::uint64_t downloaded,
                                   std::optional<std::uint64_t> total);

// Without `writeback` the file is synced before the final event. With it,
// every 8 MiB written is queued for writeback and the file is not synced
// here: the caller syncs it (an install syncs its whole staging folder before
// activation), so the next download need not wait for the disk.
//
// Failure texts: the safe-URL text, the HTTP client's text,
// "Артефакт превышает допустимый размер", or the I/O error's text. A partial
// file is left for the caller to remove.
std::expected<DownloadedFile, std::string> download_artifact(
    App& app, std::string_view url, const std::filesystem::path& destination,
    std::string_view channel, WritebackQueue* writeback = nullptr);

}  // namespace kelvara::builds
