/*
 * Checks bag-of-words retrieval on descriptors made in memory, with no colmap command needed. The
 * tests follow the data: descriptor bytes are hashed to visual words, words are counted in a
 * histogram, images with like histograms become candidate pairs, and a provider answers requests
 * from those candidates. Later tests cover the files written for a result and for a database that
 * cannot be opened. Image numbers matter throughout, as pairs too close in the sequence are left
 * out.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/adaptive/bow_retrieval.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Kind = ReconstructionPairKind;

// One descriptor is 128 bytes, so this is a single descriptor with the same value in each byte.
std::vector<std::uint8_t> descriptorOf(std::uint8_t fill) { return std::vector<std::uint8_t>(128, fill); }

TEST(BagOfWords, WordsAndParameters) {
  std::vector<std::uint8_t> ramp(128);
  std::iota(ramp.begin(), ramp.end(), 0);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::int64_t w256, w512, w1024;
  };
  // These words pin the hash itself. Each smaller vocabulary gives the larger one's word modulo
  // its size: 933 mod 512 is 421, and 421 mod 256 is 165.
  for (const auto& c : std::vector<Case>{{descriptorOf(0), 165, 421, 933}, {ramp, 101, 101, 101},
                                         {descriptorOf(255), 117, 373, 373}}) {
    EXPECT_EQ(bowVisualWord(c.bytes, 0, 256), c.w256);
    EXPECT_EQ(bowVisualWord(c.bytes, 0, 512), c.w512);
    EXPECT_EQ(bowVisualWord(c.bytes, 0, 1024), c.w1024);
  }
  using P = BOWRetrievalParameters;
  // The counts come in pairs on both sides of each step, so moving a limit by one image breaks a
  // line: 90/91, 120/121, 300/301 and 700/701.
  EXPECT_EQ(P::forImageCount(90), (P{256, 256, 8, 10}));
  EXPECT_EQ(P::forImageCount(91), (P{256, 256, 8, 8}));
  EXPECT_EQ(P::forImageCount(120), (P{256, 256, 8, 8}));
  EXPECT_EQ(P::forImageCount(121), (P{512, 256, 6, 8}));
  EXPECT_EQ(P::forImageCount(300), (P{512, 256, 6, 8}));
  EXPECT_EQ(P::forImageCount(301), (P{512, 256, 4, 8}));
  EXPECT_EQ(P::forImageCount(700), (P{512, 256, 4, 8}));
  EXPECT_EQ(P::forImageCount(701), (P{1024, 192, 3, 8}));
}

TEST(BagOfWords, HistogramSampling) {
  // Descriptor k is filled with the byte k, so its word tells which descriptors were hashed.
  auto image = [](int count) {
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < count; ++k) {
      // The fill wraps after 255, so descriptor 256 has the same bytes, and hence the same word,
      // as descriptor 0.
      const auto d = descriptorOf(static_cast<std::uint8_t>(k % 256));
      bytes.insert(bytes.end(), d.begin(), d.end());
    }
    return bytes;
  };
  // Each sampled descriptor adds 1 to one word, so the sum of the counts is the number of
  // descriptors sampled.
  auto total = [](const std::map<std::int64_t, double>& h) {
    return std::accumulate(h.begin(), h.end(), 0.0, [](double s, const auto& e) { return s + e.second; });
  };
  EXPECT_EQ(total(bowWordHistogram(image(300), 256, 256)), 256);
  EXPECT_EQ(total(bowWordHistogram(image(1000), 256, 256)), 256);
  EXPECT_EQ(total(bowWordHistogram(image(100), 256, 256)), 100);
  auto bytes = image(1);
  // One byte short of a descriptor: the incomplete tail is not hashed, and the histogram is empty.
  bytes.resize(127);
  EXPECT_TRUE(bowWordHistogram(bytes, 256, 256).empty());
  // 1000 descriptors, cap 256: positions 0, 3, 6, ..., 765.
  const auto bytes1000 = image(1000);
  std::map<std::int64_t, double> expected;
  // The step is 1000 / 256 rounded down, which is 3, and 256 samples end at 255 * 3 = 765.
  // Descriptors after that are not looked at. The second argument of bowVisualWord is a byte
  // offset, hence the factor 128.
  for (int p = 0; p <= 765; p += 3) expected[bowVisualWord(bytes1000, static_cast<std::size_t>(p) * 128, 1024)] += 1;
  EXPECT_EQ(bowWordHistogram(bytes1000, 1024, 256), expected);
}

// Images that share their descriptors look alike; others get their own.
std::vector<COLMAPDescriptorImage> descriptorImages(std::int64_t n, const std::map<std::int64_t, int>& groups) {
  std::vector<COLMAPDescriptorImage> images;
  for (std::int64_t i = 0; i < n; ++i) {
    COLMAPDescriptorImage image{.imageID = i + 1, .name = "frame_" + std::to_string(i) + ".jpg"};
    // Seeds of ungrouped images start at 1000, so they cannot meet the small group numbers the
    // tests pass in.
    const int group = groups.contains(i) ? groups.at(i) : static_cast<int>(1000 + i);
    // The standard fixes the output of mt19937 for a given seed, so images of one group get the
    // same bytes, and they are the same on each platform.
    std::mt19937 random(static_cast<std::uint32_t>(group));
    for (int k = 0; k < 20 * 128; ++k) image.descriptors.push_back(static_cast<std::uint8_t>(random() & 0xff));
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<std::string> namesOf(const std::vector<COLMAPDescriptorImage>& images) {
  std::vector<std::string> names;
  for (const auto& image : images) names.push_back(image.name);
  return names;
}

TEST(BagOfWords, SelectionGapDegreeAndOrder) {
  // 2, 10 and 20 look alike (group 1); 2 and 10 are exactly the gap of 8 apart.
  auto images = descriptorImages(30, {{2, 1}, {10, 1}, {20, 1}, {11, 2}, {25, 2}});
  // The parameters are those for 100 images, although there are 30, to get the gap of 8 used
  // below. A pair has to be more than 8 apart: 10-20 (10), 11-25 (14) and 2-20 (18) stay, while
  // 2-10 is refused.
  const auto result = computeBOWRetrieval(namesOf(images), images, BOWRetrievalParameters::forImageCount(100));
  std::set<std::string> keys;
  for (const auto& pair : result.candidates) {
    EXPECT_EQ(pair.kind, Kind::visualLoop);
    keys.insert(unorderedPairKey(pair.sourceName, pair.targetName));
  }
  EXPECT_TRUE(keys.contains("frame_2.jpg|frame_20.jpg"));
  EXPECT_TRUE(keys.contains("frame_10.jpg|frame_20.jpg"));
  EXPECT_TRUE(keys.contains("frame_11.jpg|frame_25.jpg"));
  // The key has to be spelled in plain string order, frame_10 before frame_2. The other way round
  // this check would pass whatever the result held.
  EXPECT_FALSE(keys.contains("frame_10.jpg|frame_2.jpg"));
  EXPECT_EQ(result.summary.candidateCount, static_cast<std::int64_t>(result.candidates.size()));
  EXPECT_EQ(result.summary.imagesWithDescriptors, 30);
  // 30 images with 20 descriptors each, all under the sampling cap.
  EXPECT_EQ(result.summary.sampledDescriptorCount, 600);
  EXPECT_TRUE(result.summary.warnings.empty());
  EXPECT_TRUE(std::is_sorted(result.candidates.begin(), result.candidates.end(), precedesByScoreThenNames));

  // Only one image with descriptors: a warning, no candidates.
  images = descriptorImages(3, {});
  images[1].descriptors.clear();
  // 100 bytes do not fill one descriptor, so this image counts as having none, just like the
  // emptied one before it.
  images[2].descriptors.resize(100);
  const auto lonely = computeBOWRetrieval(namesOf(images), images, BOWRetrievalParameters::forImageCount(3));
  EXPECT_EQ(lonely.summary.warnings,
            std::vector<std::string>{"Not enough images with descriptors for dataset-local BoW retrieval."});
  EXPECT_TRUE(lonely.candidates.empty());

  // A degree cap of 1: each image looks at its best candidate only (image 0 for 12, 24 and 36),
  // and a full candidate is not replaced by the next one.
  images = descriptorImages(40, {{0, 1}, {12, 1}, {24, 1}, {36, 1}});
  auto parameters = BOWRetrievalParameters::forImageCount(100);
  parameters.degreeCap = 1;
  parameters.vocabularySize = 1 << 20;  // no chance word collisions between the distinct images
  const auto capped = computeBOWRetrieval(namesOf(images), images, parameters);
  // 0-12 is taken first and fills both images. Images 24 and 36 had image 0 as their one choice,
  // so they end without a pair, although they match each other and are 12 apart.
  ASSERT_EQ(capped.candidates.size(), 1u);
  EXPECT_EQ(capped.candidates[0].sourceName, "frame_0.jpg");
  EXPECT_EQ(capped.candidates[0].targetName, "frame_12.jpg");
}

TEST(BagOfWords, ProviderAnswersRequests) {
  // The list is given out of order on purpose. The provider sorts it by score, so 2-12 with 0.9
  // comes first and the two pairs with 0.5 follow, ordered by the number in their names.
  const DatasetLocalBOWRetrievalProvider provider({{"frame_10.jpg", "frame_30.jpg", Kind::visualLoop, 0.5},
                                                   {"frame_2.jpg", "frame_30.jpg", Kind::visualLoop, 0.5},
                                                   {"frame_2.jpg", "frame_12.jpg", Kind::visualLoop, 0.9},
                                                   {"frame_40.jpg", "frame_1.jpg", Kind::visualLoop, 0.2}});
  EXPECT_EQ(provider.name(), "dataset-local-sift-bow");
  EXPECT_EQ(provider.candidates()[1].sourceName, "frame_2.jpg");  // equal scores: 2 before 10
  std::vector<ReconstructionImageDescriptor> request;
  // The distance between two images comes from these indices, which here equal the numbers in the
  // names.
  for (int i : {1, 2, 10, 12, 30}) request.push_back({.name = "frame_" + std::to_string(i) + ".jpg", .index = i});
  auto pairs = provider.candidatePairs(request, 9, 1);
  // 2-12 is 10 apart, then 2 is full; 10-30 fits; 40 is not in the request.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].targetName, "frame_12.jpg");
  EXPECT_EQ(pairs[1].sourceName, "frame_10.jpg");
  // 2-12 is now too close; a limit of 0 acts as 1, so 2-30 fills 30 and 10-30 is left out.
  pairs = provider.candidatePairs(request, 10, 0);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].targetName, "frame_30.jpg");
  EXPECT_EQ(pairs[0].sourceName, "frame_2.jpg");
  EXPECT_TRUE(provider.candidatePairs({}, 3, 5).empty());
}

// Makes an empty folder and no database, so these tests also run where the colmap command is not
// installed.
class BOWDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ot-bow-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(BOWDatabaseTest, AMissingDatabaseWritesOnlyAFailureSummary) {
  const auto provider = makeBOWRetrievalProvider(folder_ / "database.db", {folder_ / "a.jpg"}, folder_);
  EXPECT_FALSE(provider);
  const auto summary = parseJson(readFile(folder_ / "retrieval-bow-summary.json"));
  // Finding the prefix at position 0 is a starts-with check. The text after it is left open, as it
  // depends on the cause of the failure.
  EXPECT_EQ(summary["warnings"][0].get<std::string>().rfind("Could not open COLMAP database for BoW retrieval: ", 0), 0u);
  // The image count comes from the staged list, so it is known even though the database could not
  // be opened.
  EXPECT_EQ(summary["imageCount"], 1);
  EXPECT_EQ(summary["candidateCount"], 0);
  EXPECT_FALSE(fs::exists(folder_ / "pair-candidates.jsonl"));
  EXPECT_FALSE(fs::exists(folder_ / "database.db"));  // never created
}

TEST_F(BOWDatabaseTest, ArtifactsOfAResult) {
  // Images 2 and 20 are alike and 18 apart, so the result has at least one candidate and the first
  // line below can be parsed.
  auto images = descriptorImages(30, {{2, 1}, {20, 1}});
  const auto result = computeBOWRetrieval(namesOf(images), images, BOWRetrievalParameters::forImageCount(30));
  writeBOWArtifacts(result, folder_);
  const auto lines = readFile(folder_ / "pair-candidates.jsonl");
  EXPECT_EQ(lines.back(), '\n');
  const auto first = parseJson(lines.substr(0, lines.find('\n')));
  EXPECT_EQ(first["kind"], "VISUAL_LOOP");
  EXPECT_EQ(first["provider"], "dataset-local-sift-bow");
  const auto text = readFile(folder_ / "retrieval-bow-summary.json");
  // The comparison uses positions in the raw text to check the order in which the keys were
  // written.
  EXPECT_LT(text.find("\"candidateCount\""), text.find("\"warnings\""));
  // An empty result still replaces the file, so candidates of an earlier run do not stay behind.
  writeBOWArtifacts({}, folder_);
  EXPECT_EQ(readFile(folder_ / "pair-candidates.jsonl"), "");
}

}  // namespace
}  // namespace ot
