// Artifact downloads: progress events, announced sizes and the size bound.
#include "builds/download.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

// Each test builds a fresh app, a fresh local site and a destination file inside that app's data
// root.
class DownloadTest : public ::testing::Test {
 protected:
  // Builds the exact event text a test expects. The total is raw JSON text, so callers can pass a
  // number or "null".
  std::string progress(std::uint64_t downloaded, const std::string& total) {
    return "download-progress {\"channel\":\"main\",\"downloaded\":" + std::to_string(downloaded) +
           ",\"total\":" + total + "}";
  }

  TestApp app_;
  BuildSite site_;
  // This initializer reads app_, which works only because app_ is declared, and so constructed,
  // before destination_.
  std::filesystem::path destination_ = app_.data_root() / "file.download";
};

// For a 40 MiB body, the expected events fall after the first 1 MiB chunk, at 16 MiB, at 32 MiB
// and at the 40 MiB end.
TEST_F(DownloadTest, EventsAtFirstChunkEachSixteenMebibytesAndTheEnd) {
  std::string body(40 << 20, 'x');
  // A single odd byte makes the hash and content checks depend on every chunk landing at its right
  // offset.
  body[12345] = 'y';
  write_file(site_.folder() / "big", body);
  auto done = download_artifact(app_.app(), site_.url("big"), destination_, "main");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->size, body.size());
  EXPECT_EQ(done->sha256, sha256_hex(body));
  EXPECT_EQ(read_file(destination_), body);
  std::string total = std::to_string(body.size());
  EXPECT_EQ(app_.events().taken(),
            (std::vector<std::string>{progress(1 << 20, total), progress(16 << 20, total),
                                      progress(32 << 20, total), progress(40 << 20, total)}));
}

// A zero-length body still creates the file. The first-chunk and end events collapse into one
// event with 0 downloaded and a total of "0".
TEST_F(DownloadTest, EmptyBodyGivesOneEvent) {
  write_file(site_.folder() / "empty", "");
  ASSERT_TRUE(download_artifact(app_.app(), site_.url("empty"), destination_, "main"));
  EXPECT_TRUE(std::filesystem::exists(destination_));
  EXPECT_EQ(app_.events().taken(), std::vector<std::string>{progress(0, "0")});
}

// In "nolength" mode no length is announced, so the total is null. The 5-byte body fits in one
// chunk, so both events report 5.
TEST_F(DownloadTest, MissingLengthGivesNullTotal) {
  write_file(site_.folder() / "small", "hello");
  ASSERT_TRUE(download_artifact(app_.app(), site_.url("small", "nolength"), destination_, "main"));
  EXPECT_EQ(app_.events().taken(),
            (std::vector<std::string>{progress(5, "null"), progress(5, "null")}));
}

// "%2B" is the URL encoding of '+', and the expected total shows that "+5" is read as 5. The
// 21-digit value overflows a 64-bit size, so the total becomes null instead of failing the
// download.
TEST_F(DownloadTest, UnusableLengthsGiveNullTotal) {
  write_file(site_.folder() / "small", "hello");
  const std::pair<std::string, std::string> cases[] = {
      {"%2B5", "5"},
      {"123456789012345678901", "null"},
  };
  // Each iteration expects exactly its own two events, so this loop relies on taken() returning
  // only the events since the previous call.
  for (const auto& [header, total] : cases) {
    auto done =
        download_artifact(app_.app(), site_.url(header + "/small", "length"), destination_, "main");
    ASSERT_TRUE(done) << header << ": " << done.error();
    EXPECT_EQ(read_file(destination_), "hello");
    EXPECT_EQ(app_.events().taken(),
              (std::vector<std::string>{progress(5, total), progress(5, total)}))
        << header;
  }
}

// 8589934593 is 8 GiB (8589934592) plus one. The size is refused from the announced length alone,
// before any file exists or any event is sent.
TEST_F(DownloadTest, AnnouncedSizeAboveEightGibibytesCreatesNoFile) {
  write_file(site_.folder() / "small", "hello");
  auto done =
      download_artifact(app_.app(), site_.url("8589934593/small", "length"), destination_, "main");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Артефакт превышает допустимый размер");
  EXPECT_FALSE(std::filesystem::exists(destination_));
  EXPECT_TRUE(app_.events().taken().empty());
}

// Plain http, a user name in the address and a fragment are each refused. The empty request log
// shows the check runs before anything goes over the network.
TEST_F(DownloadTest, RefusedAddressSendsNothing) {
  for (std::string url : std::vector<std::string>{
           "http://example.com/a", "https://user@example.com/a", site_.url("small") + "#frag"}) {
    auto done = download_artifact(app_.app(), url, destination_, "main");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "unsafe update URL: " + url);
  }
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace kelvara::builds::testing
