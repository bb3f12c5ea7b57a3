#pragma once
// The flat list of a project's media files: single photos, the photos of linked folders, videos,
// and the frames extracted from each video into the project. Everything that shows or processes
// media (grid, inspector, image count, reconstruction staging) works on this list rather than on
// the linked sources.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ot {

enum class CapturePreviewItemKind { image, video };

struct CapturePreviewItem {
  std::string id;          // source path, "|", the item's file path
  std::string sourcePath;  // the linked source it belongs to (a frame: its video's source)
  std::filesystem::path url;
  std::optional<std::filesystem::path> accessURL;
  std::string displayName;
  CapturePreviewItemKind kind = CapturePreviewItemKind::image;
  bool isFromFolder = false;
  bool isGeneratedFrame = false;

  bool operator==(const CapturePreviewItem&) const = default;
};

struct CapturePreviewItemHash {
  std::size_t operator()(const CapturePreviewItem& item) const;
};

struct CaptureMediaSnapshot {
  std::vector<CapturePreviewItem> items;
  std::int64_t totalItemCount = 0;

  bool operator==(const CaptureMediaSnapshot&) const = default;
  static const CaptureMediaSnapshot& empty();
};

// The ten image extensions that folder and frame listings accept, compared in lower case.
bool isListedImageExtension(std::string_view extension);

}  // namespace ot

namespace ot {

struct CaptureSource;
class CancellationToken;

// Expands a project's sources, in stored order, into media items: a photo gives itself, a video
// itself followed by its extracted frames (when a project folder is given), an image folder the
// image files directly inside it, sorted in natural name order. The project's own frames folder
// linked as an image folder is skipped (its frames are listed under their videos). Never fails:
// what cannot be listed contributes nothing; a cancelled token makes listings empty.
CaptureMediaSnapshot makeCaptureMediaSnapshot(const std::vector<CaptureSource>& sources,
                                              const std::optional<std::filesystem::path>& projectPath,
                                              const CancellationToken* token = nullptr);

}  // namespace ot
