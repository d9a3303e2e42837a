/*
 * Gives the build tests temporary folders, raw file reads and writes, SHA-256 hex digests, an App
 * wired to fake platform services, a libsodium signing key, a served build site and in-memory ZIP
 * archives. BuildSite writes each artifact into a folder that a local Python server serves, and
 * lists it in a manifest it holds in memory. publish then writes that manifest, signed with a
 * TestKey, next to the artifacts. So artifacts must be added, and the manifest edited, before
 * publish. channel_json points a client at the two published file URLs.
 */
#include "tests/integration/builds/build_fixture.h"

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <sstream>

namespace kelvara::builds::testing {

std::filesystem::path make_temp_dir(const std::string& label) {
  // The process id keeps parallel test processes apart, and the shared atomic counter keeps
  // repeated calls within one process apart. remove_all clears a folder left behind by an earlier
  // run that had the same pid.
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("kelvara-builds-" + label + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The stream is opened in binary mode and truncated, so the bytes land unchanged and any longer
  // old file is cut back.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

// Members are built in the order the header declares them: base_, then the two subfolders, then
// paths_ and the fake services, and app_ last. This is why app_ can take references to all of
// them.
TestApp::TestApp()
    : base_(make_temp_dir("app")),
      data_root_(base_ / "data"),
      resources_(base_ / "resources"),
      paths_(data_root_, resources_),
      app_{paths_, credentials_, events_, processes_, folders_, control_, background_, {}} {
  std::filesystem::create_directories(data_root_);
  std::filesystem::create_directories(resources_);
}

TestApp::~TestApp() {
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(base_, error);
}

TestKey::TestKey() {
  // sodium_init returns -1 only on failure; 1, for an earlier initialisation, is fine. Key
  // generation must not run before it.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_key, secret_key);
}

static std::string to_base64(const unsigned char* bytes, std::size_t size) {
  // sodium_base64_ENCODED_LEN counts the trailing NUL. A 32-byte key needs 45 bytes here, and the
  // resize trims it to 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string TestKey::public_b64() const { return to_base64(public_key, sizeof public_key); }

std::string TestKey::sign_b64(std::string_view message) const {
  unsigned char signature[crypto_sign_BYTES];
  // A detached signature is always crypto_sign_BYTES long, so no length output is asked for.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key);
  return to_base64(signature, sizeof signature);
}

// The flag chooses the game, loader and Java values. The artifact list starts empty for
// add_artifact to fill.
nlohmann::ordered_json manifest_skeleton(const std::string& version, bool thornvale) {
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  manifest["schema"] = 1;
  manifest["channel"] = "stable";
  manifest["version"] = version;
  manifest["minecraft"] = thornvale ? "1.20.1" : "26.2";
  manifest["neoforge"] = thornvale ? "forge-47.4.20" : "26.2.0.32-beta";
  manifest["java"] = thornvale ? 17 : 25;
  manifest["published_at"] = "2026-01-01T00:00:00Z";
  manifest["artifacts"] = nlohmann::ordered_json::array();
  return manifest;
}

BuildSite::BuildSite() : folder_(make_temp_dir("site")) {
  server_ = std::make_unique<kelvara::testing::TestServer>(
      std::vector<std::string>{KELVARA_PYTHON, KELVARA_BUILD_SERVER_SCRIPT, folder_.string()});
  manifest_ = manifest_skeleton("1.0.0", false);
}

std::string BuildSite::url(const std::string& name, const std::string& mode) const {
  return server_->base_url() + "/" + mode + "/" + name;
}

void BuildSite::add_artifact(const std::string& path, const std::string& content,
                             const std::string& mode) {
  // Served files get sequential names, so an artifact path with slashes never becomes a server
  // path. The first artifact is served as artifact-0 under the /files/ prefix.
  std::string served = "artifact-" + std::to_string(artifact_count_++);
  write_file(folder_ / served, content);
  nlohmann::ordered_json artifact = nlohmann::ordered_json::object();
  artifact["path"] = path;
  artifact["url"] = url(served, mode);
  // Size and digest come from the stored bytes, so the manifest matches the served file unless a
  // test later edits manifest().
  artifact["size"] = content.size();
  artifact["sha256"] = sha256_hex(content);
  artifact["side"] = "client";
  manifest_["artifacts"].push_back(artifact);
}

void BuildSite::publish(const TestKey& key, const std::string& signature_suffix,
                        const std::string& signature_prefix) {
  // The exact two-space-indented dump is both signed and written. The prefix and suffix wrap the
  // base64 signature so tests can spoil it.
  std::string bytes = manifest_.dump(2);
  publish_raw(bytes, signature_prefix + key.sign_b64(bytes) + signature_suffix);
}

void BuildSite::publish_raw(const std::string& manifest_bytes, const std::string& signature_text) {
  write_file(folder_ / "manifest.json", manifest_bytes);
  write_file(folder_ / "manifest.json.sig", signature_text);
}

std::string BuildSite::channel_json(const std::string& public_key_b64) const {
  nlohmann::ordered_json channel = nlohmann::ordered_json::object();
  channel["manifest_url"] = url("manifest.json");
  channel["signature_url"] = url("manifest.json.sig");
  channel["public_key_b64"] = public_key_b64;
  return channel.dump();
}

std::vector<std::string> BuildSite::requests() {
  std::vector<std::string> lines;
  // Each non-empty line of the server's output counts as one request record.
  std::istringstream in(server_->read_available_output());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  auto dir = make_temp_dir("zip");
  // libzip writes the archive to a path, so it is built in a scratch folder, read back and then
  // deleted.
  auto file = dir / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) std::abort();
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index =
          zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // libzip owns a source only after a successful add. On failure it has to be freed here.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) std::abort();
    // An explicit method wins over the deflate flag.
    zip_int32_t method =
        entry.method >= 0 ? entry.method : (entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      std::abort();
    }
    if (entry.encrypted && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                   ZIP_EM_AES_256, "secret") != 0) {
      std::abort();
    }
    if (entry.unix_mode != 0) {
      // The Unix mode goes in the high 16 bits of the external attributes, so 0755 is stored as
      // 0755 << 16.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       entry.unix_mode << 16);
    }
  }
  // Entries are compressed and written only here, so failures from the earlier buffer reads also
  // show up at this point.
  if (zip_close(archive) != 0) std::abort();
  std::string bytes = read_file(file);
  std::filesystem::remove_all(dir);
  return bytes;
}

std::string launch_profile_text() {
  return R"({"java":"java","working_directory":"game","main_class":"Main","classpath":[],)"
         R"("jvm_args":[],"game_args":[],"pack_version":"1","installation_id":"test"})";
}

}  // namespace kelvara::builds::testing
