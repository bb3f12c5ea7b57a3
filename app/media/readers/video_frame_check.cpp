#include "app/media/readers/video_frame_check.h"

#include "app/media/media_error.h"
#include "app/media/readers/video_reader.h"

namespace ot {

namespace {
// The frame is looked at, not kept: the smallest picture the reader hands.
constexpr int kCheckPixels = 16;
}  // namespace

std::optional<std::string> videoWithoutFrameReason(const std::filesystem::path& path, const CancellationToken& token) {
  try {
    VideoReader video(path, token);
    // The frame shown at the start is the first the data holds, wherever that is.
    video.frameShownAt(0, kCheckPixels, kCheckPixels, token);
    return std::nullopt;
  } catch (const VideoFrameMissingError&) {
    return kVideoWithoutFrameReason;
  } catch (const MediaError&) {
    return std::nullopt;  // the file itself is refused, and its probe tells why
  }
}

std::optional<std::string> videoWithoutPictureReason(const std::filesystem::path& path,
                                                     const CancellationToken& token) {
  if (auto probe = probeVideo(path, token); !probe) return std::move(probe.error());
  return videoWithoutFrameReason(path, token);
}

}  // namespace ot
