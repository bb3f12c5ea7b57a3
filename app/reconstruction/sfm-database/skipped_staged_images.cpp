#include "app/reconstruction/sfm-database/skipped_staged_images.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/input_manifest_builder.h"

namespace ot {
namespace fs = std::filesystem;

std::unordered_set<std::string> skippedStagedImageNames(const OrvaleProject& project,
                                                        const ReconstructionInputManifest& manifest) {
  // The project's sources as the run numbered them; a later list only lost sources (a skipped
  // single photo) or gained new ones at its end, so an in-order match pairs them.
  const std::vector<CaptureSource> current = project.sourcesExcludingExtractedFrames();
  struct Pairing {
    ReconstructionInputSourceKind recordedKind;
    std::optional<CaptureSource> source;  // none: the project no longer has it
  };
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
  const fs::path file = reconstructionFolder / kInputManifestFileName;
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  const auto manifest = ReconstructionInputManifest::fromJson(parseJson(readFile(file, 256u << 20), kInputManifestFileName));
  return skippedStagedImageNames(project, manifest);
}

}  // namespace ot
