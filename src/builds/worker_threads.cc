#include "builds/worker_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvara::builds {

std::size_t worker_count(std::size_t pieces) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({std::size_t{8}, cores, pieces}));
}

void run_workers(std::size_t workers, const std::function<void(std::size_t)>& job) {
  std::vector<std::jthread> threads;
  for (std::size_t worker = 1; worker < workers; ++worker) {
    try {
      threads.emplace_back(job, worker);
    } catch (const std::system_error&) {
      break;  // the threads already running and this one share out the rest
    }
  }
  job(0);
}  // the jthreads join here

}  // namespace kelvara::builds
