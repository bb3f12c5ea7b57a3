/*
 * Builds the plan of image pairs to match, starting from small descriptors measured on several
 * threads. Near neighbours, fixed strides, similar-looking distant images and the caller's extra
 * pairs are collected in turn, then merged by score and sorted by name. Descriptors stay in input
 * order, and the temporal and stride steps treat that order as the sequence. Images that cannot be
 * read keep their place, so they still take part in the order-based pairs but not in the
 * similarity search.
 */
#include "app/reconstruction/adaptive/pair_planner.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "app/media/readers/picture_reader.h"

namespace ot {
namespace {

// With the decode size of 384 below, a 1:4 portrait is decoded at 96 by 384, which is just this
// width.
constexpr int kDescriptorWidth = 96;
// The picture is decoded at a working size only (a JPEG by its decoder's DCT scaling): four times
// the descriptor's width along the longer side, so even a 1:4 portrait keeps the full width.
constexpr int kDescriptorDecodeSize = 4 * kDescriptorWidth;
// Each worker holds one small decoded picture.
constexpr std::size_t kMaxDescriptorThreads = 16;
// The bound is inclusive. Equal hashes add at most 0.45 to a similarity, so they cannot reach it
// without some histogram overlap.
constexpr double kMinimumSimilarity = 0.55;

std::optional<CompactImageDescriptor> describeImage(const std::filesystem::path& url) {
  const auto image = readPicture(url, kDescriptorDecodeSize);
  if (!image) return std::nullopt;
  return measureImageQuality(*image, kDescriptorWidth).descriptor;
}

// The indices are positions in the vector and must be in range; i becomes the source and j the
// target.
ReconstructionImagePair pair(const std::vector<ReconstructionImageDescriptor>& d, std::size_t i, std::size_t j,
                             ReconstructionPairKind kind, double score) {
  return {.sourceName = d[i].name, .targetName = d[j].name, .kind = kind, .score = score};
}

}  // namespace

std::vector<ReconstructionImageDescriptor> makeImageDescriptors(const std::vector<std::filesystem::path>& imageURLs) {
  // All slots exist before the workers start, and each worker writes only to the slots it has
  // claimed, so the results need no lock and land in input order.
  std::vector<ReconstructionImageDescriptor> descriptors(imageURLs.size());
  std::atomic<std::size_t> next{0};
  // No picture reader could be started: the workers stop and the caller hears why.
  std::mutex failing;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      // The atomic counter hands each index out once, so a thread with quick pictures simply takes
      // more of them.
      for (std::size_t i = next++; i < imageURLs.size(); i = next++)
        descriptors[i] = {.name = imageURLs[i].filename().string(),
                          .index = static_cast<std::int64_t>(i),
                          .descriptor = describeImage(imageURLs[i])};
    } catch (const PictureReaderUnavailable&) {
      // Moving the counter to the end makes the other workers stop after the picture they are on.
      // An exception must not leave a thread, so the first one is kept and thrown again on the
      // calling thread.
      next = imageURLs.size();
      std::lock_guard lock(failing);
      if (!failure) failure = std::current_exception();
    }
  };
  // One thread per started block of eight images: 20 images give 27 / 8 = 3. The hardware count
  // may be reported as 0, hence the lower bound of 1. Without images the result is 0 threads and
  // the call to work below returns at once.
  const auto threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxDescriptorThreads,
                                              (imageURLs.size() + 7) / 8});
  std::vector<std::jthread> workers;
  // Counting starts at 1 because the calling thread does a share of the work itself.
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  // Destroying the threads joins them. Only after that may the failure and the descriptors be read
  // without a lock.
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  return descriptors;
}

// Blends matching hash bits with histogram overlap. With 16 of 64 bits different the hash part is
// 0.75; with an overlap of 0.8 the result is 0.45 * 0.75 + 0.55 * 0.8 = 0.7775. Histograms of
// unequal length are compared over their common bins only.
double imageSimilarity(const CompactImageDescriptor& a, const CompactImageDescriptor& b) {
  const double hashPart = 1.0 - static_cast<double>(std::popcount(a.averageHash ^ b.averageHash)) / 64.0;
  double histogramPart = 0;
  const auto bins = std::min(a.histogram.size(), b.histogram.size());
  for (std::size_t k = 0; k < bins; ++k) histogramPart += std::min(a.histogram[k], b.histogram[k]);
  return std::clamp(0.45 * hashPart + 0.55 * histogramPart, 0.0, 1.0);
}

// Compares each described image with all the others, so the cost grows with the square of the
// image count. Two images can choose each other and then appear in both directions;
// deduplicatePairs folds these into one.
std::vector<ReconstructionImagePair> LightweightReconstructionRetrievalProvider::candidatePairs(
    const std::vector<ReconstructionImageDescriptor>& descriptors, std::int64_t minimumGap,
    std::int64_t perImageLimit) const {
  std::vector<ReconstructionImagePair> pairs;
  // A negative limit is raised to 0 before the cast, where it would otherwise turn into a huge
  // unsigned number.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(perImageLimit, 0));
  std::vector<std::pair<std::size_t, double>> candidates;
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const auto& a = descriptors[i];
    if (!a.descriptor) continue;
    candidates.clear();
    for (std::size_t j = 0; j < descriptors.size(); ++j) {
      const auto& b = descriptors[j];
      // The gap is measured on the stored index, not on the position in the vector. With a gap of
      // 0 or more this also keeps an image from pairing with itself.
      if (!b.descriptor || std::abs(b.index - a.index) <= minimumGap) continue;
      const double similarity = imageSimilarity(*a.descriptor, *b.descriptor);
      if (similarity >= kMinimumSimilarity) candidates.emplace_back(j, similarity);
    }
    // Equal similarities keep descriptor order, so the cut at the limit is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    for (std::size_t k = 0; k < std::min(limit, candidates.size()); ++k)
      pairs.push_back(pair(descriptors, i, candidates[k].first, ReconstructionPairKind::visualLoop, candidates[k].second));
  }
  return pairs;
}

// The score falls with distance: direct neighbours get 1.0 and images ten apart 0.1. A window of 0
// or less gives no pairs.
std::vector<ReconstructionImagePair> temporalWindowPairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                         std::int64_t window, ReconstructionPairKind kind) {
  std::vector<ReconstructionImagePair> pairs;
  const auto n = static_cast<std::int64_t>(descriptors.size());
  for (std::int64_t i = 0; i + 1 < n; ++i)
    for (std::int64_t j = i + 1; j <= std::min(i + window, n - 1); ++j)
      pairs.push_back(pair(descriptors, i, j, kind, 1.0 / static_cast<double>(j - i)));
  return pairs;
}

std::vector<ReconstructionImagePair> stridePairs(const std::vector<ReconstructionImageDescriptor>& descriptors) {
  std::vector<ReconstructionImagePair> pairs;
  const auto n = static_cast<std::int64_t>(descriptors.size());
  for (std::int64_t stride : {12, 24, 48}) {
    // The strides grow, so once one is too long the rest are too. 13 images give a single pair,
    // first with last, scored 1/12.
    if (n < stride + 1) break;
    for (std::int64_t i = 0; i + stride < n; ++i)
      pairs.push_back(pair(descriptors, i, i + stride, ReconstructionPairKind::stride, 1.0 / static_cast<double>(stride)));
  }
  return pairs;
}

std::vector<ReconstructionImagePair> allImagePairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                   ReconstructionPairKind kind) {
  const auto n = static_cast<std::int64_t>(descriptors.size());
  // A window of n - 1 reaches from the first image to the last, so 4 images give 6 pairs. The
  // lower bound covers an empty list.
  return temporalWindowPairs(descriptors, std::max<std::int64_t>(n - 1, 0), kind);
}

// Larger sets get more pairs per image. With the lightweight provider that is 2 up to 120 images,
// 3 up to 300 and 4 beyond; other providers get one more at each step.
std::int64_t retrievalPairsPerImage(std::int64_t imageCount, const ReconstructionRetrievalProvider& provider) {
  const std::int64_t base = provider.name() == kLightweightRetrievalProviderName ? 2 : 3;
  if (imageCount <= 120) return base;
  return imageCount <= 300 ? base + 1 : base + 2;
}

ReconstructionPairPlan makeAdaptivePairPlan(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                            const std::vector<ReconstructionImagePair>& additionalPairs,
                                            const ReconstructionRetrievalProvider& provider) {
  const auto n = static_cast<std::int64_t>(descriptors.size());
  // Both windows are shorter than the smallest stride of 12, so stride pairs do not repeat
  // temporal ones either.
  const std::int64_t window = n <= 90 ? 10 : 8;
  auto pairs = temporalWindowPairs(descriptors, window, ReconstructionPairKind::temporal);
  auto append = [&](const std::vector<ReconstructionImagePair>& more) { pairs.insert(pairs.end(), more.begin(), more.end()); };
  append(stridePairs(descriptors));
  // The minimum gap equals the window, so similarity pairs never repeat temporal ones.
  append(provider.candidatePairs(descriptors, window, retrievalPairsPerImage(n, provider)));
  append(additionalPairs);
  // Merging goes by score alone, so a similarity pair of at least 0.55 from the lightweight
  // provider displaces a stride pair of 1/12 for the same images. On equal scores the pair
  // appended earlier stays.
  auto merged = deduplicatePairs(pairs, false);
  // The merged pairs arrive in hash order; sorting them makes the written plan repeatable.
  std::stable_sort(merged.begin(), merged.end(), precedesInNameOrder);
  // Members are initialized in the order written, so the pair count is taken before the vector is
  // moved into the plan.
  return {.schemaVersion = 1,
          .generatedAt = std::chrono::system_clock::now(),
          .retrievalProvider = provider.name(),
          .imageCount = n,
          .pairCount = static_cast<std::int64_t>(merged.size()),
          .pairs = std::move(merged)};
}

ReconstructionPairPlan makeAdaptivePairPlan(const std::vector<std::filesystem::path>& imageURLs,
                                            const std::vector<ReconstructionImagePair>& additionalPairs,
                                            const ReconstructionRetrievalProvider& provider) {
  // The descriptors are made first, so a picture reader that cannot be started surfaces as an
  // exception here, before planning begins.
  return makeAdaptivePairPlan(makeImageDescriptors(imageURLs), additionalPairs, provider);
}

}  // namespace ot
