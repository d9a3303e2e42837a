/*
 * Turns a verified update package into launcher bytes and puts them in place of the running
 * executable. package_executable tells a bare ELF file from a ZIP by its leading bytes. For a ZIP
 * it reads the archive from memory with libzip and picks an ELF entry by name. replace_executable
 * writes the bytes to a hidden temporary file in the target's folder and renames it over the
 * target, and it removes the temporary file on any failure.
 */
#include "selfupdate/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/files.h"

namespace kelvara::selfupdate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
constexpr std::string_view kZipMagic = "PK\x03\x04";
// A launcher far past this size is no launcher; the bound keeps a hostile
// archive from filling memory even though its signature verified.
constexpr zip_uint64_t kEntryLimit = 512 * 1024 * 1024;

// Deleters for std::unique_ptr. The archive is discarded rather than closed, because it is opened
// read-only and nothing is written back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string io_text(int error) { return IoError::from_errno(error).text(); }

std::expected<std::string, std::string> read_entry(zip_t* archive, zip_uint64_t index,
                                                   zip_uint64_t size) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected(zip_error_strerror(zip_get_error(archive)));
  // The buffer is sized from the entry's stat. A read that returns 0 before the buffer is full
  // means the entry ended early, and this is reported rather than returning a partly zeroed
  // buffer.
  std::string bytes(size, '\0');
  zip_uint64_t filled = 0;
  while (filled < size) {
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + filled, size - filled);
    if (n < 0) return std::unexpected(zip_error_strerror(zip_file_get_error(file.get())));
    if (n == 0) break;
    filled += static_cast<zip_uint64_t>(n);
  }
  if (filled != size) return std::unexpected("the archive entry is shorter than its size");
  return bytes;
}

std::expected<std::string, std::string> executable_from_zip(std::string_view package,
                                                            std::string_view executable_name) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> source(
      zip_source_buffer_create(package.data(), package.size(), 0, &error));
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  // If the open fails, the source still belongs to this function and its unique_ptr frees it. Only
  // after success is it released below.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  static_cast<void>(source.release());  // the archive owns the source now

  std::optional<std::string> first_executable;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      return std::unexpected(zip_error_strerror(zip_get_error(archive.get())));
    }
    const std::string_view name = stat.name ? stat.name : "";
    // Folders, nameless entries and entries of unknown size are skipped. Entries too short to hold
    // the magic cannot be ELF.
    if (name.empty() || name.ends_with('/') || !(stat.valid & ZIP_STAT_SIZE)) continue;
    if (stat.size < kElfMagic.size()) continue;
    if (stat.size > kEntryLimit) {
      return std::unexpected("the archive entry " + std::string(name) + " is too large");
    }
    // Each remaining entry is read whole before its magic is checked. Entries are held one at a
    // time, each costing its full size, at most kEntryLimit.
    auto bytes = read_entry(archive.get(), index, stat.size);
    if (!bytes) return std::unexpected(bytes.error());
    if (!bytes->starts_with(kElfMagic)) continue;
    const auto slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // A name match wins even after another ELF was seen; otherwise the first ELF in archive order
    // is kept. Example: ELF entries "tools/helper" then "app/kelvara" with executable_name
    // "kelvara" return the second.
    if (base == executable_name) return std::move(*bytes);
    if (!first_executable) first_executable = std::move(*bytes);
  }
  if (first_executable) return std::move(*first_executable);
  return std::unexpected("binary for the current target not found in the archive");
}

}  // namespace

std::expected<std::string, std::string> package_executable(std::string_view package,
                                                           std::string_view executable_name) {
  // A package that starts with the ELF magic is taken whole as the executable itself.
  if (package.starts_with(kElfMagic)) return std::string(package);
  if (package.starts_with(kZipMagic)) return executable_from_zip(package, executable_name);
  return std::unexpected("invalid updater binary format");
}

std::expected<void, std::string> replace_executable(const fs::path& target,
                                                    std::string_view bytes) {
  const fs::path folder = target.parent_path();
  // The temporary file sits in the target's folder so that the rename stays on one file system and
  // is atomic. The leading dot hides it, and mkostemp fills in the six X characters.
  std::string temp_name = (folder / ("." + target.filename().string() + ".update-XXXXXX"));
  // O_CLOEXEC keeps the descriptor out of any process spawned while it is open.
  UniqueFd file(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(io_text(errno));

  // Only the first error is kept: later steps are skipped once one fails, but the descriptor is
  // still closed.
  int error = 0;
  if (auto written = write_all(file.get(), bytes); !written) {
    error = written.error().code;
  } else if (::fchmod(file.get(), 0755) != 0 || ::fsync(file.get()) != 0) {
    error = errno;
  }
  // Closed here rather than by its owner, so a failing close is seen.
  if (::close(file.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  // A close interrupted by a signal (EINTR) is not counted as a failure. The rename runs only when
  // writing, chmod, sync and close all succeeded, so a partial file never reaches the target.
  if (error == 0 && ::rename(temp_name.c_str(), target.c_str()) != 0) error = errno;
  // Any failure unlinks the temporary file, which leaves the target as it was.
  if (error != 0) {
    ::unlink(temp_name.c_str());
    return std::unexpected(io_text(error));
  }

  // The new launcher is in place; the folder sync only makes the rename
  // survive a power cut, so its failure cannot undo the install.
  static_cast<void>(sync_directory(folder));
  return {};
}

}  // namespace kelvara::selfupdate
