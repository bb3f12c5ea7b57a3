#pragma once
// The adaptive pair planner: every image with its near neighbours in capture order, a few long
// fixed strides that tie distant parts of a sequence together, and, through a retrieval
// provider, distant images that look alike (loop closures). Also the image descriptors, the
// pair generators and the lightweight similarity provider that the repair and rescue planners
// reuse with other numbers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/media/pictures/image_quality.h"
#include "app/reconstruction/adaptive/pair_plan.h"

namespace ot {

struct ReconstructionImageDescriptor {
  std::string name;       // the image's file name
  std::int64_t index = 0; // its position in the staged list
  std::optional<CompactImageDescriptor> descriptor;  // absent when the image cannot be read or measured
};

// A source of similarity pairs for the planners.
class ReconstructionRetrievalProvider {
 public:
  virtual ~ReconstructionRetrievalProvider() = default;
  // Goes into a plan's `retrievalProvider` and selects the per-image limit.
  virtual const std::string& name() const = 0;
  // Pairs of images farther apart than `minimumGap` positions, at most about `perImageLimit`
  // a image.
  virtual std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                              std::int64_t minimumGap,
                                                              std::int64_t perImageLimit) const = 0;
};

inline constexpr const char* kLightweightRetrievalProviderName = "lightweight-local-similarity";

// Compares the compact descriptors of the request: for each image its most similar partners
// (similarity at least 0.55) outside the gap, as visualLoop pairs.
class LightweightReconstructionRetrievalProvider final : public ReconstructionRetrievalProvider {
 public:
  explicit LightweightReconstructionRetrievalProvider(std::string name = kLightweightRetrievalProviderName)
      : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                      std::int64_t minimumGap,
                                                      std::int64_t perImageLimit) const override;

 private:
  std::string name_;
};

// One entry per URL in order (index = position): the file name and the compact descriptor of
// the file's first image measured at 96 pixels. Files are decoded on several threads; the result
// does not depend on how many.
std::vector<ReconstructionImageDescriptor> makeImageDescriptors(const std::vector<std::filesystem::path>& imageURLs);

// 0.45 x (shared average-hash bits / 64) + 0.55 x histogram intersection, clamped to [0, 1].
double imageSimilarity(const CompactImageDescriptor& a, const CompactImageDescriptor& b);

// Every pair at most `window` positions apart, score 1 / gap, by first then second position.
std::vector<ReconstructionImagePair> temporalWindowPairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                         std::int64_t window, ReconstructionPairKind kind);
// Strides 12 (from 13 images), 24 (from 25) and 48 (from 49), score 1 / stride.
std::vector<ReconstructionImagePair> stridePairs(const std::vector<ReconstructionImageDescriptor>& descriptors);
// Every pair, score 1 / gap.
std::vector<ReconstructionImagePair> allImagePairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                   ReconstructionPairKind kind);
// 2, 3, 4 for the lightweight provider and 3, 4, 5 for any other, by up to 120, up to 300 and
// more images.
std::int64_t retrievalPairsPerImage(std::int64_t imageCount, const ReconstructionRetrievalProvider& provider);

// The adaptive plan over already described images (in staging order).
ReconstructionPairPlan makeAdaptivePairPlan(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                            const std::vector<ReconstructionImagePair>& additionalPairs,
                                            const ReconstructionRetrievalProvider& provider);
// Describes the staged images and plans; never fails (an unreadable image only loses its
// descriptor).
ReconstructionPairPlan makeAdaptivePairPlan(const std::vector<std::filesystem::path>& imageURLs,
                                            const std::vector<ReconstructionImagePair>& additionalPairs,
                                            const ReconstructionRetrievalProvider& provider);

}  // namespace ot
