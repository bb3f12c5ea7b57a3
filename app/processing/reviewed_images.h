#pragma once
// Skipping single images for training: where an image's exclusion is recorded in a project's
// sources, and the "Media/ReviewedImages" mirror that replaces an image folder lying inside the
// project's "Reconstruction" folder (which a later reconstruction replaces wholesale).

#include <filesystem>
#include <optional>
#include <vector>

#include "app/projects/project.h"

namespace ot {

// The project's sources with the image excluded: a single-image source is dropped, an image
// folder gains the image's standardized path (once); a folder inside "Reconstruction" is first
// replaced by its mirror. A staged picture of the application's own reconstruction (as the
// review shows it) stands for the source photo its input manifest names. Throws
// std::filesystem::filesystem_error (no such file) when no source holds the image, and the
// mirror's and the manifest's errors.
std::vector<CaptureSource> sourcesExcludingImage(const std::filesystem::path& image, const OrvaleProject& project);

bool isInsideReconstructionFolder(const CaptureSource& source, const std::filesystem::path& projectFolder);

// "Media/ReviewedImages" of the project, filled from the source's folder; the excluded paths
// below the old folder move into the mirror, which is built in `prepared` (see
// mirrorFolderWithHardLinks).
CaptureSource makeReviewedImagesSource(const CaptureSource& source, const std::filesystem::path& projectFolder,
                                       const std::optional<std::filesystem::path>& prepared = std::nullopt);
std::filesystem::path reviewedImagesFolder(const std::filesystem::path& projectFolder);
// A new hidden name beside "Media/ReviewedImages" to build its next mirror in: a step with a note
// names it there before the mirror is made.
std::filesystem::path newReviewedImagesPreparedFolder(const std::filesystem::path& projectFolder);
// Whether `item` is a name newReviewedImagesPreparedFolder gives.
bool isReviewedImagesPreparedFolder(const std::filesystem::path& item, const std::filesystem::path& projectFolder);

// The one source of a project whose reconstruction an imported dataset became: the imported
// pictures at `imagesURL`, through their mirror where they lie inside "Reconstruction" (built in
// `prepared`).
CaptureSource importedImagesSource(const std::filesystem::path& imagesURL, const std::filesystem::path& projectFolder,
                                   const std::optional<std::filesystem::path>& prepared = std::nullopt);

// Hard links (copies where linking fails) of every regular, non-hidden file below `source`, at
// `destination` and nothing else there: the mirror is built beside the destination, in
// `prepared` (a new hidden name when none is given; it must not exist), and put in its place, so
// it never shows a picture left by an earlier mirror, and a failure keeps the old.
void mirrorFolderWithHardLinks(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::optional<std::filesystem::path>& prepared = std::nullopt);

}  // namespace ot
