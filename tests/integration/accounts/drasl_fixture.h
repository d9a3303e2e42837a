// A fake Drasl service (drasl_server.py) started per test, a resource folder
// whose service-config.json points at it, an in-memory credential store and
// the App handle built from them. The session cache is reset around each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/session.h"
#include "core/http.h"
#include "tests/support/fake_app.h"
#include "tests/support/test_server.h"

namespace kelvara::accounts::testing {

class DraslFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_session_cache();
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-accounts.XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    fake_.paths.resources = scratch_;
    fake_.paths.data_dir = scratch_ / "data";
  }
  void TearDown() override {
    reset_session_cache();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  // Starts the service with `overrides` (see drasl_server.py) and points the
  // configuration at it.
  void start(const nlohmann::json& overrides = nlohmann::json::object()) {
    server_ = std::make_unique<kelvara::testing::TestServer>(
        std::vector<std::string>{KELVARA_PYTHON, KELVARA_DRASL_SERVER, overrides.dump()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find("ALT ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      output_ += server_->read_available_output();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto at = output_.find("ALT ");
    ASSERT_NE(at, std::string::npos);
    alt_port_ = std::stoi(output_.substr(at + 4));
    output_.erase(0, output_.find('\n', at) + 1);
    set_auth_api(base() + "/authlib-injector");
  }

  // Replaces the service's canned replies without starting it anew.
  void set_overrides(const nlohmann::json& overrides) {
    http::Request request;
    request.method = "PUT";
    request.url = base() + "/_control/overrides";
    request.body = overrides.dump();
    request.content_type = "application/json";
    ASSERT_TRUE(http::fetch(request, 1024));
  }

  std::string base() const { return server_->base_url(); }
  std::string alt() const { return "http://127.0.0.1:" + std::to_string(alt_port_); }

  void set_auth_api(const std::string& auth_api) {
    std::ofstream(scratch_ / "service-config.json")
        << nlohmann::json{{"auth_api", auth_api}, {"server_address", "play.example:25565"}}.dump();
  }
  void remove_config() { std::filesystem::remove(scratch_ / "service-config.json"); }

  // The requests the service has received since the last call.
  std::vector<nlohmann::json> requests() {
    if (server_) output_ += server_->read_available_output();
    std::vector<nlohmann::json> seen;
    std::istringstream lines(std::exchange(output_, {}));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("REQUEST ")) seen.push_back(nlohmann::json::parse(line.substr(8)));
    }
    return seen;
  }

  void store_session(const StoredSession& session) { store_.secret = session_json_text(session); }

  App& app() { return app_; }

  kelvara::testing::FakeApp fake_;
  kelvara::testing::MemoryCredentials store_;
  App app_{fake_.paths,   store_,        fake_.events,     fake_.processes,
           fake_.folders, fake_.control, fake_.background, fake_.updater};
  std::filesystem::path scratch_;
  std::unique_ptr<kelvara::testing::TestServer> server_;
  int alt_port_ = 0;
  std::string output_;
};

}  // namespace kelvara::accounts::testing
