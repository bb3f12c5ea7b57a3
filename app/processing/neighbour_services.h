#pragma once
// The real services behind the processing interfaces, for those neighbours that are part of the
// application already: the training context and authorization rules, and the media work.

#include "app/processing/processing_services.h"

namespace ot {

class JudgementAuthorizationServices final : public port::TrainingAuthorizationServices {
 public:
  std::optional<port::TrainingContext> resolve(const std::optional<ReconstructionDecisionReport>& report,
                                               const std::filesystem::path& projectFolder) override;
  port::TrainingGate trainingGate(const port::TrainingContext& context, ReconstructionTrainingRequestMode mode,
                                  bool confirmsPartialReconstructions) override;
  bool isValid(const ReconstructionTrainingAuthorization& authorization, const port::TrainingContext& context,
               ReconstructionTrainingRequestMode mode) override;
  std::optional<std::filesystem::path> datasetURL(const ReconstructionTrainingAuthorization& authorization,
                                                  const std::filesystem::path& projectFolder) override;
  void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                   const std::filesystem::path& projectFolder) override;
};

class CaptureMediaServices final : public port::MediaServices {
 public:
  double videoDurationSeconds(const std::filesystem::path& video) override;
  std::int64_t countExtractedFrames(const std::filesystem::path& video,
                                    const std::filesystem::path& projectFolder) override;
  std::filesystem::path extractVideoKeyframes(const CapturePreviewItem& item, const std::filesystem::path& projectFolder,
                                              VideoFrameExtractionPreset preset,
                                              std::optional<std::int64_t> maxFrameCount,
                                              const VideoFrameExtractionProgressHandler& progress,
                                              const CancellationToken& token) override;
  CaptureMediaSnapshot makeSnapshot(const std::vector<CaptureSource>& sources,
                                    const std::filesystem::path& projectFolder,
                                    const CancellationToken& token) override;
};

}  // namespace ot
