#include "builds/runtime_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "builds/file_io.h"
#include "builds/worker_threads.h"
#include "builds/zip_directory.h"
#include "platform/process.h"

namespace kelvara::builds {
namespace {

constexpr std::string_view kUnsafeName = "Небезопасный путь в runtime-архиве: ";
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// How the reader's own faults read: unreadable structure is "invalid", a
// feature outside stored/deflated is "unsupported".
std::string reader_failure_text(int code, std::string detail) {
  switch (code) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return "i/o error";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_OPNOTSUPP:
      return "unsupported Zip archive: " + detail;
    case ZIP_ER_WRONGPASSWD:
      return "provided password is incorrect";
    default:
      return "invalid Zip archive: " + detail;
  }
}

std::string unsupported(std::string_view detail) {
  return "unsupported Zip archive: " + std::string(detail);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// 0755 when any execute bit is set, else 0644; nothing else survives.
mode_t restored_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX) {
    return 0644;
  }
  mode_t mode = static_cast<mode_t>(attributes >> 16);
  if (S_ISREG(mode) && (mode & 0111) != 0) return 0755;
  return 0644;
}

std::expected<UniqueFd, std::string> create_replacing(const std::filesystem::path& target,
                                                      mode_t mode,
                                                      const FileWriteObserver& observer) {
  if (observer) {
    if (auto existing = file_identity(target)) observer(*existing);
  }
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::unexpected(io_error_text(IoError::from_errno(errno)));
  if (::fchmod(fd.get(), mode) != 0)
    return std::unexpected(io_error_text(IoError::from_errno(errno)));
  return fd;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(io_error_text(IoError::from_errno(error.value())));
  return {};
}

// The entry's place below the destination. Backslashes separate folders as in
// the archives' home system; the name rule has already kept ".." inside.
std::filesystem::path relative_target(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(slashed).lexically_normal();
}

std::string reader_error_text(zip_error_t* error) {
  return reader_failure_text(zip_error_code_zip(error), zip_error_strerror(error));
}

// The name as messages show it. libzip turned each NUL the archive stores in
// it into a space; the message shows the sign for NUL, "␀", there instead, so
// the name is not taken for the one with spaces. Where libzip's text does not
// keep one byte per stored byte (a code page 437 name with other than ASCII
// letters), it is shown as libzip decoded it.
std::string shown_name(std::string_view decoded, std::string_view stored) {
  if (decoded.size() != stored.size()) return std::string(decoded);
  std::string shown;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\0') {
      shown += "␀";
    } else {
      shown += decoded[i];
    }
  }
  return shown;
}

// An entry that passed every check made before writing, and where it goes.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::filesystem::path relative;  // below the destination, normalized
  std::filesystem::path target;
  bool folder = false;
  mode_t mode = 0644;
  zip_uint32_t crc = 0;
};

// The checks of one entry that write nothing, in the order the reader meets
// them: its record, encryption and method, opening it (which reads its local
// header), then its name as stored.
std::expected<PlannedEntry, std::string> plan_entry(zip_t* archive, zip_uint64_t index,
                                                    std::string_view stored_name,
                                                    const std::filesystem::path& destination) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &info) != 0) {
    return std::unexpected(reader_error_text(zip_get_error(archive)));
  }
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(unsupported("Password required to decrypt file"));
  }
  if ((info.valid & ZIP_STAT_COMP_METHOD) && info.comp_method != ZIP_CM_STORE &&
      info.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(unsupported("Compression method not supported"));
  }
  if (ZipFile entry(zip_fopen_index(archive, index, 0)); !entry) {
    return std::unexpected(reader_error_text(zip_get_error(archive)));
  }
  std::string_view name = info.name ? info.name : "";
  if (stored_name.find('\0') != std::string_view::npos || !is_enclosed_entry_name(name))
    return std::unexpected(std::string(kUnsafeName) + shown_name(name, stored_name));
  PlannedEntry planned;
  planned.index = index;
  planned.relative = relative_target(name);
  planned.target = destination / planned.relative;
  planned.folder = !name.empty() && is_separator(name.back());
  if (!planned.folder) planned.mode = restored_mode(archive, index);
  if (info.valid & ZIP_STAT_CRC) planned.crc = info.crc;
  return planned;
}

// Copies a file entry's data into its target, whose folder exists, and queues
// its writeback; the install syncs the staging folder later.
std::expected<void, std::string> write_file_entry(zip_t* archive, const PlannedEntry& planned,
                                                  std::vector<char>& buffer,
                                                  const FileWriteObserver& observer,
                                                  WritebackQueue* writeback) {
  ZipFile entry(zip_fopen_index(archive, planned.index, 0));
  if (!entry) return std::unexpected(reader_error_text(zip_get_error(archive)));
  auto file = create_replacing(planned.target, planned.mode, observer);
  if (!file) return std::unexpected(file.error());
  bool empty = true;
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return std::unexpected(io_error_text(
          IoError::with_message(zip_error_strerror(zip_file_get_error(entry.get())))));
    }
    if (n == 0) break;
    empty = false;
    if (auto written =
            write_all(file->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written) {
      return std::unexpected(io_error_text(written.error()));
    }
  }
  // libzip checks no CRC for an entry without data; no data has the CRC 0.
  if (empty && planned.crc != 0) {
    return std::unexpected(io_error_text(IoError::with_message(zip_code_text(ZIP_ER_CRC))));
  }
  if (writeback) writeback->start(planned.target);
  return {};
}

// One entry after another, each finished before the next is looked at.
std::expected<void, std::string> extract_in_order(zip_t* archive,
                                                  const std::vector<std::string>& stored_names,
                                                  const std::filesystem::path& destination,
                                                  const FileWriteObserver& observer,
                                                  WritebackQueue* writeback) {
  std::vector<char> buffer(kCopyBuffer);
  for (std::size_t i = 0; i < stored_names.size(); ++i) {
    auto planned = plan_entry(archive, i, stored_names[i], destination);
    if (!planned) return std::unexpected(planned.error());
    if (planned->folder) {
      if (auto made = create_folders(planned->target); !made) return made;
      continue;
    }
    if (auto made = create_folders(planned->target.parent_path()); !made) return made;
    if (auto written = write_file_entry(archive, *planned, buffer, observer, writeback); !written) {
      return written;
    }
  }
  return {};
}

// The names as the central directory stores them, one per entry libzip
// shows. libzip read the same directory: the same number of entries, and the
// same names but for the NULs it shows as spaces (or a name it took from an
// Info-ZIP Unicode path field instead). Any other difference means another
// directory was read, whose names prove nothing.
std::expected<std::vector<std::string>, std::string> stored_entry_names(
    const std::filesystem::path& archive_path, zip_t* archive, zip_uint64_t count) {
  auto inconsistent = [] {
    return std::unexpected(reader_failure_text(ZIP_ER_INCONS, zip_code_text(ZIP_ER_INCONS)));
  };
  auto stored = read_stored_entry_names(archive_path);
  if (!stored || stored->size() != count) return inconsistent();
  std::vector<std::string> names;
  names.reserve(stored->size());
  for (zip_uint64_t i = 0; i < count; ++i) {
    StoredEntryName& entry = (*stored)[i];
    const char* shown = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    std::string spaced = entry.bytes;
    std::ranges::replace(spaced, '\0', ' ');
    if (!entry.unicode_path_field && (!shown || spaced != shown)) return inconsistent();
    names.push_back(std::move(entry.bytes));
  }
  return names;
}

// True when a file entry would replace the archive itself, which the other
// unpacking threads are still reading: unpacked in order, it has the outcome
// of one entry after another. An archive that cannot be looked at counts as
// replaced.
bool replaces_archive(const std::vector<PlannedEntry>& plan,
                      const std::filesystem::path& archive_path) {
  auto archive = file_identity(archive_path);
  if (!archive) return true;
  return std::ranges::any_of(plan, [&](const PlannedEntry& planned) {
    return !planned.folder && file_identity(planned.target) == archive;
  });
}

// The normalized path as a key: "/"-separated, no trailing separator, empty
// for the destination itself.
std::string path_key(const std::filesystem::path& relative) {
  std::string key = relative.generic_string();
  while (!key.empty() && key.back() == '/') key.pop_back();
  if (key == ".") key.clear();
  return key;
}

// True when the entries' outcome does not depend on the order they are
// written in: no file is written twice (a later entry would replace it) and
// no file lies where another entry needs a folder.
bool order_free(const std::vector<PlannedEntry>& plan) {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (const PlannedEntry& planned : plan) {
    std::string key = path_key(planned.relative);
    if (planned.folder) {
      folders.insert(key);
    } else if (key.empty() || !files.insert(key).second) {
      return false;
    }
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      folders.insert(key.substr(0, slash));
    }
  }
  return std::ranges::none_of(files, [&](const std::string& key) { return folders.contains(key); });
}

// A failure and the entry it belongs to.
struct EntryFailure {
  zip_uint64_t index = 0;
  std::string text;
};

// Unpacks on several threads, each with its own reader over the same file,
// with the outcome of unpacking one entry after another: every entry is
// checked first, in order, and only the entries before the first refused one
// are written; folders are made in order before any file; of the failures
// the one of the earliest entry is reported (a later entry may have been
// written meanwhile, which the caller's removal of the staging folder undoes).
std::expected<void, std::string> extract_in_parallel(const std::filesystem::path& archive_path,
                                                     ZipArchive archive,
                                                     const std::vector<PlannedEntry>& plan,
                                                     std::optional<EntryFailure> failure,
                                                     const FileWriteObserver& observer,
                                                     WritebackQueue* writeback) {
  std::vector<const PlannedEntry*> files;
  for (const PlannedEntry& planned : plan) {
    auto made = create_folders(planned.folder ? planned.target : planned.target.parent_path());
    if (!made) {
      failure = EntryFailure{planned.index, made.error()};
      break;
    }
    if (planned.folder) continue;
    // Told here, on this thread, before any file is replaced.
    if (observer) {
      if (auto existing = file_identity(planned.target)) observer(*existing);
    }
    files.push_back(&planned);
  }

  std::vector<ZipArchive> readers;
  readers.push_back(std::move(archive));
  for (std::size_t workers = worker_count(files.size()); readers.size() < workers;) {
    int code = 0;
    ZipArchive reader(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
    if (!reader) break;  // fewer threads share the work
    readers.push_back(std::move(reader));
  }

  std::vector<std::optional<std::string>> failures(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<zip_uint64_t> earliest_failure{failure ? failure->index : ~zip_uint64_t{0}};
  run_workers(readers.size(), [&](std::size_t worker) {
    std::vector<char> buffer(kCopyBuffer);
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      zip_uint64_t index = files[i]->index;
      if (index > earliest_failure.load()) continue;  // would never have been written
      auto written = write_file_entry(readers[worker].get(), *files[i], buffer, {}, writeback);
      if (written) continue;
      failures[i] = std::move(written.error());
      for (zip_uint64_t seen = earliest_failure.load();
           index < seen && !earliest_failure.compare_exchange_weak(seen, index);) {
      }
    }
  });
  for (auto& text : failures) {
    if (text) return std::unexpected(std::move(*text));
  }
  if (failure) return std::unexpected(std::move(failure->text));
  return {};
}

}  // namespace

bool is_enclosed_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  if (!name.empty() && is_separator(name[0])) return false;  // root, UNC, device, verbatim
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    auto piece = name.substr(start, end - start);
    if (piece == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::expected<void, std::string> extract_runtime_archive(const std::filesystem::path& archive_path,
                                                         const std::filesystem::path& destination,
                                                         const FileWriteObserver& observer,
                                                         WritebackQueue* writeback) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(io_error_text(IoError::from_errno(errno)));
  fd = UniqueFd();  // the file can be read; the reader opens it on its own
  int code = 0;
  ZipArchive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
  if (!archive) return std::unexpected(reader_failure_text(code, zip_code_text(code)));

  auto count =
      static_cast<zip_uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(archive.get(), 0)));
  // Read before anything is written: a stored name with a NUL is refused in
  // its entry's turn.
  auto stored_names = stored_entry_names(archive_path, archive.get(), count);
  if (!stored_names) return std::unexpected(std::move(stored_names.error()));
  std::vector<PlannedEntry> plan;
  std::optional<EntryFailure> failure;
  for (zip_uint64_t index = 0; index < count; ++index) {
    auto planned = plan_entry(archive.get(), index, (*stored_names)[index], destination);
    if (!planned) {
      failure = EntryFailure{index, std::move(planned.error())};
      break;
    }
    plan.push_back(std::move(*planned));
  }
  if (!order_free(plan) || replaces_archive(plan, archive_path)) {
    return extract_in_order(archive.get(), *stored_names, destination, observer, writeback);
  }
  return extract_in_parallel(archive_path, std::move(archive), plan, std::move(failure), observer,
                             writeback);
}

std::expected<void, std::string> install_platform_launch_profile(
    const std::filesystem::path& staging_folder, const FileWriteObserver& observer) {
  auto source = staging_folder / platform::platform_launch_profile_name();
  if (!names_regular_file(source))
    return std::unexpected("В архиве нет профиля для этой платформы");
  auto bytes = read_whole_file(source);
  if (!bytes) return std::unexpected(io_error_text(bytes.error()));
  auto file = create_replacing(staging_folder / "launch-profile.json", 0644, observer);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_all(file->get(), *bytes); !written) {
    return std::unexpected(io_error_text(written.error()));
  }
  return {};
}

}  // namespace kelvara::builds
