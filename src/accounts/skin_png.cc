// libpng reports failures by longjmp. Every function that calls into it and
// sets a jump point keeps only trivially destructible locals, so a jump never
// skips a destructor; buffers are owned by the callers.
#include "accounts/skin_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvara::accounts {
namespace {

constexpr png_uint_32 kSkinWidth = 64;

constexpr std::string_view kSizeError = "PNG скина должен быть меньше 1 МБ";
constexpr std::string_view kNotPng = "Файл не является корректным PNG";
constexpr std::string_view kWrongSize = "Нужен Minecraft Java skin PNG размером 64×64 или 64×32";
constexpr std::string_view kDecodeError = "Не удалось декодировать PNG скина";
constexpr std::string_view kPrepareError = "Не удалось подготовить PNG скина";
constexpr std::string_view kCleanError = "Не удалось очистить PNG скина";

[[noreturn]] void jump_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

// libpng only warns about a transparency chunk before the palette or a second
// one, and goes on without it; such a file is refused like a damaged one. A
// transparency chunk on an image with its own alpha channel is ignored.
void note_read_warning(png_structp png, png_const_charp message) {
  static constexpr std::string_view kOutOfPlace[] = {"tRNS: out of place", "tRNS: duplicate",
                                                     "PLTE: tRNS must be after"};
  for (std::string_view text : kOutOfPlace) {
    if (text == message) *static_cast<bool*>(png_get_error_ptr(png)) = true;
  }
}

struct Input {
  const char* data;
  std::size_t size;
  std::size_t at;
};

void read_input(png_structp png, png_bytep out, std::size_t length) {
  auto* input = static_cast<Input*>(png_get_io_ptr(png));
  if (length > input->size - input->at) png_error(png, "PNG data ends early");
  std::memcpy(out, input->data + input->at, length);
  input->at += length;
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

// Signature, header and every chunk before the image data. Chunks other than
// the palette and transparency are skipped unread (their CRC is still
// checked); a damaged chunk of any kind is refused.
bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // libpng's default limits refuse some sizes PNG allows; the skin size test
  // below must be the one that answers for those.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_info(png, info);
  return !*static_cast<bool*>(png_get_error_ptr(png));
}

bool prepare_decoding(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool decode_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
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

std::vector<png_bytep> row_pointers(std::vector<unsigned char>& pixels, std::size_t row_bytes,
                                    png_uint_32 height) {
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
  return rows;
}

}  // namespace

std::expected<std::string, std::string> clean_skin_png(std::string_view file) {
  if (file.empty() || file.size() > kMaxSkinPngBytes) {
    return std::unexpected(std::string(kSizeError));
  }

  bool transparency_out_of_place = false;
  ReadHandles reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &transparency_out_of_place,
                                      jump_on_error, note_read_warning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return std::unexpected(std::string(kNotPng));
  Input input{file.data(), file.size(), 0};
  png_set_read_fn(reader.png, &input, read_input);
  if (!read_header(reader.png, reader.info)) return std::unexpected(std::string(kNotPng));

  // Checked from the header alone, before any pixel memory exists.
  const png_uint_32 height = png_get_image_height(reader.png, reader.info);
  if (png_get_image_width(reader.png, reader.info) != kSkinWidth ||
      (height != 64 && height != 32)) {
    return std::unexpected(std::string(kWrongSize));
  }

  if (!prepare_decoding(reader.png, reader.info)) {
    return std::unexpected(std::string(kDecodeError));
  }
  const int color_type = png_get_color_type(reader.png, reader.info);
  const std::size_t row_bytes = png_get_rowbytes(reader.png, reader.info);
  if (png_get_bit_depth(reader.png, reader.info) != 8 ||
      row_bytes !=
          kSkinWidth * static_cast<std::size_t>(png_get_channels(reader.png, reader.info))) {
    return std::unexpected(std::string(kDecodeError));
  }
  std::vector<unsigned char> pixels(row_bytes * height, 0);
  std::vector<png_bytep> rows = row_pointers(pixels, row_bytes, height);
  if (!decode_rows(reader.png, rows.data())) return std::unexpected(std::string(kDecodeError));

  WriteHandles writer;
  writer.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, ignore_warning);
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return std::unexpected(std::string(kPrepareError));
  Output output;
  png_set_write_fn(writer.png, &output, write_output, flush_output);
  if (!write_header(writer.png, writer.info, height, color_type)) {
    return std::unexpected(std::string(kPrepareError));
  }
  if (!write_rows_and_end(writer.png, rows.data())) {
    return std::unexpected(std::string(kCleanError));
  }
  return std::move(output.bytes);
}

}  // namespace kelvara::accounts
