#pragma once
// The one operation through which a project is trained: which authorization and dataset, the
// training input, the initial splats (a resume copy of the newest export, or dense seeds), the
// status file at the start, at every checkpoint and at the end, and the engine run itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/cancellation.h"
#include "app/projects/project.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/training/dense-init/dense_initialization.h"
#include "app/training/vrenna_training_run.h"

namespace ot {

// What the job needs of the reconstruction and dataset services; tests replace them.
struct VrennaTrainingJobServices {
  // Writes the training input dataset from the source dataset and returns the folder to train
  // on; throws.
  std::function<std::filesystem::path(const OrvaleProject&, const std::filesystem::path& source,
                                      const std::filesystem::path& destination)>
      prepareTrainingInputDataset = [](const OrvaleProject& project, const std::filesystem::path& source,
                                       const std::filesystem::path& destination) {
        return ot::prepareTrainingInputDataset(project, source, destination);
      };
  std::function<std::optional<SparseModelCounts>(const std::filesystem::path& sparseFolder)> readSparseModelCounts =
      [](const std::filesystem::path& folder) { return ot::readSparseModelCounts(folder); };
  std::function<std::optional<DenseInitializationResult>(const std::filesystem::path& projectFolder,
                                                         const std::filesystem::path& datasetFolder,
                                                         std::optional<std::int64_t> pointBudget,
                                                         const CancellationToken& cancellation)>
      prepareDenseInitialization = [](const std::filesystem::path& project, const std::filesystem::path& dataset,
                                      std::optional<std::int64_t> budget, const CancellationToken& cancellation) {
        return ot::prepareDenseInitialization(project, dataset, budget, cancellation);
      };
  VrennaRuntimeConfiguration::Host host = VrennaRuntimeConfiguration::systemHost();
};

// "Training/Vrenna/input-dataset" of the project folder.
std::filesystem::path trainingInputDatasetFolder(const std::filesystem::path& projectFolder);

// Blocks until the run ends. Cancelling `cancellation` stops the job only before the engine
// starts; a running engine stops through the control's cancel. Throws VrennaTrainingRunnerError,
// CancellationError, and the errors of the dataset preparation and the status writes.
VrennaTrainingResult runTrainingJob(const OrvaleProject& project, std::shared_ptr<VrennaTrainingControl> control,
                                    bool resume, const VrennaTrainingOptions& options,
                                    const VrennaTrainingEventHandler& onEvent,
                                    const CancellationToken& cancellation = {},
                                    const VrennaTrainingJobServices& services = {});

}  // namespace ot
