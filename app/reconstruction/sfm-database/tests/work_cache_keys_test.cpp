/*
 * Checks how cache keys are derived for feature extraction and for matching, and how an entry's
 * metadata is written as JSON. The fixture puts real image files and a camera plan in place before
 * each of its tests, because feature keys are computed from file content. Tests of the descriptor
 * lines look at them one by one, so a change of order or wording shows up there; tests of the
 * digest only ask whether it stays equal or changes. Several expectations pick a line by its
 * index, so a new header line shifts them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// GoogleTest builds a fresh fixture for each TEST_F, so a test may append to, rename or reorder
// its images without touching another test's.
class WorkCacheKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side in separate folders; the
    // removal that follows clears what an earlier process with the same id left behind.
    root_ = fs::path(::testing::TempDir()) / ("cache-keys-" + std::to_string(::getpid()) + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (int i = 0; i < 3; ++i) {
      images_.push_back(root_ / ("0000" + std::to_string(i + 1) + "-img.jpg"));
      // The temporary stream closes at the end of the statement, so the bytes are on disk before a
      // test hashes them. The number makes each file's content different.
      std::ofstream(images_.back()) << "image bytes " << i;
    }
    // Groups stand as 3 then 1 and images as b.jpg then a.jpg, while FeatureLines expects both in
    // ascending order. a.jpg has no width, which is written as -1 and rules out a single camera.
    plan_ = {.featureExtractorSingleCamera = true,
             .featureExtractorStrategy = "shared-single-camera",
             .groups = {{.id = 3, .sourceKind = "video", .images = {{.imageName = "b.jpg", .width = 640, .height = 480},
                                                                     {.imageName = "a.jpg", .height = 480}}},
                        {.id = 1, .sourceKind = "imageFolder"}}};
  }
  // Passes no manifest and fixed sizes, so two keys can differ only through the image list, the
  // files' bytes, the tool or plan_.
  std::string featureKey(const std::vector<fs::path>& images, const std::string& tool = "tool") {
    return featureCacheDescriptor(images, std::nullopt, plan_, 1200, 1024, "cpu", tool).value;
  }
  fs::path root_;
  std::vector<fs::path> images_;
  ReconstructionCameraGroupPlan plan_;
};

TEST(Sha256, StringsAndFiles) {
  EXPECT_EQ(sha256HexOfStrings({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The strings are hashed with a line feed between them: "a" and "bc" give the digest of "a\nbc".
  // None follows the last one, since "abc" alone gives the standard digest of abc.
  EXPECT_EQ(sha256HexOfStrings({"a", "bc"}), sha256HexOfStrings({"a\nbc"}));
  const auto folder = fs::path(::testing::TempDir()) / ("sha-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto file = folder / "sha-abc.txt";
  std::ofstream(file) << "abc";
  EXPECT_EQ(sha256HexOfFile(file), sha256HexOfStrings({"abc"}));
  try {
    sha256HexOfFile(file.string() + ".missing");
    // Reached only when nothing was thrown; the message checked below carries the file's name
    // without its folder.
    FAIL();
  } catch (const ReconstructionWorkCache::CacheError& error) {
    EXPECT_EQ(error.description(), "The reconstruction cache could not read sha-abc.txt.missing.");
  }
}

TEST_F(WorkCacheKeys, FeatureKeyFollowsEveryInput) {
  const auto key = featureKey(images_);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(featureKey(images_), key);
  EXPECT_NE(featureKey({images_[1], images_[0], images_[2]}), key);
  EXPECT_NE(featureKey(images_, "other tool"), key);
  // Path and name stay the same and only one byte is added, so the changed key proves that content
  // is hashed.
  std::ofstream(images_[2], std::ios::app) << "!";
  EXPECT_NE(featureKey(images_), key);
  // images_[2] still holds the old path, so the key has to fail on an unreadable image instead of
  // leaving it out.
  fs::rename(images_[2], root_ / "renamed.jpg");
  EXPECT_THROW(featureKey(images_), ReconstructionWorkCache::CacheError);
}

TEST_F(WorkCacheKeys, FeatureLines) {
  // source-2 comes first here but last among the expected source lines, and its unset duration is
  // written as -1.0.
  ReconstructionInputManifest manifest{
      .sources = {{.id = "source-2", .kind = ReconstructionInputSourceKind::imageFolder, .stableIdentifier = "imageFolder:B"},
                  {.id = "source-1", .kind = ReconstructionInputSourceKind::video, .stableIdentifier = "video:A",
                   .durationSeconds = 12}},
      .items = {{.id = "x", .sourceID = "source-1", .originalIdentifier = "candidate-2", .originalOrder = 2,
                 .timestampSeconds = 0.5, .stagingStatus = ReconstructionInputStagingStatus::notStaged}}};
  const auto lines = featureCacheDescriptorLines({images_[0]}, manifest, plan_, 1200, 1024, "gpu", "t");
  // The plan asks for one camera, but a.jpg's width is unknown: the tool is given one camera per
  // image, and the key says what the tool was given.
  const std::vector<std::string> expected{
      "schema=1", "kind=features", "tool=t", "maxImageSize=1200", "maxFeatureCount=1024", "computeMode=gpu",
      "singleCamera=false", "cameraStrategy=shared-single-camera", "group=1|imageFolder|||", "group=3|video|||",
      "cameraImage=a.jpg|-1x480|false", "cameraImage=b.jpg|640x480|false",
      "image=00001-img.jpg|" + sha256HexOfFile(images_[0]), "source=source-1|video|video:A|12.0",
      "source=source-2|imageFolder|imageFolder:B|-1.0", "manifestItem=source-1|2|candidate-2|-|0.5|selected|notStaged|false"};
  EXPECT_EQ(lines, expected);
  auto oneSize = plan_;
  // With the width filled in, both images are 640x480, and the seventh line turns to true under
  // the same plan strategy.
  oneSize.groups[0].images[1].width = 640;
  EXPECT_EQ(featureCacheDescriptorLines({images_[0]}, manifest, oneSize, 1200, 1024, "gpu", "t")[6], "singleCamera=true");
  // Without a manifest the source and manifestItem lines are absent, which leaves the image line
  // last.
  EXPECT_EQ(featureCacheDescriptorLines({images_[0]}, std::nullopt, plan_, 1200, 1024, "gpu", "t").back(),
            "image=00001-img.jpg|" + sha256HexOfFile(images_[0]));
}

TEST(MatchKeys, Lines) {
  // With no pairs the descriptor has six lines, so the first pair below sits at index 6.
  const auto adaptive = matchCacheDescriptorLines("f", ReconstructionMatchingMode::adaptiveSparse, false, 10, {});
  EXPECT_EQ(adaptive.size(), 6u);
  const auto swapped = matchCacheDescriptorLines("f", ReconstructionMatchingMode::sequence, false, 10,
                                                 {{"b.jpg", "a.jpg", "TEMPORAL"}, {"a.jpg", "c.jpg", "TEMPORAL_QUADRATIC"}});
  // The pair went in as b.jpg, a.jpg: the names within a pair are put in order, so either
  // direction gives the same line.
  EXPECT_EQ(swapped[6], "pair=a.jpg|b.jpg|TEMPORAL");
  EXPECT_EQ(swapped[7], "pair=a.jpg|c.jpg|TEMPORAL_QUADRATIC");
  // Each comparison below changes one argument from this base, so a failure points at the input
  // that no longer reaches the key.
  const auto base = matchCacheDescriptor("f", ReconstructionMatchingMode::sequence, false, 10, {}).value;
  EXPECT_NE(matchCacheDescriptor("g", ReconstructionMatchingMode::sequence, false, 10, {}).value, base);
  EXPECT_NE(matchCacheDescriptor("f", ReconstructionMatchingMode::sequence, true, 10, {}).value, base);
  EXPECT_NE(matchCacheDescriptor("f", ReconstructionMatchingMode::sequence, false, 11, {}).value, base);
}

TEST(WorkCacheMetadata, FileForm) {
  const ReconstructionWorkCacheEntryMetadata metadata{.key = {ReconstructionWorkCacheKind::matches, std::string(64, 'a')},
                                                      .createdAt = *parseIsoDate("2026-03-01T09:30:00Z"),
                                                      .imageCount = 3,
                                                      .databaseSizeBytes = 4096,
                                                      .toolDigest = std::string(64, 'b')};
  const auto text = encodeJson(metadata.toJson());
  // Position in the text stands for field order: createdAt has to be written before
  // databaseSizeBytes.
  EXPECT_LT(text.find("createdAt"), text.find("databaseSizeBytes"));
  EXPECT_NE(text.find("\"2026-03-01T09:30:00Z\""), std::string::npos);
  EXPECT_EQ(ReconstructionWorkCacheEntryMetadata::fromJson(parseJson(text)), metadata);
  auto json = metadata.toJson();
  // A missing toolDigest is an error when read, not an empty default, so an entry written without
  // that field cannot be loaded.
  json.erase("toolDigest");
  EXPECT_THROW(ReconstructionWorkCacheEntryMetadata::fromJson(json), JsonError);
  EXPECT_EQ(ReconstructionWorkCache::rootURL("/p"), fs::path("/p/Reconstruction/Cache/v1"));
}

}  // namespace
}  // namespace ot
