#pragma once
// The four statistic texts of the media inspector for one photo or video, ready for display,
// and the small records by which the inspector decides when to reload them or to offer a new
// frame extraction.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/number_format.h"
#include "app/media/capture/capture_media.h"
#include "app/media/extraction/frame_extraction.h"

namespace ot {

struct MediaItemStats {
  std::string fileSize;
  std::string resolution;
  std::string duration;
  std::string frames;
  std::int64_t extractedFrameCount = 0;
  // False for a photo a picture reader cannot decode: a damaged file or one that is no picture
  // at all, which the reconstruction leaves out.
  bool isPicture = true;
  // Why the video readers refuse a video, in their words; absent for a video they read (and
  // while no reader can be started, when nothing is known of the file).
  std::optional<std::string> videoRefusal;
  // A video's codec, and whether damage in its data can be told (see damageDetectionText); empty
  // for a photo, or when the readers do not tell it.
  std::string codec;
  std::string damageDetection;

  bool operator==(const MediaItemStats&) const = default;
  // "Reading" in all four texts while a load runs.
  static MediaItemStats reading();
};

struct FrameExtractionSettings {
  VideoFrameExtractionPreset preset = VideoFrameExtractionPreset::automatic;
  std::optional<std::int64_t> maxFrameCount;

  bool operator==(const FrameExtractionSettings&) const = default;
};

// The identity of one statistics load: the selected item and the owner's refresh token.
struct MediaInspectorLoadID {
  std::optional<std::string> itemID;
  std::string refreshToken;

  bool operator==(const MediaInspectorLoadID&) const = default;
};

// Never fails: what cannot be read reads "Unknown"; a photo is not marked as no picture when no
// picture reader could be started. Runs file and decoder work synchronously; callers with a
// window run it off their main thread.
MediaItemStats loadMediaItemStats(const CapturePreviewItem& item, const std::filesystem::path& projectPath);

// byteCountText of the file's size; "Unknown" when the size cannot be read.
std::string fileSizeText(const std::filesystem::path& path);

struct VideoResolutionAndDuration {
  std::string resolution;
  std::string duration;
  std::string codec;            // empty when unknown
  std::string damageDetection;  // see damageDetectionText; empty when unknown
  std::optional<std::string> refusal;  // why the readers refuse the file
};
// The stored size of the first video stream (not turned by its orientation) and the duration.
VideoResolutionAndDuration loadVideoResolutionAndDuration(const std::filesystem::path& path);

// Longer than any recording a person adds: a length past it is a header's or a reader's word
// that the frames must bear out before it is told.
inline constexpr double kLongestToldVideoSeconds = 100.0 * 3600;
// "2m 5s" (seconds rounded, no hours field); "Unknown" for a time that is not positive and
// finite, or longer than kLongestToldVideoSeconds.
std::string videoDurationText(double seconds);
// Width " x " height from the image's header, or "Unknown".
std::string imageResolutionText(const std::filesystem::path& path);
// "Not extracted", "1 frame", "240 frames".
std::string extractedFramesText(std::int64_t count);

}  // namespace ot
