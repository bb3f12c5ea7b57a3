/*
 * Checks the generators that propose image pairs, the similarity score behind visual loops, the
 * lightweight retrieval provider and the adaptive plan that merges their results. Most tests run
 * on made-up lists whose names, "frame_<index>.jpg", follow the index, so an expected pair can be
 * worked out by hand. Temporal and stride pairs score 1 / distance, and the tests turn that round
 * to read distances back from a plan. The last test writes real JPEG files to a temporary folder
 * to cover the step from files to descriptors.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/media/pictures/image_io.h"
#include "app/reconstruction/adaptive/pair_planner.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Kind = ReconstructionPairKind;

CompactImageDescriptor descriptor(std::uint64_t hash, std::vector<double> histogram) {
  return {.averageHash = hash, .histogram = std::move(histogram)};
}

// n images; those in `alike` share one look, every other image its own.
std::vector<ReconstructionImageDescriptor> images(std::int64_t n, const std::set<std::int64_t>& alike = {},
                                                  bool described = true) {
  // Images in `alike` get hash 0 and their whole histogram in bin 0, so two of them score exactly
  // 1.0. With `described` false the descriptor stays empty, as for an image that could not be
  // read.
  std::vector<ReconstructionImageDescriptor> list;
  for (std::int64_t i = 0; i < n; ++i) {
    ReconstructionImageDescriptor d{.name = "frame_" + std::to_string(i) + ".jpg", .index = i};
    if (described) {
      if (alike.contains(i)) {
        std::vector<double> histogram(16, 0.0);
        histogram[0] = 1;
        d.descriptor = descriptor(0, histogram);
      } else {
        // No histogram: at most 0.45, below the similarity threshold with any image.
        d.descriptor = descriptor(static_cast<std::uint64_t>(i), {});
      }
    }
    list.push_back(d);
  }
  return list;
}

// Supplies a name and no candidates, so a plan made with it holds no retrieval pairs and the
// temporal windows can be measured on their own.
class FixedProvider final : public ReconstructionRetrievalProvider {
 public:
  explicit FixedProvider(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>&, std::int64_t,
                                                      std::int64_t) const override {
    return {};
  }

 private:
  std::string name_;
};

TEST(PairGenerators, StridesWindowsAndAllPairs) {
  struct Case {
    std::int64_t n;
    std::vector<std::int64_t> strides;
  };
  // A stride s over n images gives n - s pairs: 25 images with strides 12 and 24 give 13 + 1 = 14.
  // Twelve images give none, as the last index is 11.
  for (const auto& c : std::vector<Case>{{12, {}}, {13, {12}}, {25, {12, 24}}, {49, {12, 24, 48}}}) {
    const auto pairs = stridePairs(images(c.n));
    std::set<std::int64_t> seen;
    std::size_t expected = 0;
    for (const auto s : c.strides) expected += static_cast<std::size_t>(c.n - s);
    EXPECT_EQ(pairs.size(), expected) << c.n;
    for (const auto& pair : pairs) {
      EXPECT_EQ(pair.kind, Kind::stride);
      // The score is 1 / stride, so its reciprocal gives the stride back; rounding absorbs the
      // floating-point error. The set is sorted, which lets it be compared with the ascending list
      // in the case.
      seen.insert(static_cast<std::int64_t>(std::lround(1 / pair.score)));
    }
    EXPECT_EQ(std::vector<std::int64_t>(seen.begin(), seen.end()), c.strides) << c.n;
  }
  const auto single = stridePairs(images(13));
  EXPECT_EQ(single[0], (ReconstructionImagePair{"frame_0.jpg", "frame_12.jpg", Kind::stride, 1.0 / 12}));

  // Five images give four pairs at distance 1 and three at distance 2. They are listed source by
  // source, so entry 1 is 0-2 with score 1 / 2.
  const auto window = temporalWindowPairs(images(5), 2, Kind::expandedTemporal);
  ASSERT_EQ(window.size(), 7u);  // 0-1 0-2 1-2 1-3 2-3 2-4 3-4
  EXPECT_EQ(window[1], (ReconstructionImagePair{"frame_0.jpg", "frame_2.jpg", Kind::expandedTemporal, 0.5}));
  // All pairs of five images are 5 x 4 / 2 = 10, and a single image has no partner.
  EXPECT_EQ(allImagePairs(images(5), Kind::boundedExhaustive).size(), 10u);
  EXPECT_TRUE(allImagePairs(images(1), Kind::boundedExhaustive).empty());
  EXPECT_TRUE(temporalWindowPairs(images(0), 3, Kind::temporal).empty());
}

TEST(ImageSimilarity, HashAndHistogramParts) {
  const std::vector<double> flat(16, 1.0 / 16);
  // Equal hashes bring 0.45 and equal histograms 0.55, which add up to 1.
  EXPECT_NEAR(imageSimilarity(descriptor(42, flat), descriptor(42, flat)), 1.0, 1e-12);
  std::vector<double> low(16, 0.0), high(16, 0.0);
  low[0] = 1;
  high[15] = 1;
  // All 64 hash bits differ and the histograms share no bin, so both parts are zero.
  EXPECT_EQ(imageSimilarity(descriptor(0, low), descriptor(~std::uint64_t{0}, high)), 0.0);
  // An empty histogram adds nothing, which leaves the hash part alone.
  EXPECT_EQ(imageSimilarity(descriptor(0, {}), descriptor(0, flat)), 0.45);
  // 0.45 x 1 + 0.55 x 0.1818.. = 0.55
  std::vector<double> part(16, 0.0);
  // The histograms overlap in bin 0 only, by the smaller value, min(1, 0.1818..).
  part[0] = 0.1 / 0.55;
  EXPECT_NEAR(imageSimilarity(descriptor(7, low), descriptor(7, part)), 0.55, 1e-12);
}

TEST(LightweightProvider, GapThresholdAndLimit) {
  const LightweightReconstructionRetrievalProvider provider;
  // Images 0, 11 and 40 look alike; 10 apart is too close.
  auto pairs = provider.candidatePairs(images(50, {0, 10, 11, 40}), 10, 2);
  std::set<std::string> keys;
  for (const auto& pair : pairs) {
    EXPECT_EQ(pair.kind, Kind::visualLoop);
    EXPECT_EQ(pair.score, 1.0);
    // The key ignores direction, because the provider can return a pair once from each of its
    // ends.
    keys.insert(unorderedPairKey(pair.sourceName, pair.targetName));
  }
  EXPECT_TRUE(keys.contains("frame_0.jpg|frame_11.jpg"));
  EXPECT_FALSE(keys.contains("frame_0.jpg|frame_10.jpg"));
  EXPECT_TRUE(keys.contains("frame_10.jpg|frame_40.jpg"));
  // Equal similarities keep list order, so a limit of 1 takes the first partner beyond the gap:
  // 0-11, 11-0, 30-0 and 40-0 (30 and 40 are only 10 apart).
  pairs = provider.candidatePairs(images(50, {0, 11, 30, 40}), 10, 1);
  EXPECT_EQ(pairs[0], (ReconstructionImagePair{"frame_0.jpg", "frame_11.jpg", Kind::visualLoop, 1.0}));
  EXPECT_EQ(pairs.size(), 4u);
  // Without descriptors there is nothing to compare, so even 0 and 11 make no pair.
  EXPECT_TRUE(provider.candidatePairs(images(50, {0, 11}, false), 10, 2).empty());
}

TEST(AdaptivePlan, SizesWindowsAndLimits) {
  const LightweightReconstructionRetrievalProvider lightweight;
  const FixedProvider other("dataset-local-sift-bow");
  // The limits step up just above 120 images, and the lightweight provider gets one pair fewer per
  // image than the other at 120 and at 121.
  EXPECT_EQ(retrievalPairsPerImage(120, lightweight), 2);
  EXPECT_EQ(retrievalPairsPerImage(121, lightweight), 3);
  EXPECT_EQ(retrievalPairsPerImage(301, lightweight), 4);
  EXPECT_EQ(retrievalPairsPerImage(120, other), 3);
  EXPECT_EQ(retrievalPairsPerImage(121, other), 4);
  EXPECT_EQ(retrievalPairsPerImage(300, other), 4);

  // With fewer than two images the plan is empty but still records the image count and the
  // provider's name.
  for (std::int64_t n : {0, 1}) {
    const auto plan = makeAdaptivePairPlan(images(n), {}, lightweight);
    EXPECT_EQ(plan.pairCount, 0);
    EXPECT_EQ(plan.imageCount, n);
    EXPECT_EQ(plan.retrievalProvider, "lightweight-local-similarity");
  }
  // Returns the longest distance among the pairs of one kind, read back from the scores, or 0 if
  // the plan has none of that kind.
  auto maxGap = [](const ReconstructionPairPlan& plan, Kind kind) {
    std::int64_t gap = 0;
    for (const auto& pair : plan.pairs)
      if (pair.kind == kind) gap = std::max(gap, static_cast<std::int64_t>(std::lround(1 / pair.score)));
    return gap;
  };
  auto plan90 = makeAdaptivePairPlan(images(90), {}, other);
  // The temporal window narrows from 10 to 8 between 90 and 91 images.
  EXPECT_EQ(maxGap(plan90, Kind::temporal), 10);
  EXPECT_EQ(plan90.pairCount, static_cast<std::int64_t>(plan90.pairs.size()));
  EXPECT_EQ(maxGap(makeAdaptivePairPlan(images(91), {}, other), Kind::temporal), 8);
  // A similarity pair replaces the stride pair of the same two images; order is by names.
  const auto plan = makeAdaptivePairPlan(images(30, {0, 12}), {}, lightweight);
  std::int64_t strides = 0, loops = 0;
  for (const auto& pair : plan.pairs) {
    strides += pair.kind == Kind::stride;
    loops += pair.kind == Kind::visualLoop;
  }
  EXPECT_EQ(loops, 1);
  // Thirty images have 18 pairs at stride 12 and 6 at stride 24. The pair 0-12 is also the one
  // similarity pair, so it leaves the stride count.
  EXPECT_EQ(strides, 18 + 6 - 1);
  EXPECT_TRUE(std::is_sorted(plan.pairs.begin(), plan.pairs.end(), precedesInNameOrder));
  EXPECT_EQ(plan.pairs[1].targetName, "frame_2.jpg");  // natural order, not "frame_10.jpg"
}

TEST(ImageDescriptors, ReadFlatImagesAndSkipMissingFiles) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = fs::temp_directory_path() / ("ot-descriptors-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  writeJpeg(RasterImage::filled(640, 480, 40, 40, 40), folder / "a.jpg", 90);
  writeJpeg(RasterImage::filled(320, 240, 40, 40, 40), folder / "b.jpg", 90);
  writeJpeg(RasterImage::filled(320, 240, 230, 230, 230), folder / "c.jpg", 90);
  // The missing file keeps its slot, so index 1 still matches the position in the input and only
  // its descriptor is empty.
  const auto descriptors = makeImageDescriptors({folder / "a.jpg", folder / "missing.jpg", folder / "b.jpg", folder / "c.jpg"});
  ASSERT_EQ(descriptors.size(), 4u);
  EXPECT_EQ(descriptors[1].name, "missing.jpg");
  EXPECT_EQ(descriptors[1].index, 1);
  EXPECT_FALSE(descriptors[1].descriptor);
  ASSERT_TRUE(descriptors[0].descriptor && descriptors[2].descriptor && descriptors[3].descriptor);
  // The same flat grey at two sizes must give the same descriptor, so image size has no influence.
  EXPECT_NEAR(imageSimilarity(*descriptors[0].descriptor, *descriptors[2].descriptor), 1.0, 1e-9);
  // Equal hashes alone would give 0.45, so a result below 0.55 still allows flat images to hash
  // alike while their histograms differ.
  EXPECT_LT(imageSimilarity(*descriptors[0].descriptor, *descriptors[3].descriptor), 0.55);
  // A missing file still takes part in temporal pairs.
  const auto plan = makeAdaptivePairPlan(std::vector<fs::path>{folder / "a.jpg", folder / "missing.jpg"}, {},
                                         LightweightReconstructionRetrievalProvider());
  EXPECT_EQ(plan.pairCount, 1);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
