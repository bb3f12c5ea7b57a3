#pragma once
// The summary of a project's media on which the automatic strategy decides (sequence-like or
// not, which protected baseline runs, whether candidates can share feature work), and the
// choice of the weakest images for a pose clean-up attempt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/records/automatic_candidate.h"

namespace ot {

struct ReconstructionRunInput {
  std::int64_t imageCount = 0;
  std::int64_t generatedFrameCount = 0;
  std::int64_t videoSourceCount = 0;
  std::int64_t imageFolderSourceCount = 0;
  std::int64_t imageFileSourceCount = 0;
  std::int64_t imageDirectoryCount = 0;
  double orderedNameRatio = 0;

  bool isSequenceLike() const;
  bool operator==(const ReconstructionRunInput&) const = default;
};

// One image item of the project's media snapshot, in snapshot order.
struct ReconstructionRunInputImage {
  std::filesystem::path file;
  bool isGeneratedFrame = false;
};

// Source counts are taken over the project's sources without its own extracted-frames folder.
struct ReconstructionRunInputSourceCounts {
  std::int64_t video = 0;
  std::int64_t imageFolder = 0;
  std::int64_t imageFile = 0;
};

ReconstructionRunInput makeReconstructionRunInput(const std::vector<ReconstructionRunInputImage>& images,
                                                  const ReconstructionRunInputSourceCounts& sources);
// The summary of a project: the image items of its media snapshot (generated frames included)
// and its sources without the project's own extracted-frames folder. Never fails.
ReconstructionRunInput makeReconstructionRunInput(const OrvaleProject& project);

// The longest run of decimal digits in the name (the later of equally long runs), read as a
// decimal number; none without digits or when the run is no valid 64-bit number.
std::optional<std::int64_t> numericNameKey(std::string_view name);
// Share of adjacent numbered names whose numbers increase; 0 with fewer than 8 numbered names.
double computeOrderedNameRatio(const std::vector<std::string>& names);

// Empty, or the one protected baseline candidate that suits the input.
std::vector<ReconstructionAutomaticCandidate> protectedBaselineCandidates(const ReconstructionRunInput& input);
ReconstructionAutomaticCandidate protectedSequenceBaseline();
ReconstructionAutomaticCandidate protectedExhaustiveBaseline();

bool canShareSequenceWork(const ReconstructionRunInput& input,
                          const std::vector<ReconstructionAutomaticCandidate>& candidates);

// How many images a pose clean-up may leave out while keeping 90 % (up to 120 images) or 82 %.
std::int64_t healthRepairBudget(std::int64_t inputCount);

}  // namespace ot
