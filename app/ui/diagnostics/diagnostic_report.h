#pragma once
// The diagnostic report: the plain-language account of a project's latest reconstruction,
// rebuilt in memory from the run's stored reports every time it is opened and never stored.
// It still has a JSON form (sorted keys; optional fields written only with a value, read absent
// when missing or null; enumerations by case name; strict types) so it can be compared whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/observability_records.h"

namespace ot {

// What the report's blocks show beside a normal outcome. Its coverage floor may be met without a
// few photos the run could not place, Health may ask to check some photos it placed, and files
// that are no picture never reach the run: the head tells of what the blocks show below it.
struct NormalOutcomeRemarks {
  std::int64_t photosNotPlaced = 0;
  std::int64_t photosToCheck = 0;
  std::int64_t filesLeftOut = 0;
};

enum class DiagnosticItemState { coherent, weak, omitted, notSelected, excluded, unreadable, pending };
enum class DiagnosticFindingSeverity { info, warning, blocking };
enum class DiagnosticTrainingAvailability { automatic, confirmationRequired, overrideRequired, unavailable };

template <>
struct EnumNames<DiagnosticItemState> {
  static constexpr std::string_view typeName = "diagnostic item state";
  static constexpr std::array<std::string_view, 7> names{"coherent",   "weak",       "omitted", "notSelected",
                                                         "excluded",   "unreadable", "pending"};
};
template <>
struct EnumNames<DiagnosticFindingSeverity> {
  static constexpr std::string_view typeName = "finding severity";
  static constexpr std::array<std::string_view, 3> names{"info", "warning", "blocking"};
};
template <>
struct EnumNames<DiagnosticTrainingAvailability> {
  static constexpr std::string_view typeName = "training availability";
  static constexpr std::array<std::string_view, 4> names{"automatic", "confirmationRequired", "overrideRequired",
                                                         "unavailable"};
};

struct ReconstructionDiagnosticReport {
  using ItemState = DiagnosticItemState;
  using FindingSeverity = DiagnosticFindingSeverity;
  using TrainingAvailability = DiagnosticTrainingAvailability;

  struct Overview {
    std::int64_t requestedInputCount = 0;
    std::int64_t eligibleInputCount = 0;
    std::int64_t coherentInputCount = 0;
    std::int64_t weakInputCount = 0;
    std::int64_t omittedInputCount = 0;
    std::int64_t rejectedInputCount = 0;
    std::int64_t excludedInputCount = 0;
    std::int64_t unreadableInputCount = 0;
    std::optional<double> overallHealthScore;
    std::optional<std::int64_t> sparsePointCount;
    bool operator==(const Overview&) const = default;
  };

  struct Item {
    std::string id;
    std::string sourceID;
    std::string displayName;
    std::int64_t originalOrder = 0;
    std::optional<double> timestampSeconds;
    ItemState state = ItemState::pending;
    std::string explanation;
    std::vector<std::string> evidence;
    std::optional<std::string> thumbnailRelativePath;
    // Why the run left the file out while it prepared its images ("it is damaged or not a
    // picture"): such a file never reached the steps that place photos. None for any other item.
    std::optional<std::string> leftOutReason;
    // True when the import of a COLMAP dataset left it out (an entry of the dataset), not a run;
    // none for any other item.
    std::optional<bool> leftOutByImport;
    std::optional<double> sharpnessScore;
    std::optional<double> textureScore;
    std::optional<double> exposureScore;
    std::optional<double> motionScore;
    std::optional<double> duplicateScore;
    std::optional<double> healthScore;
    bool operator==(const Item&) const = default;
  };

  struct Span {
    std::string id;
    ItemState state = ItemState::weak;
    std::int64_t startOrder = 0;
    std::int64_t endOrder = 0;
    std::optional<double> startTimestampSeconds;
    std::optional<double> endTimestampSeconds;
    std::int64_t itemCount = 0;
    std::string title;
    std::string detail;
    std::vector<std::string> itemIDs;
    bool operator==(const Span&) const = default;
  };

  struct Source {
    std::string id;
    std::string displayName;
    ReconstructionInputSourceKind kind = ReconstructionInputSourceKind::mixed;
    std::optional<double> durationSeconds;
    std::int64_t eligibleInputCount = 0;
    std::int64_t coherentInputCount = 0;
    std::int64_t weakInputCount = 0;
    std::int64_t omittedInputCount = 0;
    std::int64_t rejectedInputCount = 0;
    std::int64_t excludedInputCount = 0;
    std::int64_t unreadableInputCount = 0;
    std::optional<double> temporalCoverageRatio;
    std::optional<double> longestMissingSpanRatio;
    std::optional<bool> startCovered;
    std::optional<bool> endCovered;
    std::vector<Item> items;
    std::vector<Span> spans;

    // Items whose state is neither coherent nor notSelected, in item order.
    std::vector<Item> issueItems() const;
    // Spans or issue items to show.
    bool hasDetails() const;
    bool operator==(const Source&) const = default;
  };

  struct Finding {
    std::string id;
    FindingSeverity severity = FindingSeverity::info;
    std::string title;
    std::string detail;
    std::vector<std::string> evidence;
    std::vector<std::string> sourceIDs;
    std::vector<std::string> itemIDs;
    bool operator==(const Finding&) const = default;
  };

  struct ObservabilitySummary {
    std::int64_t plannedPairCount = 0;
    std::int64_t matchedPairCount = 0;
    std::int64_t verifiedPairCount = 0;
    std::optional<double> pairYieldRatio;
    std::int64_t graphComponentCount = 0;
    std::int64_t bridgeCount = 0;
    std::int64_t articulationImageCount = 0;
    std::int64_t unsupportedNonlocalPairCount = 0;
    ReconstructionFailureSurface likelyFailureSurface = ReconstructionFailureSurface::undetermined;
    double totalWallTimeSeconds = 0;
    std::optional<std::int64_t> peakMemoryBytes;

    static ObservabilitySummary from(const ReconstructionObservabilityReport& report);
    bool operator==(const ObservabilitySummary&) const = default;
  };

  std::int64_t schemaVersion = 2;
  Timestamp generatedAt{};
  std::optional<std::string> reconstructionRunID;
  std::optional<std::string> selectedCandidateID;
  std::optional<std::string> sourceArtifactIdentifier;
  std::optional<ReconstructionOutcome> outcome;
  std::optional<ReconstructionFatalDecisionReason> fatalReason;
  std::optional<ReconstructionTerminationReason> terminationReason;
  std::string title;
  std::string summary;
  std::string recommendationTitle;
  std::string recommendation;
  std::string nextStep;
  TrainingAvailability trainingAvailability = TrainingAvailability::automatic;
  Overview overview;
  std::vector<Source> sources;
  std::vector<Finding> findings;
  std::optional<ObservabilitySummary> observability;
  bool isLegacy = false;

  // The photos the run could not place and the files it left out while it prepared its images:
  // what the cards show as missing.
  std::int64_t leftOutCount() const;
  // The files it left out while it prepared its images (no picture, cut short).
  std::int64_t filesLeftOutCount() const;
  NormalOutcomeRemarks normalOutcomeRemarks() const {
    return {overview.omittedInputCount, overview.weakInputCount, filesLeftOutCount()};
  }
  bool operator==(const ReconstructionDiagnosticReport&) const = default;

  // Throws JsonError for a missing key, a wrong type or an unknown case name.
  Json toJson() const;
  static ReconstructionDiagnosticReport fromJson(const Json& json);
};

}  // namespace ot
