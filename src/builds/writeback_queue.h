// Starts the disk's writeback of finished parts of an install's files on a
// thread of its own. Asking the kernel to write a range back blocks while the
// disk's queue is full; done here, that wait never holds up the threads that
// download, hash and unpack, and the disk is kept busy from the first
// megabytes on, so the syncs before activation find little left to write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelvara::builds {

class WritebackQueue {
 public:
  WritebackQueue();
  // Destruction drops what is still queued (the syncs before activation write
  // it anyway): the thread is stopped and joined with its jthread.
  WritebackQueue(const WritebackQueue&) = delete;
  WritebackQueue& operator=(const WritebackQueue&) = delete;

  // Queues the writeback of `length` bytes of `file` from `offset` (0: to the
  // end). The file is opened by name when its turn comes; one renamed or
  // removed meanwhile is skipped. Nothing here can fail: a file not written
  // back early is written by its sync.
  void start(std::filesystem::path file, std::uint64_t offset = 0, std::uint64_t length = 0);

 private:
  struct Request {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Request> requests_;
  std::jthread thread_;  // last: stopped and joined before the queue goes
};

}  // namespace kelvara::builds
