// The page's files carried inside the executable: each one brotli stream
// under its key ("/index.html", "/app.js", "/styles.css"), and the policy
// hash of the page script, all made when the program is built.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

struct PackedAsset {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

struct PolicyHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view source;  // "'sha256-<base64>'"
};

class EmbeddedAssetSet {
 public:
  EmbeddedAssetSet(std::span<const PackedAsset> assets, std::span<const PolicyHash> global_hashes);

  // The decompressed bytes under `key` (compared byte for byte); nullopt when
  // the key is not in the table or its bytes do not decompress.
  std::optional<std::string> get(std::string_view key) const;
  // Every entry with its bytes as stored.
  std::span<const PackedAsset> list() const { return assets_; }
  // The hashes that go with the document under `key`: the global list (the
  // page script's hash); no document carries inline script or style.
  std::vector<PolicyHash> hashes(std::string_view key) const;

 private:
  std::span<const PackedAsset> assets_;
  std::span<const PolicyHash> global_hashes_;
};

// The set compiled into this program.
const EmbeddedAssetSet& builtin_asset_set();

// Decodes one complete brotli stream; nullopt when it is not one.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed);

}  // namespace kelvara
