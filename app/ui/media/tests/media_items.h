#pragma once
// Small media records for the media-views tests.
#include <filesystem>
#include <string>

#include "app/media/capture/capture_media.h"
#include "app/projects/capture_source.h"

namespace ot::testing {

inline CaptureSource mediaSource(CaptureSourceKind kind, const std::string& path, const std::string& name) {
  CaptureSource value;
  value.kind = kind;
  value.path = path;
  value.displayName = name;
  return value;
}

// An item of `sourcePath` for `file`; a generated frame when `frame`.
inline CapturePreviewItem mediaItem(const std::string& sourcePath, const std::string& file,
                                    CapturePreviewItemKind kind = CapturePreviewItemKind::image, bool frame = false) {
  CapturePreviewItem value;
  value.id = sourcePath + "|" + file;
  value.sourcePath = sourcePath;
  value.url = file;
  value.displayName = std::filesystem::path(file).filename().string();
  value.kind = kind;
  value.isFromFolder = frame;
  value.isGeneratedFrame = frame;
  return value;
}

}  // namespace ot::testing
