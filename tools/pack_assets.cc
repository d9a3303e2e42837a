// kelvara-pack-assets [--function NAME] OUT.cc UI-DIR FILE...
// Build-time packer: compresses each page file to one brotli stream and
// writes a C++ source holding the streams under their keys ("/" + file) and
// the policy hash of the page script "app.js", reached through the function
// NAME (builtin_asset_set unless told otherwise).
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string policy_hash(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

std::string byte_list(const std::string& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string function = "builtin_asset_set";
  if (argc > 2 && std::string_view(argv[1]) == "--function") {
    function = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: kelvara-pack-assets [--function NAME] OUT.cc UI-DIR FILE...\n");
    return 2;
  }
  const std::filesystem::path ui_dir = argv[2];
  std::ostringstream arrays;
  std::ostringstream table;
  std::string script_hash;
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    const auto plain = read_file(ui_dir / name);
    if (!plain) {
      std::fprintf(stderr, "kelvara-pack-assets: cannot read %s\n", (ui_dir / name).c_str());
      return 1;
    }
    const auto packed = compress(*plain);
    if (!packed) {
      std::fprintf(stderr, "kelvara-pack-assets: cannot compress %s\n", name.c_str());
      return 1;
    }
    if (name == "app.js") script_hash = policy_hash(*plain);
    arrays << "const unsigned char kAsset" << i << "[] = {\n" << byte_list(*packed) << "};\n";
    table << "    PackedAsset{\"/" << name << "\", kAsset" << i << "},\n";
  }
  if (script_hash.empty()) {
    std::fprintf(stderr, "kelvara-pack-assets: app.js is not among the files\n");
    return 1;
  }
  std::ostringstream source;
  source << "// Made by kelvara-pack-assets from the page files when the program is built.\n"
         << "#include \"context/embedded_assets.h\"\n\n"
         << "namespace kelvara {\nnamespace {\n\n"
         << arrays.str() << "\nconst PackedAsset kAssets[] = {\n"
         << table.str() << "};\n\n"
         << "const PolicyHash kGlobalHashes[] = {\n"
         << "    PolicyHash{PolicyHash::Kind::Script, \"" << script_hash << "\"},\n};\n\n"
         << "}  // namespace\n\n"
         << "const EmbeddedAssetSet& " << function << "() {\n"
         << "  static const EmbeddedAssetSet set(kAssets, kGlobalHashes);\n"
         << "  return set;\n}\n\n}  // namespace kelvara\n";
  // Written to a temporary name and renamed, so a failed run leaves no half file.
  const std::filesystem::path out = argv[1];
  const std::filesystem::path temp = out.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << source.str();
    if (!file.flush()) {
      std::fprintf(stderr, "kelvara-pack-assets: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temp, out, error);
  if (error) {
    std::fprintf(stderr, "kelvara-pack-assets: %s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
