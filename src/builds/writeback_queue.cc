/*
 * Runs the writeback queue. The constructor starts one worker thread, start appends a request
 * under the mutex and wakes the worker, and run takes requests in order and asks for writeback of
 * each range. When the thread could not be started, start drops every request.
 */
#include "builds/writeback_queue.h"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "builds/file_io.h"

namespace kelvara::builds {

WritebackQueue::WritebackQueue() {
  try {
    // The lambda captures `this`; the mutex, condition variable and deque are declared before
    // thread_, so they exist before it starts.
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  } catch (const std::system_error&) {
    // No thread: requests are dropped and the syncs do all the writing.
  }
}

void WritebackQueue::start(std::filesystem::path file, std::uint64_t offset, std::uint64_t length) {
  // Not joinable only when the constructor could not start the thread.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(Request{std::move(file), offset, length});
  }
  wake_.notify_one();
}

void WritebackQueue::run(std::stop_token stop) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      // The wait returns false on a stop request while the queue is empty, and the extra check
      // drops any requests still queued once a stop is asked for.
      if (!wake_.wait(lock, stop, [&] { return !requests_.empty(); }) || stop.stop_requested()) {
        return;
      }
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    // A file that was renamed or removed fails to open and is skipped.
    UniqueFd fd(::open(request.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() >= 0) start_writeback(fd.get(), request.offset, request.length);
  }
}

}  // namespace kelvara::builds
