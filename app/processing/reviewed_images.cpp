/*
 * Keeps a project's pictures usable and individually removable when they lie inside its
 * "Reconstruction" folder. A mirror of hard links is built under "Media/ReviewedImages" and the
 * capture source is rewritten to point at it, with its exclusions carried over. Excluding a
 * picture finds the source that holds it, switches that source to the mirror if needed, and
 * returns a changed list without altering the project. A staged or training picture is first
 * traced back to its source path. The mirror on disk is replaced during these calls, so the
 * returned sources must be the ones kept.
 */
#include "app/processing/reviewed_images.h"

#include <algorithm>
#include <system_error>

#include "app/common/file_error.h"
#include "app/common/path_swap.h"
#include "app/projects/capture_source.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/sfm-database/skipped_staged_images.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/training/vrenna_training_exports.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

// Strictly below, with the separator checked: for the folder "/a/b", "/a/b/c" passes, while
// "/a/bcd" and "/a/b" itself do not. Both paths are expected in standardized form, as this is a
// plain text comparison.
bool isBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

// One dotted component at any depth is enough, so "x/.cache/y.jpg" is hidden.
bool isHiddenBelow(const fs::path& relative) {
  return std::ranges::any_of(relative, [](const fs::path& part) {
    const std::string name = part.string();
    return !name.empty() && name[0] == '.';
  });
}

}  // namespace

fs::path reviewedImagesFolder(const fs::path& projectFolder) { return projectFolder / "Media" / "ReviewedImages"; }

bool isInsideReconstructionFolder(const CaptureSource& source, const fs::path& projectFolder) {
  return isBelow(standardizedPath(source.url()), standardizedPath(projectFolder / "Reconstruction"));
}

namespace {

std::string preparedMirrorPrefix(const fs::path& destination) { return "." + destination.filename().string() + "-"; }

// The name is a dot, the mirror's name, a hyphen and a random UUID, as in ".ReviewedImages-"
// followed by the UUID. It sits in the mirror's own parent folder, and the leading dot and UUID
// keep it apart from the mirror and from other attempts.
fs::path newPreparedMirrorFolder(const fs::path& destination) {
  return destination.parent_path() / (preparedMirrorPrefix(destination) + Uuid::random().toString());
}

}  // namespace

fs::path newReviewedImagesPreparedFolder(const fs::path& projectFolder) {
  return newPreparedMirrorFolder(reviewedImagesFolder(projectFolder));
}

// Judges by place and name alone, without touching the disk. The rest of the name must parse as a
// UUID, so a folder that merely shares the prefix is not taken for a prepared mirror.
bool isReviewedImagesPreparedFolder(const fs::path& item, const fs::path& projectFolder) {
  const fs::path mirror = reviewedImagesFolder(projectFolder);
  const std::string prefix = preparedMirrorPrefix(mirror);
  const std::string name = item.filename().string();
  return item.parent_path() == mirror.parent_path() && name.starts_with(prefix) &&
         Uuid::parse(std::string_view(name).substr(prefix.size())).has_value();
}

void mirrorFolderWithHardLinks(const fs::path& source, const fs::path& destination,
                               const std::optional<fs::path>& preparedFolder) {
  // The mirror is built beside the old one and swapped in, so it holds exactly this folder's
  // pictures (never one left by an earlier dataset) and a failure keeps the old mirror.
  fs::create_directories(destination.parent_path());
  const fs::path prepared = preparedFolder.value_or(newPreparedMirrorFolder(destination));
  try {
    fs::create_directory(prepared);
    const std::string root = standardizedPath(source) + "/";
    std::error_code error;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, error);
    if (error) {
      throw fs::filesystem_error("The folder could not be read", source,
                                 std::make_error_code(std::errc::no_such_file_or_directory));
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) throw fs::filesystem_error("The folder could not be read", source, error);
      const fs::path entry = it->path();
      const fs::path relative = entry.lexically_relative(source);
      if (isHiddenBelow(relative)) {
        // A hidden folder is not entered at all; skipping just its own entry would still walk
        // through its contents.
        if (it->is_directory(error)) it.disable_recursion_pending();
        continue;
      }
      std::error_code kindError;
      if (!it->is_regular_file(kindError) || kindError) continue;
      const std::string path = standardizedPath(entry);
      if (!path.starts_with(root)) continue;
      const fs::path target = prepared / path.substr(root.size());
      fs::create_directories(target.parent_path());
      std::error_code linkError;
      // A link takes no second copy of the picture's data, but it can fail, for example across
      // volumes; the picture is then copied instead.
      fs::create_hard_link(entry, target, linkError);
      if (!linkError) continue;
      // The copy fails where the mirror is (its disk full), and is told by the mirror's name.
      std::error_code copyError;
      fs::copy_file(entry, target, copyError);
      if (copyError)
        throw FileError(copyError.value(), FileAction::save, destination / target.lexically_relative(prepared),
                        "cannot copy " + entry.string() + " into the mirror " + prepared.string());
    }
    installPreparedItem(prepared, destination);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(prepared, ignored);
    throw;
  }
}

CaptureSource makeReviewedImagesSource(const CaptureSource& source, const fs::path& projectFolder,
                                       const std::optional<fs::path>& prepared) {
  const fs::path mirror = reviewedImagesFolder(projectFolder);
  mirrorFolderWithHardLinks(source.url(), mirror, prepared);
  CaptureSource replacing = CaptureSource::make(CaptureSourceKind::imageFolder, source.displayName, mirror.string());
  replacing.addedAt = source.addedAt;
  const std::string old = standardizedPath(source.url());
  const std::string folder = standardizedPath(source.path);
  for (const std::string& excluded : source.excludedPaths) {
    const std::string path = standardizedPath(excluded);
    std::string remapped = excluded;
    // Exclusions are moved to the same relative place in the mirror: "a/1.jpg" below the old
    // source folder becomes "a/1.jpg" below the mirror. Those outside the source folder keep their
    // path, and any that still begin with the old folder's path are dropped.
    if (isBelow(path, folder)) remapped = standardizedPath(mirror / path.substr(folder.size() + 1));
    if (remapped.starts_with(old)) continue;
    replacing.excludedPaths.push_back(remapped);
  }
  return replacing;
}

namespace {

// A picture of the reconstruction's own images folder, or of the training input made from it, as
// the review shows them: named as staging named it, not held by any source. The pictures of an
// imported dataset keep their names: each is held at the same path by the mirror the project
// links in their place.
std::optional<fs::path> sourcePathOfReconstructionImage(const fs::path& image, const OrvaleProject& project) {
  const std::string imagePath = standardizedPath(image);
  // Both folders hold pictures under staged names, so the path below either is enough to look up
  // the original. A picture in neither gives no result.
  const fs::path reconstruction = reconstructionOutputRootURL(project);
  for (const fs::path& folder : {reconstruction / "images", trainingInputDatasetURL(project.url) / "images"}) {
    const std::string images = standardizedPath(folder);
    if (!isBelow(imagePath, images)) continue;
    const std::string relative = imagePath.substr(images.size() + 1);
    if (readImportedDatasetRecordIn(reconstruction)) return reviewedImagesFolder(project.url) / relative;
    return sourcePathOfStagedImage(project, reconstruction, relative);
  }
  return std::nullopt;
}

}  // namespace

// The first source that matches decides. A picture that is a source of its own is removed from the
// list, and one inside a folder source is added to that folder's exclusions. A picture belonging
// to no source, even after being traced back, throws.
std::vector<CaptureSource> sourcesExcludingImage(const fs::path& image, const OrvaleProject& project) {
  const std::string imagePath = standardizedPath(image);
  std::vector<CaptureSource> sources = project.sources;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    CaptureSource source = sources[index];
    const std::string sourcePath = standardizedPath(source.url());
    if (source.kind == CaptureSourceKind::imageFile && imagePath == sourcePath) {
      sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
      return sources;
    }
    if (source.kind != CaptureSourceKind::imageFolder || !isBelow(imagePath, sourcePath)) continue;
    const std::string relative = imagePath.substr(sourcePath.size() + 1);
    // The relative path is taken from the old folder before the source is replaced, and the
    // exclusion below is built from the new one, so it names the picture in the mirror.
    if (isInsideReconstructionFolder(source, project.url)) source = makeReviewedImagesSource(source, project.url);
    const std::string excluded = standardizedPath(fs::path(source.path) / relative);
    // Excluding the same picture twice leaves a single entry.
    if (std::ranges::find(source.excludedPaths, excluded) == source.excludedPaths.end()) {
      source.excludedPaths.push_back(excluded);
    }
    sources[index] = std::move(source);
    return sources;
  }
  // The search starts again with the traced path. Requiring that path to differ from the one just
  // tried prevents endless recursion on a picture that maps to itself.
  if (const auto original = sourcePathOfReconstructionImage(image, project);
      original && standardizedPath(*original) != imagePath)
    return sourcesExcludingImage(*original, project);
  throw fs::filesystem_error("The image is not part of this project's media", image,
                             std::make_error_code(std::errc::no_such_file_or_directory));
}

CaptureSource importedImagesSource(const fs::path& imagesURL, const fs::path& projectFolder,
                                   const std::optional<fs::path>& prepared) {
  CaptureSource source = CaptureSource::make(CaptureSourceKind::imageFolder, "Imported COLMAP Images", imagesURL.string());
  // The imported photos lie inside "Reconstruction", which the next reconstruction of this
  // project replaces wholesale; the project links a hard-link mirror of them instead.
  if (isInsideReconstructionFolder(source, projectFolder))
    source = makeReviewedImagesSource(source, projectFolder, prepared);
  return source;
}

}  // namespace ot
