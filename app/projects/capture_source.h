#pragma once
// One linked medium of a project. Media are never copied: the record keeps the path where the
// user picked the medium and a bookmark that lets later runs reach it again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/stored_json.h"

namespace ot {

enum class CaptureSourceKind { video, imageFolder, imageFile };

std::string_view captureSourceKindName(CaptureSourceKind kind);
std::optional<CaptureSourceKind> parseCaptureSourceKind(std::string_view text);  // exact, case-sensitive

struct CaptureSource {
  CaptureSourceKind kind = CaptureSourceKind::imageFolder;
  std::string displayName;
  std::string path;  // absolute; also the record's identity
  std::optional<std::string> bookmarkData;  // raw bookmark bytes
  Timestamp addedAt{};
  std::vector<std::string> excludedPaths;

  bool operator==(const CaptureSource&) const = default;

  // A new record added now, with a bookmark of `path` when one can be made.
  static CaptureSource make(CaptureSourceKind kind, std::string displayName, std::string path);

  // The path as a location; a folder for imageFolder.
  std::filesystem::path url() const { return path; }
  bool isDirectory() const { return kind == CaptureSourceKind::imageFolder; }

  // True for an image-folder source at or below <project>/Media/Frames, the folder that frame
  // extraction fills; both sides are compared after "." and ".." are removed.
  bool isExtractedFramesFolder(const std::filesystem::path& projectURL) const;

  // Where to do file work: the bookmark's location when it resolves and is not stale, else the
  // plain path.
  std::filesystem::path resolvedURL() const;
};

Json encodeCaptureSource(const CaptureSource& source);
// Throws JsonError for a missing or mistyped required key, an unknown kind or bad Base64.
CaptureSource decodeCaptureSource(const Json& value);

// "." and ".." removed lexically (links are not followed), without a trailing separator.
std::string standardizedPath(const std::filesystem::path& path);

std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);  // standard alphabet, padded

}  // namespace ot
