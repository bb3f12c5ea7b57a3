#include "app/common/worker_pools.h"

#include <gtest/gtest.h>

#include <vector>

namespace ot {
namespace {

// Only the pools registered at that moment are finished, each once: a pool that went away is
// never called back, and a moved registration keeps its pool registered.
TEST(WorkerPools, FinishesTheRegisteredPoolsOnly) {
  std::vector<int> finished;
  WorkerPoolRegistration kept([&] { finished.push_back(1); });
  {
    WorkerPoolRegistration gone([&] { finished.push_back(2); });
  }
  WorkerPoolRegistration reset([&] { finished.push_back(3); });
  reset.reset();
  WorkerPoolRegistration source([&] { finished.push_back(4); });
  WorkerPoolRegistration moved = std::move(source);
  finishWorkerPools();
  EXPECT_EQ(finished, (std::vector<int>{1, 4}));
}

}  // namespace
}  // namespace ot
