#include "app/common/worker_pools.h"

#include <map>
#include <mutex>
#include <utility>

namespace ot {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t lastID = 0;
  std::map<std::uint64_t, std::function<void()>> finishes;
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

}  // namespace ot
