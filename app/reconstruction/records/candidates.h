#pragma once
// The in-memory records of one reconstruction run: its two folders, what executing a candidate
// produced, the evaluated candidate the final decision works on, the staged input images, solve
// attempts and an applied pair-graph ablation. None of them is stored.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/adaptive/run_attempt.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/automatic_candidate.h"
#include "app/reconstruction/records/failure_cause.h"

namespace ot {

struct ReconstructionWorkspace {
  std::filesystem::path workingURL;  // <project>/Reconstruction/.GLOMAP-working-<UUID>
  std::filesystem::path finalURL;    // <project>/Reconstruction/GLOMAP
};

// Creates "Reconstruction" and a fresh, empty working folder with a new UUID (whatever was at
// that path is removed first). Throws the file system's error when a folder cannot be made.
ReconstructionWorkspace makeReconstructionWorkspace(const std::filesystem::path& projectFolder,
                                                    const std::string& outputFolderName = "GLOMAP");

struct ReconstructionCandidateExecution {
  std::filesystem::path workspaceURL;
  std::filesystem::path databaseURL;
  std::filesystem::path sparseOutputURL;
  std::optional<ReconstructionHealthReport> healthReport;
  ReconstructionInputManifest inputManifest;
  ReconstructionResourceEvaluation resourceEvaluation;
  std::optional<ReconstructionObservabilityReport> observabilityReport;
  ReconstructionTelemetrySnapshot telemetrySnapshot;
};

struct ReconstructionEvaluatedAutomaticCandidate {
  ReconstructionAutomaticCandidate candidate;
  std::optional<ReconstructionCandidateExecution> execution;  // absent when the execution threw
  ReconstructionInputManifest inputManifest;
  ReconstructionCandidateEvaluation evaluation;
  // Set when the execution threw: what stopped it, in the person's terms.
  std::optional<ReconstructionFailureCause> failureCause = std::nullopt;
};

// Whether some evaluated candidate has exactly this id.
bool evaluatedCandidate(const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluated,
                        const std::string& candidateID);

struct StagedReconstructionImage {
  std::filesystem::path url;
  std::string inputItemID;
  ReconstructionCameraGroupInput cameraGroupInput;
};

struct StagedReconstructionImages {
  std::filesystem::path directoryURL;
  std::vector<StagedReconstructionImage> images;
  ReconstructionInputManifest inputManifest;

  std::vector<std::filesystem::path> imageURLs() const;
  std::vector<ReconstructionCameraGroupInput> cameraGroupInputs() const;
};

struct ReconstructionAttemptResult {
  std::filesystem::path outputURL;
  std::optional<ReconstructionHealthReport> healthReport;
};

struct ReconstructionRescueAttemptResult {
  ReconstructionAttemptResult attempt;
  ReconstructionPairPlan pairPlan;
  std::vector<ReconstructionRunAttempt> manifestAttempts;
};

// What a run returns: the outcome of the selected candidate, where its results were put and
// what training it allows.
struct ReconstructionResult {
  ReconstructionOutcome outcome = ReconstructionOutcome::normal;
  std::string selectedCandidateID;
  std::optional<std::filesystem::path> promotedOutputURL;
  std::optional<std::filesystem::path> selectedSparseOutputURL;
  std::optional<std::filesystem::path> decisionReportURL;
  std::optional<std::filesystem::path> observabilityReportURL;
  std::optional<ReconstructionHealthReport> healthReport;
  std::optional<std::filesystem::path> manualTrainingDatasetURL;
  bool allowsAutomaticTraining = false;
  bool allowsManualTraining = false;
  bool requiresPartialConfirmation = false;
  ReconstructionTerminationReason terminationReason = ReconstructionTerminationReason::qualityTargetReached;
};

}  // namespace ot
