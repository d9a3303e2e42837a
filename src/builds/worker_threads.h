// A short-lived group of threads for one job that splits into independent
// pieces (unpacking an archive's entries, syncing a folder's files).
#pragma once

#include <cstddef>
#include <functional>

namespace kelvara::builds {

// The number of threads worth using for `pieces` pieces of disk-bound work:
// at most 8 and at most the cores, never more than the pieces, at least 1.
std::size_t worker_count(std::size_t pieces);

// Runs `job(worker)` for worker = 0 .. workers-1, worker 0 on the calling
// thread, and returns when every one has returned. The workers must share out
// the pieces among themselves (for example through an atomic counter), so
// the job still completes if a thread cannot be started and fewer run.
// `job` must not throw.
void run_workers(std::size_t workers, const std::function<void(std::size_t)>& job);

}  // namespace kelvara::builds
