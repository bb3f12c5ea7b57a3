#pragma once
// Whether a project's media give a reconstruction anything to work from: a photo, or a video
// that gives a picture. A project whose only media are videos that give none (the readers refuse
// the file, or no frame of its data decodes), or folders that hold
// videos and no photo (a folder gives its photos only), has nothing to reconstruct from, and the
// person is told what its media hold instead of being offered a run that can only fail.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/projects/capture_source.h"

namespace ot {

class CancellationToken;

struct MediaUsability {
  bool usable = true;
  // What the media lack, in the person's words: each refused video by name with its reason, each
  // folder with what it holds. Empty exactly when the media are usable.
  std::string notice;
  bool operator==(const MediaUsability&) const = default;
};

// Why a video gives no picture, in the readers' words, or nothing when it gives one.
using VideoRefusal = std::function<std::optional<std::string>(const std::filesystem::path& video)>;

// Judges the listed `snapshot` of `sources`. Asks the readers about videos only when no photo is
// listed, and stops at the first video that gives a picture. Reads folders; run it off the GUI thread.
MediaUsability judgeMediaUsability(const std::vector<CaptureSource>& sources, const CaptureMediaSnapshot& snapshot,
                                   const VideoRefusal& refusal, const CancellationToken& token);

// How many files directly in `folder` are videos by their name (the video panel's kinds).
int countVideosInFolder(const std::filesystem::path& folder);

}  // namespace ot
