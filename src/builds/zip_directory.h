// The entry names a ZIP archive stores in its central directory, byte for
// byte. libzip shows every NUL of a name as a space, so a name holding one can
// be told only from the archive's own bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::builds {

struct StoredEntryName {
  std::string bytes;
  // The record carries an Info-ZIP Unicode path field, whose name libzip may
  // show instead of the stored one.
  bool unicode_path_field = false;
};

// The names in central-directory order. The directory is found through the
// end-of-central-directory record nearest the end of the file that leads to
// a whole directory, and through its ZIP64 record (found by the locator
// before it) where the classic fields are saturated. Nothing when the file
// cannot be read or holds no such directory.
std::optional<std::vector<StoredEntryName>> read_stored_entry_names(
    const std::filesystem::path& archive);

}  // namespace kelvara::builds
