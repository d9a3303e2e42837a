/*
 * Runs page commands on threads. A single command thread drains a FIFO of synchronous work, and a
 * pool of detached threads, grown on demand up to 512, runs task jobs and hands each outcome to
 * its done callback. One mutex guards both queues, the thread counts and the stopping flag. Three
 * condition variables wake the command thread, the pool threads and the waiting destructor.
 * quoted_text formats panic messages for the join-failure texts.
 */
#include "shell/runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/panic.h"

namespace kelvara {
namespace {

// An idle pool thread ends after this long without work.
constexpr auto kPoolKeepAlive = std::chrono::seconds(10);
// Beyond this many pool threads, tasks wait in the queue.
constexpr std::size_t kMaxPoolThreads = 512;

// A null message gives the bare "task N panicked" form, used when the exception carries no text.
std::string panic_text(std::uint64_t id, const std::string* message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message) text += " with message " + quoted_text(*message);
  return text;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

Runtime::Runtime() : command_thread_([this] { command_loop(); }) {}

Runtime::~Runtime() {
  // Queued tasks are moved out under the lock and cancelled outside it, so a done callback never
  // runs with the mutex held. Commands stay queued, and the command thread finishes them before it
  // returns.
  std::deque<Task> cancelled;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled.swap(tasks_);
  }
  commands_ready_.notify_all();
  tasks_ready_.notify_all();
  for (auto& task : cancelled) {
    task.done(std::unexpected("task " + std::to_string(task.id) + " was cancelled"));
  }
  command_thread_.join();
  std::unique_lock lock(mutex_);
  // Pool threads are detached, so the destructor can only wait for their count to reach zero; each
  // exiting thread notifies pool_drained_.
  pool_drained_.wait(lock, [this] { return pool_threads_ == 0; });
}

void Runtime::run_command(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(work));
  }
  commands_ready_.notify_one();
}

void Runtime::command_loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      commands_ready_.wait(lock, [this] { return stopping_ || !commands_.empty(); });
      // Returns only when the queue is empty, which happens once stopping is set and no work is
      // left, so commands queued before destruction still run.
      if (commands_.empty()) return;
      work = std::move(commands_.front());
      commands_.pop_front();
    }
    work();
  }
}

void Runtime::spawn_task(std::function<TaskOutcome()> job, std::function<void(TaskOutcome)> done) {
  bool grow = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{next_task_id_++, std::move(job), std::move(done)});
    // A thread is added only when queued tasks outnumber idle threads. With 2 idle threads and 3
    // queued tasks a third thread starts; with 3 idle and 3 queued, one idle thread is only woken.
    grow = idle_threads_ < tasks_.size() && pool_threads_ < kMaxPoolThreads;
    if (grow) ++pool_threads_;
  }
  // Pool threads are detached: one that idles past its keep-alive simply
  // ends, and the destructor waits for the count to reach zero.
  if (grow) std::thread([this] { pool_loop(); }).detach();
  if (!grow) tasks_ready_.notify_one();
}

void Runtime::pool_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    // With a predicate, wait_for returns false only on a timeout with the predicate still false. A
    // thread also leaves when stopping finds the queue empty, so the destructor's wait can end.
    const bool woke = tasks_ready_.wait_for(lock, kPoolKeepAlive,
                                            [this] { return stopping_ || !tasks_.empty(); });
    --idle_threads_;
    if (!woke || tasks_.empty()) {
      --pool_threads_;
      pool_drained_.notify_all();
      return;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is dropped while the job runs, so other threads can queue and take tasks meanwhile.
    lock.unlock();
    run_task(task);
    lock.lock();
  }
}

void Runtime::run_task(Task& task) {
  TaskOutcome outcome;
  try {
    outcome = task.job();
  } catch (const PanicError& e) {
    outcome = std::unexpected(panic_text(task.id, &e.message));
  } catch (const std::exception& e) {
    const std::string message = e.what();
    report_escaped_exception(message);
    outcome = std::unexpected(panic_text(task.id, &message));
  } catch (...) {
    report_escaped_exception("unknown exception");
    outcome = std::unexpected(panic_text(task.id, nullptr));
  }
  // done runs on the pool thread outside the lock, after any exception from the job has been
  // turned into text.
  task.done(std::move(outcome));
}

}  // namespace kelvara
