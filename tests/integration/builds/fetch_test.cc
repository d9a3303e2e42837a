// Channel files and the signed-manifest fetch, over a local server.
#include "builds/manifest_fetch.h"
#include "builds/update_channel.h"
#include "tests/integration/builds/build_fixture.h"

namespace kelvara::builds::testing {
namespace {

// The constructor publishes a one-artifact manifest signed by key_, so every test starts from a
// fetch that succeeds.
class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    site_.add_artifact("mods/a.jar", "a");
    site_.publish(key_);
  }

  UpdateChannel channel() {
    return {site_.url("manifest.json"), site_.url("manifest.json.sig"), key_.public_b64()};
  }

  // Collapses the result to "ok" or the error text, so each case compares with a single
  // expectation.
  std::string fetch_error(UpdateChannel c, std::optional<BuildTarget> target = std::nullopt) {
    auto manifest = fetch_verified_manifest(std::move(c), target);
    return manifest ? "ok" : manifest.error();
  }

  TestApp app_;
  BuildSite site_;
  TestKey key_;
};

// Whitespace around the key is tolerated, including a no-break space and a trailing newline. The
// base64 padding is not optional.
TEST_F(FetchTest, KeyAndSignatureTexts) {
  EXPECT_EQ(fetch_error(channel()), "ok");

  UpdateChannel spaced = channel();
  spaced.public_key_b64 = "\u00A0 " + spaced.public_key_b64 + "\n";
  EXPECT_EQ(fetch_error(spaced), "ok");

  UpdateChannel unpadded = channel();
  // A 32-byte key encodes to 44 characters ending in one '='. Dropping that character leaves
  // unpadded text, which is refused as damaged.
  unpadded.public_key_b64.pop_back();
  EXPECT_EQ(fetch_error(unpadded), "Публичный ключ канала повреждён");

  UpdateChannel short_key = channel();
  // Forty 'A's decode to 30 bytes and "AA==" to one more, so the text is well-formed base64 but
  // gives a 31-byte key.
  short_key.public_key_b64 = std::string(40, 'A') + "AA==";  // 31 bytes
  EXPECT_EQ(fetch_error(short_key), "Публичный ключ должен иметь длину 32 байта");

  // The signature bytes 0xFF 0xFE are not valid UTF-8, so the fetch is rejected before any
  // signature check is made.
  site_.publish_raw(site_.manifest().dump(2), "\xFF\xFE");
  EXPECT_EQ(fetch_error(channel()), "Подпись манифеста не является UTF-8");
}

// The address check runs before any request is sent. The manifest's HTTP status is checked before
// the key is parsed, so the damaged key in the second case is never reported.
TEST_F(FetchTest, AddressesAndStatusesComeFirst) {
  UpdateChannel unsafe = channel();
  unsafe.signature_url = "http://example.com/sig";
  EXPECT_EQ(fetch_error(unsafe), "unsafe update URL: http://example.com/sig");
  EXPECT_TRUE(site_.requests().empty());

  UpdateChannel missing = channel();
  missing.manifest_url = site_.url("nothing-here");
  missing.public_key_b64 = "damaged";
  EXPECT_EQ(fetch_error(missing), "http status: 404");
  EXPECT_EQ(site_.requests().size(), 1u);  // no signature request after the failure
}

// A manifest made for the tv-1 Thornvale build is refused under the default target and accepted
// only when the Thornvale target is passed.
TEST_F(FetchTest, ManifestOfTheOtherBuild) {
  site_.manifest() = manifest_skeleton("tv-1", true);
  site_.add_artifact("mods/a.jar", "a");
  site_.publish(key_);
  EXPECT_EQ(fetch_error(channel()), "invalid manifest: target/channel identity mismatch");
  EXPECT_EQ(fetch_error(channel(), thornvale_build_target()), "ok");
}

// The override in the data root wins over the shipped resource file. A folder at the override path
// is skipped, and the array form is read positionally with the manifest URL first.
TEST_F(FetchTest, ChannelFileChoice) {
  auto root = app_.data_root();
  auto shipped = app_.resources() / "update-channel.tavrin11.json";
  auto load = [&] {
    auto loaded = load_update_channel(app_.app(), root, kMainChannelFile);
    return loaded ? "ok " + loaded->manifest_url : loaded.error();
  };
  EXPECT_TRUE(load().starts_with("Канал обновлений не настроен: No such file or directory"))
      << load();
  write_file(shipped, R"({"manifest_url":"shipped","signature_url":"","public_key_b64":""})");
  EXPECT_EQ(load(), "ok shipped");
  std::filesystem::create_directories(root / "update-channel.json");  // a folder is passed over
  EXPECT_EQ(load(), "ok shipped");
  std::filesystem::remove(root / "update-channel.json");
  write_file(root / "update-channel.json", R"(["override","",""])");
  EXPECT_EQ(load(), "ok override");
  // Each override is refused: one led by a UTF-8 byte order mark, one with a null key field, and
  // one with an extra field.
  for (std::string bad : std::vector<std::string>{
           "\xEF\xBB\xBF"
           R"(["override","",""])",
           R"({"manifest_url":"a","signature_url":"b","public_key_b64":null})",
           R"({"manifest_url":"a","signature_url":"b","public_key_b64":"c","x":1})"}) {
    write_file(root / "update-channel.json", bad);
    EXPECT_TRUE(load().starts_with("Конфигурация канала повреждена: ")) << load();
  }
  // The Thornvale build looks only in its own root.
  auto thornvale = load_update_channel(app_.app(), app_.thornvale_root(), kThornvaleChannelFile);
  // Neither the main override nor the shipped main file is used here, so the Thornvale build is
  // still unconfigured.
  ASSERT_FALSE(thornvale);
  EXPECT_TRUE(thornvale.error().starts_with("Канал обновлений не настроен: "));
}

}  // namespace
}  // namespace kelvara::builds::testing
