/*
 * Decodes the embedded page files on demand. The asset set holds spans over a table made at build
 * time; get finds an entry by key and runs its brotli stream through brotli_decode, and hashes
 * hands back the global hash list. Nothing is cached, so every get decompresses anew.
 */
#include "context/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kelvara {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  // The output starts at the compressed size and grows as needed.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moved next_out forward, so the bytes written so far are the buffer size less the
    // space it left free.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // A 10-byte stream starts with a 64-byte buffer, then 128, 256 and so on; the decoder
      // resumes where it stopped because written is kept across rounds.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the stream ended early
  }
}

EmbeddedAssetSet::EmbeddedAssetSet(std::span<const PackedAsset> assets,
                                   std::span<const PolicyHash> global_hashes)
    : assets_(assets), global_hashes_(global_hashes) {}

std::optional<std::string> EmbeddedAssetSet::get(std::string_view key) const {
  // A linear search; when a key occurs twice, the first entry wins.
  const auto it = std::ranges::find(assets_, key, &PackedAsset::key);
  if (it == assets_.end()) return std::nullopt;
  return brotli_decode(it->brotli);
}

// The key is ignored, so every document gets the same list.
std::vector<PolicyHash> EmbeddedAssetSet::hashes(std::string_view) const {
  return {global_hashes_.begin(), global_hashes_.end()};
}

}  // namespace kelvara
