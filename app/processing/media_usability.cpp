/*
 * Decides whether a project's media can feed a reconstruction, starting with the cheapest
 * evidence. One listed photo settles it; otherwise the listed videos are tried in turn until one
 * gives a picture. Only when none does are the image folders searched for videos, to explain what
 * they hold. Each finding becomes one line of the notice.
 */
#include "app/processing/media_usability.h"

#include <algorithm>
#include <system_error>

#include "app/common/ascii_text.h"
#include "app/common/cancellation.h"
#include "app/projects/open_panels.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Both sides are lowercased, so CLIP.MOV matches a filter of *.mov.
bool isVideoName(const fs::path& file) {
  const std::string extension = asciiLowercased(file.extension().string());
  if (extension.empty()) return false;
  for (const std::string& filter : videoPanelRequest().nameFilters)
    if (asciiLowercased(filter) == "*" + extension) return true;
  return false;
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

}  // namespace

int countVideosInFolder(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  // A folder that cannot be opened counts 0 instead of throwing, and a failed step ends the loop
  // with the count so far. An error from is_regular_file is overwritten by the next increment, so
  // one unreadable entry is merely skipped.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (isVideoName(it->path()) && it->is_regular_file(error)) ++count;
  return count;
}

MediaUsability judgeMediaUsability(const std::vector<CaptureSource>& sources, const CaptureMediaSnapshot& snapshot,
                                   const VideoRefusal& refusal, const CancellationToken& token) {
  if (std::ranges::any_of(snapshot.items, [](const CapturePreviewItem& item) {
        return item.kind == CapturePreviewItemKind::image;
      }))
    return {};
  std::vector<std::string> lines;
  for (const CapturePreviewItem& item : snapshot.items) {
    if (item.kind != CapturePreviewItemKind::video) continue;
    token.throwIfCancelled();
    const std::optional<std::string> reason = refusal(item.url);
    // Lines gathered for videos refused earlier are dropped here, as one good video makes the
    // media usable.
    if (!reason) return {};
    lines.push_back("Left out " + item.displayName + ": " + *reason);
  }
  for (const CaptureSource& source : sources) {
    if (source.kind != CaptureSourceKind::imageFolder) continue;
    token.throwIfCancelled();
    // No photo is listed at all here: the folder gave none.
    const int videos = countVideosInFolder(source.resolvedURL());
    if (videos > 0)
      lines.push_back("The folder " + quoted(source.displayName) + " holds " + std::to_string(videos) +
                      (videos == 1 ? " video" : " videos") +
                      " and no photo: a folder gives its photos only. Add a video with Add \u203a Video\u2026 to use "
                      "its frames.");
    else
      lines.push_back("The folder " + quoted(source.displayName) + " holds no photo of a kind Orvale Tamrik reads.");
  }
  // Media that were not listed (a file gone since it was added) are not judged here: without a
  // word to tell, they count as they did before.
  if (lines.empty()) return {};
  std::string notice;
  for (const std::string& line : lines) notice += (notice.empty() ? "" : "\n") + line;
  return {.usable = false, .notice = notice};
}

}  // namespace ot
