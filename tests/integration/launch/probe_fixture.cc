/*
 * Compiles a small Java probe and installs it as the active version of a build for launch tests.
 * compiled_probe builds Probe.java and ProbeLib.java once per process, through build_probe running
 * javac and then jar, into a cache folder keyed by the sources' hash. Several test processes can
 * build at once, so each builds in its own scratch folder and publishes it with a rename.
 * install_probe_version copies that output into a version folder, links the java found on PATH as
 * the version's jre, writes the profile from probe_profile and marks the version active.
 * TempFolder gives each test a unique temporary folder that is removed on destruction, and
 * first_report_lines polls a TestServer for its first output line.
 */
#include "probe_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "tests/support/test_server.h"

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;

// Tries each PATH entry in order and returns the canonical path of the first executable `name`, or
// an empty path when PATH is unset or nothing matches. An empty entry, as in "::", yields the
// relative path `name`, which is checked against the current folder.
fs::path find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
    // When no colon is left, this was the last entry and clearing `rest` ends the loop; for
    // "/usr/bin:/bin" it tries "/usr/bin/java" and then "/bin/java".
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

// javac writes both classes into "all", and they are then split: Probe sits alone in "classes",
// and ProbeLib reaches a run only through the jar, so a class path needs both entries. Returns an
// empty path when either tool returns non-zero.
fs::path build_probe(const fs::path& out) {
  const fs::path sources = KELVARA_PROBE_SOURCES;
  const fs::path all = out / "all";
  fs::create_directories(out / "classes");
  fs::create_directories(out / "lib-classes");
  fs::create_directories(out / "lib");
  if (run_program({"javac", "-d", all.string(), (sources / "Probe.java").string(),
                   (sources / "ProbeLib.java").string()},
                  std::chrono::seconds(90)) != 0) {
    return {};
  }
  // These renames throw on failure rather than returning an empty path.
  fs::rename(all / "Probe.class", out / "classes" / "Probe.class");
  fs::rename(all / "ProbeLib.class", out / "lib-classes" / "ProbeLib.class");
  if (run_program({"jar", "cf", (out / "lib" / "probe-lib.jar").string(), "-C",
                   (out / "lib-classes").string(), "ProbeLib.class"},
                  std::chrono::seconds(90)) != 0) {
    return {};
  }
  return out;
}

}  // namespace

// Every test runs in its own process, so the probe is compiled once into a
// folder of the build tree named after its sources, and later runs reuse it.
const fs::path& compiled_probe() {
  // A function-local static, so the lambda runs at most once per process and every later call
  // returns the same path, empty or not.
  static const fs::path built = [] {
    const fs::path sources = KELVARA_PROBE_SOURCES;
    // Editing either source changes the hash and so names a new cache folder; an older build is
    // then simply not found.
    const std::size_t key = std::hash<std::string>{}(read_file(sources / "Probe.java") +
                                                     read_file(sources / "ProbeLib.java"));
    const fs::path cache = fs::path(KELVARA_PROBE_CACHE) / std::to_string(key);
    // The jar is the last file build_probe writes, so its presence marks a complete cache.
    if (fs::exists(cache / "lib" / "probe-lib.jar")) return cache;
    fs::create_directories(KELVARA_PROBE_CACHE);
    std::string pattern = (fs::path(KELVARA_PROBE_CACHE) / "build-XXXXXX").string();
    // mkdtemp replaces "XXXXXX" in place, which is why the string's own buffer is passed.
    if (::mkdtemp(pattern.data()) == nullptr) return fs::path();
    const fs::path scratch = pattern;
    if (build_probe(scratch).empty()) return fs::path();
    std::error_code lost_race;  // another test process may have published it first
    // If another process has already published `cache`, renaming onto the non-empty folder fails;
    // the error overload does not throw, so the scratch copy is dropped and the published one is
    // used.
    fs::rename(scratch, cache, lost_race);
    if (lost_race) fs::remove_all(scratch, lost_race);
    return cache;
  }();
  return built;
}

// No folder can be handed out if mkdtemp fails, so the test process aborts.
TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "kelvara-launch-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

// Errors are swallowed so the destructor never throws.
TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// The game arguments mix placeholders with a value holding a space, an empty value and shell
// syntax. A missing report_url becomes JSON null rather than an absent key.
nlohmann::json probe_profile(const std::string& pack_version,
                             const std::optional<std::string>& report_url) {
  return {
      {"java", "${version_root}/jre/bin/java"},
      {"working_directory", "${version_root}/run"},
      {"main_class", "Probe"},
      {"classpath", {"${version_root}/classes", "${version_root}/lib/probe-lib.jar"}},
      {"jvm_args",
       {"-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Dprobe.marker=${version_root}"}},
      {"game_args",
       {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--accessToken",
        "${auth_access_token}", "two words", "", "; touch injected", "--dir=${version_root}"}},
      {"pack_version", pack_version},
      {"installation_id", "inst-" + pack_version},
      {"report_url", report_url ? nlohmann::json(*report_url) : nlohmann::json(nullptr)},
      {"report_token_file", nullptr},
  };
}

fs::path install_probe_version(const fs::path& build_root, const std::string& version,
                               const nlohmann::json& profile) {
  const fs::path dir = build_root / "versions" / version;
  fs::create_directories(dir / "jre" / "bin");
  fs::create_directories(dir / "run");
  fs::copy(compiled_probe() / "classes", dir / "classes", fs::copy_options::recursive);
  fs::copy(compiled_probe() / "lib", dir / "lib", fs::copy_options::recursive);
  // The version's java is a symlink to the system java, so no JRE is copied.
  fs::create_symlink(find_in_path("java"), dir / "jre" / "bin" / "java");
  write_file(dir / "launch-profile.json", profile.dump(2));
  // Overwrites active.json each time, so the last installed version is the current one, confirmed
  // and with no previous version.
  write_file(build_root / "active.json",
             R"({"current": ")" + version + R"(", "previous": null, "confirmed": true})");
  return dir;
}

std::string first_report_lines(TestServer& server) {
  std::string lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Stops at the first newline or after five seconds, polling every 20 ms. The result can hold
  // more than one line, or only a partial line on timeout.
  while (lines.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    lines += server.read_available_output();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file opens a failed stream, which reads nothing, so the result is an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace kelvara::testing
