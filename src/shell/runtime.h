// The command runtime: one thread that runs synchronous commands one at a
// time in the order they arrive, and a pool of blocking threads, grown on
// demand, for task commands. A task's failure to complete (a panic, or a
// cancellation before it ran) is turned into its join-failure text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelvara {

using TaskOutcome = std::expected<std::string, std::string>;

class Runtime {
 public:
  Runtime();
  // Finishes queued commands, lets running tasks end, cancels tasks that have
  // not started yet, and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `work` for the command thread.
  void run_command(std::function<void()> work);

  // Runs `job` on a pool thread and hands its outcome to `done` on that
  // thread. An exception escaping `job` is a panic: `done` receives
  // "task N panicked with message \"...\"" (or "task N panicked"); a task
  // cancelled before it ran receives "task N was cancelled".
  void spawn_task(std::function<TaskOutcome()> job, std::function<void(TaskOutcome)> done);

 private:
  struct Task {
    std::uint64_t id;
    std::function<TaskOutcome()> job;
    std::function<void(TaskOutcome)> done;
  };

  void command_loop();
  void pool_loop();
  static void run_task(Task& task);

  std::mutex mutex_;
  std::condition_variable commands_ready_;
  std::condition_variable tasks_ready_;
  std::deque<std::function<void()>> commands_;
  std::deque<Task> tasks_;
  std::condition_variable pool_drained_;
  std::size_t pool_threads_ = 0;
  std::size_t idle_threads_ = 0;
  std::uint64_t next_task_id_ = 1;
  bool stopping_ = false;
  std::thread command_thread_;
};

// A text written as a quoted string with escapes, as join-failure texts
// show a panic message.
std::string quoted_text(std::string_view text);

}  // namespace kelvara
