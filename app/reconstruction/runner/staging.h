#pragma once
// Puts a project's images into a run's working folder ("images"), named by position so they sort
// in input order and trace back to the project's media, and writes the run's input manifest
// before and after. Every image is a hard link to the user's file (a copy only where linking
// fails); a HEIC photo, which the tool cannot read, becomes an upright JPEG that keeps the
// photo's whole Exif block with its orientation set to 1. Nothing ever opens a staged image for
// writing, so the user's files cannot be changed through a link.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"

namespace ot {

// Throws ReconstructionRunnerError::noImages (no image item, or none could be staged),
// CancellationError, and the file errors of making the folder or writing the manifest.
StagedReconstructionImages stageInputImages(const OrvaleProject& project, const std::filesystem::path& workingFolder,
                                            const ReconstructionEventHandler& onEvent,
                                            const CancellationToken& cancellation = {});

// The event of one progress call of the dense video frame extraction.
void reportDenseVideoFrameProgress(std::int64_t completed, std::int64_t total, const std::string& label,
                                   const ReconstructionEventHandler& onEvent);

// Writes `source` (a HEIC photo) as an upright JPEG at `destination` with its Exif block kept.
void convertHeicToJpeg(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace ot
