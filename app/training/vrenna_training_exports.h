#pragma once
// A project's training folders ("Training/Vrenna": "exports", "training-status.json", the input
// and dense-initialisation datasets): the exports listed newest first as checkpoints, pruning,
// the resume copy "init.ply", stale seeds, the status file and a reset. Synchronous file work.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/projects/project.h"
#include "app/training/vrenna_training_events.h"
#include "app/training/vrenna_training_options.h"
#include "app/training/vrenna_training_status.h"

namespace ot {

// The modification date of a file whose date cannot be read.
inline constexpr std::chrono::system_clock::time_point kDistantPast =
    std::chrono::system_clock::time_point{} - std::chrono::hours(24 * 365 * 200);

std::filesystem::path trainingRootURL(const std::filesystem::path& projectFolder);     // Training/Vrenna
std::filesystem::path trainingExportsURL(const std::filesystem::path& projectFolder);  // .../exports
std::filesystem::path trainingStatusURL(const OrvaleProject& project);                 // .../training-status.json
// The project's promoted reconstruction, "Reconstruction/GLOMAP".
std::filesystem::path reconstructionOutputRootURL(const OrvaleProject& project);

// The folder's ".ply" files (any case, hidden files skipped), newest first. Never fails.
std::vector<VrennaTrainingCheckpoint> latestTrainingExport(const std::filesystem::path& exportsFolder);
// Deletes all but the newest max(keep, 1) exports; returns those left, then any that could not
// be deleted.
std::vector<VrennaTrainingCheckpoint> listTrainingCheckpoints(const std::filesystem::path& exportsFolder,
                                                              std::int64_t keep);
std::optional<std::filesystem::path> latestTrainingCheckpoint(const OrvaleProject& project);
std::optional<std::filesystem::path> latestCheckpointInProjectFolder(const std::filesystem::path& projectFolder);
VrennaTrainingCheckpoint makeTrainingCheckpoint(const std::filesystem::path& file);
// The number that ends the file name (without extension); 0 when there is none or it does not parse.
std::int64_t trainingCheckpointStep(const std::optional<std::filesystem::path>& file);
// Newer first when more than 0.5 s apart, else the larger step, else the greater name. The
// tolerance makes this no strict weak order, so it is an insertion sort, not std::sort.
void sortTrainingCheckpoints(std::vector<VrennaTrainingCheckpoint>& checkpoints);

// Copies the newest export over the dataset's "init.ply"; none (after removing a stale
// "init.ply") when there is no export. Throws only when the copy fails.
std::optional<TrainingRecovery> prepareTrainingRecovery(const OrvaleProject& project,
                                                        const std::filesystem::path& datasetFolder);
// Deletes "init.ply" of the dataset (default: the reconstruction output folder); never fails.
std::optional<TrainingRecovery> removeStaleDenseSeeds(const OrvaleProject& project,
                                                      const std::optional<std::filesystem::path>& datasetFolder);
// Creates the folder, then replaces the file atomically. Throws the file-system or encoding error.
void writeTrainingStatus(const VrennaTrainingStatus& status, const OrvaleProject& project);
// Removes the stale "init.ply" of the reconstruction and the whole "Training/Vrenna" folder.
void removeTrainingOutputs(const OrvaleProject& project);
// The file the engine just wrote, else the newest export, else none.
std::optional<std::filesystem::path> savedCheckpointURL(const VrennaTrainingEvent& event,
                                                        const std::filesystem::path& exportsFolder);

}  // namespace ot
