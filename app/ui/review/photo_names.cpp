#include "app/ui/review/photo_names.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/common/logger.h"
#include "app/reconstruction/records/imported_image_names.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace fs = std::filesystem;
namespace {

// m:ss.t: tenths, because frames taken from one video are often less than a second apart.
std::string clipTime(double seconds) {
  const double tenths = std::round(std::max(seconds, 0.0) * 10);
  const auto minutes = static_cast<long long>(tenths / 600);
  const double rest = (tenths - double(minutes) * 600) / 10;
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rest, std::chars_format::fixed, 1);
  std::string secondsText(buffer, end);
  if (rest < 10) secondsText.insert(0, "0");
  return std::to_string(minutes) + ":" + secondsText;
}

}  // namespace

PhotoNames photoNamesByStagedName(const ReconstructionInputManifest& manifest) {
  std::unordered_map<std::string, const ReconstructionInputSource*> sources;
  for (const auto& source : manifest.sources) sources.emplace(source.id, &source);
  PhotoNames names;
  for (const auto& item : manifest.items) {
    if (!item.stagedImageName || item.stagedImageName->empty()) continue;
    const auto source = sources.find(item.sourceID);
    std::string name;
    if (source != sources.end() && source->second->kind == ReconstructionInputSourceKind::video) {
      // A frame has no file of the person's; its video and time say which it is.
      if (item.timestampSeconds && std::isfinite(*item.timestampSeconds))
        name = source->second->displayName + " at " + clipTime(*item.timestampSeconds);
    } else {
      name = item.originalIdentifier;
    }
    if (!name.empty()) names.insert_or_assign(*item.stagedImageName, std::move(name));
  }
  return names;
}

PhotoNames loadProjectPhotoNames(const fs::path& projectFolder) {
  try {
    const fs::path output = reconstructionOutputDirectoryURL(projectFolder);
    if (const auto manifest = readInputManifest(output)) return photoNamesByStagedName(*manifest);
    // An imported dataset has no run manifest: the images its import renamed keep their names.
    const auto imported = readImportedImageNames(output);
    return PhotoNames(imported.begin(), imported.end());
  } catch (const std::exception& failure) {
    Logger("review", "photo-names").notice(std::string("Input manifest left out: ") + failure.what());
    return {};
  }
}

std::string photoDisplayName(const PhotoNames& names, std::string_view stagedName) {
  const auto it = names.find(std::string(stagedName));
  return it == names.end() ? std::string(stagedName) : it->second;
}

}  // namespace ot
