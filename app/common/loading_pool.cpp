#include "app/common/loading_pool.h"

#include <algorithm>
#include <pthread.h>
#include <string>

#include "app/common/logger.h"

namespace ot {

LoadingPool::LoadingPool(std::size_t workerCount) : workerCount_(std::max<std::size_t>(workerCount, 1)) {
  workers_.reserve(workerCount_);
  for (std::size_t index = 0; index < workerCount_; ++index) {
    workers_.emplace_back([this, index] {
      const std::string name = "view-loader-" + std::to_string(index + 1);
      pthread_setname_np(pthread_self(), name.c_str());
      work();
    });
  }
}

LoadingPool::~LoadingPool() {
  registration_.reset();
  finish();
}

LoadingPool& LoadingPool::shared() {
  // Never destroyed: views of static lifetime may still cancel loads during the process's end.
  static LoadingPool* pool = [] {
    const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
    auto* made = new LoadingPool(std::clamp<std::size_t>(processors / 2, 2, 4));
    made->registration_ = WorkerPoolRegistration([made] { made->finish(); });
    return made;
  }();
  return *pool;
}

void LoadingPool::submit(LoadPriority priority, CancellationToken token, std::function<void()> job) {
  std::function<void()> dropped;  // destroyed outside the lock: its captures may be large
  {
    std::lock_guard lock(mutex_);
    if (finished_ || token.isCancelled()) {
      dropped = std::move(job);
    } else {
      queue_.emplace(Order{static_cast<int>(priority), arrivals_++}, Job{std::move(token), std::move(job)});
      if (queue_.size() >= sweepAt_) sweepCancelled();
    }
  }
  changed_.notify_one();
}

void LoadingPool::sweepCancelled() {
  // Views that scroll fast leave many overtaken loads behind; sweeping when the queue has doubled
  // keeps their captures from piling up while each submit stays cheap.
  std::erase_if(queue_, [](const auto& entry) { return entry.second.token.isCancelled(); });
  sweepAt_ = std::max<std::size_t>(64, queue_.size() * 2);
}

void LoadingPool::finish() {
  std::map<Order, Job> dropped;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    dropped.swap(queue_);
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void LoadingPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return finished_ || !queue_.empty(); });
    if (finished_) return;
    Job job = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    if (job.token.isCancelled()) {
      lock.unlock();
      job = {};
      lock.lock();
      continue;
    }
    ++running_;
    peakRunning_ = std::max(peakRunning_, running_);
    lock.unlock();
    try {
      job.run();
    } catch (...) {
      // Each job reports its own failures; one that escapes must not take the worker down.
      Logger("common", "loading-pool").error("A background load ended with an uncaught failure.");
    }
    job = {};
    lock.lock();
    --running_;
  }
}

std::size_t LoadingPool::queuedCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t LoadingPool::runningCount() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t LoadingPool::peakRunningCount() const {
  std::lock_guard lock(mutex_);
  return peakRunning_;
}

}  // namespace ot
