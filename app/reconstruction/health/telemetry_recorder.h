#pragma once
// Collects, for one candidate execution, every stage observation, planned pair and
// view-graph-calibrator count, behind one lock, and hands out consistent snapshots.
//
// The recorder travels down the run's calls in its ReconstructionRunContext (`telemetry`), and
// every place that records uses that pointer; a null pointer means nothing is recorded. Work on
// another thread (the tool's pipe reader, a worker) records through the pointer it was handed, so
// no thread-bound lookup is needed: a candidate's fresh recorder is simply the one in its scope.

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/reconstruction/health/observability_records.h"

namespace ot {

class ReconstructionRunTelemetryRecorder {
 public:
  ReconstructionRunTelemetryRecorder();
  ReconstructionRunTelemetryRecorder(const ReconstructionRunTelemetryRecorder&) = delete;
  ReconstructionRunTelemetryRecorder& operator=(const ReconstructionRunTelemetryRecorder&) = delete;

  // Appends the whole batch at once: a snapshot holds all of it or none of it.
  void recordPlannedPairs(std::vector<ReconstructionPlannedPairEvidence> pairs);
  // A pair plan of the planner: anything whose `pairs` have sourceName, targetName and a kind
  // whose stored text `rawValue(kind)` gives (found by argument-dependent lookup). The evidence
  // is built before the lock is taken.
  template <typename PairPlan>
    requires requires(const PairPlan& plan) { plan.pairs.begin()->kind; }
  void recordPlannedPairs(const PairPlan& plan) {
    std::vector<ReconstructionPlannedPairEvidence> evidence;
    evidence.reserve(plan.pairs.size());
    for (const auto& pair : plan.pairs)
      evidence.push_back({pair.sourceName, pair.targetName, std::string(rawValue(pair.kind))});
    recordPlannedPairs(std::move(evidence));
  }
  // Appends; a "view_graph_calibrator" command counts as one calibrator run.
  void recordStage(ReconstructionStageObservation observation);
  // Applies one output line of the view-graph calibrator; lines of other commands change nothing.
  void recordCalibratorOutput(std::string_view line, std::string_view command);
  ReconstructionTelemetrySnapshot snapshot() const;

  Timestamp startedAt() const { return startedAt_; }

 private:
  const Timestamp startedAt_;
  mutable std::mutex lock_;
  std::vector<ReconstructionPlannedPairEvidence> plannedPairs_;
  std::vector<ReconstructionStageObservation> stages_;
  ReconstructionCalibrationSummary calibration_;
};

// What one calibrator line says, parsed without any lock.
struct CalibratorLineEffect {
  enum class Kind { none, upgraded, camerasRejected, invalidPairs, reestimated } kind = Kind::none;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

// The message after the tool's log header (cut at the first "]"), its numbers, and which of the
// four calibrator messages it is.
std::string_view calibratorMessage(std::string_view line);
std::vector<std::int64_t> calibratorNumbers(std::string_view message);
CalibratorLineEffect parseCalibratorLine(std::string_view line);

}  // namespace ot
