/*
 * Covers how a run's images and sources are summarized and which candidates follow from that
 * summary. makeReconstructionRunInput derives counts, folder count and name order; isSequenceLike
 * reads these, and protectedBaselineCandidates picks a sequence or an exhaustive baseline from the
 * answer. The smaller tests pin the name keys, the ordering ratio and the repair budget at their
 * boundaries. The last test goes through a real folder, so the listing order takes part as well.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <unistd.h>

#include "app/reconstruction/records/run_input.h"

namespace ot {
namespace {

// Names run from IMG_1 to IMG_count in counting order. The paths do not exist, so the summary has
// to come from the path text alone.
std::vector<ReconstructionRunInputImage> numbered(int count, bool generated = false) {
  std::vector<ReconstructionRunInputImage> images;
  for (int i = 1; i <= count; ++i) images.push_back({fmt::format("/p/photos/IMG_{}.jpg", i), generated});
  return images;
}

TEST(RunInput, SequenceLikeNeedsTwentyFourOrderedPhotosInOneFolder) {
  const auto ordered = makeReconstructionRunInput(numbered(24), {.imageFolder = 1});
  EXPECT_DOUBLE_EQ(ordered.orderedNameRatio, 1.0);
  EXPECT_EQ(ordered.imageDirectoryCount, 1);
  EXPECT_TRUE(ordered.isSequenceLike());
  EXPECT_EQ(protectedBaselineCandidates(ordered).at(0).id, "protected-quality-sequence-global-first-v1");

  // One photo fewer is enough to lose the sequence treatment, even with perfect order and a single
  // folder.
  const auto short23 = makeReconstructionRunInput(numbered(23), {.imageFolder = 1});
  EXPECT_FALSE(short23.isSequenceLike());
  EXPECT_EQ(protectedBaselineCandidates(short23).at(0).id, "protected-quality-exhaustive-incremental-v1");

  // A video source makes the input sequence-like on its own, but without images there is nothing
  // to build a baseline for.
  const auto video = makeReconstructionRunInput({}, {.video = 1});
  EXPECT_TRUE(video.isSequenceLike());
  EXPECT_TRUE(protectedBaselineCandidates(video).empty());  // no images at all
  // Three images marked as generated also count as a sequence, although that is far below the 24
  // needed for ordinary photos.
  EXPECT_TRUE(makeReconstructionRunInput(numbered(3, true), {}).isSequenceLike());
}

TEST(RunInput, BaselinesForUnorderedSets) {
  // An unordered set gets a baseline up to and including 120 images; from 121 the list is empty
  // and the caller has to cope with that.
  ReconstructionRunInput input{.imageCount = 120, .imageFolderSourceCount = 2};
  EXPECT_EQ(protectedBaselineCandidates(input).size(), 1u);
  input.imageCount = 121;
  EXPECT_TRUE(protectedBaselineCandidates(input).empty());
  const auto baseline = protectedExhaustiveBaseline();
  EXPECT_EQ(baseline.matchingMode, ReconstructionMatchingMode::allPairs);
  EXPECT_EQ(baseline.options.mapperMode, ReconstructionMapperMode::incremental);
  EXPECT_EQ(baseline.role, ReconstructionAutomaticCandidateRole::protectedBaseline);
  EXPECT_EQ(protectedSequenceBaseline().options.sequenceOverlap, 20);
}

TEST(RunInput, NumericNameKeys) {
  // The longest run of digits supplies the key, and the later one wins a tie: 12 and 34 are
  // equally long, so the result is 34. Leading zeros do not change the value.
  EXPECT_EQ(numericNameKey("a1b22.jpg"), 22);
  EXPECT_EQ(numericNameKey("x12y34.jpg"), 34);
  EXPECT_EQ(numericNameKey("IMG_0042.JPG"), 42);
  EXPECT_FALSE(numericNameKey("photo.jpg"));
  EXPECT_FALSE(numericNameKey("n99999999999999999999.jpg"));  // does not fit 64 bits
  // The three-digit run is chosen first and then cannot be read. There is no second try with the
  // shorter 7.
  EXPECT_EQ(numericNameKey("١٢٣ 7"), std::nullopt);           // the longest run is not ASCII
}

TEST(RunInput, OrderedNameRatio) {
  // None of the six neighbouring pairs rises, so the ratio is 0.
  const std::vector<std::string> seven{"7", "6", "5", "4", "3", "2", "1"};
  EXPECT_EQ(computeOrderedNameRatio(seven), 0);
  // The name without digits is left out, which leaves eight keys and seven neighbouring pairs.
  // Only the step from 5 to 4 falls, giving 6 of 7.
  const std::vector<std::string> eight{"f1", "f2", "f3", "f5", "f4", "f6", "f7", "f8", "nokey"};
  EXPECT_DOUBLE_EQ(computeOrderedNameRatio(eight), 6.0 / 7.0);
}

TEST(RunInput, RepairBudget) {
  // Up to 120 images the values fit one tenth rounded down, so 9 gives 0 and 10 gives 1. The
  // budget then jumps from 12 to 21 at 121 images. Negative counts give 0.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{-3, 0}, {0, 0}, {1, 0},   {9, 0},
                                                                 {10, 1}, {120, 12}, {121, 21}, {500, 90}};
  for (const auto& [n, budget] : cases) EXPECT_EQ(healthRepairBudget(n), budget) << n;
}

TEST(RunInput, ShareSequenceWork) {
  const ReconstructionRunInput sequence{.videoSourceCount = 1};
  auto a = protectedSequenceBaseline();
  auto b = a;
  b.options.mapperMode = ReconstructionMapperMode::incremental;  // may differ
  EXPECT_TRUE(canShareSequenceWork(sequence, {a, b}));
  // The overlap changes which pairs are matched, so candidates that differ in it cannot reuse each
  // other's work.
  b.options.sequenceOverlap = 10;
  EXPECT_FALSE(canShareSequenceWork(sequence, {a, b}));
  EXPECT_FALSE(canShareSequenceWork(sequence, {}));
  // Five images with no ordering or video are not sequence-like, so even a single candidate is
  // refused.
  EXPECT_FALSE(canShareSequenceWork(ReconstructionRunInput{.imageCount = 5}, {a}));
}

TEST(ManualCandidate, AllPairs) {
  // The id is built from the mode's raw value, while the title has its own wording. A manual
  // choice is speculative, not a protected baseline.
  const auto candidate = manualReconstructionCandidate(ReconstructionMatchingMode::allPairs, {});
  EXPECT_EQ(candidate.id, "manual-allPairs");
  EXPECT_EQ(candidate.title, "All Pairs");
  EXPECT_EQ(candidate.role, ReconstructionAutomaticCandidateRole::speculative);
  EXPECT_EQ(manualReconstructionCandidate(ReconstructionMatchingMode::adaptiveSparse, {}).title, "Adaptive");
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

TEST(RunInput, FromAProjectFolder) {
  const auto root = std::filesystem::path(testing::TempDir()) / ("run-input-project-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const auto photos = root / "photos";
  std::filesystem::create_directories(photos);
  // The contents are not real images, so the files must be counted without decoding them.
  for (int i = 1; i <= 24; ++i) std::ofstream(photos / fmt::format("IMG_{}.jpg", i)) << "x";
  OrvaleProject project{.url = root / "P.orvaletamrik",
                        .sources = {{.kind = CaptureSourceKind::imageFolder, .displayName = "photos", .path = photos.string()}}};
  const auto input = makeReconstructionRunInput(project);
  EXPECT_EQ(input.imageCount, 24);
  EXPECT_EQ(input.imageFolderSourceCount, 1);
  EXPECT_EQ(input.imageDirectoryCount, 1);
  // Plain text order would put IMG_10 right after IMG_1 and fall twice, from 19 to 2 and from 24
  // to 3, for a ratio of 21/23.
  EXPECT_DOUBLE_EQ(input.orderedNameRatio, 1.0);  // natural listing order: 2 before 10
  EXPECT_TRUE(input.isSequenceLike());
}

}  // namespace
}  // namespace ot
