// The skin PNG fixtures, written once per test program by
// make_png_fixtures.py into a scratch folder that is removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kelvara::accounts::testing {

class PngFixtures {
 public:
  static const PngFixtures& get() {
    static const PngFixtures fixtures;
    return fixtures;
  }
  ~PngFixtures() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool ready() const { return ready_; }
  std::string png(const std::string& name) const { return read(name + ".png"); }
  // Colour type, height and the expected 8-bit rows.
  std::optional<std::string> expect(const std::string& name) const {
    if (!std::filesystem::exists(dir_ / (name + ".expect"))) return std::nullopt;
    return read(name + ".expect");
  }

 private:
  PngFixtures() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-png.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string command =
        "timeout 30 '" KELVARA_PYTHON "' '" KELVARA_PNG_FIXTURE_SCRIPT "' '" + dir_.string() + "'";
    ready_ = std::system(command.c_str()) == 0;
  }
  std::string read(const std::string& file) const {
    std::ifstream in(dir_ / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  bool ready_ = false;
};

}  // namespace kelvara::accounts::testing
