/*
 * Checks the run health summary and the manifest file "reconstruction-plan.json": which values are
 * written, which are left out, and that reading returns an equal manifest. Each test works in a
 * folder of its own, made before and removed after it. The last test makes writing fail and looks
 * at what is left on disk.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/adaptive/run_attempt.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

class RunManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart, even when several run at once.
    folder_ = std::filesystem::temp_directory_path() /
              ("ot-run-manifest-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by a stopped run with the same process id would otherwise bring in an old
    // manifest.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(RunManifestTest, SummaryOfAReport) {
  EXPECT_FALSE(makeRunHealthSummary(std::nullopt));
  auto report = testing_support::soundReport(12, 150);
  report.global.poseJumpCount = 2;
  report.global.largestStrongComponentRatio = 0.75;
  report.suspiciousImages.resize(3);
  // Sparse points are 12 images x 150 = 1800, and the suspicious count is the length of the list,
  // 3. The other expected values come straight from the report's global figures.
  EXPECT_EQ(makeRunHealthSummary(report),
            (ReconstructionRunHealthSummary{.overallHealthScore = 0.9, .registeredImageCount = 12,
                                            .sparsePointCount = 1800, .averageObservationsPerImage = 600,
                                            .largestStrongComponentRatio = 0.75, .poseJumpCount = 2,
                                            .suspiciousImageCount = 3}));
}

TEST_F(RunManifestTest, FileLeavesAbsentOptionalsOutAndSortsKeys) {
  const auto t0 = *parseIsoDate("2025-01-31T09:30:00Z");
  const auto t1 = *parseIsoDate("2025-01-31T09:31:05Z");
  ReconstructionRunManifest manifest{.generatedAt = t0, .imageCount = 30};
  manifest.attempts.push_back({.index = 1, .name = "initial-adaptive", .matchListFileName = "matches-adaptive.txt",
                               .pairCount = 250, .startedAt = t0, .finishedAt = t1,
                               .health = makeRunHealthSummary(testing_support::soundReport(30))});
  manifest.attempts.push_back({.index = 2, .name = "targeted-repair", .imageListFileName = "images-repair.txt",
                               .matchListFileName = "matches-repair.txt", .pairCount = 12,
                               .excludedImageNames = {"a.jpg"}, .startedAt = t1, .finishedAt = t1});
  manifest.finalHealth = manifest.attempts[0].health;
  writeRunManifest(manifest, folder_);

  const auto text = readFile(folder_ / "reconstruction-plan.json");
  // Key order is checked in the raw text, by the place where each key first appears.
  EXPECT_LT(text.find("\"attempts\""), text.find("\"finalHealth\""));
  EXPECT_LT(text.find("\"finalHealth\""), text.find("\"generatedAt\""));
  EXPECT_NE(text.find("\"generatedAt\": \"2025-01-31T09:30:00Z\""), std::string::npos);
  const auto json = parseJson(text);
  // An absent optional must leave no key at all; a null value would fail these checks.
  EXPECT_FALSE(json["attempts"][0].contains("imageListFileName"));
  EXPECT_TRUE(json["attempts"][0].contains("health"));
  EXPECT_TRUE(json["attempts"][1].contains("finishedAt"));
  EXPECT_FALSE(json["attempts"][1].contains("health"));  // a failed solve
  EXPECT_EQ(json["strategy"], "adaptive-sparse");
  EXPECT_EQ(ReconstructionRunManifest::fromJson(json), manifest);

  manifest.finalHealth.reset();
  manifest.attempts[1].finishedAt.reset();
  writeRunManifest(manifest, folder_);
  const auto second = parseJson(readFile(folder_ / "reconstruction-plan.json"));
  EXPECT_FALSE(second.contains("finalHealth"));
  // The second write replaces the first file, and the two values just cleared must read back as
  // absent for the manifests to be equal.
  EXPECT_EQ(ReconstructionRunManifest::fromJson(second), manifest);
}

TEST_F(RunManifestTest, NonFiniteSummaryOrMissingFolderThrowAndKeepTheOldFile) {
  ReconstructionRunManifest manifest{.imageCount = 1};
  writeRunManifest(manifest, folder_);
  const auto before = readFile(folder_ / "reconstruction-plan.json");
  // JSON has no way to write infinity, so the writer must refuse it, and must do so before the old
  // file is touched.
  manifest.finalHealth = ReconstructionRunHealthSummary{.overallHealthScore = std::numeric_limits<double>::infinity()};
  EXPECT_THROW(writeRunManifest(manifest, folder_), JsonError);
  EXPECT_EQ(readFile(folder_ / "reconstruction-plan.json"), before);
  // The writer does not create the folder; the caller has to.
  EXPECT_ANY_THROW(writeRunManifest({}, folder_ / "missing"));
}

}  // namespace
}  // namespace ot
