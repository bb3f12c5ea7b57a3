/*
 * Pins the limits that a budget derives from image count and physical memory, and how a controller
 * enforces them over a run. Each test builds a budget with make, hands it to a controller with a
 * fixed start time, then feeds in times, memory readings, thermal states and pair counts. The
 * controller keeps the largest memory, heat and pair values it has been given, so a breach is
 * reported again on later calls even when the new reading is harmless. Passing timestamps in
 * explicitly keeps the time checks independent of the real clock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/reconstruction/records/resource_budget.h"

namespace ot {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
using Kind = ReconstructionResourceBudgetViolation::Kind;
using T = ReconstructionThermalState;

TEST(ResourceBudget, ClassesByImageCount) {
  // The rows sit on both sides of each class boundary: 64 is still small and 65 is medium, 160 is
  // still medium and 161 is large. An image count of 0 is stored as 1.
  const std::vector<std::tuple<std::int64_t, ReconstructionInputResourceClass, double, std::int64_t, std::int64_t>> cases{
      {0, ReconstructionInputResourceClass::small, 480, 4096, 1},
      {64, ReconstructionInputResourceClass::small, 480, 4096, 64},
      {65, ReconstructionInputResourceClass::medium, 1080, 20000, 65},
      {160, ReconstructionInputResourceClass::medium, 1080, 20000, 160},
      {161, ReconstructionInputResourceClass::large, 2400, 60000, 161},
  };
  for (const auto& [n, cls, seconds, pairs, count] : cases) {
    const auto budget = ReconstructionResourceBudget::make(n, 16 * GiB);
    EXPECT_EQ(budget.inputClass, cls) << n;
    EXPECT_EQ(budget.maximumTotalWallTimeSeconds, seconds) << n;
    EXPECT_EQ(budget.maximumPlannedPairCount, pairs) << n;
    EXPECT_EQ(budget.imageCount, count) << n;
  }
}

TEST(ResourceBudget, MemoryAndCacheLimits) {
  // The expected child limits fit 55 percent of physical memory, rounded down and held between 4
  // GiB and 24 GiB; the cache limits fit 10 percent, held between 2 GiB and 8 GiB. For 32 GiB that
  // gives 18,897,856,102 and 3,435,973,836 bytes. With 1 GiB both lower bounds apply, and the
  // largest 64-bit value must land on the upper bounds instead of overflowing the signed result.
  const std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t>> cases{
      {8 * GiB, 4'724'464'025, 2'147'483'648},       {16 * GiB, 9'448'928'051, 2'147'483'648},
      {32 * GiB, 18'897'856'102, 3'435'973'836},     {48 * GiB, 25'769'803'776, 5'153'960'755},
      {64 * GiB, 25'769'803'776, 6'871'947'673},     {128 * GiB, 25'769'803'776, 8'589'934'592},
      {1 * GiB, 4'294'967'296, 2'147'483'648},       {~std::uint64_t{0}, 25'769'803'776, 8'589'934'592},
  };
  for (const auto& [memory, child, cache] : cases) {
    const auto budget = ReconstructionResourceBudget::make(10, memory);
    EXPECT_EQ(budget.maximumChildProcessMemoryBytes, child) << memory;
    EXPECT_EQ(budget.maximumCacheBytes, cache) << memory;
  }
  const auto budget = ReconstructionResourceBudget::make(100, 16 * GiB);
  EXPECT_EQ(ReconstructionResourceBudget::fromJson(budget.toJson()), budget);
  auto json = budget.toJson();
  // A stored budget without one of its limits is rejected, not filled in with a default.
  json.erase("maximumCacheBytes");
  EXPECT_THROW(ReconstructionResourceBudget::fromJson(json), JsonError);
}

// Runs the action and returns the kind of budget violation it throws, so a test can compare kinds
// instead of only seeing that something was thrown. Other exception types pass through to the test
// framework.
Kind violationOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ReconstructionResourceBudgetViolation& violation) {
    return violation.kind();
  }
  // The failure is already recorded here, so the returned kind is only a filler. A caller
  // expecting Kind::time still fails when nothing was thrown.
  ADD_FAILURE() << "no violation";
  return Kind::time;
}

TEST(ResourceBudget, ObserveLimitsAreInclusive) {
  const Timestamp start{};
  const auto budget = ReconstructionResourceBudget::make(10, 8 * GiB);
  ReconstructionResourceBudgetController controller(budget, start);
  // Ten images fall in the small class, so the limit is 480 seconds. Exactly 480 seconds with
  // exactly the allowed memory passes; one millisecond more is a time violation.
  const auto atLimit = start + std::chrono::seconds(480);
  EXPECT_NO_THROW(controller.observe(atLimit, budget.maximumChildProcessMemoryBytes, T::fair));
  EXPECT_EQ(violationOf([&] { controller.observe(atLimit + std::chrono::milliseconds(1), std::nullopt, T::nominal); }),
            Kind::time);

  // A fresh controller observed at its start time leaves memory as the only limit that can be
  // broken.
  ReconstructionResourceBudgetController memory(budget, start);
  EXPECT_EQ(violationOf([&] { memory.observe(start, budget.maximumChildProcessMemoryBytes + 1, T::nominal); }),
            Kind::memory);
  EXPECT_EQ(violationOf([&] { memory.observe(start, 10, T::nominal); }), Kind::memory);  // the run-wide peak
  EXPECT_EQ(memory.peakObservedMemoryBytes(), budget.maximumChildProcessMemoryBytes + 1);
  // A missing reading does not clear the breach, because the stored peak is what gets checked.
  EXPECT_EQ(violationOf([&] { memory.observe(start, std::nullopt, T::nominal); }), Kind::memory);
}

TEST(ResourceBudget, ThermalStateOnlyGrows) {
  const Timestamp start{};
  ReconstructionResourceBudgetController controller(ReconstructionResourceBudget::make(10, 8 * GiB), start);
  // Serious heat is recorded without a throw, and the nominal reading after it must not lower the
  // maximum.
  for (const auto state : {T::nominal, T::unknown, T::fair, T::serious, T::nominal})
    EXPECT_NO_THROW(controller.observe(start, std::nullopt, state));
  EXPECT_EQ(controller.maximumThermalState(), T::serious);

  ReconstructionResourceBudgetController ranks(ReconstructionResourceBudget::make(10, 8 * GiB), start);
  ranks.observe(start, std::nullopt, T::fair);
  ranks.observe(start, std::nullopt, T::unknown);
  EXPECT_EQ(ranks.maximumThermalState(), T::fair);  // equal rank keeps the stored state
  // Critical is the state that throws. It also becomes the stored maximum, so the nominal reading
  // that follows throws as well.
  EXPECT_EQ(violationOf([&] { ranks.observe(start, std::nullopt, T::critical); }), Kind::thermal);
  EXPECT_EQ(violationOf([&] { ranks.observe(start, std::nullopt, T::nominal); }), Kind::thermal);
}

TEST(ResourceBudget, AnotherAttemptUsesPresentState) {
  const Timestamp start{};
  ReconstructionResourceBudgetController controller(ReconstructionResourceBudget::make(10, 8 * GiB), start);
  // The cut-off for starting another attempt lies between 393 and 394 seconds, well before the
  // 480-second limit that observe enforces. Heat is stricter here too: serious refuses a new
  // attempt although observe tolerates it.
  const auto at393 = start + std::chrono::seconds(393);
  EXPECT_TRUE(controller.allowsAnotherAttempt(at393, T::nominal));
  EXPECT_TRUE(controller.allowsAnotherAttempt(at393, T::unknown));
  EXPECT_TRUE(controller.allowsAnotherAttempt(at393, T::fair));
  EXPECT_FALSE(controller.allowsAnotherAttempt(at393, T::serious));
  EXPECT_FALSE(controller.allowsAnotherAttempt(at393, T::critical));
  EXPECT_FALSE(controller.allowsAnotherAttempt(start + std::chrono::seconds(394), T::nominal));
}

TEST(ResourceBudget, PairCountStaysBreached) {
  ReconstructionResourceBudgetController controller(ReconstructionResourceBudget::make(10, 8 * GiB));
  EXPECT_NO_THROW(controller.recordPlannedPairCount(4096));
  // 4096 pairs is the inclusive limit of the small class. After 4097 the highest count stays
  // stored, so even a plan of 10 pairs is refused.
  EXPECT_EQ(violationOf([&] { controller.recordPlannedPairCount(4097); }), Kind::pairCount);
  EXPECT_EQ(violationOf([&] { controller.recordPlannedPairCount(10); }), Kind::pairCount);
  EXPECT_EQ(ReconstructionResourceBudgetViolation(Kind::memory).rawValue(), "memory");
  EXPECT_EQ(ReconstructionResourceBudgetViolation(Kind::pairCount).terminationReason(),
            ReconstructionTerminationReason::pairCountBudgetReached);
}

// Run under ThreadSanitizer (OT_SANITIZE=thread) to check the controller's locking.
TEST(ResourceBudget, ConcurrentObserversKeepTheLargestValues) {
  const Timestamp start = std::chrono::system_clock::now();
  // 1000 images and 64 GiB give limits of 60,000 pairs and 24 GiB, far above what the threads
  // report. That matters because an exception leaving a thread's function would end the whole
  // process.
  ReconstructionResourceBudgetController controller(ReconstructionResourceBudget::make(1000, 64 * GiB), start);
  std::vector<std::jthread> threads;
  // The thread number is captured by value, since the loop variable changes while the threads run.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        controller.observe(start, std::int64_t{t} * 100000 + i, i % 7 == 0 ? T::fair : T::nominal);
        controller.recordPlannedPairCount(t * 1000 + i);
        (void)controller.allowsAnotherAttempt(start, T::nominal);
      }
    });
  // Destroying each jthread joins it, so the reads below see the finished totals. The largest
  // inputs come from t = 7 and i = 1999: 701,999 bytes and 8,999 pairs.
  threads.clear();
  EXPECT_EQ(controller.peakObservedMemoryBytes(), 7 * 100000 + 1999);
  EXPECT_EQ(controller.highestPlannedPairCount(), 7 * 1000 + 1999);
  EXPECT_EQ(controller.maximumThermalState(), T::fair);
}

TEST(ResourceBudget, HostThermalStateConversion) {
  EXPECT_EQ(reconstructionThermalState(ThermalState::serious), T::serious);
  EXPECT_EQ(reconstructionThermalState(ThermalState::nominal), T::nominal);
}

}  // namespace
}  // namespace ot
