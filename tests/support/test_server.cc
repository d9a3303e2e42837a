/*
 * Spawns the peer with its standard output on a pipe and reads that pipe until the first line,
 * which gives the port. It then hands the pipe to a background thread that keeps emptying it into
 * a mutex-guarded buffer, which read_available_output takes. The destructor kills and reaps the
 * peer before stopping the thread and closing the pipe.
 */
#include "tests/support/test_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

extern char** environ;

namespace kelvara::testing {

TestServer::TestServer(std::vector<std::string> command,
                       std::chrono::milliseconds startup_timeout) {
  int fds[2];
  // Close-on-exec keeps the read end out of the child; the dup2 onto descriptor 1 makes a new
  // descriptor without that flag, so the child still writes there.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent has closed its copy of the write end, so reads see end of file once the peer exits.
  stdout_fd_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start test server " + command.at(0));

  try {
    await_port(startup_timeout);
  } catch (...) {
    // The destructor does not run for a half-built object: stop the peer here.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdout_fd_);
    throw;
  }
  ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
  drainer_ = std::thread([this] { drain(); });
}

// Uses blocking reads guarded by poll, so each wait is bounded by the time left. Bytes after the
// first line stay buffered for read_available_output. For "PORT 8080" the port is 8080; a stoi
// failure propagates like the other errors to the constructor's catch.
void TestServer::await_port(std::chrono::milliseconds startup_timeout) {
  const auto deadline = std::chrono::steady_clock::now() + startup_timeout;
  while (buffered_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("test server did not report its port in time");
    }
    char chunk[256];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("test server exited before reporting its port");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
  const auto eol = buffered_.find('\n');
  const std::string first = buffered_.substr(0, eol);
  buffered_.erase(0, eol + 1);
  if (!first.starts_with("PORT ")) throw std::runtime_error("unexpected first line: " + first);
  port_ = std::stoi(first.substr(5));
}

// Moves what the pipe holds now into the buffer; false once the peer closed it.
// The descriptor is non-blocking, so this never waits.
bool TestServer::take_pending_output() {
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffered_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

// Polls with a 100 ms limit so stopping_ is seen within that time; the lock is held only while
// reading, and the thread ends at end of file.
void TestServer::drain() {
  while (!stopping_) {
    pollfd pfd{stdout_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    std::lock_guard lock(mutex_);
    if (!take_pending_output()) return;
  }
}

std::string TestServer::read_available_output() {
  std::lock_guard lock(mutex_);
  take_pending_output();
  return std::exchange(buffered_, {});
}

// Killing first makes the pipe reach end of file so the drainer returns; the descriptor is closed
// only after the join, so the thread never polls a closed one.
TestServer::~TestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  stopping_ = true;
  if (drainer_.joinable()) drainer_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

}  // namespace kelvara::testing
