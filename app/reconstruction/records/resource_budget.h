#pragma once
// The resource budget of a reconstruction run (wall time, memory of the tool's commands, planned
// image pairs, heat, size of the work cache) and the controller that holds what the run has used.
// The budget is fixed when the run starts; the controller is shared by every thread of the run
// through its run context.

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/stored_json.h"
#include "app/platform/host_info.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/evaluation/evaluation_records.h"

namespace ot {

enum class ReconstructionInputResourceClass { small, medium, large };

template <>
struct EnumNames<ReconstructionInputResourceClass> {
  static constexpr std::string_view typeName = "input resource class";
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};

struct ReconstructionResourceBudget {
  std::int64_t policyVersion = 1;
  ReconstructionInputResourceClass inputClass = ReconstructionInputResourceClass::small;
  std::int64_t imageCount = 1;
  double maximumTotalWallTimeSeconds = 480;
  std::int64_t maximumChildProcessMemoryBytes = 0;
  std::int64_t maximumPlannedPairCount = 0;
  std::int64_t maximumCacheBytes = 0;

  // The budget rules for `imageCount` input images on a machine with `physicalMemory` bytes.
  static ReconstructionResourceBudget make(std::int64_t imageCount, std::uint64_t physicalMemory);

  bool operator==(const ReconstructionResourceBudget&) const = default;
  Json toJson() const;
  static ReconstructionResourceBudget fromJson(const Json& json);
};

// A breached limit. Carries no message: callers build theirs from the raw value.
class ReconstructionResourceBudgetViolation : public std::exception {
 public:
  enum class Kind { time, memory, thermal, pairCount };
  explicit ReconstructionResourceBudgetViolation(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string_view rawValue() const noexcept;
  const char* what() const noexcept override;
  // The run's termination reason for this violation.
  ReconstructionTerminationReason terminationReason() const noexcept;

 private:
  Kind kind_;
};

// The system's thermal state in the reconstruction's terms.
ReconstructionThermalState reconstructionThermalState(ThermalState state);
ReconstructionThermalState currentReconstructionThermalState(const HostInfo& host);

class ReconstructionResourceBudgetController {
 public:
  explicit ReconstructionResourceBudgetController(ReconstructionResourceBudget budget,
                                                  Timestamp startedAt = std::chrono::system_clock::now())
      : budget_(std::move(budget)), startedAt_(startedAt) {}

  const ReconstructionResourceBudget& budget() const noexcept { return budget_; }
  Timestamp startedAt() const noexcept { return startedAt_; }

  // Whether another candidate may start, judged on the present thermal state (not the hottest).
  bool allowsAnotherAttempt(Timestamp now, ReconstructionThermalState thermal) const;
  // Throws pairCount once the largest count recorded so far exceeds the budget.
  void recordPlannedPairCount(std::int64_t count);
  // Throws time, memory or thermal (in that order of testing). Counters only ever grow, so a
  // breached limit stays breached for the rest of the run.
  void observe(Timestamp now, std::optional<std::int64_t> memorySample, ReconstructionThermalState thermal);

  std::int64_t highestPlannedPairCount() const;
  std::int64_t peakObservedMemoryBytes() const;
  ReconstructionThermalState maximumThermalState() const;

 private:
  const ReconstructionResourceBudget budget_;
  const Timestamp startedAt_;
  mutable std::mutex lock_;
  std::int64_t highestPlannedPairCount_ = 0;
  std::int64_t peakObservedMemoryBytes_ = 0;
  ReconstructionThermalState maximumThermalState_ = ReconstructionThermalState::nominal;
};

}  // namespace ot
