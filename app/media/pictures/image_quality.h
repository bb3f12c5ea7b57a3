#pragma once
// Scores one decoded picture for sharpness, texture and exposure, and condenses it into a small
// descriptor so that consecutive video frames can be compared for motion and near duplication
// without keeping their pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/common/stored_json.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

struct ImageQualityMetrics {
  double sharpnessScore = 0;
  double laplacianVariance = 0;
  double tenengradScore = 0;
  double contrastScore = 0;
  double textureScore = 0;
  double exposureScore = 0;
  double darkPixelRatio = 0;
  double brightPixelRatio = 0;
  double meanLuma = 0;
  double qualityScore = 0;

  bool operator==(const ImageQualityMetrics&) const = default;
};

Json encodeImageQualityMetrics(const ImageQualityMetrics& metrics);
// Requires all ten members; throws JsonError otherwise.
ImageQualityMetrics decodeImageQualityMetrics(const Json& json);

struct CompactImageDescriptor {
  std::uint64_t averageHash = 0;         // bit 8r + c is grid cell (r, c); bit 0 top-left
  std::vector<double> histogram;         // 16 luma bins of width 16, summing to 1
  std::vector<std::uint8_t> lumaGrid;    // width * height luma bytes, rows top first
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const CompactImageDescriptor&) const = default;
};

struct ImageQualityMeasurement {
  ImageQualityMetrics metrics;
  std::optional<CompactImageDescriptor> descriptor;  // absent: the image could not be rendered
};

// The analysis-size luma picture of one measurement.
struct LumaImage {
  int width = 0;
  int height = 0;
  std::vector<double> luma;              // 0..255 per pixel
  std::vector<std::uint8_t> lumaBytes;   // the same values rounded
};

// Scales the picture to max(min(width, maxWidth), 24) columns (rows follow the aspect ratio,
// at least 18) and takes the luma of each pixel; nothing for an empty or malformed picture.
std::optional<LumaImage> renderLumaImage(const RasterImage& image, int maxWidth);

// Never fails: a picture that cannot be rendered gives ten zero metrics and no descriptor.
ImageQualityMeasurement measureImageQuality(const RasterImage& image, int maxWidth);

// The same measurement on an already rendered luma picture.
ImageQualityMeasurement measureLumaImage(const LumaImage& luma);

// How far the current frame moved against the previous one, 0..24.
double keyframeMotionScore(const CompactImageDescriptor* previous,
                           std::span<const std::uint8_t> currentLumaGrid, std::int64_t currentWidth,
                           std::int64_t currentHeight);

// How alike two frames look, 0..1 (1: indistinguishable); symmetric.
double keyframeDuplicateScore(std::uint64_t firstHash, std::span<const double> firstHistogram,
                              std::uint64_t secondHash, std::span<const double> secondHistogram);

// How far an analysis pixel of the same picture may change from one decoded frame to another
// (the codec's and the scaling's rounding, a sensor's grain averaged down), in luma levels.
inline constexpr int kFrameNoiseLuma = 6;

// Whether two frames of one analysis size show the same picture: no pixel differs by more than
// the decoding noise.
bool keyframeFramesMatch(const CompactImageDescriptor& previous, std::span<const std::uint8_t> currentLumaGrid,
                         std::int64_t currentWidth, std::int64_t currentHeight);

struct KeyframeComparison {
  double motionScore = 0;
  double duplicateScore = 0;
};

// A sampled frame's scores against the reference, the frame measured before it (none: 0 and 0).
// A frame that matches the reference within noise is a duplicate that has not moved, whatever
// the block match and the hash make of its noise.
KeyframeComparison compareKeyframes(const CompactImageDescriptor* reference, const CompactImageDescriptor& current);

}  // namespace ot
