#pragma once
// LoadingPool: the few worker threads every view's loads share. A screen with thousands of
// thumbnails or issue cards queues thousands of loads; they wait here, most urgent first and in
// the order they came within one priority, and a load whose token is cancelled before a worker
// takes it (a newer load of the same view overtook it, or the view went away) is dropped without
// running. So at most `workerCount()` loads decode at a time, whatever the screen asks for.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/common/worker_pools.h"

namespace ot {

// Most urgent first: what the person waits for, then supporting figures, then background work.
enum class LoadPriority { userInitiated = 0, utility = 1, background = 2 };

class LoadingPool {
 public:
  explicit LoadingPool(std::size_t workerCount);
  // Drops the queued loads and waits for the running ones.
  ~LoadingPool();
  LoadingPool(const LoadingPool&) = delete;
  LoadingPool& operator=(const LoadingPool&) = delete;

  // The process's pool: a few workers (half the processors, between 2 and 4). It is never
  // destroyed; `finishWorkerPools` drops its queue and waits for its running loads.
  static LoadingPool& shared();

  // Queues `job`; a worker runs it unless `token` is cancelled first or the pool has finished.
  void submit(LoadPriority priority, CancellationToken token, std::function<void()> job);

  // Drops the queued loads, waits for the running ones and takes no more.
  void finish();

  std::size_t workerCount() const { return workerCount_; }
  // Loads waiting, cancelled ones included until a worker drops them or a submit sweeps them.
  std::size_t queuedCount() const;
  std::size_t runningCount() const;
  // The most loads that ever ran at once.
  std::size_t peakRunningCount() const;

 private:
  struct Job {
    CancellationToken token;
    std::function<void()> run;
  };
  using Order = std::pair<int, std::uint64_t>;  // priority, then arrival

  void work();
  void sweepCancelled();

  const std::size_t workerCount_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Order, Job> queue_;
  std::uint64_t arrivals_ = 0;
  std::size_t sweepAt_ = 64;
  std::size_t running_ = 0;
  std::size_t peakRunning_ = 0;
  bool finished_ = false;
  std::vector<std::thread> workers_;
  WorkerPoolRegistration registration_;
};

}  // namespace ot
