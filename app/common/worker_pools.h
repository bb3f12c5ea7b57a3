#pragma once
// The worker pools of the process that may outlive the object that made them (a pool inside an
// image provider lives as long as Qt keeps a reply of it). Each pool registers how to finish its
// work; `finishWorkerPools` runs every registered finish once, and the programs' main() calls it
// (through `finishWorkerThreads` in app/platform) before the static objects of the process and
// of its libraries are destroyed: a worker still decoding at that point would call into
// OpenImageIO's plugin table and dcmtk's logger after they are gone.

#include <cstdint>
#include <functional>

namespace ot {

// Keeps a pool registered until it is destroyed or reset. Move-only.
class WorkerPoolRegistration {
 public:
  WorkerPoolRegistration() = default;
  explicit WorkerPoolRegistration(std::function<void()> finish);
  ~WorkerPoolRegistration();
  WorkerPoolRegistration(WorkerPoolRegistration&& other) noexcept;
  WorkerPoolRegistration& operator=(WorkerPoolRegistration&& other) noexcept;
  WorkerPoolRegistration(const WorkerPoolRegistration&) = delete;
  WorkerPoolRegistration& operator=(const WorkerPoolRegistration&) = delete;

  // Unregisters; when a finish of this pool runs on another thread, waits until it returned.
  void reset();

 private:
  std::uint64_t id_ = 0;
};

// Drops the queued work of every registered pool and waits for the work already running (each
// `finish` does both for its pool). A pool registered or unregistered meanwhile waits for it.
void finishWorkerPools();

// Steps that need every worker finished first (removing the folders the workers hand pictures
// over in): `runStepsAfterWorkersFinished`, which the programs' teardown calls once nothing of
// theirs works any more, runs each once, in the order they were added.
void afterWorkersFinish(std::function<void()> step);
void runStepsAfterWorkersFinished();

}  // namespace ot
