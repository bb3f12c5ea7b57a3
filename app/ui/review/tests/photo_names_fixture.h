/*
 * Builds one fixed manifest in memory, sources first and then items that refer to them by source
 * id, so tests can check how staged names map back to people's own names without running any
 * staging.
 */
#pragma once
// A run's input manifest with the inputs people add: photos of a folder (one in a subfolder), a
// single photo, frames of a video, and inputs that were never staged.

#include "app/reconstruction/evaluation/input_manifest.h"

namespace ot::testing {

inline ReconstructionInputManifest photoNamesManifest() {
  using Kind = ReconstructionInputSourceKind;
  ReconstructionInputManifest manifest;
  // Items refer to these ids, and a video's displayName shows up in its frames' names, as in
  // "Walk.mp4 at 0:03.3".
  manifest.sources = {{.id = "source-1", .kind = Kind::imageFolder, .displayName = "Garden", .stableIdentifier = "imageFolder:Garden"},
                      {.id = "source-2", .kind = Kind::imageFile, .displayName = "Gate.HEIC", .stableIdentifier = "imageFile:Gate.HEIC"},
                      {.id = "source-3", .kind = Kind::video, .displayName = "Walk.mp4", .stableIdentifier = "video:Walk.mp4"}};
  auto item = [](std::string source, std::string original, std::optional<std::string> staged,
                 std::optional<double> time = std::nullopt) {
    ReconstructionInputItem input;
    // Joined before the moves below, which leave both strings with unspecified contents.
    input.id = source + "-" + original;
    input.sourceID = std::move(source);
    input.originalIdentifier = std::move(original);
    input.stagedImageName = std::move(staged);
    input.timestampSeconds = time;
    // Derived from the staged name's presence, so an item's status and name cannot disagree.
    input.stagingStatus = input.stagedImageName ? ReconstructionInputStagingStatus::staged
                                                : ReconstructionInputStagingStatus::notStaged;
    return input;
  };
  // Seven of the eight items are staged, but tests expect six mapped names: candidate-9 has no
  // time and keeps its staged name.
  manifest.items = {item("source-1", "IMG_1001.jpg", "00001-IMG_1001.jpg"),
                    item("source-1", "IMG_1002.jpg", "00002-IMG_1002.jpg"),
                    item("source-1", "Day 2/IMG_2001.JPG", "00003-IMG_2001.jpg"),
                    item("source-1", "IMG_1003.jpg", std::nullopt),
                    item("source-2", "Gate.HEIC", "00004-Gate.jpg"),
                    item("source-3", "candidate-0", "00005-frame-00001.jpg", 3.25),
                    item("source-3", "candidate-7", "00006-frame-00002.jpg", 71.0),
                    item("source-3", "candidate-9", "00007-frame-00003.jpg")};
  return manifest;
}

}  // namespace ot::testing
