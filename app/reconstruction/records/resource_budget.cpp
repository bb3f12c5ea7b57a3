/*
 * Sets the limits of a run from its image count and the machine's memory, and checks the run
 * against them. The controller keeps the highest pair count, memory use and thermal state seen so
 * far under a lock. A crossed limit is reported by throwing a violation, which can name itself and
 * give the matching termination reason. Whether another attempt may start is a separate question
 * with stricter limits, answered without throwing.
 */
#include "app/reconstruction/records/resource_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/common/json_record_codec.h"

namespace ot {
namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Gives the states an order of severity, so that the controller can keep the worst one. As unknown
// and fair rank alike, neither replaces the other.
int thermalRank(ReconstructionThermalState state) {
  switch (state) {
    case ReconstructionThermalState::nominal: return 0;
    case ReconstructionThermalState::fair: return 1;
    case ReconstructionThermalState::serious: return 2;
    case ReconstructionThermalState::critical: return 3;
    case ReconstructionThermalState::unknown: return 1;  // as cautious as "fair"
  }
  return 1;
}

double secondsBetween(Timestamp from, Timestamp to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

ReconstructionResourceBudget ReconstructionResourceBudget::make(std::int64_t imageCount, std::uint64_t physicalMemory) {
  // A memory size above the signed maximum is cut to it first, as the cast would otherwise turn it
  // negative.
  const auto memory = static_cast<std::int64_t>(
      std::min<std::uint64_t>(physicalMemory, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  ReconstructionResourceBudget budget;
  // Both bounds are inclusive: 64 images are small, 65 are medium, 160 are still medium and 161
  // are large.
  if (imageCount <= 64) {
    budget.inputClass = ReconstructionInputResourceClass::small;
    budget.maximumTotalWallTimeSeconds = 480;
    budget.maximumPlannedPairCount = 4096;
  } else if (imageCount <= 160) {
    budget.inputClass = ReconstructionInputResourceClass::medium;
    budget.maximumTotalWallTimeSeconds = 1080;
    budget.maximumPlannedPairCount = 20000;
  } else {
    budget.inputClass = ReconstructionInputResourceClass::large;
    budget.maximumTotalWallTimeSeconds = 2400;
    budget.maximumPlannedPairCount = 60000;
  }
  // The class above comes from the count as given, while the stored count is at least 1. Zero
  // images therefore give a small budget for one image.
  budget.imageCount = std::max<std::int64_t>(imageCount, 1);
  const auto childMemory = static_cast<std::int64_t>(std::trunc(0.55 * static_cast<double>(memory)));
  // With 16 GiB the child process may use 8.8 GiB. With 4 GiB the share of 2.2 GiB is raised to 4,
  // and with 64 GiB the share of 35.2 is cut to 24.
  budget.maximumChildProcessMemoryBytes = std::clamp<std::int64_t>(childMemory, 4 * kGiB, 24 * kGiB);
  // A tenth of the memory, within 2 to 8 GiB: 16 GiB gives 2, and 64 GiB gives 6.4.
  budget.maximumCacheBytes = std::clamp<std::int64_t>(memory / 10, 2 * kGiB, 8 * kGiB);
  return budget;
}

template <>
struct JsonFields<ReconstructionResourceBudget> {
  using R = ReconstructionResourceBudget;
  static constexpr std::string_view what = "resource budget";
  static constexpr std::tuple list{
      JsonField{"policyVersion", &R::policyVersion},
      JsonField{"inputClass", &R::inputClass},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"maximumTotalWallTimeSeconds", &R::maximumTotalWallTimeSeconds},
      JsonField{"maximumChildProcessMemoryBytes", &R::maximumChildProcessMemoryBytes},
      JsonField{"maximumPlannedPairCount", &R::maximumPlannedPairCount},
      JsonField{"maximumCacheBytes", &R::maximumCacheBytes}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionResourceBudget)

std::string_view ReconstructionResourceBudgetViolation::rawValue() const noexcept {
  switch (kind_) {
    case Kind::time: return "time";
    case Kind::memory: return "memory";
    case Kind::thermal: return "thermal";
    case Kind::pairCount: return "pairCount";
  }
  return "time";
}

// data() works as a C string only because rawValue returns views of whole string literals. A view
// of part of a string would lack the closing zero.
const char* ReconstructionResourceBudgetViolation::what() const noexcept { return rawValue().data(); }

ReconstructionTerminationReason ReconstructionResourceBudgetViolation::terminationReason() const noexcept {
  switch (kind_) {
    case Kind::time: return ReconstructionTerminationReason::timeBudgetExhausted;
    case Kind::memory: return ReconstructionTerminationReason::memoryBudgetReached;
    case Kind::thermal: return ReconstructionTerminationReason::thermalBudgetReached;
    case Kind::pairCount: return ReconstructionTerminationReason::pairCountBudgetReached;
  }
  return ReconstructionTerminationReason::timeBudgetExhausted;
}

ReconstructionThermalState reconstructionThermalState(ThermalState state) {
  switch (state) {
    case ThermalState::nominal: return ReconstructionThermalState::nominal;
    case ThermalState::fair: return ReconstructionThermalState::fair;
    case ThermalState::serious: return ReconstructionThermalState::serious;
    case ThermalState::critical: return ReconstructionThermalState::critical;
  }
  // A host state outside the four known ones becomes unknown, which ranks like fair.
  return ReconstructionThermalState::unknown;
}

ReconstructionThermalState currentReconstructionThermalState(const HostInfo& host) {
  return reconstructionThermalState(host.thermalState());
}

bool ReconstructionResourceBudgetController::allowsAnotherAttempt(Timestamp now,
                                                                  ReconstructionThermalState thermal) const {
  if (thermal == ReconstructionThermalState::critical) return false;
  // The limit is taken as at least one second, so a zero limit can't cause a division by zero.
  const double ratio = secondsBetween(startedAt_, now) / std::max(budget_.maximumTotalWallTimeSeconds, 1.0);
  if (std::isnan(ratio)) return false;
  // Another attempt needs time left to be useful: with a limit of 480 seconds none starts from
  // 393.6 seconds on. A serious thermal state also refuses one, though observe lets running work
  // go on in it.
  return ratio < 0.82 && thermal != ReconstructionThermalState::serious;
}

void ReconstructionResourceBudgetController::recordPlannedPairCount(std::int64_t count) {
  std::int64_t highest = 0;
  {
    // The peak is stored before the check, so it also shows the count that broke the limit. The
    // lock is released before the throw.
    std::lock_guard guard(lock_);
    highestPlannedPairCount_ = std::max(highestPlannedPairCount_, count);
    highest = highestPlannedPairCount_;
  }
  // The check uses the highest count so far. Once it is over the limit, every later call throws
  // too, even with a smaller count. A count equal to the limit passes.
  if (highest > budget_.maximumPlannedPairCount)
    throw ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::pairCount);
}

void ReconstructionResourceBudgetController::observe(Timestamp now, std::optional<std::int64_t> memorySample,
                                                     ReconstructionThermalState thermal) {
  std::int64_t peak = 0;
  ReconstructionThermalState hottest{};
  {
    std::lock_guard guard(lock_);
    // A missing sample leaves the peak as it was.
    if (memorySample) peakObservedMemoryBytes_ = std::max(peakObservedMemoryBytes_, *memorySample);
    if (thermalRank(thermal) > thermalRank(maximumThermalState_)) maximumThermalState_ = thermal;
    peak = peakObservedMemoryBytes_;
    hottest = maximumThermalState_;
  }
  using Kind = ReconstructionResourceBudgetViolation::Kind;
  // Time is checked before memory and memory before heat, so only the first violation is reported
  // when several hold. Memory and heat are judged by their peaks, so a later, lower reading
  // doesn't clear them.
  if (secondsBetween(startedAt_, now) > budget_.maximumTotalWallTimeSeconds)
    throw ReconstructionResourceBudgetViolation(Kind::time);
  if (peak > budget_.maximumChildProcessMemoryBytes) throw ReconstructionResourceBudgetViolation(Kind::memory);
  if (hottest == ReconstructionThermalState::critical) throw ReconstructionResourceBudgetViolation(Kind::thermal);
}

// The getters take the same lock as the recording methods, so they can be called while another
// thread is recording.
std::int64_t ReconstructionResourceBudgetController::highestPlannedPairCount() const {
  std::lock_guard guard(lock_);
  return highestPlannedPairCount_;
}

std::int64_t ReconstructionResourceBudgetController::peakObservedMemoryBytes() const {
  std::lock_guard guard(lock_);
  return peakObservedMemoryBytes_;
}

ReconstructionThermalState ReconstructionResourceBudgetController::maximumThermalState() const {
  std::lock_guard guard(lock_);
  return maximumThermalState_;
}

}  // namespace ot
