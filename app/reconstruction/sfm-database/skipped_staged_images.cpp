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
  bool known = true;                    // false: which of the project's sources it was cannot be told
};

bool isSamePath(const std::string& a, const std::string& b) { return standardizedPath(a) == standardizedPath(b); }

// Manifest source id -> the project's source it recorded. A source is known by its path; two
// single photos of the same name in two folders share every other field. What the path does not
// pair falls back to the stable identifier (kind and display name) only where that cannot mix two
// sources up: a folder that moved (a folder inside the reconstruction is replaced by its reviewed
// mirror) and every source of a manifest written before sources kept their path. Such a group
// pairs in order when the project holds as many sources of that identifier as the run did, is
// gone when it holds none, and is unknown otherwise. A single photo or a video whose recorded path
// the project no longer has is gone: a new photo of the same name must not stand for it.
std::map<std::string, Pairing> pairSources(const OrvaleProject& project, const ReconstructionInputManifest& manifest) {
  const std::vector<CaptureSource> current = project.sourcesExcludingExtractedFrames();
  std::vector<bool> taken(current.size(), false);
  std::map<std::string, Pairing> pairings;
  std::map<std::string, std::vector<std::string>> unpairedByIdentifier;  // recorded ids, in order
  for (const auto& recorded : manifest.sources) {
    Pairing pairing{.recordedKind = recorded.kind};
    if (recorded.sourcePath) {
      for (std::size_t k = 0; k < current.size(); ++k)
        if (!taken[k] && isSamePath(current[k].path, *recorded.sourcePath)) {
          pairing.source = current[k];
          taken[k] = true;
          break;
        }
    }
    const bool mayFallBack = !recorded.sourcePath || recorded.kind == ReconstructionInputSourceKind::imageFolder;
    if (!pairing.source && mayFallBack) unpairedByIdentifier[recorded.stableIdentifier].push_back(recorded.id);
    pairings.emplace(recorded.id, std::move(pairing));
  }
  for (const auto& [identifier, recordedIDs] : unpairedByIdentifier) {
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < current.size(); ++k)
      if (!taken[k] && makeInputSource(k, current[k], {}).stableIdentifier == identifier) candidates.push_back(k);
    if (candidates.empty()) continue;
    for (std::size_t r = 0; r < recordedIDs.size(); ++r) {
      auto& pairing = pairings.at(recordedIDs[r]);
      if (candidates.size() == recordedIDs.size()) {
        pairing.source = current[candidates[r]];
        taken[candidates[r]] = true;
      } else {
        pairing.known = false;
      }
    }
  }
  return pairings;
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
    if (!pairing->second.known) continue;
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
  const auto manifest = readInputManifest(reconstructionFolder);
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
  const auto manifest = readInputManifest(reconstructionFolder);
  return manifest ? sourcePathOfStagedImage(project, *manifest, stagedName) : std::nullopt;
}

}  // namespace ot
