/*
 * Tests `validate_manifest_for_target` and `validate_manifest` against manifests built as ordered
 * JSON. The base manifest, with one client artifact, is valid. Each check changes one part of it
 * and compares the error's display text, or "ok" on success. ordered_json keeps keys in insertion
 * order, which the array-form test relies on to turn the fields into positional entries.
 */
#include "builds/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvara::builds {
namespace {

using Json = nlohmann::ordered_json;

// A valid artifact by default: size 1, a digest of 64 lowercase hex characters, and side "client".
Json artifact(const std::string& path, const std::string& url = "https://cdn.example/a") {
  Json a = Json::object();
  a["path"] = path;
  a["url"] = url;
  a["size"] = 1;
  a["sha256"] = std::string(64, 'a');
  a["side"] = "client";
  return a;
}

// The base values fit the default target; changing any identity field below gives the mismatch
// error.
Json manifest(Json artifacts = Json::array({artifact("mods/a.jar")})) {
  Json m = Json::object();
  m["schema"] = 1;
  m["channel"] = "stable";
  m["version"] = "1.0.0-rc_2";
  m["minecraft"] = "26.2";
  m["neoforge"] = "26.2.0.32-beta";
  m["java"] = 25;
  m["published_at"] = "now";
  m["artifacts"] = std::move(artifacts);
  return m;
}

// Turns success into "ok" and failure into the error's display text, so each case is a single
// string comparison.
std::string outcome(const Json& m) {
  auto result = validate_manifest_for_target(m.dump());
  return result ? "ok" : result.error().display();
}

const std::string kMismatch = "invalid manifest: target/channel identity mismatch";

TEST(ManifestTest, IdentityAndVersion) {
  EXPECT_EQ(outcome(manifest()), "ok");
  auto with = [](const char* key, Json value) {
    Json m = manifest();
    m[key] = std::move(value);
    return outcome(m);
  };
  // A different schema number, channel case or java version, or an empty artifact list, each give
  // the identity mismatch.
  EXPECT_EQ(with("schema", 2), kMismatch);
  EXPECT_EQ(with("channel", "Stable"), kMismatch);
  EXPECT_EQ(with("java", 17), kMismatch);
  EXPECT_EQ(with("artifacts", Json::array()), kMismatch);
  // The version must be 1 to 64 characters with no leading '-' or '.', no '/' and no newline. The
  // base "1.0.0-rc_2" shows that '-', '_' and '.' are allowed inside.
  for (std::string bad :
       std::vector<std::string>{"", "-1", ".1", "1/2", std::string(65, 'a'), "1.0\n"}) {
    EXPECT_EQ(with("version", bad), kMismatch) << bad;
  }
  EXPECT_EQ(with("version", std::string(64, 'a')), "ok");
  // The same manifest checked against the thornvale target is also a mismatch.
  auto thornvale = validate_manifest(manifest().dump(), thornvale_build_target());
  ASSERT_FALSE(thornvale);
  EXPECT_EQ(thornvale.error().display(), kMismatch);
}

TEST(ManifestTest, ArtifactPaths) {
  // Refused paths include absolute, "//host", drive-letter and backslash forms, a ".." component,
  // empty, "." and "./", an embedded NUL, and ".//.". The message ends with the path itself.
  for (std::string bad :
       std::vector<std::string>{"/x", "//host/share/x", "C:/x", "C:x", "a\\b", "../a", "a/../b", "",
                                ".", "./", std::string("a\0b", 3), ".//."}) {
    EXPECT_EQ(outcome(manifest(Json::array({artifact(bad)}))),
              "invalid manifest: unsafe artifact " + bad)
        << bad;
  }
  // ".." inside a name, a leading "./" and an empty component in "a//b" are all allowed.
  for (std::string good : std::vector<std::string>{"a/..b", "./a/b", "a/b..", "a//b"}) {
    EXPECT_EQ(outcome(manifest(Json::array({artifact(good)}))), "ok") << good;
  }
  // Two paths that are equal after lower-casing count as a clash, and the error names the second
  // one.
  EXPECT_EQ(outcome(manifest(Json::array({artifact("mods/A.jar"), artifact("mods/a.jar")}))),
            "invalid manifest: unsafe artifact mods/a.jar");
  // Full lower-casing with the final sigma: "ΟΔΟΣ" lowers to "οδος" (final ς).
  EXPECT_EQ(outcome(manifest(Json::array(
                {artifact("\u039F\u0394\u039F\u03A3"), artifact("\u03BF\u03B4\u03BF\u03C3")}))),
            "ok");
  EXPECT_EQ(outcome(manifest(Json::array(
                {artifact("\u039F\u0394\u039F\u03A3"), artifact("\u03BF\u03B4\u03BF\u03C2")}))),
            "invalid manifest: unsafe artifact \u03BF\u03B4\u03BF\u03C2");
}

TEST(ManifestTest, SizesDigestsAndAddresses) {
  // On one artifact, the zero size is reported ahead of the plain-http URL.
  Json a = artifact("x");
  a["size"] = 0;
  a["url"] = "http://example.com/x";
  EXPECT_EQ(outcome(manifest(Json::array({a}))), "invalid manifest: unsafe artifact x");
  // The digest must be exactly 64 lowercase hex characters: upper case, 63 and 65 characters all
  // fail.
  for (std::string digest : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a')}) {
    Json b = artifact("x");
    b["sha256"] = digest;
    EXPECT_EQ(outcome(manifest(Json::array({b}))), "invalid manifest: unsafe artifact x");
  }
  // The first artifact's URL error is reported even though the second artifact has an unsafe path.
  EXPECT_EQ(
      outcome(manifest(Json::array({artifact("x", "http://example.com/x"), artifact("../y")}))),
      "unsafe update URL: http://example.com/x");
  // Plain http to mirror.lan is accepted, while the same scheme to example.com was refused above.
  EXPECT_EQ(outcome(manifest(Json::array({artifact("x", "http://mirror.lan/x")}))), "ok");
}

// An unknown top-level field and an unknown side value fail with reader errors. A side given as an
// object {"both": null} is accepted.
TEST(ManifestTest, ReaderRules) {
  Json extra = manifest();
  extra["extra"] = 1;
  EXPECT_TRUE(outcome(extra).starts_with("unknown field `extra`")) << outcome(extra);
  Json side = manifest();
  side["artifacts"][0]["side"] = "server";
  EXPECT_TRUE(outcome(side).starts_with("unknown variant `server`")) << outcome(side);
  Json object_side = manifest();
  object_side["artifacts"][0]["side"] = Json::object({{"both", nullptr}});
  EXPECT_EQ(outcome(object_side), "ok");

  // Trailing whitespace is accepted; trailing junk and bytes before the JSON are rejected.
  auto text = manifest().dump();
  EXPECT_TRUE(validate_manifest_for_target(text + "\n  "));
  EXPECT_FALSE(validate_manifest_for_target(text + "x"));
  EXPECT_FALSE(validate_manifest_for_target("\xEF\xBB\xBF" + text));

  // The manifest is also accepted as a positional array: fields in the order manifest() inserts
  // them, with each artifact as an array of path, url, size, sha256 and side.
  Json array_form = Json::array();
  Json a = artifact("mods/a.jar");
  Json artifact_array = Json::array({a["path"], a["url"], a["size"], a["sha256"], a["side"]});
  const Json object_form = manifest();
  for (const auto& field : object_form.items()) {
    array_form.push_back(field.key() == "artifacts" ? Json::array({artifact_array})
                                                    : field.value());
  }
  EXPECT_EQ(outcome(array_form), "ok");
}

}  // namespace
}  // namespace kelvara::builds
