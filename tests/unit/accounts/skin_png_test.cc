#include "accounts/skin_png.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_inspect.h"
#include "tests/support/thread_cpu_time.h"

namespace kelvara::accounts {
namespace {

using testing::inspect_png;
using testing::PngFixtures;

// Each accepted input comes out as 8-bit, non-interlaced, with only the
// three required chunks and the pixels computed by the fixture script.
// (One test: the fixtures are written once per process, and python starts slowly.)
void check_cleaned(const std::string& name) {
  SCOPED_TRACE(name);
  const PngFixtures& fixtures = PngFixtures::get();
  auto expect = fixtures.expect(name);
  ASSERT_TRUE(expect);
  auto cleaned = clean_skin_png(fixtures.png(name));
  ASSERT_TRUE(cleaned) << cleaned.error();
  auto png = inspect_png(*cleaned);
  ASSERT_TRUE(png);
  ASSERT_GE(png->chunks.size(), 3u);
  EXPECT_EQ(png->chunks.front(), "IHDR");
  EXPECT_EQ(png->chunks.back(), "IEND");
  for (std::size_t i = 1; i + 1 < png->chunks.size(); ++i) EXPECT_EQ(png->chunks[i], "IDAT");
  EXPECT_EQ(png->width, 64u);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->interlace, 0);
  EXPECT_EQ(png->color_type, std::uint8_t((*expect)[0]));
  EXPECT_EQ(png->height, std::uint8_t((*expect)[1]));
  EXPECT_TRUE(png->pixels == expect->substr(2)) << "pixels differ";

  // A cleaned file is accepted again, unchanged.
  auto again = clean_skin_png(*cleaned);
  ASSERT_TRUE(again);
  EXPECT_EQ(inspect_png(*again)->pixels, png->pixels);
}

TEST(SkinPng, KeepsOnlyThePixelsOfEveryFormat) {
  ASSERT_TRUE(PngFixtures::get().ready());
  for (const char* name :
       {"rgb8", "rgba8_chunks", "palette8_trns", "palette4", "grey16", "grey1", "grey8_trns",
        "rgb16_trns", "ga16", "rgba_adam7", "exactly_1mib", "ga8_trns", "ga16_trns", "rgba8_trns",
        "rgba16_trns", "damaged_after_idat"}) {
    check_cleaned(name);
  }
}

TEST(SkinPngRefusals, GiveTheirTexts) {
  ASSERT_TRUE(PngFixtures::get().ready());
  const std::string wrong_size = "Нужен Minecraft Java skin PNG размером 64×64 или 64×32";
  const std::string not_png = "Файл не является корректным PNG";
  const std::string too_big = "PNG скина должен быть меньше 1 МБ";
  const std::string undecodable = "Не удалось декодировать PNG скина";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"over_1mib", too_big},
      {"size_64x48", wrong_size},
      {"size_32x64", wrong_size},
      {"size_128x128", wrong_size},
      {"huge_header", wrong_size},
      {"wide_header", wrong_size},
      {"short_idat", undecodable},
      {"adam7_short_idat", undecodable},
      {"unended_stream", undecodable},
      {"damaged_last_idat", undecodable},
      {"damaged_text", not_png},
      {"trns_before_plte", not_png},
      {"rgb_trns_before_plte", not_png},
      {"trns_twice", not_png},
      {"header_only", not_png},
      {"gif", not_png},
      {"jpeg", not_png},
  };
  for (const auto& [name, text] : cases) {
    auto cleaned = clean_skin_png(PngFixtures::get().png(name));
    ASSERT_FALSE(cleaned) << name;
    EXPECT_EQ(cleaned.error(), text) << name;
  }
  EXPECT_EQ(clean_skin_png("").error(), too_big);
  EXPECT_EQ(clean_skin_png("\x89PNG\r\n\x1a\n").error(), not_png);
}

// About 1 GiB of zeros compressed after the last row (the file is under
// 1 MiB) must not be inflated: that alone costs seconds of CPU per skin.
TEST(SkinPng, StopsAfterTheLastRow) {
  ASSERT_TRUE(PngFixtures::get().ready());
  const std::string file = PngFixtures::get().png("zero_surplus");
  ASSERT_LE(file.size(), kMaxSkinPngBytes);
  const auto started = kelvara::testing::thread_cpu_time();
  auto cleaned = clean_skin_png(file);
  const auto spent = kelvara::testing::thread_cpu_time() - started;
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, *clean_skin_png(PngFixtures::get().png("rgb8")));
  EXPECT_LT(spent, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace kelvara::accounts
