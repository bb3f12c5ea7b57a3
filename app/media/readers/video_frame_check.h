#pragma once
// Whether a video gives a picture. A file whose header is sound but whose data is not (garbage
// or zeros after a valid header, a copy that kept only its index) opens and states a length, yet
// holds nothing to show, extract or reconstruct from: the media grid, the inspector and the
// project's check of its media tell it as they tell a video the readers refuse.
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/media/video/video_frames.h"

namespace ot {

// kVideoWithoutFrameReason when the readers find no frame in the video's data; nothing when they
// find one, or when they refuse the file itself (its probe says why). Throws
// PictureReaderUnavailable when no reader can be started and CancellationError when cancelled.
std::optional<std::string> videoWithoutFrameReason(const std::filesystem::path& path, const CancellationToken& token = {});

// Why the video gives no picture, in the readers' words: their reason for refusing the file, or
// kVideoWithoutFrameReason; nothing when it gives a frame. Throws as videoWithoutFrameReason.
std::optional<std::string> videoWithoutPictureReason(const std::filesystem::path& path,
                                                     const CancellationToken& token = {});

}  // namespace ot
