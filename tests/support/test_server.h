// Starts a test peer (normally a Python script serving HTTP on 127.0.0.1) as a
// child process and learns its port from its first output line, "PORT <n>".
// The peer is killed when the object goes away. Nothing here waits for ever:
// a peer that does not report its port within the time-out is a failure.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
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
  // What the peer printed after the port line since the last call (it may log
  // requests). Its output is drained all along, so a chatty peer never blocks.
  std::string read_available_output();

 private:
  void await_port(std::chrono::milliseconds startup_timeout);
  bool take_pending_output();
  void drain();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string buffered_;
  std::atomic<bool> stopping_{false};
  std::thread drainer_;
};

}  // namespace kelvara::testing
