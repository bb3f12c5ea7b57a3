#pragma once
// Judges one sparse model: per-image observation metrics, the co-visibility graph with its
// strong components and bridge images, pose continuity, scores with reason codes, fragile
// connections, suspicious images, bad segments, global health and warnings. Pure: reads no
// files and logs nothing; apart from `generatedAt` the report depends only on the model.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {

// Two images that see common points; `a` is the smaller image ID.
struct CoVisibilityEdge {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t sharedTrackCount = 0;
  bool operator==(const CoVisibilityEdge&) const = default;
};

// Image ID -> neighbour image IDs, ascending.
using ImageAdjacency = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

struct EdgeThresholds {
  std::int64_t strong = 20;
  std::int64_t fragile = 8;
};

// Percentile by linear interpolation over the finite values; 0 for none.
double healthPercentile(std::vector<double> values, double fraction);
std::optional<double> finiteMean(const std::vector<double>& values);
// Halves away from zero, as the thresholds are defined.
std::int64_t roundHalfAwayFromZero(double value);

// Angle between two rotations in degrees (0 to 180); 0 when either quaternion has zero length.
double rotationAngleDegrees(const std::array<double, 4>& q1, const std::array<double, 4>& q2);

// From the median triangulated observation count M.
EdgeThresholds edgeThresholds(double medianObservationsPerImage);

// One edge per image pair seen together by 2..128 registered images of a point, sorted by
// (a, b). `registeredIndexByID` names the registered images.
std::vector<CoVisibilityEdge> coVisibilityEdges(const std::unordered_map<std::int64_t, std::int64_t>& registeredIndexByID,
                                                const std::unordered_map<std::int64_t, COLMAPHealthPoint>& points);
// Every registered image gets an entry; edges with at least `minimumSharedTracks` join both ends.
ImageAdjacency coVisibilityAdjacency(const std::vector<CoVisibilityEdge>& edges, std::int64_t minimumSharedTracks,
                                     const std::vector<std::int64_t>& registeredImageIDs);
// Components in discovery order (by registered order); iterative, so long chains are safe.
std::vector<std::vector<std::int64_t>> connectedComponents(const ImageAdjacency& adjacency,
                                                           const std::vector<std::int64_t>& registeredImageIDs);
// Articulation points ("bridge images") by an iterative depth-first search.
std::unordered_set<std::int64_t> articulationImageIDs(const ImageAdjacency& adjacency,
                                                      const std::vector<std::int64_t>& registeredImageIDs);

// Share of the 3 x 3 grid cells that the image's triangulated keypoints cover; none without
// triangulated keypoints or without an area to spread over.
std::optional<double> measureKeypointCoverage(const COLMAPHealthImage& image, const COLMAPHealthCamera* camera,
                                              const std::unordered_map<std::int64_t, COLMAPHealthPoint>& points);

double featureSupportScore(std::int64_t triangulatedObservationCount, double triangulationRatio,
                           double medianObservationsPerImage);
double connectivityScore(std::int64_t strongNeighborCount, std::int64_t neighborCount, std::int64_t registeredImageCount);

// What the score and the reason codes of one image are judged from.
struct ImageJudgementInputs {
  std::int64_t registeredImageCount = 0;     // n
  double medianObservationsPerImage = 0;     // M
  double p90ReprojectionError = 0;
  double medianPointReprojectionError = 0;
  std::int64_t triangulatedObservationCount = 0;
  double triangulationRatio = 0;
  std::optional<double> meanReprojectionError;
  std::optional<double> meanTrackLength;
  std::optional<double> spatialCoverage;
  std::int64_t neighborCount = 0;
  std::int64_t strongNeighborCount = 0;
  bool isBridge = false;
  bool hasPoseJump = false;                    // a jump leads to or from the image
  std::optional<double> poseConsistencyScore;  // absent without a diagnostic
  bool poseInconsistent = false;
};

// The weighted score before clamping to 0..1 (the reason rules look at it unclamped).
double rawImageHealthScore(const ImageJudgementInputs& inputs);
// The image's reason codes, normalized.
ReasonCodes imageReasonCodes(const ImageJudgementInputs& inputs, double rawScore);

// Without repeats, ordered by stored text.
ReasonCodes normalizedReasonCodes(ReasonCodes codes);

ReasonCodes globalReasonCodes(std::int64_t poseJumpCount, std::int64_t localPoseInconsistencyImageCount,
                              std::optional<double> lowParallaxScore, std::int64_t registeredImageCount,
                              double largestStrongComponentRatio, double medianTrackLength,
                              double p95ReprojectionError);
// At most 25 runs of weak images in registered order.
std::vector<ReconstructionBadSegment> findBadSegments(const std::vector<ReconstructionImageHealth>& images);
std::vector<ReconstructionHealthWarning> makeHealthWarnings(const ReconstructionGlobalHealth& global,
                                                            const std::vector<ReconstructionSuspiciousImage>& suspicious);

class ReconstructionHealthComputation {
 public:
  explicit ReconstructionHealthComputation(COLMAPHealthModel model) : model(std::move(model)) {}
  // Does not fail. Images repeating an image ID are judged once, by their first entry.
  ReconstructionHealthReport compute(Timestamp generatedAt = std::chrono::system_clock::now()) const;

  COLMAPHealthModel model;
};

}  // namespace ot
