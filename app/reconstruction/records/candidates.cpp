/*
 * Sets up the pair of folders a run works with, and offers lookups over evaluated candidates and
 * staged images.
 */
#include "app/reconstruction/records/candidates.h"

#include <algorithm>

namespace ot {

ReconstructionWorkspace makeReconstructionWorkspace(const std::filesystem::path& projectFolder,
                                                    const std::string& outputFolderName) {
  const auto reconstruction = projectFolder / "Reconstruction";
  // The leading dot matters to visibleFolder, which cuts a path at such a name: a full disk in the
  // working folder is reported as one in "Reconstruction".
  ReconstructionWorkspace workspace{
      .workingURL = reconstruction / ("." + outputFolderName + "-working-" + Uuid::random().toString()),
      .finalURL = reconstruction / outputFolderName};
  std::filesystem::create_directories(reconstruction);
  std::error_code ignored;
  std::filesystem::remove_all(workspace.workingURL, ignored);
  // create_directory makes a single level, so "Reconstruction" has to exist by now. finalURL is
  // named here but not created.
  std::filesystem::create_directory(workspace.workingURL);
  return workspace;
}

bool evaluatedCandidate(const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluated,
                        const std::string& candidateID) {
  return std::any_of(evaluated.begin(), evaluated.end(),
                     [&](const auto& entry) { return entry.candidate.id == candidateID; });
}

std::vector<std::filesystem::path> StagedReconstructionImages::imageURLs() const {
  std::vector<std::filesystem::path> urls;
  urls.reserve(images.size());
  for (const auto& image : images) urls.push_back(image.url);
  return urls;
}

std::vector<ReconstructionCameraGroupInput> StagedReconstructionImages::cameraGroupInputs() const {
  // Keeps the order of `images`, so entry i here and entry i of imageURLs() describe the same
  // image.
  std::vector<ReconstructionCameraGroupInput> inputs;
  inputs.reserve(images.size());
  for (const auto& image : images) inputs.push_back(image.cameraGroupInput);
  return inputs;
}

}  // namespace ot
