/*
 * Supplies the helpers the media list relies on: a hash over whole items, a shared empty snapshot
 * and the extension test used when folders are listed.
 */
#include "app/media/capture/capture_media.h"

#include <algorithm>
#include <array>
#include <functional>

#include "app/common/ascii_text.h"

namespace ot {

// Covers the same eight fields as operator==; a field added to the item belongs in both.
std::size_t CapturePreviewItemHash::operator()(const CapturePreviewItem& item) const {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>{}(item.id));
  mix(std::hash<std::string>{}(item.sourcePath));
  mix(std::hash<std::string>{}(item.url.string()));
  // A missing access path mixes in a fixed value, so it still counts as a step.
  mix(item.accessURL ? std::hash<std::string>{}(item.accessURL->string()) : 0x51ull);
  mix(std::hash<std::string>{}(item.displayName));
  mix(static_cast<std::size_t>(item.kind));
  mix(item.isFromFolder);
  mix(item.isGeneratedFrame);
  return seed;
}

const CaptureMediaSnapshot& CaptureMediaSnapshot::empty() {
  // Built on first use and kept until exit, so callers may hold the reference.
  static const CaptureMediaSnapshot snapshot;
  return snapshot;
}

bool isListedImageExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 10> kExtensions = {
      "arw", "dng", "gif", "heic", "jpeg", "jpg", "png", "tif", "tiff", "webp"};
  // ".JPG" and "jpg" both match; an empty extension does not.
  if (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string lower = asciiLowercased(extension);
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

}  // namespace ot
