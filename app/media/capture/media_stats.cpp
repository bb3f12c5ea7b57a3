#include "app/media/capture/media_stats.h"

#include <fmt/format.h>

#include "app/common/number_format.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/video_reader.h"

namespace ot {

namespace {
constexpr const char* kUnknown = "Unknown";
constexpr const char* kNotApplicable = "Not applicable";

}  // namespace

MediaItemStats MediaItemStats::reading() {
  return {.fileSize = "Reading", .resolution = "Reading", .duration = "Reading", .frames = "Reading",
          .extractedFrameCount = 0};
}

std::string fileSizeText(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return kUnknown;
  return byteCountText(size);
}

std::string videoDurationText(double seconds) {
  // A length beyond any recording a person adds (a header's or a reader's lie: "1500000m 0s" for
  // an 18-minute file) tells nothing true: it reads as unknown.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongestToldVideoSeconds) return kUnknown;
  const long long whole = std::llround(seconds);
  return fmt::format("{}m {}s", whole / 60, whole % 60);
}

VideoResolutionAndDuration loadVideoResolutionAndDuration(const std::filesystem::path& path) {
  const auto probe = probeVideo(path);
  if (!probe) return {kUnknown, kUnknown, {}, {}, probe.error()};
  VideoResolutionAndDuration result{kUnknown, videoDurationText(probe->durationSeconds)};
  if (probe->codec) {
    result.codec = probe->codec->name;
    result.damageDetection = damageDetectionText(probe->codec->damageSigns);
  }
  if (probe->storedSize) {
    result.resolution = fmt::format("{} x {}", std::abs(probe->storedSize->width), std::abs(probe->storedSize->height));
  }
  return result;
}

namespace {
// The longer side of the small decode that tells a picture from a file whose header opens but
// whose pixels do not decode.
constexpr int kPictureCheckPixelSize = 32;

std::string pixelSizeText(const std::expected<PictureHeader, PictureReadFailure>& header) {
  if (!header) return kUnknown;
  return fmt::format("{} x {}", header->width, header->height);
}
}  // namespace

std::string imageResolutionText(const std::filesystem::path& path) {
  try {
    return pixelSizeText(readPictureHeader(path));
  } catch (const PictureReaderUnavailable&) {
    return kUnknown;
  }
}

std::string extractedFramesText(std::int64_t count) {
  if (count < 1) return "Not extracted";
  if (count == 1) return "1 frame";
  return fmt::format("{} frames", count);
}

MediaItemStats loadMediaItemStats(const CapturePreviewItem& item, const std::filesystem::path& projectPath) {
  MediaItemStats stats;
  stats.fileSize = fileSizeText(item.url);
  if (item.kind == CapturePreviewItemKind::video) {
    const auto video = loadVideoResolutionAndDuration(item.url);
    stats.resolution = video.resolution;
    stats.duration = video.duration;
    stats.codec = video.codec;
    stats.damageDetection = video.damageDetection;
    stats.videoRefusal = video.refusal;
    stats.extractedFrameCount = countExtractedFrames(item.url, projectPath);
    stats.frames = extractedFramesText(stats.extractedFrameCount);
  } else {
    try {
      const auto header = readPictureHeader(item.url);
      stats.isPicture =
          header.has_value() && readPicture(item.url, kPictureCheckPixelSize, ImageOrientation::asStored).has_value();
      stats.resolution = pixelSizeText(header);
    } catch (const PictureReaderUnavailable&) {
      // Nothing is known of the file: it is not marked (the media grid names the cause).
      stats.resolution = kUnknown;
    }
    stats.duration = kNotApplicable;
    stats.frames = kNotApplicable;
    stats.extractedFrameCount = 0;
  }
  return stats;
}

}  // namespace ot
