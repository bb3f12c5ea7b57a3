/*
 * Holds the value types one training event is built from, and declares the functions that build
 * them from an engine record or from JSON text. An event carries its kind, its counters and a set
 * of optional payloads, so readers test the payload itself before using it. Every struct compares
 * member by member through a defaulted operator==, which makes two events comparable as a whole.
 * In the training job, events go from the engine run through a forwarding handler, which acts on
 * checkpointSaved, to the caller's handler.
 */
#pragma once
// The engine's event records turned into values the application can keep: a kind, a progress
// value for the progress bar, a one-line status text, the counters, and for some kinds a typed
// payload. Decoding copies every string and buffer, so an event outlives the engine's callback.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A declaration is enough for the reference parameter of decodeEngineEvent, so files that include
// this header need not see the record's definition.
struct orvale_vrenna_event;

namespace ot {

// The numbers are written out because raw integers are matched against them: a case added in the
// middle must not shift the others. A plain cast would accept any int32, so raw values go through
// vrennaTrainingEventKind, where 14 gives memoryPreflight and 16 gives none.
enum class VrennaTrainingEventKind : std::int32_t {
  started = 0,
  datasetLoaded = 1,
  trainingStep = 2,
  refined = 3,
  splatsUpdated = 4,
  checkpointSaved = 5,
  completed = 6,
  failed = 7,
  warning = 8,
  previewUpdated = 9,
  stopped = 10,
  evaluationResult = 11,
  phaseTiming = 12,
  renderWorkloadStats = 13,
  memoryPreflight = 14,
  photometricIspStats = 15,
  // A case of its own: a raw -1 converts to unknown, which is not the same result as none.
  unknown = -1,
};

// The case of a raw kind; none outside -1 ... 15.
std::optional<VrennaTrainingEventKind> vrennaTrainingEventKind(std::int32_t raw);

struct VrennaTrainingPreview {
  // The doubles compare exactly, with no tolerance, and a NaN in any of them makes a point unequal
  // even to its own copy. That carries up to the preview and the event that hold it.
  struct Point {
    std::array<double, 3> position{};
    std::array<double, 3> color{};
    double alpha = 0;
    bool operator==(const Point&) const = default;
  };
  // Nothing in the type ties the buffer to the size, so code that indexes rgba depends on the
  // stated length. A 2 x 3 image needs 24 bytes, and its pixel at column 1, row 2 starts at byte
  // (2 x 2 + 1) x 4 = 20.
  struct ImageFrame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> rgba;  // width x height x 4, rows top to bottom
    bool operator==(const ImageFrame&) const = default;
  };
  std::vector<Point> points;
  std::optional<ImageFrame> image;
  bool operator==(const VrennaTrainingPreview&) const = default;
};

// The zeros are only starting values; whether there is a result at all is told by the event's
// optional.
struct VrennaTrainingEvaluation {
  double psnr = 0;
  double ssim = 0;
  bool operator==(const VrennaTrainingEvaluation&) const = default;
};

// The optional counts keep "not reported" apart from a real zero. The plain ones cannot: they read
// 0 in both cases.
struct VrennaTrainingRenderWorkload {
  std::int64_t totalSplats = 0;
  std::int64_t splatSortEntries = 0;
  std::optional<std::int64_t> actualVisibleSplats;
  std::optional<std::int64_t> actualTilePairs;
  std::int64_t allocatedTilePairs = 0;
  std::optional<std::int64_t> activeTileCount;
  std::optional<std::int64_t> activeTilePairCountP50;
  std::optional<std::int64_t> activeTilePairCountP90;
  std::optional<std::int64_t> activeTilePairCountP99;
  std::optional<std::int64_t> activeTilePairCountMax;
  std::int64_t tileCount = 0;
  std::int64_t imageWidth = 0;
  std::int64_t imageHeight = 0;
  std::optional<std::int64_t> boundedCapacity;
  bool boundedRender = false;
  bool operator==(const VrennaTrainingRenderWorkload&) const = default;
};

struct VrennaTrainingDensityDiagnostics {
  bool detailedCountsAvailable = false;
  bool growthActive = false;
  bool maxSplatsSaturated = false;
  bool screenSplitEnabled = false;
  bool structureAwareRefine = false;
  std::int64_t startSplats = 0;
  std::int64_t maxSplats = 0;
  std::int64_t pruneAlphaCandidates = 0;
  std::int64_t pruneScaleCandidates = 0;
  std::int64_t pruneBoundCandidates = 0;
  std::int64_t pruneNonFiniteCandidates = 0;
  std::int64_t pruneTotalCandidates = 0;
  std::int64_t pruned = 0;
  std::int64_t replacementSelected = 0;
  std::int64_t oversizedCandidates = 0;
  std::int64_t oversizedBudget = 0;
  std::int64_t oversizedSelected = 0;
  std::int64_t highGradCandidates = 0;
  std::int64_t highGradRequested = 0;
  std::int64_t highGradAfterPrune = 0;
  std::int64_t highGradHeadroom = 0;
  std::int64_t highGradSelected = 0;
  std::int64_t totalSplats = 0;
  bool operator==(const VrennaTrainingDensityDiagnostics&) const = default;
};

struct VrennaTrainingMemoryPreflight {
  struct Estimates {
    // Byte sizes are unsigned, so subtracting a larger estimate from a smaller limit wraps to a
    // huge number instead of going negative. Compare before subtracting.
    std::uint64_t shCoefficientsBytes = 0;
    std::uint64_t shGradientBytes = 0;
    std::uint64_t shAdamMomentsBytes = 0;
    std::optional<std::uint64_t> nonSHParameterBytes;
    std::uint64_t splatParameterBytes = 0;
    std::optional<std::uint64_t> totalOptimizerStateBytes;
    std::optional<std::uint64_t> totalModelStateBytes;
    // Label and size are separate optionals, so one can be present without the other.
    std::optional<std::string> largestEstimatedBufferLabel;
    std::optional<std::uint64_t> largestEstimatedBufferBytes;
    bool operator==(const Estimates&) const = default;
  };
  // Absence has three levels: the preflight may hold no Limits, Limits may say it is not
  // available, and each single limit may still be none.
  struct Limits {
    bool available = false;
    std::optional<std::string> adapterName;
    std::optional<std::string> backend;
    std::optional<std::uint64_t> maxStorageBufferBindingSize;
    std::optional<std::uint64_t> maxBufferSize;
    bool operator==(const Limits&) const = default;
  };
  // The id is built from three members only: label "A", maxSplats 500000 and shDegree 2 give
  // "A-500000-sh2". Suggestions that differ just in their reason share an id.
  struct Suggestion {
    std::string label;
    std::int64_t maxSplats = 0;
    std::int64_t shDegree = 0;
    std::optional<std::int64_t> targetMemoryClassGB;
    // Three states: testing the optional itself asks whether a value is present, not whether it is
    // true.
    std::optional<bool> recommended;
    std::optional<std::string> reason;
    // label + "-" + maxSplats + "-sh" + shDegree
    std::string id() const;
    bool operator==(const Suggestion&) const = default;
  };

  // Starts as a word, so a test for an empty string does not detect an unset status.
  std::string status = "unknown";
  bool enabled = false;
  bool enforceExplicit = false;
  bool enforceDefaultCap = false;
  std::int64_t effectiveMaxSplats = 0;
  bool maxSplatsExplicit = false;
  std::int64_t shDegree = 0;
  bool shDegreeExplicit = false;
  std::optional<double> physicalMemoryGB;
  std::optional<std::int64_t> memoryClassGB;
  std::optional<std::string> memoryClassLabel;
  Estimates estimated;
  std::optional<Limits> limits;
  std::vector<std::string> flags;
  std::vector<std::string> warnings;
  std::optional<std::string> failureReason;
  std::vector<Suggestion> memorySaverSuggestions;

  // The message a failed preflight ends the run with.
  std::string failureMessage() const;
  bool operator==(const VrennaTrainingMemoryPreflight&) const = default;
};

struct VrennaTrainingPhotometricISPStats {
  std::int64_t viewCount = 0;
  std::int64_t cameraGroupCount = 0;
  double exposureMeanAbs = 0;
  double exposureMaxAbs = 0;
  double colorMeanAbs = 0;
  double colorMaxAbs = 0;
  double vignettingMeanAbs = 0;
  double vignettingMaxAbs = 0;
  double crfDeltaMeanAbs = 0;
  double crfDeltaMaxAbs = 0;
  bool operator==(const VrennaTrainingPhotometricISPStats&) const = default;
};

// Has to stay an aggregate with kind, progress and detail in this order, because the job builds
// its own events with designated initializers, which must follow the declaration order.
struct VrennaTrainingEvent {
  VrennaTrainingEventKind kind = VrennaTrainingEventKind::unknown;
  std::optional<double> progress;
  // For checkpointSaved this text is also tried as a file path by savedCheckpointURL, so it must
  // not be reworded or shortened on the way.
  std::string detail;
  std::int64_t step = 0;
  // The job takes a value below 1 as "total not known" and then records the total from the
  // options.
  std::int64_t totalSteps = 0;
  std::int64_t trainViewCount = 0;
  std::int64_t evalViewCount = 0;
  std::int64_t splatCount = 0;
  std::optional<VrennaTrainingPreview> preview;
  std::optional<VrennaTrainingEvaluation> evaluation;
  std::optional<VrennaTrainingRenderWorkload> renderWorkload;
  std::optional<VrennaTrainingDensityDiagnostics> densityDiagnostics;
  std::optional<VrennaTrainingMemoryPreflight> memoryPreflight;
  std::optional<VrennaTrainingPhotometricISPStats> photometricISPStats;
  bool operator==(const VrennaTrainingEvent&) const = default;
};

// Never fails: parts that are missing or invalid become none, 0, empty or the default texts.
VrennaTrainingEvent decodeEngineEvent(const orvale_vrenna_event& record);

// None when the text is missing, not UTF-8 or not the payload.
std::optional<VrennaTrainingMemoryPreflight> makeMemoryPreflight(const std::optional<std::string>& json);
std::optional<VrennaTrainingPhotometricISPStats> makePhotometricISPStats(const std::optional<std::string>& json);
// The status text of a preflight event whose payload did not decode.
std::string memoryPreflightStatusText(const std::optional<std::string>& json);

}  // namespace ot
