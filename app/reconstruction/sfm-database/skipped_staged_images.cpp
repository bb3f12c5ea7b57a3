#include "app/reconstruction/sfm-database/skipped_staged_images.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/input_manifest_builder.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

struct Pairing {
  ReconstructionInputSourceKind recordedKind;
  std::optional<CaptureSource> source;  // none: the project no longer has it
};

// Manifest source id -> the project's source it recorded. The run numbered the sources in order;
// a later list only lost sources (a skipped single photo) or gained new ones at its end, so an
// in-order match of the stable identifiers pairs them.
std::map<std::string, Pairing> pairSources(const OrvaleProject& project, const ReconstructionInputManifest& manifest) {
  const std::vector<CaptureSource> current = project.sourcesExcludingExtractedFrames();
  std::map<std::string, Pairing> pairings;
  std::size_t next = 0;
  for (const auto& recorded : manifest.sources) {
    Pairing pairing{.recordedKind = recorded.kind};
    for (std::size_t k = next; k < current.size(); ++k)
      if (makeInputSource(k, current[k], {}).stableIdentifier == recorded.stableIdentifier) {
        pairing.source = current[k];
        next = k + 1;
        break;
      }
    pairings.emplace(recorded.id, std::move(pairing));
  }
  return pairings;
}

std::optional<ReconstructionInputManifest> readManifest(const fs::path& reconstructionFolder) {
  const fs::path file = reconstructionFolder / kInputManifestFileName;
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  return ReconstructionInputManifest::fromJson(parseJson(readFile(file, 256u << 20), kInputManifestFileName));
}

}  // namespace

std::unordered_set<std::string> skippedStagedImageNames(const OrvaleProject& project,
                                                        const ReconstructionInputManifest& manifest) {
  const auto pairings = pairSources(project, manifest);
  std::unordered_set<std::string> names;
  for (const auto& item : manifest.items) {
    if (!item.stagedImageName || item.stagedImageName->empty()) continue;
    const auto pairing = pairings.find(item.sourceID);
    if (pairing == pairings.end()) continue;
    const auto& source = pairing->second.source;
    bool skipped = false;
    if (!source) {
      skipped = pairing->second.recordedKind == ReconstructionInputSourceKind::imageFile;
    } else if (source->kind == CaptureSourceKind::imageFolder) {
      skipped = std::ranges::any_of(source->excludedPaths, [&](const std::string& excluded) {
        return relativeInputIdentifier(excluded, source->path) == item.originalIdentifier;
      });
    }
    if (skipped) names.insert(*item.stagedImageName);
  }
  return names;
}

std::unordered_set<std::string> skippedStagedImageNames(const OrvaleProject& project, const fs::path& reconstructionFolder) {
  const auto manifest = readManifest(reconstructionFolder);
  return manifest ? skippedStagedImageNames(project, *manifest) : std::unordered_set<std::string>{};
}

std::optional<fs::path> sourcePathOfStagedImage(const OrvaleProject& project, const ReconstructionInputManifest& manifest,
                                                std::string_view stagedName) {
  const auto pairings = pairSources(project, manifest);
  for (const auto& item : manifest.items) {
    if (item.stagedImageName != stagedName) continue;
    const auto pairing = pairings.find(item.sourceID);
    if (pairing == pairings.end() || !pairing->second.source) return std::nullopt;
    const auto& source = *pairing->second.source;
    switch (source.kind) {
      case CaptureSourceKind::imageFile: return fs::path(source.path);
      case CaptureSourceKind::imageFolder: return fs::path(source.path) / item.originalIdentifier;
      case CaptureSourceKind::video: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> sourcePathOfStagedImage(const OrvaleProject& project, const fs::path& reconstructionFolder,
                                                std::string_view stagedName) {
  const auto manifest = readManifest(reconstructionFolder);
  return manifest ? sourcePathOfStagedImage(project, *manifest, stagedName) : std::nullopt;
}

}  // namespace ot
