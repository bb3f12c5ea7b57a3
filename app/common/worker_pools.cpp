#include "app/common/worker_pools.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ot {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t lastID = 0;
  std::map<std::uint64_t, std::function<void()>> finishes;
  // Under a mutex of its own: a worker that finishWorkerPools waits for, holding `mutex`, may
  // still add a step on its way out (the first use of the picture readers).
  std::mutex afterwardsMutex;
  std::vector<std::function<void()>> afterwards;
};

// Never destroyed: pools may unregister from static destructors that run after it would be.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

WorkerPoolRegistration::WorkerPoolRegistration(std::function<void()> finish) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = ++r.lastID;
  r.finishes.emplace(id_, std::move(finish));
}

WorkerPoolRegistration::~WorkerPoolRegistration() { reset(); }

WorkerPoolRegistration::WorkerPoolRegistration(WorkerPoolRegistration&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

WorkerPoolRegistration& WorkerPoolRegistration::operator=(WorkerPoolRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void WorkerPoolRegistration::reset() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.finishes.erase(id_);
  id_ = 0;
}

void finishWorkerPools() {
  Registry& r = registry();
  // Held throughout, so no pool goes away while its finish runs.
  std::lock_guard lock(r.mutex);
  for (auto& [id, finish] : r.finishes) finish();
}

void afterWorkersFinish(std::function<void()> step) {
  Registry& r = registry();
  std::lock_guard lock(r.afterwardsMutex);
  r.afterwards.push_back(std::move(step));
}

void runStepsAfterWorkersFinished() {
  Registry& r = registry();
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(r.afterwardsMutex);
    steps = std::exchange(r.afterwards, {});
  }
  for (const auto& step : steps) step();
}

}  // namespace ot
