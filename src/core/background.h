// Threads that outlive the command that started them (the game's exit watch).
// The window lets them run for the life of the process; kelvara-invoke joins
// them before it exits, so a game's exit is recorded as it would be in the
// window.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();  // joins whatever is still running
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Starts `work` on a new thread. An exception escaping it is a panic.
  void start(std::function<void()> work);
  // Waits for every thread started so far (and any they start meanwhile).
  void join_all();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvara
