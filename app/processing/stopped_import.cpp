#include "app/processing/stopped_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/common/path_swap.h"
#include "app/processing/reviewed_images.h"
#include "app/projects/project_store.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

const Logger& log() {
  static const Logger logger("processing", "unfinished-import");
  return logger;
}

using NotRemoved = std::vector<std::pair<std::string, std::string>>;

// `item` itself goes, a link too, never what it points to; what cannot go is added to `notRemoved`.
void removeLeftover(const std::optional<std::string>& item, NotRemoved& notRemoved) {
  if (!item || item->empty()) return;
  std::error_code error;
  fs::remove_all(*item, error);
  if (error) {
    log().error("Could not remove " + *item + ", left by a stopped import: " + error.message());
    notRemoved.emplace_back(*item, error.message());
  } else {
    log().info("Removed " + *item + ", left by a stopped import");
  }
}

// What an install on a file system that cannot exchange two folders set aside of the earlier
// `destination`, by the killed run's own names.
std::vector<fs::path> setAsideItems(const UnfinishedWork& work, const fs::path& destination) {
  std::vector<fs::path> found;
  if (!work.process) return found;
  const std::string prefix = setAsideNamePrefix(destination, static_cast<long>(*work.process));
  std::error_code error;
  for (fs::directory_iterator it(destination.parent_path(), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  return found;
}

// There the install moves the earlier reconstruction aside and then the new one in: killed in
// between, the new one is whole under its hidden name, and goes in now.
bool moveInWhereTheInstallWasCutShort(const UnfinishedWork& work, const fs::path& output) {
  if (!work.prepared || itemIdentity(output) || itemIdentity(*work.prepared) != work.preparedIdentity ||
      setAsideItems(work, output).empty())
    return false;
  try {
    renameNoReplace(*work.prepared, output);
    return true;
  } catch (const fs::filesystem_error& error) {
    log().error(std::string("Could not move in the reconstruction a stopped import had prepared: ") + error.what());
    return false;
  }
}

bool namesItsFolders(const UnfinishedWork& work) { return work.prepared || work.temporary || work.mirror; }

// The note of a version that named no folders was written as its import began: an import record
// in the project's reconstruction written since then is the import's own.
bool unnamedImportWentIn(const LeftUnfinishedWork& left, const fs::path& output) {
  std::error_code error;
  const auto recorded = fs::last_write_time(output / kImportedDatasetFileName, error);
  if (error) return false;
  const auto noted = fs::last_write_time(left.note, error);
  return !error && recorded >= noted;
}

bool isUuidNamed(const fs::path& item, std::string_view prefix) {
  const std::string name = item.filename().string();
  return name.starts_with(prefix) && Uuid::parse(std::string_view(name).substr(prefix.size())).has_value();
}

// An unnamed import's folders, by the form of their names; what another note names is another
// import's, running or left.
void sweepUnnamedFolders(const LeftUnfinishedWork& left, NotRemoved& notRemoved) {
  std::set<std::string> named;
  for (const UnfinishedWork& other : notedWork(left.note.parent_path()))
    for (const auto& item : {other.prepared, other.temporary, other.mirror})
      if (item) named.insert(*item);
  const fs::path project = left.work.folder;
  const fs::path places[] = {reconstructionOutputDirectoryURL(project).parent_path(), fs::temp_directory_path(),
                             reviewedImagesFolder(project).parent_path()};
  for (const fs::path& place : places) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
      const fs::path item = it->path();
      const bool ofAnImport = isUuidNamed(item, COLMAPDatasetTransfer::kPreparedImportFolderPrefix) ||
                              isUuidNamed(item, COLMAPDatasetTransfer::kTemporaryImportFolderPrefix) ||
                              isReviewedImagesPreparedFolder(item, project);
      if (ofAnImport && !named.contains(item.string())) found.push_back(item);
    }
    for (const fs::path& item : found) removeLeftover(item.string(), notRemoved);
  }
}

std::vector<std::string> sourcePaths(const std::vector<CaptureSource>& sources) {
  std::vector<std::string> paths;
  for (const CaptureSource& source : sources) paths.push_back(source.path);
  return paths;
}

std::string sourcesDigest(const std::vector<CaptureSource>& sources) {
  std::vector<std::string> records;
  for (const CaptureSource& source : sources) records.push_back(encodeCaptureSource(source).dump());
  return sha256HexOfStrings(records);
}

bool isBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

// The paths the sources have excluded since the import began, where that is all that changed of
// them (the photos discarded in the review); none where anything else changed, or where the note
// cannot tell.
std::optional<std::vector<std::string>> discardedSince(const UnfinishedWork& work, std::vector<CaptureSource> sources) {
  if (!work.sourcesBeforeDigest || !work.excludedBefore) return std::nullopt;
  const std::set<std::string> before(work.excludedBefore->begin(), work.excludedBefore->end());
  std::vector<std::string> discarded;
  for (CaptureSource& source : sources)
    std::erase_if(source.excludedPaths, [&](const std::string& path) {
      if (before.contains(path)) return false;
      discarded.push_back(path);
      return true;
    });
  if (sourcesDigest(sources) != *work.sourcesBeforeDigest) return std::nullopt;
  return discarded;
}

// Whether the sources are what the import's own last step saves, or what a start that was stopped
// before it let the note go recorded (the photos discarded since excluded): they are recorded.
bool areRecorded(const std::vector<CaptureSource>& sources, const UnfinishedWork& work, const fs::path& project) {
  if (sourcePaths(sources) != std::vector{reviewedImagesFolder(project).string()}) return false;
  // A note that cannot tell an edit from the import's own save takes the mirror's path for it.
  if (!work.excludedBefore) return true;
  const std::set<std::string> before(work.excludedBefore->begin(), work.excludedBefore->end());
  return std::ranges::none_of(sources.front().excludedPaths, [&](const std::string& path) { return before.contains(path); });
}

// The import's last step: the project's sources name the imported pictures, and the photos the
// person discarded in the review since stay discarded.
SettledImport recordImportedPhotos(const UnfinishedWork& work, const fs::path& project, const fs::path& output) {
  SettledImport settled{.outcome = StoppedImportOutcome::finished};
  try {
    const OrvaleProject manifest = readProjectManifestIn(project);
    const std::vector<std::string> paths = sourcePaths(manifest.sources);
    const bool unchangedPaths = !work.sourcesBefore || paths == *work.sourcesBefore;
    const auto discarded = work.sourcesBeforeDigest ? discardedSince(work, manifest.sources)
                                                    : unchangedPaths ? std::optional(std::vector<std::string>{})
                                                                     : std::nullopt;
    // A Discard of an imported picture names it in the mirror that its recorded source links.
    const std::string mirror = standardizedPath(reviewedImagesFolder(project));
    const bool keepsEveryDiscard =
        discarded && std::ranges::all_of(*discarded, [&](const std::string& path) { return isBelow(path, mirror); });
    if (!keepsEveryDiscard) {
      // Saved by the import itself before it was stopped, or changed by the person since: either
      // way not for this start to replace.
      if (!areRecorded(manifest.sources, work, project)) return {StoppedImportOutcome::sourcesChanged, {}};
      settled.wasRecorded = true;
      for (const std::string& path : manifest.sources.front().excludedPaths)
        if (isBelow(path, mirror)) settled.keptDiscards.push_back(path.substr(mirror.size() + 1));
      return settled;
    }
    CaptureSource imported = importedImagesSource(output / "images", project,
                                                  work.mirror ? std::optional<fs::path>(*work.mirror) : std::nullopt);
    for (const std::string& path : *discarded) {
      imported.excludedPaths.push_back(path);
      settled.keptDiscards.push_back(path.substr(mirror.size() + 1));
    }
    writeProjectSources(manifest, {std::move(imported)});
  } catch (const std::exception& error) {
    log().error("Could not save the sources of " + project.string() + " after a stopped import: " + error.what());
    return {StoppedImportOutcome::notSourced, error.what()};
  }
  return settled;
}

}  // namespace

void noteSourcesBefore(UnfinishedWork& work, const std::vector<CaptureSource>& sources) {
  work.sourcesBefore = sourcePaths(sources);
  work.sourcesBeforeDigest = sourcesDigest(sources);
  std::vector<std::string> excluded;
  for (const CaptureSource& source : sources) excluded.insert(excluded.end(), source.excludedPaths.begin(), source.excludedPaths.end());
  work.excludedBefore = std::move(excluded);
}

ImportNoteEnd endImportNote(UnfinishedWorkNote& note, bool saved) {
  if (!saved && note.isUpToDate()) return ImportNoteEnd::leftToTheNextStart;
  const UnfinishedWork& work = note.work();
  if (saved && note.isUpToDate() && std::ranges::any_of(std::array{work.prepared, work.temporary, work.mirror,
                                                                    work.replacedTrainings},
                                                        [](const auto& item) { return item && itemThere(*item); })) {
    log().error("The import in " + work.folder + " could not remove all it had set aside: the next start does");
    return ImportNoteEnd::leftForItsFolders;
  }
  note.done();
  return saved ? ImportNoteEnd::done : ImportNoteEnd::goneOutOfDate;
}

SettledImport settleStoppedImport(const LeftUnfinishedWork& left) {
  const UnfinishedWork& work = left.work;
  const fs::path project = work.folder;
  // A folder that is not there, or is empty (the mount point of a drive that is away; a project
  // holds at least its project file), is not the project without the import: what its note names
  // is for a start that finds the project.
  if (struct stat found {}; ::lstat(project.c_str(), &found) != 0)
    return {.outcome = StoppedImportOutcome::notReachable,
            .reason = "its folder \u201c" + project.string() + "\u201d cannot be found (" + std::strerror(errno) + ")"};
  if (std::error_code error; fs::is_empty(project, error) && !error)
    return {.outcome = StoppedImportOutcome::notReachable,
            .reason = "its folder \u201c" + project.string() + "\u201d is empty"};
  const fs::path output = reconstructionOutputDirectoryURL(project);
  const bool named = namesItsFolders(work);
  // A refused import put nothing in: what its note names is only what it could not remove then.
  const bool installed = work.refused.value_or(false) ? false
                         : named ? work.preparedIdentity && (itemIdentity(output) == work.preparedIdentity ||
                                                             moveInWhereTheInstallWasCutShort(work, output))
                                 : unnamedImportWentIn(left, output);
  // Before the swap the hidden folder holds the import's unfinished copy; after it, the earlier
  // reconstruction. Either way it goes, and so does a mirror the import had begun.
  NotRemoved notRemoved;
  // A run killed while it rewrote the project's file (the import's last step, or a start's
  // record of its photos) left its half-written copy beside it.
  for (const auto& [item, why] : removeLeftTemporariesBeside(project / projectManifestName)) {
    log().error("Could not remove " + item.string() + ", left half written by a stopped run: " + why);
    notRemoved.emplace_back(item.string(), why);
  }
  if (named) {
    for (const auto& item : {work.prepared, work.temporary, work.mirror}) removeLeftover(item, notRemoved);
  } else {
    sweepUnnamedFolders(left, notRemoved);
  }
  const bool hadEnded = work.replacedTrainingsRemoved.value_or(false);
  // The replaced reconstruction's trainings: where the import had ended, only what it could not
  // remove of them in their hidden folder, since a training in their place was made afterwards.
  const std::optional<fs::path> replacedTrainings =
      work.replacedTrainings ? std::optional<fs::path>(*work.replacedTrainings) : std::nullopt;
  bool removedReplacedTrainings = false;
  if (hadEnded && replacedTrainings && itemThere(*replacedTrainings)) {
    const std::size_t before = notRemoved.size();
    removeLeftover(replacedTrainings->string(), notRemoved);
    removedReplacedTrainings = notRemoved.size() == before;
  }
  SettledImport settled{.hadEnded = hadEnded};
  if (installed) {
    for (const fs::path& destination : {output, reviewedImagesFolder(project)})
      for (const fs::path& aside : setAsideItems(work, destination)) removeLeftover(aside.string(), notRemoved);
    if (!hadEnded)
      for (const auto& [item, why] : COLMAPDatasetTransfer::removeTrainingsOfReplacedReconstruction(project, replacedTrainings)) {
        log().error("Could not remove " + item.string() + ", of the reconstruction a stopped import replaced: " + why);
        notRemoved.emplace_back(item.string(), why);
      }
    settled = recordImportedPhotos(work, project, output);
    settled.hadEnded = hadEnded;
  }
  settled.removedReplacedTrainings = removedReplacedTrainings;
  settled.notRemoved = std::move(notRemoved);
  return settled;
}

}  // namespace ot
