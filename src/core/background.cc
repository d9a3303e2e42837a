/*
 * Runs work on threads this object owns and joins them in rounds: start records each thread under
 * the mutex, and join_all drains the list until no new thread appears.
 */
#include "core/background.h"

#include <exception>
#include <string>

#include "core/panic.h"

namespace kelvara {

BackgroundThreads::~BackgroundThreads() { join_all(); }

void BackgroundThreads::start(std::function<void()> work) {
  std::thread thread([work = std::move(work)] {
    try {
      work();
    } catch (const PanicError&) {
      // The hook already ran where the panic was raised.
    } catch (const std::exception& e) {
      report_escaped_exception(e.what());
    } catch (...) {
      report_escaped_exception("unknown exception");
    }
  });
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
}

void BackgroundThreads::join_all() {
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      // The joins run with the lock released, so a finishing thread may call start; its new thread
      // is joined in the next round.
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    for (auto& t : batch) t.join();
  }
}

}  // namespace kelvara
