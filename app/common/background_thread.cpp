#include "app/common/background_thread.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/common/worker_pools.h"

namespace ot {
namespace {

// The threads still running, by their stop source, so a finish can stop and await them.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t lastID = 0;
  std::map<std::uint64_t, std::stop_source> threads;
  WorkerPoolRegistration registration{[this] { finish(); }};

  void finish() {
    std::unique_lock lock(mutex);
    for (auto& [id, stop] : threads) stop.request_stop();
    ended.wait(lock, [&] { return threads.empty(); });
  }
};

// Never destroyed: a thread may still return after the static objects are gone in a program
// that never finished its pools.
Running& runningThreads() {
  static auto* instance = new Running;
  return *instance;
}

}  // namespace

BackgroundThread::BackgroundThread(std::function<void(std::stop_token)> body) : stop_() {
  Running& all = runningThreads();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(all.mutex);
    id = ++all.lastID;
    all.threads.emplace(id, stop_);
  }
  std::thread([&all, id, token = stop_.get_token(), body = std::move(body)]() mutable {
    body(token);
    body = nullptr;  // what it held goes before the finish is told the thread ended
    std::lock_guard lock(all.mutex);
    all.threads.erase(id);
    all.ended.notify_all();
  }).detach();
}

BackgroundThread::~BackgroundThread() { requestStop(); }

BackgroundThread& BackgroundThread::operator=(BackgroundThread&& other) noexcept {
  if (this != &other) {
    requestStop();
    stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
  }
  return *this;
}

void BackgroundThread::requestStop() {
  if (stop_.stop_possible()) stop_.request_stop();
}

int BackgroundThread::running() {
  Running& all = runningThreads();
  std::lock_guard lock(all.mutex);
  return static_cast<int>(all.threads.size());
}

}  // namespace ot
