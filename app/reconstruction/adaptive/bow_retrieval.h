#pragma once
// Bag-of-words retrieval over the SIFT descriptors the tool already stored in its database: each
// staged image becomes a sparse histogram of visual words over a hashed vocabulary (a word is a
// hash of sixteen of a descriptor's bytes; nothing is trained), weighted by tf-idf; every pair of
// images farther apart than a minimum gap is scored by cosine similarity, and each image keeps its
// best few partners under a degree cap. The provider answers the planners' requests from that
// stored list. Each creation leaves "retrieval-bow-summary.json" and "pair-candidates.jsonl".

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/adaptive/pair_planner.h"

namespace ot {

inline constexpr const char* kBOWRetrievalProviderName = "dataset-local-sift-bow";

struct COLMAPDescriptorImage {
  std::int64_t imageID = 0;
  std::string name;
  std::vector<std::uint8_t> descriptors;  // rows x 128 bytes
};

struct BOWRetrievalParameters {
  std::int64_t vocabularySize = 256;
  std::int64_t perImageDescriptorCap = 256;
  std::int64_t degreeCap = 8;
  std::int64_t minimumGap = 10;
  double similarityThreshold = 0.08;

  // Fixed by the number of staged images handed to the provider.
  static BOWRetrievalParameters forImageCount(std::int64_t imageCount);
  bool operator==(const BOWRetrievalParameters&) const = default;
};

struct ReconstructionBOWSummary {
  Timestamp generatedAt{};
  std::string provider = kBOWRetrievalProviderName;
  std::int64_t imageCount = 0;
  std::int64_t imagesWithDescriptors = 0;
  std::int64_t vocabularySize = 0;
  std::int64_t perImageDescriptorCap = 0;
  std::int64_t sampledDescriptorCount = 0;
  std::int64_t candidateCount = 0;
  std::int64_t degreeCap = 0;
  std::vector<std::string> warnings;

  Json toJson() const;
};

struct BOWResult {
  ReconstructionBOWSummary summary;
  std::vector<ReconstructionImagePair> candidates;
};

// Reading the tool's database failed; the description is the summary's warning.
class BOWDatabaseError : public std::runtime_error {
 public:
  static BOWDatabaseError openFailed(const std::string& message);
  static BOWDatabaseError queryFailed(const std::string& table);

 private:
  using std::runtime_error::runtime_error;
};

// The word of the descriptor starting at `start`: FNV-1a style over every eighth byte.
std::int64_t bowVisualWord(const std::vector<std::uint8_t>& bytes, std::size_t start, std::int64_t vocabularySize);
// Up to the cap of whole descriptors, evenly spread when there are at least twice as many.
std::map<std::int64_t, double> bowWordHistogram(const std::vector<std::uint8_t>& bytes, std::int64_t vocabularySize,
                                                std::int64_t perImageDescriptorCap);

// The descriptors of the named images, in the database's row order. Throws BOWDatabaseError.
std::vector<COLMAPDescriptorImage> readBOWDescriptorImages(const std::filesystem::path& database,
                                                           const std::vector<std::string>& imageNames);
BOWResult computeBOWRetrieval(const std::vector<std::string>& imageNames,
                              const std::vector<COLMAPDescriptorImage>& images,
                              const BOWRetrievalParameters& parameters);
// Writes the summary, then the candidate list; throws the encoder's or file system's error.
void writeBOWArtifacts(const BOWResult& result, const std::filesystem::path& folder);
// A summary that records a failure; never reports an error of its own.
void writeBOWFailureSummary(std::int64_t imageCount, const std::string& message, const std::filesystem::path& folder);

// Higher score first; at equal scores natural order of source, then target names.
bool precedesByScoreThenNames(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs);

class DatasetLocalBOWRetrievalProvider final : public ReconstructionRetrievalProvider {
 public:
  // `candidates` are visualLoop pairs, each unordered pair once.
  explicit DatasetLocalBOWRetrievalProvider(std::vector<ReconstructionImagePair> candidates);
  const std::string& name() const override { return name_; }
  const std::vector<ReconstructionImagePair>& candidates() const { return candidates_; }
  // The stored pairs whose two images are in the request and farther apart than the gap, at most
  // max(limit, 1) a image, best first.
  std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                      std::int64_t minimumGap,
                                                      std::int64_t perImageLimit) const override;

 private:
  std::string name_ = kBOWRetrievalProviderName;
  std::vector<ReconstructionImagePair> candidates_;
};

// Reads the database, computes and writes the artifacts into `artifactFolder`; none (with the
// reason in the written summary) when the database cannot be read, an artifact cannot be written
// or no pair qualifies. Never throws.
std::shared_ptr<const DatasetLocalBOWRetrievalProvider> makeBOWRetrievalProvider(
    const std::filesystem::path& database, const std::vector<std::filesystem::path>& imageURLs,
    const std::filesystem::path& artifactFolder);

}  // namespace ot
