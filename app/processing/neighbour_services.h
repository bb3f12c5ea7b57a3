/*
 * Declares the concrete classes that stand behind four of the port interfaces, so the workflow can
 * call them through base references and never name these types. Authorization and media work keep
 * no state between calls: each result rests on the arguments and the files they point to. The
 * reconstruction and engine classes hold folder locations, and the engine class also calls into a
 * reconstruction service, which therefore has to be built first.
 */
#pragma once
// The real services behind the processing interfaces: the training context and authorization
// rules, the media work, the reconstruction run and its files, and the training-engine client.
// The tools and the engine are looked for where the AppFolders handed in say, so tests and
// benchmarks point them at the build tree.

#include "app/platform/app_folders.h"
#include "app/processing/processing_services.h"

namespace ot {

// A context from resolve() feeds trainingGate() and isValid(). Both take it by const reference, so
// an empty result must be handled before either is called.
class JudgementAuthorizationServices final : public port::TrainingAuthorizationServices {
 public:
  std::optional<port::TrainingContext> resolve(const std::optional<ReconstructionDecisionReport>& report,
                                               const std::filesystem::path& projectFolder) override;
  port::TrainingGate trainingGate(const port::TrainingContext& context, ReconstructionTrainingRequestMode mode,
                                  bool confirmsPartialReconstructions) override;
  // There is no parameter for the partial-reconstruction confirmation here, unlike trainingGate(),
  // so a caller cannot pass it in for this check.
  bool isValid(const ReconstructionTrainingAuthorization& authorization, const port::TrainingContext& context,
               ReconstructionTrainingRequestMode mode) override;
  std::optional<std::filesystem::path> datasetURL(const ReconstructionTrainingAuthorization& authorization,
                                                  const std::filesystem::path& projectFolder) override;
  // Returns nothing, so an exception is the only sign that the record was not written.
  void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                   const std::filesystem::path& projectFolder) override;
};

class CaptureMediaServices final : public port::MediaServices {
 public:
  double videoDurationSeconds(const std::filesystem::path& video) override;
  // The sense is inverted compared with a success flag: a filled optional means the video is
  // unusable, so `if (videoRefusal(v))` enters the failure branch.
  std::optional<std::string> videoRefusal(const std::filesystem::path& video) override;
  std::int64_t countExtractedFrames(const std::filesystem::path& video,
                                    const std::filesystem::path& projectFolder) override;
  // An empty maxFrameCount and a count of 0 are different inputs; pass std::nullopt when there is
  // no limit to give.
  VideoFrameExtractionResult extractVideoKeyframes(const CapturePreviewItem& item, const std::filesystem::path& projectFolder,
                                              VideoFrameExtractionPreset preset,
                                              std::optional<std::int64_t> maxFrameCount,
                                              const VideoFrameExtractionProgressHandler& progress,
                                              const CancellationToken& token) override;
  CaptureMediaSnapshot makeSnapshot(const std::vector<CaptureSource>& sources,
                                    const std::filesystem::path& projectFolder,
                                    const CancellationToken& token) override;
};

class ToolReconstructionServices final : public port::ReconstructionServices {
 public:
  explicit ToolReconstructionServices(AppFolders folders) : folders_(std::move(folders)) {}
  bool hasExecutableTool(const std::string& name) override;
  ReconstructionResult runReconstruction(const OrvaleProject& project, ReconstructionMatchingMode mode,
                                         const ReconstructionRunOptions& options,
                                         const ReconstructionEventHandler& onEvent,
                                         const CancellationToken& token) override;
  // Both counts have the same type, so swapping them compiles. A result of {120, 45000} means 120
  // registered images and 45000 points. Callers face three outcomes: a pair, none, or an
  // exception.
  std::optional<std::pair<std::int64_t, std::int64_t>> readSparseModelCounts(const std::filesystem::path& root) override;
  std::set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>& sources) override;
  // The two folder arguments are also of one type: the source root comes first, the destination
  // second.
  std::filesystem::path prepareTrainingInputDataset(const OrvaleProject& project,
                                                    const std::filesystem::path& reconstructionRoot,
                                                    const std::filesystem::path& trainingInput) override;
  void removeTrainingInputDataset(const std::filesystem::path& projectFolder) override;
  bool hasSparseModelCandidate(const std::filesystem::path& folder) override;
  port::COLMAPDatasetImportResult importDataset(const port::COLMAPDatasetSource& source, const OrvaleProject& project,
                                                const port::ImportProgressHandler& progress,
                                                const CancellationToken& token) override;
  // False means that no report was made, not that the reconstruction is in poor health.
  bool computeProjectReconstructionHealth(const OrvaleProject& project) override;

 private:
  AppFolders folders_;
};

// Control flows from bindTrainingEngine() to runTrainingJob(), which takes the bound control as an
// argument. The reference member rules out assigning one instance to another.
class VrennaEngineServices final : public port::TrainingEngineServices {
 public:
  // `reconstruction` supplies the excluded images and the filtered training input of a job.
  VrennaEngineServices(AppFolders folders, port::ReconstructionServices& reconstruction)
      : folders_(std::move(folders)), reconstruction_(reconstruction) {}
  // Not part of the port interface, so it can be called only through this concrete type.
  std::filesystem::path engineLibrary() const;
  bool isTrainingEngineAvailable() override;
  std::shared_ptr<port::TrainingControl> bindTrainingEngine() override;
  // A stopped run can end in two exception types, depending on whether the engine or the token
  // stopped it; a caller that treats stopping as normal must catch both.
  VrennaTrainingResult runTrainingJob(const OrvaleProject& project, std::shared_ptr<port::TrainingControl> control,
                                      bool resume, const VrennaTrainingOptions& options,
                                      const port::TrainingEventHandler& onEvent,
                                      const CancellationToken& token) override;
  std::vector<VrennaTrainingCheckpoint> listTrainingExports(const std::filesystem::path& exportsFolder) override;
  std::vector<VrennaTrainingCheckpoint> pruneTrainingExports(const std::filesystem::path& exportsFolder,
                                                             std::int64_t keep) override;
  // Takes the project folder, while the two export methods above take the exports folder itself;
  // the compiler cannot catch a mix-up.
  std::optional<VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& projectFolder) override;
  void removeTrainingOutputs(const OrvaleProject& project) override;

 private:
  // Separate from the folders held by ToolReconstructionServices, so redirecting both classes to a
  // build tree means passing the same locations to both constructors.
  AppFolders folders_;
  // Borrowed, not owned: the service must outlive this object. The interface type lets a fake be
  // passed in.
  port::ReconstructionServices& reconstruction_;
};

}  // namespace ot
