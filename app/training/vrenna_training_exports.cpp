/*
 * Finds, orders, prunes and copies the exports of a training run and keeps its status file.
 * latestTrainingExport is the shared core: it scans the folder and sorts it, and pruning, resuming
 * and the fallback for a saved checkpoint all take its first entry as the newest. Nothing is
 * cached, so each call reads the folder again and sees what was written since the last one.
 */
#include "app/training/vrenna_training_exports.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

namespace fs = std::filesystem;

// These functions only join path parts. Nothing is created or checked, so a writer has to create
// the folder first, as writeTrainingStatus does.
fs::path trainingRootURL(const fs::path& projectFolder) { return projectFolder / "Training" / "Vrenna"; }
fs::path trainingExportsURL(const fs::path& projectFolder) { return trainingRootURL(projectFolder) / "exports"; }
fs::path trainingStatusURL(const OrvaleProject& project) {
  return trainingRootURL(project.url) / "training-status.json";
}
fs::path reconstructionOutputRootURL(const OrvaleProject& project) {
  return ReconstructionDecisionArtifactStore::outputFolder(project.url);
}

// Walks back from the end of the stem: "splat_7000.ply" gives 7000, "run2-0300.ply" gives 300, and
// "splat_7000_final.ply" gives 0 because its last character is not numeric. A minus sign is not
// numeric either, so the result is never negative.
std::int64_t trainingCheckpointStep(const std::optional<fs::path>& file) {
  if (!file) return 0;
  const std::string stem = file->stem().string();
  // The longest run of numeric characters (any script) at the end of the name.
  std::int32_t start = static_cast<std::int32_t>(stem.size());
  while (start > 0) {
    std::int32_t previous = start;
    UChar32 c = 0;
    // Steps back over one whole UTF-8 character and sets c negative when the bytes are malformed.
    // start follows only after the test, so it stays on a character boundary.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(stem.data()), 0, previous, c);
    // Numeric is wider than the digits 0 to 9. In a name ending in "½20" the run includes the
    // fraction, so parsing fails and the step is 0, not 20.
    if (c < 0 || u_getNumericValue(c) == U_NO_NUMERIC_VALUE) break;
    start = previous;
  }
  const std::string_view run(stem.data() + start, stem.size() - static_cast<std::size_t>(start));
  if (run.empty()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
  // Other numerals than ASCII digits, or an overflow, do not parse.
  if (error != std::errc() || end != run.data() + run.size()) return 0;
  return value;
}

VrennaTrainingCheckpoint makeTrainingCheckpoint(const fs::path& file) {
  VrennaTrainingCheckpoint checkpoint{.url = file, .step = trainingCheckpointStep(file), .byteCount = 0,
                                      .modifiedAt = kDistantPast};
  std::error_code sizeError, timeError;
  const auto size = fs::file_size(file, sizeError);
  const auto time = fs::last_write_time(file, timeError);
  // Size and date are taken together or not at all. A file that vanished after the listing keeps
  // size 0 and the distant past, which sorts it behind the dated ones.
  if (!sizeError && !timeError) {
    checkpoint.byteCount = static_cast<std::int64_t>(size);
    // The file clock may count from another epoch, so its time is converted before it can be
    // compared with system times.
    checkpoint.modifiedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(time));
  }
  return checkpoint;
}

namespace {
// The tolerance can make a circle. Take step 3000 at 10.0 s, 2000 at 10.4 s and 1000 at 10.8 s:
// neighbours are ranked by step, 3000 before 2000 before 1000, yet 1000 is 0.8 s newer than 3000
// and comes before it.
bool comesBefore(const VrennaTrainingCheckpoint& a, const VrennaTrainingCheckpoint& b) {
  const double apart = std::chrono::duration<double>(a.modifiedAt - b.modifiedAt).count();
  if (std::abs(apart) > 0.5) return apart > 0;
  if (a.step != b.step) return a.step > b.step;
  // Names within one folder differ, so two of its files never tie completely.
  return a.url.filename().string() > b.url.filename().string();
}
}  // namespace

void sortTrainingCheckpoints(std::vector<VrennaTrainingCheckpoint>& checkpoints) {
  for (std::size_t i = 1; i < checkpoints.size(); ++i) {
    auto item = std::move(checkpoints[i]);
    std::size_t j = i;
    // Each item moves left only until it meets a neighbour it does not precede. The index bounds
    // alone end the loop, whatever comesBefore answers.
    for (; j > 0 && comesBefore(item, checkpoints[j - 1]); --j) checkpoints[j] = std::move(checkpoints[j - 1]);
    checkpoints[j] = std::move(item);
  }
}

std::vector<VrennaTrainingCheckpoint> latestTrainingExport(const fs::path& exportsFolder) {
  std::vector<VrennaTrainingCheckpoint> checkpoints;
  std::error_code error;
  fs::directory_iterator it(exportsFolder, error);
  std::vector<fs::path> files;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::string extension = it->path().extension().string();
    if (extension.size() != 4) continue;
    // Lowered by hand for ASCII only, so the result does not depend on the locale.
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".ply") files.push_back(it->path());
  }
  // An error midway discards the partial list. Pruning goes by rank, and a rank within an
  // incomplete list would mean nothing.
  if (error) return {};
  for (const auto& file : files) checkpoints.push_back(makeTrainingCheckpoint(file));
  sortTrainingCheckpoints(checkpoints);
  return checkpoints;
}

std::vector<VrennaTrainingCheckpoint> listTrainingCheckpoints(const fs::path& exportsFolder, std::int64_t keep) {
  // A keep of 0 or less becomes 1, so the newest export is never deleted. With five exports and a
  // keep of 3, the entries at index 3 and 4 go.
  keep = std::max<std::int64_t>(keep, 1);
  auto all = latestTrainingExport(exportsFolder);
  std::vector<VrennaTrainingCheckpoint> kept, undeletable;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (static_cast<std::int64_t>(i) < keep) {
      kept.push_back(all[i]);
      continue;
    }
    std::error_code error;
    // remove also returns false, without an error, for a file that is already gone. That counts as
    // deleted; only a real error keeps the entry in the result.
    if (!fs::remove(all[i].url, error) && error) undeletable.push_back(all[i]);
  }
  kept.insert(kept.end(), undeletable.begin(), undeletable.end());
  return kept;
}

std::optional<fs::path> latestCheckpointInProjectFolder(const fs::path& projectFolder) {
  const auto exports = latestTrainingExport(trainingExportsURL(projectFolder));
  if (exports.empty()) return std::nullopt;
  return exports.front().url;
}

std::optional<fs::path> latestTrainingCheckpoint(const OrvaleProject& project) {
  return latestCheckpointInProjectFolder(project.url);
}

std::optional<TrainingRecovery> removeStaleDenseSeeds(const OrvaleProject& project,
                                                      const std::optional<fs::path>& datasetFolder) {
  const fs::path folder = datasetFolder ? *datasetFolder : reconstructionOutputRootURL(project);
  std::error_code ignored;
  fs::remove(folder / "init.ply", ignored);
  // The result is none in every case, so a caller can return it directly as "nothing to resume
  // from", as prepareTrainingRecovery does.
  return std::nullopt;
}

std::optional<TrainingRecovery> prepareTrainingRecovery(const OrvaleProject& project, const fs::path& datasetFolder) {
  const auto exports = latestTrainingExport(trainingExportsURL(project.url));
  if (exports.empty()) return removeStaleDenseSeeds(project, datasetFolder);
  const auto& newest = exports.front();
  const fs::path target = datasetFolder / "init.ply";
  std::error_code ignored;
  // Removed before the copy starts: if copying fails, no older seed is left to be taken for this
  // checkpoint.
  fs::remove(target, ignored);
  // Copied under a temporary name and renamed, so the engine never reads half a copy.
  const fs::path partial = datasetFolder / ".init.ply.partial";
  fs::remove(partial, ignored);
  try {
    fs::copy_file(newest.url, partial, fs::copy_options::overwrite_existing);
    // Both names lie in the same folder, so the rename does not have to cross file systems.
    fs::rename(partial, target);
  } catch (...) {
    fs::remove(partial, ignored);
    throw;
  }
  return TrainingRecovery{.checkpointURL = newest.url, .step = trainingCheckpointStep(newest.url)};
}

void writeTrainingStatus(const VrennaTrainingStatus& status, const OrvaleProject& project) {
  const fs::path target = trainingStatusURL(project);
  fs::create_directories(target.parent_path());
  // The status is encoded before the write is called, so an encoding error leaves the previous
  // file as it was.
  writeFileAtomically(target, encodeTrainingStatus(status));
}

void removeTrainingOutputs(const OrvaleProject& project) {
  removeStaleDenseSeeds(project, std::nullopt);
  const fs::path root = trainingRootURL(project.url);
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link at this path still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(root, error))) return;
  fs::remove_all(root);
}

std::optional<fs::path> savedCheckpointURL(const VrennaTrainingEvent& event, const fs::path& exportsFolder) {
  std::error_code error;
  // A detail that is ordinary status text normally names no file, and the lookup falls through to
  // the newest export.
  if (!event.detail.empty() && fs::exists(fs::path(event.detail), error)) return fs::path(event.detail);
  const auto exports = latestTrainingExport(exportsFolder);
  if (exports.empty()) return std::nullopt;
  return exports.front().url;
}

}  // namespace ot
