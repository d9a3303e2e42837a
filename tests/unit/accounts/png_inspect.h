// Reads a cleaned skin PNG back without libpng: the chunk names in order,
// and the pixel rows (zlib inflate and the five PNG row filters), so the
// tests check the cleaning's output independently of the code that wrote it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::accounts::testing {

struct InspectedPng {
  std::vector<std::string> chunks;  // names in file order
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  std::string pixels;  // unfiltered rows, 8-bit samples
};

// Reads four bytes at `at` as a big-endian number: 00 00 00 0D gives 13.
inline std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
         (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

inline std::optional<InspectedPng> inspect_png(const std::string& file) {
  // Needs the eight-byte PNG signature. After it, each chunk is length, name, data and a CRC over
  // name and data, so one chunk spans length + 12 bytes.
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  InspectedPng png;
  std::string compressed;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    std::string name = file.substr(at + 4, 4);
    std::string data = file.substr(at + 8, length);
    const auto crc = crc32(crc32(0, nullptr, 0),
                           reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
    // Any CRC mismatch rejects the whole file.
    if (crc != be32(file, at + 8 + length)) return std::nullopt;
    png.chunks.push_back(name);
    if (name == "IHDR") {
      png.width = be32(data, 0);
      png.height = be32(data, 4);
      png.bit_depth = std::uint8_t(data[8]);
      png.color_type = std::uint8_t(data[9]);
      png.interlace = std::uint8_t(data[12]);
    } else if (name == "IDAT") {
      // IDAT data is joined because one zlib stream may be split over several chunks.
      compressed += data;
    }
    at += 12 + length;
  }
  const int channels = png.color_type == 0   ? 1
                       : png.color_type == 2 ? 3
                       : png.color_type == 4 ? 2
                                             : 4;
  const std::size_t stride = png.width * channels;
  // Each row is preceded by one filter byte. A 64-wide RGBA image has stride 256 and 257 bytes per
  // row, and the inflated size must match (stride + 1) times height exactly.
  std::string raw((stride + 1) * png.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> previous(stride, 0);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const int filter = std::uint8_t(raw[y * (stride + 1)]);
    std::vector<std::uint8_t> row(stride);
    for (std::size_t i = 0; i < stride; ++i) {
      const int x = std::uint8_t(raw[y * (stride + 1) + 1 + i]);
      // a is the sample one pixel to the left, b the one above and c the one above-left, each 0
      // outside the image; filter types other than 1 to 4 leave the predictor 0.
      const int a = i >= std::size_t(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= std::size_t(channels) ? previous[i - channels] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Paeth picks the nearest of a, b and c, preferring a, then b. For a=10, b=20, c=15: p=15,
        // distances 5, 5, 0, so c.
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The sum wraps modulo 256 in uint8_t, as PNG reconstruction requires.
      row[i] = std::uint8_t(x + predictor);
    }
    png.pixels.append(row.begin(), row.end());
    previous = row;
  }
  return png;
}

}  // namespace kelvara::accounts::testing
