#pragma once
// Puts a project's images into a run's working folder ("images"), named by position so they sort
// in input order and trace back to the project's media, and writes the run's input manifest
// before and after. An image the tool reads as it is becomes a hard link to the user's file (a copy
// only where linking fails); any other picture (HEIC, TIFF, 16-bit or float samples, camera RAW,
// one larger than the tool's bound, ...) becomes an upright JPEG made from its decoded pixels
// (see staged_picture.h). A photo that cannot be read is left out, its reason in the manifest.
// Nothing ever opens a staged image for writing, so the user's files cannot be changed through a
// link.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"

namespace ot {

// Throws ReconstructionRunnerError::noImages (no image item, or none could be staged; it names
// what was left out and why), CancellationError, PictureReaderUnavailable (no photo could be read
// at all), and the file errors of making the folder or writing the manifest.
StagedReconstructionImages stageInputImages(const OrvaleProject& project, const std::filesystem::path& workingFolder,
                                            const ReconstructionEventHandler& onEvent,
                                            const CancellationToken& cancellation = {});

// The event of one progress call of the dense video frame extraction.
void reportDenseVideoFrameProgress(std::int64_t completed, std::int64_t total, const std::string& label,
                                   const ReconstructionEventHandler& onEvent);

}  // namespace ot
