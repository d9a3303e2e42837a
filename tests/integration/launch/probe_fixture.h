// A game stand-in for launch tests: a Java probe compiled by the tests with
// javac (its class folder plus a jar, so the class path needs both entries),
// installed as the active version of a build in a temporary data
// root, with a profile that starts it through "${version_root}".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace kelvara::testing {

// The compiled probe: a folder holding "classes/Probe.class" and
// "lib/probe-lib.jar". Built by the first test that needs it and kept in the
// build tree; an empty path when javac or jar failed.
const std::filesystem::path& compiled_probe();

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The profile that starts the probe of a version folder: java through a link
// "${version_root}/jre/bin/java", working folder "${version_root}/run", class
// path of the class folder and the jar, -Dprobe.marker=${version_root}.
nlohmann::json probe_profile(const std::string& pack_version,
                             const std::optional<std::string>& report_url);

// Installs the probe as version `version` of `build_root` ("active.json",
// "versions/<version>" with the probe files and "launch-profile.json").
// Returns the version folder.
std::filesystem::path install_probe_version(const std::filesystem::path& build_root,
                                            const std::string& version,
                                            const nlohmann::json& profile);

class TestServer;

// What the report server (tests/support/report_server.py) has printed once a
// first request line is in, or when five seconds have passed without one.
std::string first_report_lines(TestServer& server);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace kelvara::testing
