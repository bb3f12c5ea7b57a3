#pragma once
// The application's own reconstruction services, with a step of the test's run once as a dataset
// import is about to put its prepared reconstruction in: what befalls the disks then (one filled
// up) befalls the import's last step.
#include <functional>
#include <string>
#include <utility>

#include "app/processing/processing_services.h"

namespace ot::testing {

class ImportOnItsWay final : public port::ReconstructionServices {
 public:
  explicit ImportOnItsWay(port::ReconstructionServices& real) : real_(real) {}

  // Run once, on the import's thread, before the next import puts its reconstruction in.
  std::function<void()> beforeInstall;

  bool hasExecutableTool(const std::string& name) override { return real_.hasExecutableTool(name); }
  ReconstructionResult runReconstruction(const OrvaleProject& project, ReconstructionMatchingMode mode,
                                         const ReconstructionRunOptions& options,
                                         const ReconstructionEventHandler& onEvent,
                                         const CancellationToken& token) override {
    return real_.runReconstruction(project, mode, options, onEvent, token);
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> readSparseModelCounts(const std::filesystem::path& root) override {
    return real_.readSparseModelCounts(root);
  }
  std::set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>& sources) override {
    return real_.excludedTrainingImageNames(sources);
  }
  std::filesystem::path prepareTrainingInputDataset(const OrvaleProject& project,
                                                    const std::filesystem::path& reconstructionRoot,
                                                    const std::filesystem::path& trainingInput) override {
    return real_.prepareTrainingInputDataset(project, reconstructionRoot, trainingInput);
  }
  void removeTrainingInputDataset(const std::filesystem::path& projectFolder) override {
    real_.removeTrainingInputDataset(projectFolder);
  }
  bool hasSparseModelCandidate(const std::filesystem::path& folder) override {
    return real_.hasSparseModelCandidate(folder);
  }
  port::COLMAPDatasetImportResult importDataset(const port::COLMAPDatasetSource& source, const OrvaleProject& project,
                                                const port::ImportProgressHandler& progress,
                                                const CancellationToken& token) override {
    return real_.importDataset(
        source, project,
        [&](const std::string& detail, double fraction) {
          // The import's last report before it puts the reconstruction in.
          if (detail == "Checking scene level" && beforeInstall) std::exchange(beforeInstall, {})();
          progress(detail, fraction);
        },
        token);
  }
  bool computeProjectReconstructionHealth(const OrvaleProject& project) override {
    return real_.computeProjectReconstructionHealth(project);
  }

 private:
  port::ReconstructionServices& real_;
};

}  // namespace ot::testing
