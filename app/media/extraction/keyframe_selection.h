#pragma once
// Chooses which sampled video frames become keyframes: a quality gate, segments of accumulated
// motion with one winner each, thinning or topping up to the frame budget, and a record for
// every candidate saying whether it was kept and, if not, why. The records form the manifest
// "keyframe-selection.json" that sits beside the extracted frames.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"
#include "app/media/pictures/image_quality.h"

namespace ot {

struct VideoKeyframeCandidate {
  std::int64_t index = 0;
  double requestedTimeSeconds = 0;
  ImageQualityMeasurement measurement;
  double motionScore = 0;
  double duplicateScore = 0;
};

enum class VideoKeyframeRejectionReason {
  blurry,
  clippedExposure,
  lowTexture,
  nearDuplicate,
  lowerQualityInSegment,
  overBudget,
};

std::string_view rawValue(VideoKeyframeRejectionReason reason);
std::optional<VideoKeyframeRejectionReason> rejectionReasonFromRaw(std::string_view raw);

struct VideoKeyframeSelectionFrame {
  std::int64_t candidateIndex = 0;
  double requestedTimeSeconds = 0;
  bool selected = false;
  std::optional<std::string> outputFileName;
  double sharpnessScore = 0;
  double laplacianVariance = 0;
  double textureScore = 0;
  double exposureScore = 0;
  double motionScore = 0;
  double duplicateScore = 0;
  double qualityScore = 0;    // adjusted for near duplicates and fast motion
  double selectionScore = 0;
  std::vector<VideoKeyframeRejectionReason> rejectionReasons;

  bool operator==(const VideoKeyframeSelectionFrame&) const = default;
};

struct VideoKeyframeSelectionManifest {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt;
  std::string videoPath;
  std::string preset;
  double durationSeconds = 0;
  std::int64_t analyzedFrameCount = 0;
  std::int64_t selectedFrameCount = 0;
  std::vector<VideoKeyframeSelectionFrame> frames;

  bool operator==(const VideoKeyframeSelectionManifest&) const = default;
};

inline constexpr std::string_view kKeyframeSelectionFileName = "keyframe-selection.json";

Json encodeKeyframeSelectionManifest(const VideoKeyframeSelectionManifest& manifest);
// Every key but "outputFileName" is required; an unknown rejection reason fails. Throws JsonError.
VideoKeyframeSelectionManifest decodeKeyframeSelectionManifest(const Json& json);
// Writes "keyframe-selection.json" into the folder atomically; throws on failure.
void writeKeyframeSelectionManifest(const VideoKeyframeSelectionManifest& manifest,
                                    const std::filesystem::path& folder);
// Reads and decodes the manifest of a folder; throws JsonError or std::system_error.
VideoKeyframeSelectionManifest readKeyframeSelectionManifest(const std::filesystem::path& folder);

// Scores derived from a candidate.
bool isNearDuplicate(const VideoKeyframeCandidate& candidate);
double adjustedQualityScore(const VideoKeyframeCandidate& candidate);
double keyframeSelectionScore(const VideoKeyframeCandidate& candidate);

struct KeyframeSelection {
  std::vector<VideoKeyframeCandidate> selected;      // ascending requested time
  std::vector<VideoKeyframeSelectionFrame> frames;   // one per input candidate, input order
};

KeyframeSelection selectVideoKeyframes(const std::vector<VideoKeyframeCandidate>& candidates,
                                       std::int64_t targetCount);

// The stages, exposed for their own tests.
using KeyframeSegment = std::vector<VideoKeyframeCandidate>;
std::vector<KeyframeSegment> segmentKeyframeCandidates(const std::vector<VideoKeyframeCandidate>& pool,
                                                       std::int64_t budget);
std::vector<KeyframeSegment> splitCandidatesByMotion(const std::vector<VideoKeyframeCandidate>& pool,
                                                     std::int64_t budget, double threshold);
std::vector<VideoKeyframeCandidate> pickSegmentWinners(const std::vector<KeyframeSegment>& segments,
                                                       std::optional<std::int64_t> budget);
std::vector<VideoKeyframeCandidate> thinToBudget(std::vector<VideoKeyframeCandidate> list,
                                                 std::int64_t budget);
std::vector<VideoKeyframeCandidate> backfillToBudget(std::vector<VideoKeyframeCandidate> selection,
                                                     const std::vector<VideoKeyframeCandidate>& pool,
                                                     std::int64_t budget);

}  // namespace ot
