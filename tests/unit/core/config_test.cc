/*
 * Tests reading the service configuration. deserialize_service_config turns text into auth_api and
 * server_address, or into an error whose text names the fault and its line and column.
 * load_service_config reads service-config.json from the app's resource folder. Each loading test
 * points the fake app's resource path at a fresh temporary folder. A separate test checks that the
 * data root is passed through from the app's path resolver.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fake_app.h"

namespace kelvara {
namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder, so the
  // pattern must be a writable string.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-config-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // Removal errors are swallowed so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folds success and failure into one string, with the fields joined by a bar, so one table can
// hold both outcomes.
std::string deserialized(std::string_view text) {
  auto config = deserialize_service_config(text);
  if (!config) return config.error().text();
  return config->auth_api + "|" + config->server_address;
}

TEST(ServiceConfigReading, ObjectAndArrayFormsAndTheirFaults) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"{\"auth_api\":\"https://auth.lan/api\",\"server_address\":\"mc.lan:25565\"}",
       "https://auth.lan/api|mc.lan:25565"},
      {" [ \"https://auth.lan/api\" , \"mc.lan:25565\" ]\n", "https://auth.lan/api|mc.lan:25565"},
      {"{\"server_address\":\"b\",\"auth\\u005fapi\":\"a\\u00e9\"}", "a\u00e9|b"},
      {"{\"auth_api\":\"\",\"server_address\":\"\"}", "|"},
      {"\xEF\xBB\xBF{\"auth_api\":\"a\",\"server_address\":\"b\"}",
       "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"auth_api\":\"a\",\"server_address\":\"b\",\"extra\":1}",
       "unknown field `extra`, expected `auth_api` or `server_address` at line 1 column 44"},
      {"{\"Auth_api\":\"a\",\"server_address\":\"b\"}",
       "unknown field `Auth_api`, expected `auth_api` or `server_address` at line 1 column 11"},
      {"{\"auth_api\":\"a\",\"auth_api\":\"a\"}", "duplicate field `auth_api` at line 1 column 26"},
      {"{\"auth_api\":null,\"server_address\":\"b\"}",
       "invalid type: null, expected a string at line 1 column 16"},
      {"{\"auth_api\":5,\"server_address\":\"b\"}",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"{\"server_address\":\"b\"}", "missing field `auth_api` at line 1 column 22"},
      {"{}", "missing field `auth_api` at line 1 column 2"},
      {"{\"auth_api\":\"a\"}", "missing field `server_address` at line 1 column 16"},
      {"[]", "invalid length 0, expected struct ServiceConfig with 2 elements at line 1 column 2"},
      {"[\"a\"]",
       "invalid length 1, expected struct ServiceConfig with 2 elements at line 1 column 5"},
      {"[\"a\",\"b\",\"c\"]", "trailing characters at line 1 column 10"},
      {"[\"a\",\"b\",]", "trailing comma at line 1 column 10"},
      {"\"text\"",
       "invalid type: string \"text\", expected struct ServiceConfig at line 1 column 6"},
      {"{\"auth_api\":\"a\",\"server_address\":\"b\"} x",
       "trailing characters at line 1 column 39"},
      {"{\"auth_api\" \"a\"}", "expected `:` at line 1 column 13"},
      {"{\"auth_api\":\"a", "EOF while parsing a string at line 1 column 14"},
      {"{\"auth_api\":\"\\a\"}", "invalid escape at line 1 column 15"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(deserialized(text), expected) << text;
}

class ServiceConfigLoading : public ::testing::Test {
 protected:
  // Runs before each test, so loading looks only in this test's own folder.
  void SetUp() override { fake_.paths.resources = folder_.path(); }
  void write(std::string_view text) {
    // Binary mode writes the bytes exactly as given.
    std::ofstream(folder_.path() / "service-config.json", std::ios::binary) << text;
  }
  std::string load() {
    auto config = load_service_config(fake_.app());
    // Here the error is already text, unlike the deserializer's error object.
    if (!config) return config.error();
    return config->auth_api + "|" + config->server_address;
  }

  TempFolder folder_;
  testing::FakeApp fake_;
};

TEST_F(ServiceConfigLoading, ReadsTheFileAnewOnEveryCall) {
  write("{\"auth_api\":\"https://a\",\"server_address\":\"one\"}");
  EXPECT_EQ(load(), "https://a|one");
  // The file switches to the array form between calls, which shows that the first result was not
  // kept.
  write("[\"https://b\",\"two\"]");
  EXPECT_EQ(load(), "https://b|two");
}

TEST_F(ServiceConfigLoading, FailureTexts) {
  // A failed open gives the not-found prefix, then the OS error text and its number.
  EXPECT_EQ(load(), "Конфигурация сервиса не найдена: No such file or directory (os error 2)");

  // A folder with the file's name fails with errno 21 and still gets the not-found prefix, not the
  // damaged one.
  std::filesystem::create_directory(folder_.path() / "service-config.json");
  EXPECT_EQ(load(), "Конфигурация сервиса не найдена: Is a directory (os error 21)");
  std::filesystem::remove(folder_.path() / "service-config.json");

  // Parse faults get the damaged prefix, followed by the deserializer's message unchanged.
  write("[\"a\"]");
  EXPECT_EQ(load(),
            "Конфигурация сервиса повреждена: invalid length 1, expected struct ServiceConfig "
            "with 2 elements at line 1 column 5");

  // Without a resource path, the resolver's text comes back with no prefix.
  fake_.paths.resources.reset();
  EXPECT_EQ(load(), "unknown path");
}

// The data root is returned exactly as the resolver gives it, and the folder is neither checked
// for existence nor created. Without a data path, both this function and resource_dir fail with
// the resolver's text.
TEST(DataRoot, ComesFromTheResolverUncheckedAndUncreated) {
  testing::FakeApp fake;
  fake.paths.data_dir = "/nonexistent/kelvara-test/game.kelvara.launcher";
  auto root = resolve_data_root(fake.app());
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "/nonexistent/kelvara-test/game.kelvara.launcher");
  EXPECT_FALSE(std::filesystem::exists(*root));

  fake.paths.data_dir.reset();
  EXPECT_EQ(resolve_data_root(fake.app()).error(), "unknown path");
  EXPECT_EQ(resource_dir(fake.app()).error(), "unknown path");
}

}  // namespace
}  // namespace kelvara
