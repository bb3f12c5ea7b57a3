/*
 * Finds pairs of images that look alike from descriptors already in the database, and serves them
 * to pair planning. Descriptor rows are read, hashed into word histograms, weighted into unit
 * vectors and compared pairwise; the surviving pairs are capped per image, sorted, written as
 * artifacts and wrapped in a provider. Weighting needs the document frequencies of the whole image
 * set, so the histograms must all be complete before the first vector is built. Positions in the
 * list of image names serve as sequence positions throughout scoring, which is why images without
 * descriptors keep their slot as a null vector.
 */
#include "app/reconstruction/adaptive/bow_retrieval.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/common/atomic_file.h"
#include "app/common/natural_compare.h"
#include "app/reconstruction/evaluation/enum_coding.h"
#include "app/reconstruction/health/sqlite_database.h"

namespace ot {
namespace {

// Serves as both the byte stride between descriptors and the number of bytes a descriptor must
// have before it is hashed.
constexpr std::size_t kDescriptorLength = 128;

// A weighted vector as its words in ascending order, and the same weights spread over the
// whole vocabulary for constant-time lookups.
struct WeightedVector {
  // Ascending order comes from filling this out of a std::map. The dense copy costs one double per
  // vocabulary word for each image, at most 1,024 doubles with the built-in parameters.
  std::vector<std::pair<std::int64_t, double>> entries;
  std::vector<double> dense;
};

// The frequencies must have been counted over a set that includes this histogram, because at()
// throws for an unknown word. The weight is the word's share of the image's samples times its
// rarity across images.
WeightedVector bowWeightedVector(const std::map<std::int64_t, double>& histogram,
                                 const std::unordered_map<std::int64_t, std::int64_t>& documentFrequency,
                                 std::int64_t documentCount, std::int64_t vocabularySize) {
  double total = 0;
  for (const auto& [word, count] : histogram) total += count;
  WeightedVector vector;
  double squares = 0;
  for (const auto& [word, count] : histogram) {
    const auto df = documentFrequency.at(word);
    // With 3 images, a word found in one of them gets ln(4/2) = 0.693, while a word found in all
    // three gets ln(4/4) = 0. The floor of 0.001 keeps such common words from vanishing, so an
    // image made up only of them still has a nonzero length to divide by.
    const double idf = std::max(std::log(static_cast<double>(documentCount + 1) / static_cast<double>(df + 1)), 0.001);
    const double weight = count / (total > 1 ? total : 1) * idf;
    vector.entries.emplace_back(word, weight);
    squares += weight * weight;
  }
  // Scaling to unit length makes the plain dot product in bowSimilarity equal to the cosine, so
  // images with many and few samples compare on the same scale.
  const double length = std::sqrt(squares);
  if (length > 0)
    for (auto& entry : vector.entries) entry.second /= length;
  vector.dense.assign(static_cast<std::size_t>(vocabularySize), 0.0);
  // Words index this array directly, so each must lie below the vocabulary size; bowVisualWord's
  // modulo ensures that when both calls use the same size.
  for (const auto& [word, weight] : vector.entries) vector.dense[static_cast<std::size_t>(word)] = weight;
  return vector;
}

// Iterates the words of the vector with fewer entries (the first when both have as many).
double bowSimilarity(const WeightedVector& a, const WeightedVector& b) {
  // Words missing from either vector add nothing, so walking the smaller one is enough: 40 entries
  // against 200 take 40 lookups.
  const auto& shorter = b.entries.size() < a.entries.size() ? b : a;
  const auto& longer = b.entries.size() < a.entries.size() ? a : b;
  double sum = 0;
  for (const auto& [word, weight] : shorter.entries) {
    const double other = longer.dense[static_cast<std::size_t>(word)];
    if (other != 0) sum += weight * other;
  }
  return sum;
}

// The names and vectors are parallel: entry j of both describes the same image, and a null vector
// marks one that takes no part. Scoring runs in parallel, but the choice under the degree cap is
// sequential, so the result does not depend on thread timing.
std::vector<ReconstructionImagePair> selectBOWCandidatePairs(const std::vector<std::string>& names,
                                                             const std::vector<const WeightedVector*>& vectors,
                                                             const BOWRetrievalParameters& parameters) {
  if (names.size() < 2) return {};
  const auto n = static_cast<std::int64_t>(names.size());
  // Each image's candidates do not depend on the degrees, so they are scored on several threads;
  // the degree cap is then applied in image order.
  std::vector<std::vector<std::pair<std::int64_t, double>>> candidatesOf(names.size());
  std::atomic<std::int64_t> next{0};
  auto score = [&] {
    // The atomic counter gives each index to exactly one thread, and a thread writes only to the
    // candidate list of the index it took, so no lock is needed.
    for (std::int64_t j = next++; j < n; j = next++) {
      if (!vectors[j]) continue;
      auto& candidates = candidatesOf[static_cast<std::size_t>(j)];
      for (std::int64_t k = 0; k < n; ++k) {
        // Images close together in the sequence are left out, and the gap itself is excluded: with
        // a gap of 10, image 0 is first compared with image 11.
        if (k == j || std::abs(k - j) <= parameters.minimumGap || !vectors[k]) continue;
        const double s = bowSimilarity(*vectors[j], *vectors[k]);
        if (s >= parameters.similarityThreshold) candidates.emplace_back(k, s);
      }
      // Candidates were added in index order, so the stable sort puts the lower index first when
      // scores are equal.
      std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      // Only the best few are kept before the cap is applied. If those partners turn out to be
      // full later, the image does not fall back to its next-best ones.
      candidates.resize(std::min<std::size_t>(static_cast<std::size_t>(parameters.degreeCap), candidates.size()));
    }
  };
  {
    // One thread per started block of 64 images, up to 6 and up to the hardware's count: 200
    // images give 200 / 64 + 1 = 4. hardware_concurrency may return 0 when it is unknown, hence
    // the floor of 1.
    const auto threads = std::min<std::int64_t>({std::max(1u, std::thread::hardware_concurrency()), 6, n / 64 + 1});
    // The calling thread scores too, so one worker fewer is started. The jthreads join when this
    // block ends, which must happen before the candidate lists are read below.
    std::vector<std::jthread> workers;
    for (std::int64_t t = 1; t < threads; ++t) workers.emplace_back(score);
    score();
  }
  std::unordered_map<std::string, std::int64_t> degree;
  std::vector<ReconstructionImagePair> appended;
  for (std::int64_t j = 0; j < n; ++j) {
    for (const auto& [k, s] : candidatesOf[static_cast<std::size_t>(j)]) {
      const auto& source = names[j];
      const auto& target = names[k];
      // Both ends need a free slot, and images earlier in the list claim theirs first. When two
      // images choose each other, the pair is appended from each side and uses two slots at both
      // ends, so an image can finish with fewer distinct partners than the cap.
      if (degree[source] >= parameters.degreeCap || degree[target] >= parameters.degreeCap) continue;
      appended.push_back({.sourceName = source, .targetName = target, .kind = ReconstructionPairKind::visualLoop, .score = s});
      ++degree[source];
      ++degree[target];
    }
  }
  // Mutual choices are merged here; the sort then replaces image order with best-first order.
  auto merged = deduplicatePairs(appended, false);
  std::stable_sort(merged.begin(), merged.end(), precedesByScoreThenNames);
  return merged;
}

Json summaryOnlyJson(const ReconstructionBOWSummary& summary) { return summary.toJson(); }

}  // namespace

// The values are vocabulary size, descriptors per image, degree cap and minimum gap, while the
// similarity threshold keeps its default. Larger sets get fewer partners per image: 200 images use
// 512 words, 256 descriptors, 6 partners and a gap of 8.
BOWRetrievalParameters BOWRetrievalParameters::forImageCount(std::int64_t n) {
  if (n <= 90) return {256, 256, 8, 10};
  if (n <= 120) return {256, 256, 8, 8};
  if (n <= 300) return {512, 256, 6, 8};
  if (n <= 700) return {512, 256, 4, 8};
  return {1024, 192, 3, 8};
}

Json ReconstructionBOWSummary::toJson() const {
  return Json{{"generatedAt", formatIsoDate(generatedAt)},
              {"provider", provider},
              {"imageCount", imageCount},
              {"imagesWithDescriptors", imagesWithDescriptors},
              {"vocabularySize", vocabularySize},
              {"perImageDescriptorCap", perImageDescriptorCap},
              {"sampledDescriptorCount", sampledDescriptorCount},
              {"candidateCount", candidateCount},
              {"degreeCap", degreeCap},
              {"warnings", warnings}};
}

BOWDatabaseError BOWDatabaseError::openFailed(const std::string& message) {
  return BOWDatabaseError("Could not open COLMAP database for BoW retrieval: " + message);
}

BOWDatabaseError BOWDatabaseError::queryFailed(const std::string& table) {
  return BOWDatabaseError("Could not read COLMAP " + table + " table for BoW retrieval.");
}

// The caller must make sure that a whole descriptor follows the start offset and that the
// vocabulary size is positive, since it is the divisor. The result lies between 0 and the
// vocabulary size minus one.
std::int64_t bowVisualWord(const std::vector<std::uint8_t>& bytes, std::size_t start, std::int64_t vocabularySize) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t j = 0; j < kDescriptorLength; j += 8) {
    // Bytes 0, 8, up to 120 are read. Adding 31 * j ties each value to its position: the byte at
    // offset 8 is raised by 248 before it is mixed in.
    h ^= static_cast<std::uint64_t>(bytes[start + j]) + 31 * j;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::int64_t>(h % static_cast<std::uint64_t>(vocabularySize));
}

std::map<std::int64_t, double> bowWordHistogram(const std::vector<std::uint8_t>& bytes, std::int64_t vocabularySize,
                                                std::int64_t perImageDescriptorCap) {
  std::map<std::int64_t, double> histogram;
  if (bytes.size() < kDescriptorLength) return histogram;
  // Integer division drops an incomplete descriptor at the end of the buffer.
  const auto count = static_cast<std::int64_t>(bytes.size() / kDescriptorLength);
  const auto m = std::min(perImageDescriptorCap, count);
  if (m <= 0) return histogram;
  // With a cap of 256, 1,000 descriptors give a step of 3 and positions 0 to 765. With 400 the
  // step is 1, so the first 256 are taken and the rest are not sampled.
  const auto step = std::max<std::int64_t>(count / m, 1);
  std::int64_t hashed = 0;
  for (std::int64_t position = 0; position < count && hashed < m; position += step, ++hashed)
    histogram[bowVisualWord(bytes, static_cast<std::size_t>(position) * kDescriptorLength, vocabularySize)] += 1.0;
  return histogram;
}

std::vector<COLMAPDescriptorImage> readBOWDescriptorImages(const std::filesystem::path& path,
                                                           const std::vector<std::string>& imageNames) {
  SqliteDatabase database;
  try {
    database = SqliteDatabase::open(path, SqliteOpenMode::readWrite, std::chrono::milliseconds(2000));
  } catch (const SqliteError& error) {
    throw BOWDatabaseError::openFailed(error.what());
  }
  try {
    database.setQueryOnly(true);
  } catch (const SqliteError&) {
    // the connection only reads anyway
  }
  const std::unordered_set<std::string> requested(imageNames.begin(), imageNames.end());
  std::unordered_map<std::int64_t, std::string> nameByID;
  {
    SqliteStatement statement;
    try {
      statement = database.prepare("SELECT image_id, name FROM images");
    } catch (const SqliteError&) {
      throw BOWDatabaseError::queryFailed("images");
    }
    try {
      while (statement.step()) {
        const auto name = statement.columnText(1);
        if (!name || !requested.contains(*name)) continue;
        // Both queries narrow the image id to 32 bits in the same way, so the lookup in the second
        // loop matches the keys stored here.
        nameByID[static_cast<std::int32_t>(statement.columnInt64(0))] = *name;
      }
    } catch (const SqliteError&) {
      // a failing step ends the listing with the rows read so far
    }
  }
  std::vector<COLMAPDescriptorImage> images;
  SqliteStatement statement;
  try {
    statement = database.prepare("SELECT image_id, rows, cols, data FROM descriptors");
  } catch (const SqliteError&) {
    throw BOWDatabaseError::queryFailed("descriptors");
  }
  try {
    while (statement.step()) {
      const auto id = static_cast<std::int32_t>(statement.columnInt64(0));
      const auto found = nameByID.find(id);
      const auto rows = statement.columnInt64(1);
      // Rows for images that were not requested, or whose shape is not at least one row of 128
      // columns, are skipped without failing the read.
      if (found == nameByID.end() || rows < 1 || statement.columnInt64(2) != 128 || statement.columnIsNull(3)) continue;
      const auto blob = statement.columnBlob(3);
      const auto needed = static_cast<std::uint64_t>(rows) * kDescriptorLength;
      // The row count decides the expected size: 500 rows need 64,000 bytes. A shorter blob is
      // skipped, and a longer one is cut to that size when copied.
      if (blob.size() < needed) continue;
      images.push_back({.imageID = id,
                        .name = found->second,
                        .descriptors = std::vector<std::uint8_t>(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(needed))});
    }
  } catch (const SqliteError&) {
    // as above
  }
  return images;
}

bool precedesByScoreThenNames(const ReconstructionImagePair& lhs, const ReconstructionImagePair& rhs) {
  if (lhs.score != rhs.score) return lhs.score > rhs.score;
  if (lhs.sourceName == rhs.sourceName) return naturalLess(lhs.targetName, rhs.targetName);
  return naturalLess(lhs.sourceName, rhs.sourceName);
}

BOWResult computeBOWRetrieval(const std::vector<std::string>& imageNames,
                              const std::vector<COLMAPDescriptorImage>& images,
                              const BOWRetrievalParameters& parameters) {
  std::unordered_map<std::string, const COLMAPDescriptorImage*> byName;
  // The map points into the caller's vector, and the first entry wins if a name occurs twice.
  for (const auto& image : images) byName.try_emplace(image.name, &image);
  std::unordered_map<std::string, std::map<std::int64_t, double>> histograms;
  std::unordered_map<std::int64_t, std::int64_t> documentFrequency;
  std::int64_t sampled = 0;
  for (const auto& name : imageNames) {
    const auto it = byName.find(name);
    // A name repeated in the request is counted once; otherwise its words would raise the document
    // frequencies twice.
    if (it == byName.end() || it->second->descriptors.empty() || histograms.contains(name)) continue;
    auto histogram = bowWordHistogram(it->second->descriptors, parameters.vocabularySize, parameters.perImageDescriptorCap);
    if (histogram.empty()) continue;
    double total = 0;
    for (const auto& [word, count] : histogram) {
      total += count;
      // A histogram holds each word once, so this counts images containing the word, not
      // occurrences.
      ++documentFrequency[word];
    }
    sampled += static_cast<std::int64_t>(total);
    histograms.emplace(name, std::move(histogram));
  }
  const auto documentCount = static_cast<std::int64_t>(histograms.size());
  std::unordered_map<std::string, WeightedVector> vectors;
  for (const auto& [name, histogram] : histograms)
    vectors.emplace(name, bowWeightedVector(histogram, documentFrequency, std::max<std::int64_t>(documentCount, 1),
                                            parameters.vocabularySize));
  std::vector<const WeightedVector*> vectorOf;
  for (const auto& name : imageNames) {
    const auto it = vectors.find(name);
    // The null entry keeps this list aligned with the image names, so the minimum gap is still
    // measured in the order of the request.
    vectorOf.push_back(it == vectors.end() ? nullptr : &it->second);
  }
  BOWResult result;
  result.candidates = selectBOWCandidatePairs(imageNames, vectorOf, parameters);
  result.summary = {.generatedAt = std::chrono::system_clock::now(),
                    .imageCount = static_cast<std::int64_t>(imageNames.size()),
                    .imagesWithDescriptors = documentCount,
                    .vocabularySize = parameters.vocabularySize,
                    .perImageDescriptorCap = parameters.perImageDescriptorCap,
                    .sampledDescriptorCount = sampled,
                    .candidateCount = static_cast<std::int64_t>(result.candidates.size()),
                    .degreeCap = parameters.degreeCap};
  if (documentCount <= 1)
    result.summary.warnings.push_back("Not enough images with descriptors for dataset-local BoW retrieval.");
  return result;
}

// The candidate file holds one JSON record per line in the result's best-first order; with no
// candidates it is written empty.
void writeBOWArtifacts(const BOWResult& result, const std::filesystem::path& folder) {
  writeFileAtomically(folder / "retrieval-bow-summary.json", encodeJson(summaryOnlyJson(result.summary)));
  std::string lines;
  for (const auto& pair : result.candidates) {
    const Json record{{"sourceName", pair.sourceName},
                      {"targetName", pair.targetName},
                      {"kind", std::string(rawValue(pair.kind))},
                      {"score", pair.score},
                      {"provider", result.summary.provider}};
    lines += encodeJson(record, JsonStyle::compact);
    lines += '\n';
  }
  writeFileAtomically(folder / "pair-candidates.jsonl", lines);
}

// This uses the same file name as the normal summary, so it replaces one already written when a
// later step fails.
void writeBOWFailureSummary(std::int64_t imageCount, const std::string& message, const std::filesystem::path& folder) {
  ReconstructionBOWSummary summary{.generatedAt = std::chrono::system_clock::now(), .imageCount = imageCount,
                                   .warnings = {message}};
  try {
    writeFileAtomically(folder / "retrieval-bow-summary.json", encodeJson(summary.toJson()));
  } catch (...) {
    // The summary only explains why there is no provider; the run goes on without it.
  }
}

DatasetLocalBOWRetrievalProvider::DatasetLocalBOWRetrievalProvider(std::vector<ReconstructionImagePair> candidates)
    : candidates_(std::move(candidates)) {
  std::stable_sort(candidates_.begin(), candidates_.end(), precedesByScoreThenNames);
}

// Walks the stored list greedily from the best pair down, so a strong pair takes its two slots
// before weaker ones are considered. With a limit of 1 and pairs A-B at 0.9, B-C at 0.8 and C-D at
// 0.7, the result is A-B and C-D.
std::vector<ReconstructionImagePair> DatasetLocalBOWRetrievalProvider::candidatePairs(
    const std::vector<ReconstructionImageDescriptor>& descriptors, std::int64_t minimumGap,
    std::int64_t perImageLimit) const {
  std::unordered_map<std::string, std::int64_t> index;
  for (const auto& descriptor : descriptors) index.try_emplace(descriptor.name, descriptor.index);
  const auto cap = std::max<std::int64_t>(perImageLimit, 1);
  std::unordered_map<std::string, std::int64_t> degree;
  std::vector<ReconstructionImagePair> pairs;
  for (const auto& pair : candidates_) {
    const auto source = index.find(pair.sourceName);
    const auto target = index.find(pair.targetName);
    if (source == index.end() || target == index.end()) continue;
    // The distance uses the index given in the request's descriptors, not the position the image
    // had when the pairs were scored, so this gap can remove pairs that passed the first one.
    if (std::abs(source->second - target->second) <= minimumGap) continue;
    if (degree[pair.sourceName] >= cap || degree[pair.targetName] >= cap) continue;
    pairs.push_back(pair);
    ++degree[pair.sourceName];
    ++degree[pair.targetName];
  }
  return pairs;
}

std::shared_ptr<const DatasetLocalBOWRetrievalProvider> makeBOWRetrievalProvider(
    const std::filesystem::path& database, const std::vector<std::filesystem::path>& imageURLs,
    const std::filesystem::path& artifactFolder) {
  std::vector<std::string> names;
  // Only the file name is kept, without its folder, and it has to equal the name stored in the
  // images table for descriptors to be found.
  for (const auto& url : imageURLs) names.push_back(url.filename().string());
  const auto n = static_cast<std::int64_t>(names.size());
  try {
    const auto images = readBOWDescriptorImages(database, names);
    auto result = computeBOWRetrieval(names, images, BOWRetrievalParameters::forImageCount(n));
    // The artifacts are written before the check for candidates, so a summary is left behind even
    // when no provider is returned.
    writeBOWArtifacts(result, artifactFolder);
    if (result.candidates.empty()) return nullptr;
    return std::make_shared<const DatasetLocalBOWRetrievalProvider>(std::move(result.candidates));
  } catch (const std::exception& error) {
    writeBOWFailureSummary(n, error.what(), artifactFolder);
    return nullptr;
  }
}

}  // namespace ot
