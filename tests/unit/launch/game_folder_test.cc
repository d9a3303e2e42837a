/*
 * Tests open_game_folder, which creates the data root if needed, hands it to the FolderOpener and
 * returns the path as text, or returns an error text. RecordingFolderOpener notes each folder it
 * is asked to open. The fixture points a FakeApp's data directory into a temp folder whose name
 * has a space.
 */
#include "launch/game_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/fake_app.h"

namespace kelvara::launch {
namespace {

namespace fs = std::filesystem;

class RecordingFolderOpener : public platform::FolderOpener {
 public:
  std::expected<void, std::string> open(const fs::path& folder) override {
    opened.push_back(folder);
    return {};
  }
  std::vector<fs::path> opened;
};

class GameFolderTest : public ::testing::Test {
 protected:
  GameFolderTest() {
    std::string pattern = (fs::temp_directory_path() / "game-folder-XXXXXX").string();
    temp_ = ::mkdtemp(pattern.data());
    fake_.paths.data_dir = temp_ / "local share" / "game.kelvara.launcher";
  }
  ~GameFolderTest() override {
    std::error_code ignored;
    fs::remove_all(temp_, ignored);
  }
  // Builds an App from the fake's parts, with the given folder opener in place of the fake's own.
  App app_with(platform::FolderOpener& folders) {
    return App{fake_.paths, fake_.credentials, fake_.events,     fake_.processes,
               folders,     fake_.control,     fake_.background, fake_.updater};
  }

  fs::path temp_;
  testing::FakeApp fake_;
};

TEST_F(GameFolderTest, CreatesTheDataRootAndOpensItEachTime) {
  RecordingFolderOpener opener;
  App app = app_with(opener);
  const fs::path root = *fake_.paths.data_dir;
  // A second press also succeeds: an existing root is not an error and is opened again.
  for (int press = 0; press < 2; ++press) {
    auto shown = open_game_folder(app);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, root.string());
  }
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(opener.opened, (std::vector<fs::path>{root, root}));
}

TEST_F(GameFolderTest, FailureTexts) {
  // The fake app's own opener refuses, and its message follows the fixed Russian prefix.
  App refusing = fake_.app();
  EXPECT_EQ(
      open_game_folder(refusing).error(),
      "Не удалось открыть папку игры: fake folder opener: open is not available in this test");

  // A file where the data root's parent should be: the creation error alone.
  std::ofstream(temp_ / "blocked");
  fake_.paths.data_dir = temp_ / "blocked" / "game.kelvara.launcher";
  // When creating the folder fails, the OS error is returned alone, without the prefix used for
  // opener failures.
  EXPECT_EQ(open_game_folder(refusing).error(), "Not a directory (os error 20)");

  fake_.paths.data_dir.reset();
  // With no data directory at all, the text is "unknown path".
  EXPECT_EQ(open_game_folder(refusing).error(), "unknown path");
}

}  // namespace
}  // namespace kelvara::launch
