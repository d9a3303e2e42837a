// Starts a test peer (normally a Python script serving HTTP on 127.0.0.1) as a
// child process and learns its port from its first output line, "PORT <n>".
// The peer is killed when the object goes away. Nothing here waits for ever:
// a peer that does not report its port within the time-out is a failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvara::testing {

class TestServer {
 public:
  // `command` is the program and its arguments, e.g. {"python3", script, ...}.
  explicit TestServer(std::vector<std::string> command,
                      std::chrono::milliseconds startup_timeout = std::chrono::seconds(10));
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Further lines the peer printed after the port line (it may log requests).
  std::string read_available_output();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string buffered_;
};

}  // namespace kelvara::testing
