// libpng reports failures by longjmp. Every function that calls into it and
// sets a jump point keeps only trivially destructible locals, and so do the
// callbacks it calls, so a jump never skips a destructor; buffers are owned
// by the callers.
//
// The file is decoded with libpng's push reader, which stops inflating once
// the last row is out: data compressed after the rows (possibly a gigabyte of
// zeros in a 1 MiB file) is never inflated, only its chunks' CRCs are checked.
#include "accounts/skin_png.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <vector>

namespace kelvara::accounts {
namespace {

constexpr png_uint_32 kSkinWidth = 64;
constexpr png_uint_32 kMaxSkinHeight = 64;
constexpr std::size_t kMaxRowBytes = kSkinWidth * 4;  // 8-bit RGBA

constexpr std::string_view kSizeError = "PNG скина должен быть меньше 1 МБ";
constexpr std::string_view kNotPng = "Файл не является корректным PNG";
constexpr std::string_view kWrongSize = "Нужен Minecraft Java skin PNG размером 64×64 или 64×32";
constexpr std::string_view kDecodeError = "Не удалось декодировать PNG скина";
constexpr std::string_view kPrepareError = "Не удалось подготовить PNG скина";
constexpr std::string_view kCleanError = "Не удалось очистить PNG скина";

// How far the decoding got; a failure is named after it.
enum class Stage {
  Header,     // signature and the chunks before the image data
  WrongSize,  // the header was read and names a size that is no skin's
  Rows,       // the image data
};

// What the decoder's callbacks learn; libpng hands it to each of them.
struct Decoding {
  Stage stage = Stage::Header;
  bool transparency_out_of_place = false;
  png_uint_32 height = 0;
  int color_type = 0;
  int last_pass = 0;  // 6 for an Adam7-interlaced image
  bool complete = false;
  unsigned char* pixels = nullptr;  // kMaxSkinHeight * kMaxRowBytes zeroed bytes
  std::array<png_bytep, kMaxSkinHeight> rows{};
};

Decoding& decoding_of(png_structp png) {
  return *static_cast<Decoding*>(png_get_progressive_ptr(png));
}

[[noreturn]] void jump_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

// libpng only warns about a transparency chunk before the palette or a second
// one, and goes on without it; such a file is refused like a damaged one. A
// transparency chunk on an image with its own alpha channel is ignored.
void note_read_warning(png_structp png, png_const_charp message) {
  static constexpr std::string_view kOutOfPlace[] = {"tRNS: out of place", "tRNS: duplicate",
                                                     "PLTE: tRNS must be after"};
  for (std::string_view text : kOutOfPlace) {
    if (text == message) {
      static_cast<Decoding*>(png_get_error_ptr(png))->transparency_out_of_place = true;
    }
  }
}

// Called once every chunk before the image data has been read.
void on_header(png_structp png, png_infop info) {
  Decoding& decoding = decoding_of(png);
  if (decoding.transparency_out_of_place) png_error(png, "transparency chunk out of place");
  // Checked from the header alone, before any row is decoded.
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_image_width(png, info) != kSkinWidth || (height != 64 && height != 32)) {
    decoding.stage = Stage::WrongSize;
    png_error(png, "not a skin's size");
  }
  decoding.stage = Stage::Rows;
  decoding.height = height;
  decoding.last_pass = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 ? 6 : 0;
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  decoding.color_type = png_get_color_type(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (png_get_bit_depth(png, info) != 8 ||
      row_bytes != kSkinWidth * static_cast<std::size_t>(png_get_channels(png, info))) {
    png_error(png, "unexpected output format");
  }
  for (png_uint_32 y = 0; y < height; ++y) decoding.rows[y] = decoding.pixels + y * row_bytes;
}

// Rows arrive pass by pass, each under its image row number (the interlace
// handling is on); a null row is one this pass leaves as it is.
void on_row(png_structp png, png_bytep row, png_uint_32 row_number, int pass) {
  Decoding& decoding = decoding_of(png);
  if (row == nullptr || row_number >= decoding.height) return;
  png_progressive_combine_row(png, decoding.rows[row_number], row);
  if (pass == decoding.last_pass && row_number + 1 == decoding.height) decoding.complete = true;
}

std::uint32_t be32(std::string_view bytes) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[3])};
}

// How much of the file the decoder gets: the signature, every chunk up to the
// end of the image data (the IDAT chunks in a row), and the length and name of
// the chunk after them, by which libpng tells whether the compressed stream
// ended there. The cleaning needs nothing after the image, so nothing after
// that is read; a file that breaks off sooner is given whole.
std::size_t decoded_length(std::string_view file) {
  std::size_t at = 8;
  bool in_image_data = false;
  while (at <= file.size() && file.size() - at >= 12) {
    const bool image_data = file.substr(at + 4, 4) == "IDAT";
    if (in_image_data && !image_data) return at + 8;
    in_image_data = image_data;
    const std::uint32_t length = be32(file.substr(at, 4));
    if (length > file.size() - at - 12) break;
    at += 12 + std::size_t{length};
  }
  return file.size();
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, &info); }
};

void prepare_reading(png_structp png, Decoding& decoding) {
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  // Chunks other than the palette and transparency are skipped unread (their
  // CRC is still checked); a damaged chunk of any kind is refused.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // libpng's default limits refuse some sizes PNG allows; the skin size test
  // must be the one that answers for those.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_progressive_read_fn(png, &decoding, on_header, on_row, nullptr);
}

// False when libpng failed; `decoding.stage` tells where.
bool decode(png_structp png, png_infop info, std::string_view bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng only reads the buffer, whatever its signature says.
  png_process_data(png, info, reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data())),
                   bytes.size());
  return true;
}

bool write_header(png_structp png, png_infop info, png_uint_32 height, int color_type) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, kSkinWidth, height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool write_rows_and_end(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct Output {
  std::string bytes;
};

void write_output(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    output->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");
}

void flush_output(png_structp) {}

}  // namespace

std::expected<std::string, std::string> clean_skin_png(std::string_view file) {
  if (file.empty() || file.size() > kMaxSkinPngBytes) {
    return std::unexpected(std::string(kSizeError));
  }

  // The largest decoded skin, allocated before decoding: the callbacks that
  // fill it must not allocate.
  std::vector<unsigned char> pixels(kMaxSkinHeight * kMaxRowBytes, 0);
  Decoding decoding;
  decoding.pixels = pixels.data();
  ReadHandles reader;
  reader.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoding, jump_on_error, note_read_warning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return std::unexpected(std::string(kNotPng));
  prepare_reading(reader.png, decoding);
  const bool decoded = decode(reader.png, reader.info, file.substr(0, decoded_length(file)));
  switch (decoding.stage) {
    case Stage::Header:
      return std::unexpected(std::string(kNotPng));  // failed, or ended before the image data
    case Stage::WrongSize:
      return std::unexpected(std::string(kWrongSize));
    case Stage::Rows:
      if (!decoded || !decoding.complete) return std::unexpected(std::string(kDecodeError));
      break;
  }

  WriteHandles writer;
  writer.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, ignore_warning);
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return std::unexpected(std::string(kPrepareError));
  Output output;
  png_set_write_fn(writer.png, &output, write_output, flush_output);
  if (!write_header(writer.png, writer.info, decoding.height, decoding.color_type)) {
    return std::unexpected(std::string(kPrepareError));
  }
  if (!write_rows_and_end(writer.png, decoding.rows.data())) {
    return std::unexpected(std::string(kCleanError));
  }
  return std::move(output.bytes);
}

}  // namespace kelvara::accounts
