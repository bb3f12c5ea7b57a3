#include "app/processing/neighbour_services.h"

#include "app/media/video_reader.h"
#include "app/reconstruction/judgement/training_authorization.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

std::optional<port::TrainingContext> JudgementAuthorizationServices::resolve(
    const std::optional<ReconstructionDecisionReport>& report, const std::filesystem::path& projectFolder) {
  return ReconstructionTrainingContext::resolve(report, projectFolder);
}

port::TrainingGate JudgementAuthorizationServices::trainingGate(const port::TrainingContext& context,
                                                                ReconstructionTrainingRequestMode mode,
                                                                bool confirmsPartialReconstructions) {
  return context.trainingGate(mode, confirmsPartialReconstructions);
}

bool JudgementAuthorizationServices::isValid(const ReconstructionTrainingAuthorization& authorization,
                                             const port::TrainingContext& context,
                                             ReconstructionTrainingRequestMode mode) {
  return isValidTrainingAuthorization(authorization, context, mode);
}

std::optional<std::filesystem::path> JudgementAuthorizationServices::datasetURL(
    const ReconstructionTrainingAuthorization& authorization, const std::filesystem::path& projectFolder) {
  return authorization.datasetURL(projectFolder);
}

void JudgementAuthorizationServices::appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                                                 const std::filesystem::path& projectFolder) {
  ReconstructionDecisionArtifactStore::appendTrainingAuthorization(authorization, projectFolder);
}

double CaptureMediaServices::videoDurationSeconds(const std::filesystem::path& video) {
  return VideoReader(video).durationSeconds();
}

std::int64_t CaptureMediaServices::countExtractedFrames(const std::filesystem::path& video,
                                                        const std::filesystem::path& projectFolder) {
  return ot::countExtractedFrames(video, projectFolder);
}

std::filesystem::path CaptureMediaServices::extractVideoKeyframes(const CapturePreviewItem& item,
                                                                  const std::filesystem::path& projectFolder,
                                                                  VideoFrameExtractionPreset preset,
                                                                  std::optional<std::int64_t> maxFrameCount,
                                                                  const VideoFrameExtractionProgressHandler& progress,
                                                                  const CancellationToken& token) {
  return ot::extractVideoKeyframes(item, projectFolder, preset, maxFrameCount, progress, token);
}

CaptureMediaSnapshot CaptureMediaServices::makeSnapshot(const std::vector<CaptureSource>& sources,
                                                        const std::filesystem::path& projectFolder,
                                                        const CancellationToken& token) {
  return makeCaptureMediaSnapshot(sources, projectFolder, &token);
}

}  // namespace ot
