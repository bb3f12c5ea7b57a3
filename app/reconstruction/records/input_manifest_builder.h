#pragma once
// Fills a candidate's input manifest: every source of the project and every input the run
// considered (offered media items, keyframe candidates without a file, excluded paths), and,
// once a sparse model exists, whether it registered each staged input.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/projects/project.h"
#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot {

// Source path -> the keyframe selection read beside that video's extracted frames.
using KeyframeSelectionMap = std::map<std::string, VideoKeyframeSelectionManifest>;

// `items` are the project's media items without the videos themselves; `stagedImageNames` maps
// item ids to the names staging gave them, `failedItemIDs` the items whose staging failed and
// `stagingFailureReasons` why (item id -> reason; an item without one records none).
// Never fails: unknown sources drop items, unreadable keyframe selections drop keyframe data.
ReconstructionInputManifest makeInputManifest(const OrvaleProject& project,
                                              const std::vector<CapturePreviewItem>& items,
                                              const std::map<std::string, std::string>& stagedImageNames,
                                              const std::set<std::string>& failedItemIDs, Timestamp generatedAt,
                                              const std::map<std::string, std::string>& stagingFailureReasons = {});

KeyframeSelectionMap loadKeyframeSelectionManifests(const std::vector<CaptureSource>& sources,
                                                    const std::vector<CapturePreviewItem>& items);
ReconstructionInputSource makeInputSource(std::size_t index, const CaptureSource& source,
                                          const KeyframeSelectionMap& keyframes);
// The file's path below `root`, or its file name when it does not lie below it.
std::string relativeInputIdentifier(const std::filesystem::path& file, const std::filesystem::path& root);
ReconstructionInputQualitySignals keyframeQualitySignals(const VideoKeyframeSelectionFrame& frame);
std::string keyframeRejectionCode(VideoKeyframeRejectionReason reason);

}  // namespace ot
