/*
 * Turns linked sources into the flat media list by walking them in order and appending items.
 * Photos and videos become items straight from their source, while folder images and extracted
 * frames come from one shared directory listing that filters and sorts. Each item's id joins its
 * source path and file path, and its access path names the location through which the file is
 * reached. Nothing is kept between calls except the logger.
 */
#include <algorithm>

#include "app/common/cancellation.h"
#include "app/common/logger.h"
#include "app/common/natural_compare.h"
#include "app/common/utf8_text.h"
#include "app/media/capture/capture_media.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/projects/capture_source.h"

namespace fs = std::filesystem;

namespace ot {

namespace {

const Logger& log() {
  static const Logger logger("media", "capture");
  return logger;
}

bool isCancelled(const CancellationToken* token) { return token != nullptr && token->isCancelled(); }

// The image files directly inside a folder, hidden files and excluded paths left out, in
// natural name order ("frame_2" before "frame_10").
std::vector<fs::path> listImages(const fs::path& folder, const std::vector<std::string>& excludedPaths,
                                 const CancellationToken* token) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error-code form does not throw, so a missing or unreadable folder, such as that of a video
  // with no frames extracted yet, simply gives an empty list.
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.starts_with('.')) continue;
    if (!isListedImageExtension(path.extension().string())) continue;
    if (!isValidUtf8(name)) {
      // Project files and reconstruction records are JSON, which cannot hold this name; the
      // photo is left out rather than stopping everything that records it later.
      log().error("Left out a photo whose name is not UTF-8 text; rename it to use it: " +
                  decodeUtf8Lossy(path.string()));
      continue;
    }
    // An exact text comparison with the path as listed, which starts with the folder as it was
    // passed in. For folder "/p/shots", the entry "/p/shots/a.jpg" excludes that photo, but
    // "/p/./shots/a.jpg" does not.
    if (std::find(excludedPaths.begin(), excludedPaths.end(), path.string()) != excludedPaths.end()) continue;
    files.push_back(path);
  }
  // Cancellation is looked at once, after the walk and before the sort, and discards everything
  // found.
  if (isCancelled(token)) return {};
  // Directory iteration has no defined order, so without this sort the list could differ between
  // runs or machines.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return naturalLess(a.filename().string(), b.filename().string());
  });
  return files;
}

// Because the id includes the source, a photo linked both directly and through its folder gives
// two items with different ids; nothing here merges them.
CapturePreviewItem fileItem(const CaptureSource& source, const fs::path& location, CapturePreviewItemKind kind) {
  return {.id = source.path + "|" + location.string(),
          .sourcePath = source.path,
          .url = location,
          .accessURL = location,
          .displayName = location.filename().string(),
          .kind = kind};
}

// The added slash keeps "/work/scene2" from counting as inside "/work/scene". The root already
// ends in one, and "//" would match no ordinary path.
bool isSameOrInside(const fs::path& path, const fs::path& folder) {
  const std::string inner = standardizedPath(path);
  const std::string outer = standardizedPath(folder);
  return inner == outer || inner.starts_with(outer == "/" ? outer : outer + "/");
}

}  // namespace

CaptureMediaSnapshot makeCaptureMediaSnapshot(const std::vector<CaptureSource>& sources,
                                              const std::optional<fs::path>& projectPath,
                                              const CancellationToken* token) {
  CaptureMediaSnapshot snapshot;
  // The loop does not stop on cancellation: photos and videos are still added, while folders and
  // frames give nothing, so a caller that cancels receives a partial snapshot.
  for (const CaptureSource& source : sources) {
    // Without a project path this test cannot be made, and a frames folder is then listed like any
    // other image folder.
    if (projectPath && source.isExtractedFramesFolder(*projectPath)) continue;
    const fs::path location = source.resolvedURL();
    switch (source.kind) {
      case CaptureSourceKind::imageFile:
        snapshot.items.push_back(fileItem(source, location, CapturePreviewItemKind::image));
        break;
      case CaptureSourceKind::video: {
        snapshot.items.push_back(fileItem(source, location, CapturePreviewItemKind::video));
        // Leaves the switch, not the loop: the video stays in the list alone, since frames are
        // located by project.
        if (!projectPath) break;
        for (const fs::path& frame :
             listImages(videoFramesFolderPath(location, *projectPath), source.excludedPaths, token)) {
          // Frames carry the video's source path, which ties them to it, but are reached through
          // the project folder, where they are stored.
          snapshot.items.push_back({.id = source.path + "|" + frame.string(),
                                    .sourcePath = source.path,
                                    .url = frame,
                                    .accessURL = *projectPath,
                                    .displayName = frame.filename().string(),
                                    .kind = CapturePreviewItemKind::image,
                                    .isFromFolder = true,
                                    .isGeneratedFrame = true});
        }
        break;
      }
      case CaptureSourceKind::imageFolder: {
        // A folder inside the project is reached through the project's own access.
        const fs::path access = projectPath && isSameOrInside(location, *projectPath) ? *projectPath : location;
        for (const fs::path& file : listImages(location, source.excludedPaths, token)) {
          snapshot.items.push_back({.id = source.path + "|" + file.string(),
                                    .sourcePath = source.path,
                                    .url = file,
                                    .accessURL = access,
                                    .displayName = file.filename().string(),
                                    .kind = CapturePreviewItemKind::image,
                                    .isFromFolder = true,
                                    .isGeneratedFrame = false});
        }
        break;
      }
    }
  }
  // Counts every item, videos included: one photo and one video with three frames give 1 + 1 + 3 =
  // 5.
  snapshot.totalItemCount = static_cast<std::int64_t>(snapshot.items.size());
  return snapshot;
}

}  // namespace ot
