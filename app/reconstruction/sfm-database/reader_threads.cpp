/*
 * Runs numbered work items on up to four threads while the calling thread waits and reports
 * progress. A shared counter hands out the items, and one internal stop signal serves both outside
 * cancellation and the first failure.
 */
#include "app/reconstruction/sfm-database/reader_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ot::COLMAPDatasetTransfer {

namespace {
using Clock = std::chrono::steady_clock;
// Readers are few, and an import is one job among a window's: a few threads keep them busy.
constexpr unsigned kMaxThreads = 4;
}  // namespace

void runOnThreads(std::size_t count, const std::function<void(std::size_t, const CancellationToken&)>& work,
                  const std::function<void(double)>& progress, const CancellationToken& cancellation) {
  if (count == 0) return;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t done = 0;
  std::exception_ptr failure;
  std::atomic<std::size_t> next{0};
  CancellationSource stop;
  CancellationCallback forward(cancellation, [&] {
    stop.cancel();
    changed.notify_all();
  });
  {
    std::vector<std::jthread> workers;
    // The clamp also covers a reported concurrency of 0, which gives one thread. Two items on
    // eight cores use two threads.
    const auto threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads), count);
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < count && !stop.isCancelled(); i = next++) {
          try {
            work(i, stop.token());
          } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            stop.cancel();
          }
          {
            std::lock_guard lock(mutex);
            ++done;
          }
          changed.notify_all();
        }
      });
    auto reported = Clock::now();
    // Declared after the workers, so the lock is released before they are joined; a worker waiting
    // for the mutex would otherwise block the join.
    std::unique_lock lock(mutex);
    while (done < count && !stop.isCancelled()) {
      // Cancellation notifies without the mutex and can miss this wait, so the timeout limits the
      // delay to about a second.
      changed.wait_for(lock, std::chrono::seconds(1));
      if (Clock::now() - reported < std::chrono::seconds(1)) continue;
      reported = Clock::now();
      const double share = static_cast<double>(done) / static_cast<double>(count);
      // Progress runs unlocked, so a slow callback does not hold up workers that are finishing
      // items.
      lock.unlock();
      progress(share);
      lock.lock();
    }
  }
  // The workers have been joined here, so the failure is read without the lock. It takes
  // precedence over cancellation.
  if (failure) std::rethrow_exception(failure);
  cancellation.throwIfCancelled();
}

}  // namespace ot::COLMAPDatasetTransfer
