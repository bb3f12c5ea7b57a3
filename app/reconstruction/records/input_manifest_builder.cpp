/*
 * Builds the list of inputs a run considered, in three passes over the project's sources. The
 * first pass records the offered media items, the second adds keyframe candidates that no item
 * stood for, and the third adds excluded paths. The passes share the source ids, the next free
 * order of each source and the set of used item ids, which keeps an input from being listed twice.
 * They must run in this order, since the later ones fill only what the earlier ones left. A final
 * sort fixes the stored order.
 */
#include "app/reconstruction/records/input_manifest_builder.h"

#include <algorithm>


namespace fs = std::filesystem;

namespace ot {
namespace {

// Keeps the frame's own order of reasons. The codes go into both the item's selection reasons and
// its quality signals, so the two lists agree.
std::vector<std::string> rejectionCodes(const VideoKeyframeSelectionFrame& frame) {
  std::vector<std::string> codes;
  for (const auto reason : frame.rejectionReasons) codes.push_back(keyframeRejectionCode(reason));
  return codes;
}

}  // namespace

std::string keyframeRejectionCode(VideoKeyframeRejectionReason reason) {
  switch (reason) {
    case VideoKeyframeRejectionReason::blurry: return "BLURRY";
    case VideoKeyframeRejectionReason::clippedExposure: return "CLIPPED_EXPOSURE";
    case VideoKeyframeRejectionReason::lowTexture: return "LOW_TEXTURE";
    case VideoKeyframeRejectionReason::nearDuplicate: return "NEAR_DUPLICATE";
    case VideoKeyframeRejectionReason::lowerQualityInSegment: return "LOWER_QUALITY_IN_SEGMENT";
    case VideoKeyframeRejectionReason::overBudget: return "OVER_BUDGET";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "UNKNOWN";
}

ReconstructionInputQualitySignals keyframeQualitySignals(const VideoKeyframeSelectionFrame& frame) {
  return {.sharpnessScore = frame.sharpnessScore,
          .textureScore = frame.textureScore,
          .exposureScore = frame.exposureScore,
          .motionScore = frame.motionScore,
          .duplicateScore = frame.duplicateScore,
          .reasonCodes = rejectionCodes(frame)};
}

// Compares standardized paths as text. "/p/photos/a/b.jpg" under "/p/photos" gives "a/b.jpg". A
// file equal to its root, as with a source that is a single image, gives its file name.
std::string relativeInputIdentifier(const fs::path& file, const fs::path& root) {
  const auto filePath = standardizedPath(file);
  const auto rootPath = standardizedPath(root);
  // The added slash keeps "/p/photos2/a.jpg" from passing as a file below "/p/photos". The root
  // "/" is handled apart, because adding a slash would make "//", which such a path doesn't start
  // with.
  if (filePath != rootPath && rootPath != "/" && filePath.starts_with(rootPath + "/"))
    return filePath.substr(rootPath.size() + 1);
  if (rootPath == "/" && filePath.size() > 1) return filePath.substr(1);
  return fs::path(filePath).filename().string();
}

KeyframeSelectionMap loadKeyframeSelectionManifests(const std::vector<CaptureSource>& sources,
                                                    const std::vector<CapturePreviewItem>& items) {
  KeyframeSelectionMap keyframes;
  for (const auto& source : sources) {
    if (source.kind != CaptureSourceKind::video) continue;
    // The selection is looked for in the folder of the first generated frame of this video. A
    // video with no such frame among the items has no known folder and gets no entry.
    const auto frame = std::find_if(items.begin(), items.end(), [&](const CapturePreviewItem& item) {
      return item.sourcePath == source.path && item.isGeneratedFrame;
    });
    if (frame == items.end()) continue;
    try {
      // The right side is evaluated before the map is touched, so a failed read leaves no empty
      // entry behind. The lookups elsewhere take an entry to mean that a selection was read.
      keyframes[source.path] = readKeyframeSelectionManifest(frame->url.parent_path());
    } catch (...) {
      // Without a readable selection the source's frames count as ordinary images.
    }
  }
  return keyframes;
}

ReconstructionInputSource makeInputSource(std::size_t index, const CaptureSource& source,
                                          const KeyframeSelectionMap& keyframes) {
  // The index counts from 0 and the id from 1, so index 0 becomes "source-1". makeInputManifest
  // builds the same text for its items; the two must change together or items will point to no
  // source.
  ReconstructionInputSource record{.id = "source-" + std::to_string(index + 1),
                                   .displayName = source.displayName,
                                   .stableIdentifier = std::string(captureSourceKindName(source.kind)) + ":" +
                                                       source.displayName,
                                   .sourcePath = source.path};
  switch (source.kind) {
    case CaptureSourceKind::video: record.kind = ReconstructionInputSourceKind::video; break;
    case CaptureSourceKind::imageFolder: record.kind = ReconstructionInputSourceKind::imageFolder; break;
    case CaptureSourceKind::imageFile: record.kind = ReconstructionInputSourceKind::imageFile; break;
  }
  // Only a source with a readable keyframe selection gets a duration from here.
  if (const auto it = keyframes.find(source.path); it != keyframes.end())
    record.durationSeconds = it->second.durationSeconds;
  return record;
}

ReconstructionInputManifest makeInputManifest(const OrvaleProject& project,
                                              const std::vector<CapturePreviewItem>& items,
                                              const std::map<std::string, std::string>& stagedImageNames,
                                              const std::set<std::string>& failedItemIDs, Timestamp generatedAt,
                                              const std::map<std::string, std::string>& stagingFailureReasons) {
  const auto sources = project.sourcesExcludingExtractedFrames();
  std::map<std::string, std::string> sourceIDs;
  for (std::size_t k = 0; k < sources.size(); ++k)
    sourceIDs.emplace(sources[k].path, "source-" + std::to_string(k + 1));
  const auto keyframes = loadKeyframeSelectionManifests(sources, items);

  ReconstructionInputManifest manifest{.schemaVersion = 1, .generatedAt = generatedAt};
  for (std::size_t i = 0; i < sources.size(); ++i) manifest.sources.push_back(makeInputSource(i, sources[i], keyframes));

  std::map<std::string, std::int64_t> nextOrder;
  std::set<std::string> usedIDs;
  for (const auto& item : items) {
    const auto source = sourceIDs.find(item.sourcePath);
    // An item whose source isn't in the project's list is dropped without a trace in the manifest.
    if (source == sourceIDs.end()) continue;
    const auto& sourceID = source->second;
    const VideoKeyframeSelectionFrame* frame = nullptr;
    if (const auto selection = keyframes.find(item.sourcePath); selection != keyframes.end()) {
      const auto fileName = item.url.filename().string();
      // Items and candidates are matched by file name alone. An item without a match stays an
      // ordinary input with a running number.
      for (const auto& candidate : selection->second.frames)
        if (candidate.outputFileName && *candidate.outputFileName == fileName) {
          frame = &candidate;
          break;
        }
    }
    auto& next = nextOrder[sourceID];
    // A keyframe keeps its candidate index as its order and pushes the running number past it.
    // After a frame with index 4, the next item without a frame gets 5, unless a higher number was
    // reached earlier.
    const std::int64_t order = frame ? frame->candidateIndex : next;
    next = std::max(next, order + 1);

    ReconstructionInputItem record{
        .id = frame ? sourceID + "-frame-" + std::to_string(frame->candidateIndex)
                    : sourceID + "-item-" + std::to_string(order),
        .sourceID = sourceID,
        .originalIdentifier = frame ? "candidate-" + std::to_string(frame->candidateIndex)
                                    : relativeInputIdentifier(item.url, item.sourcePath),
        .originalOrder = order,
        .selectionStatus = ReconstructionInputSelectionStatus::selected,
        .explicitlyExcluded = false,
        .registrationStatus = ReconstructionInputRegistrationStatus::notEvaluated};
    if (frame) {
      record.timestampSeconds = frame->requestedTimeSeconds;
      record.selectionReasons = rejectionCodes(*frame);
      record.qualitySignals = keyframeQualitySignals(*frame);
    }
    if (const auto staged = stagedImageNames.find(item.id); staged != stagedImageNames.end()) {
      record.stagedImageName = staged->second;
      record.stagingStatus = ReconstructionInputStagingStatus::staged;
    } else {
      // An item without a staged name counts as failed only if its id is in the failed set. A
      // reason recorded for any other item is ignored.
      record.stagingStatus = failedItemIDs.contains(item.id) ? ReconstructionInputStagingStatus::failed
                                                             : ReconstructionInputStagingStatus::notStaged;
      if (const auto reason = stagingFailureReasons.find(item.id);
          reason != stagingFailureReasons.end() && record.stagingStatus == ReconstructionInputStagingStatus::failed)
        record.stagingFailureReason = reason->second;
    }
    usedIDs.insert(record.id);
    manifest.items.push_back(std::move(record));
  }

  // Adds the candidates that no media item represented, mostly to show why they were rejected.
  for (const auto& [sourcePath, selection] : keyframes) {
    const auto source = sourceIDs.find(sourcePath);
    if (source == sourceIDs.end()) continue;
    for (const auto& frame : selection.frames) {
      auto id = source->second + "-frame-" + std::to_string(frame.candidateIndex);
      // A candidate already listed by the first pass is skipped: an item with the id
      // "source-1-frame-7" blocks candidate 7 here. The set takes its own copy, so the id can
      // still be moved into the record below.
      if (!usedIDs.insert(id).second) continue;
      manifest.items.push_back(
          {.id = std::move(id),
           .sourceID = source->second,
           .originalIdentifier = "candidate-" + std::to_string(frame.candidateIndex),
           .originalOrder = frame.candidateIndex,
           .timestampSeconds = frame.requestedTimeSeconds,
           .selectionStatus = frame.selected ? ReconstructionInputSelectionStatus::selected
                                             : ReconstructionInputSelectionStatus::rejected,
           .selectionReasons = rejectionCodes(frame),
           .qualitySignals = keyframeQualitySignals(frame),
           .stagingStatus = frame.selected ? ReconstructionInputStagingStatus::unreadable
                                           : ReconstructionInputStagingStatus::notStaged});
    }
  }

  for (const auto& source : sources) {
    // Every source path was entered in the map above, so this lookup finds an id.
    const auto& sourceID = sourceIDs.at(source.path);
    // Excluded paths continue after the source's items: with items 0 to 2, the first excluded path
    // gets order 3. A source without items starts at 0.
    auto order = nextOrder.contains(sourceID) ? nextOrder.at(sourceID) : 0;
    auto excluded = source.excludedPaths;
    // Sorting a copy ties the numbers in the ids to the paths and not to the order in which they
    // were excluded.
    std::sort(excluded.begin(), excluded.end());
    for (std::size_t m = 0; m < excluded.size(); ++m) {
      auto id = sourceID + "-excluded-" + std::to_string(m);
      // Sources that share a path also share an id, so the second one's excluded paths can meet
      // ids already in use. Those are skipped.
      if (!usedIDs.insert(id).second) continue;
      manifest.items.push_back({.id = std::move(id),
                                .sourceID = sourceID,
                                .originalIdentifier = relativeInputIdentifier(excluded[m], source.path),
                                .originalOrder = order++,
                                .selectionStatus = ReconstructionInputSelectionStatus::notEvaluated,
                                .selectionReasons = {"EXPLICITLY_EXCLUDED"},
                                .stagingStatus = ReconstructionInputStagingStatus::notStaged,
                                .explicitlyExcluded = true});
    }
  }

  // Source ids compare as plain text (source-10 before source-2), as the work cache's keys do,
  // so the stored order never depends on the collation of the machine that wrote it.
  std::stable_sort(manifest.items.begin(), manifest.items.end(), [](const auto& a, const auto& b) {
    if (a.sourceID != b.sourceID) return a.sourceID < b.sourceID;
    // Orders can be equal, since candidates from the second pass don't move the running number
    // that excluded paths continue from. The id then decides.
    if (a.originalOrder != b.originalOrder) return a.originalOrder < b.originalOrder;
    return a.id < b.id;
  });
  return manifest;
}

}  // namespace ot
