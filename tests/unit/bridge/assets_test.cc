// The embedded page: packed streams decode to the ui files, the policy
// carries the page script's hash, and requests map to files or a 404.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "context/page_request.h"

namespace kelvara {
namespace {

// Reads a file from the source ui directory given by the KELVARA_UI_DIR build definition. A file
// that cannot be opened yields an empty string, which the callers assert against.
std::string ui_file(const std::string& name) {
  std::ifstream in(std::string(KELVARA_UI_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a content-security-policy source token 'sha256-<base64 digest>'. The 32-byte digest
// encodes to 44 base64 characters, and with "'sha256-" (8) and the closing quote (1) that gives
// the 53 checked below. The 64-byte buffer holds those 44 plus the terminating NUL that
// EVP_EncodeBlock writes.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// The set must hold exactly three streams, and each must decode to the same bytes as its file on
// disk. Lookups need the leading slash and exact case, so "/APP.JS" and "app.js" both miss.
TEST(EmbeddedAssets, EachStreamDecodesToItsUiFile) {
  const auto& set = builtin_asset_set();
  ASSERT_EQ(set.list().size(), 3u);
  for (const char* name : {"index.html", "app.js", "styles.css"}) {
    const std::string plain = ui_file(name);
    ASSERT_FALSE(plain.empty()) << name;
    const auto got = set.get(std::string("/") + name);
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, plain) << name;
  }
  EXPECT_EQ(set.get("/APP.JS"), std::nullopt);
  EXPECT_EQ(set.get("app.js"), std::nullopt);
}

// index.html carries exactly one hash, of kind Script, and it is the SHA-256 of app.js as it sits
// on disk.
TEST(EmbeddedAssets, PolicyHashIsTheScriptsSha256) {
  const auto hashes = builtin_asset_set().hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, PolicyHash::Kind::Script);
  EXPECT_EQ(hashes[0].source, sha256_source(ui_file("app.js")));
  EXPECT_EQ(hashes[0].source.size(), 53u);
}

// `brotli_decode` gives nullopt rather than partial output in three cases: a valid stream cut in
// half, bytes that are not a stream, and a complete stream followed by one extra byte.
TEST(EmbeddedAssets, BrokenStreamCountsAsAbsent) {
  const auto& good = builtin_asset_set().list()[0].brotli;
  EXPECT_EQ(brotli_decode(good.first(good.size() / 2)), std::nullopt);  // cut short
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_EQ(brotli_decode(junk), std::nullopt);
  std::vector<unsigned char> trailing(good.begin(), good.end());
  trailing.push_back('x');
  EXPECT_EQ(brotli_decode(trailing), std::nullopt);
}

// "" and "/" both serve index.html. "%2E" is decoded to '.' before lookup, so "/app%2Ejs" finds
// app.js. A path with "..", a path outside the set and an encoded NUL all give 404. Only the html
// page gets a policy header.
TEST(PageRequest, PathsMapToFilesTypesAndPolicy) {
  const AppContext context = build_app_context(builtin_asset_set());
  const std::string script_hash = sha256_source(ui_file("app.js"));
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* file;
    bool policy;
  } cases[] = {
      {"", 200, "text/html", "index.html", true},
      {"/", 200, "text/html", "index.html", true},
      {"/index.html", 200, "text/html", "index.html", true},
      {"/app.js", 200, "text/javascript", "app.js", false},
      {"/app%2Ejs", 200, "text/javascript", "app.js", false},
      {"/styles.css", 200, "text/css", "styles.css", false},
      {"/missing.js", 404, nullptr, nullptr, false},
      {"/../ui/app.js", 404, nullptr, nullptr, false},
      {"/etc/passwd", 404, nullptr, nullptr, false},
      {"/app.js%00", 404, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    const PageResponse response = answer_page_request(context, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    // For a 404 only the empty body is checked; type and policy are left unchecked.
    if (c.status != 200) {
      EXPECT_TRUE(response.body.empty()) << c.path;
      continue;
    }
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(response.body, ui_file(c.file)) << c.path;
    EXPECT_EQ(response.content_security_policy.has_value(), c.policy) << c.path;
  }
  // The full header string: the script hash goes after 'self' in script-src, and the four
  // directives come in this fixed order.
  EXPECT_EQ(*answer_page_request(context, "/").content_security_policy,
            "default-src 'self'; style-src 'self'; script-src 'self' " + script_hash +
                "; img-src 'self' data:");
}

// For a directive that is already present, 'self' goes first, then its existing sources, then the
// hash. A hash kind with no directive gets a new one with 'self' and the hash, as style-src shows
// here.
TEST(PageRequest, PolicyAddsSelfAndMissingDirectives) {
  const PolicyHash script{PolicyHash::Kind::Script, "'sha256-A'"};
  const PolicyHash style{PolicyHash::Kind::Style, "'sha256-B'"};
  EXPECT_EQ(document_policy("script-src 'none'", {script, style}),
            "script-src 'self' 'none' 'sha256-A'; style-src 'self' 'sha256-B'");
}

TEST(AppContext, BuiltInSettings) {
  const AppContext context = build_app_context(builtin_asset_set());
  EXPECT_EQ(context.version, "0.2.6");
  EXPECT_EQ(context.identifier, "game.kelvara.launcher");
  EXPECT_EQ(context.window.title, "Minecraft");
  EXPECT_EQ(context.window.width, 1180);
  EXPECT_EQ(context.window.height, 760);
  EXPECT_EQ(context.window.min_width, 760);
  EXPECT_EQ(context.window.min_height, 620);
  EXPECT_TRUE(context.updater.endpoint.ends_with("/_kelvara/launcher/latest.json"));
  // `window_icon` is read in groups of four bytes, and the fourth byte of each (index 3, 7, 11, …)
  // must be 255, so every pixel is opaque.
  for (std::size_t i = 3; i < context.window_icon.size(); i += 4) {
    ASSERT_EQ(context.window_icon[i], 255) << "pixel " << i / 4 << " not opaque";
  }
}

}  // namespace
}  // namespace kelvara
