/*
 * Runs the project-level health analysis on real folders and checks what it leaves on disk. The
 * fixture gives each test its own project under the temp directory, writes a small COLMAP model
 * where the analysis looks for it, and lists folders by name, so a leftover shows up as an extra
 * set member. The tests cover a first run, a repeated run, failures that must keep the earlier
 * report, and a cancelled token.
 */
#include "app/reconstruction/health/health_analysis.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/common/cancellation.h"
#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/health/tests/colmap_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class HealthAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The project sits one level below that
    // folder, so set-up and tear-down delete the parent, including anything written beside the
    // project.
    project_ = fs::temp_directory_path() / ("ot-health-analysis-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
               "Garden.orvaletamrik";
    fs::remove_all(project_.parent_path());
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(project_.parent_path()); }

  void writeModel(int images) {
    COLMAPHealthModel model;
    model.cameras[1] = {1, 0, 100, 100, {50, 50, 50}};
    for (int i = 1; i <= images; ++i) model.images.push_back(testing::imageAt(i, "img" + std::to_string(i), {double(i), 0, 0}));
    testing::writeColmapModel(project_ / "Reconstruction" / "GLOMAP" / "sparse" / "0", model);
  }
  std::set<std::string> healthFiles() const {
    std::set<std::string> names;
    // directory_iterator throws when the folder does not exist, so call this after an analysis has
    // written its results.
    for (const auto& entry : fs::directory_iterator(healthArtifactURLs(project_).directoryURL))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::set<std::string> glomapEntries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(project_ / "Reconstruction" / "GLOMAP"))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path project_;
};

TEST_F(HealthAnalysisTest, Locations) {
  const auto urls = healthArtifactURLs("/p/X.orvaletamrik");
  EXPECT_EQ(urls.directoryURL, fs::path("/p/X.orvaletamrik/Reconstruction/GLOMAP/health"));
  EXPECT_EQ(urls.reportURL, urls.directoryURL / "reconstruction-health.json");
  EXPECT_EQ(urls.perImageCSVURL, urls.directoryURL / "per-image-health.csv");
}

TEST_F(HealthAnalysisTest, AnalysesTheProjectModelAndWritesBothFiles) {
  writeModel(3);
  struct Project {
    fs::path url;
  };
  // A local struct with nothing but a url is enough here, so the function must not come to need
  // more of a project type.
  const auto report = computeProjectReconstructionHealth(Project{project_}).get();
  EXPECT_EQ(report.images.size(), 3u);
  EXPECT_EQ(report.sourceModelPath, (project_ / "Reconstruction" / "GLOMAP" / "sparse" / "0").string());
  const auto urls = healthArtifactURLs(project_);
  // The file keeps whole seconds of the date; everything else reads back unchanged.
  EXPECT_EQ(encodeHealthReportFile(decodeHealthReportFile(readFile(urls.reportURL))), encodeHealthReportFile(report));
  EXPECT_EQ(readFile(urls.perImageCSVURL), makePerImageHealthCSV(report));
  EXPECT_EQ(healthFiles(), (std::set<std::string>{"per-image-health.csv", "reconstruction-health.json"}));
}

TEST_F(HealthAnalysisTest, SecondWriteLeavesExactlyTheSecondReport) {
  writeModel(3);
  const auto first = analyzeProjectHealth(project_, CancellationToken());
  // A stray file in the health folder must be gone after the second run: the folder's whole
  // content is replaced, not just the two known files.
  writeFileAtomically(healthArtifactURLs(project_).directoryURL / "stale.txt", "from an older version");
  writeModel(5);
  const auto second = analyzeProjectHealth(project_, CancellationToken());
  EXPECT_EQ(healthFiles(), (std::set<std::string>{"per-image-health.csv", "reconstruction-health.json"}));
  EXPECT_EQ(decodeHealthReportFile(readFile(healthArtifactURLs(project_).reportURL)).images.size(), 5u);
  // Listing the parent folder catches a temporary or backup folder left next to health.
  EXPECT_EQ(glomapEntries(), (std::set<std::string>{"health", "sparse"}));
}

TEST_F(HealthAnalysisTest, FailuresKeepThePreviousReport) {
  writeModel(3);
  analyzeProjectHealth(project_, CancellationToken());
  const auto urls = healthArtifactURLs(project_);
  const auto before = readFile(urls.reportURL);

  auto broken = decodeHealthReportFile(before);
  // JSON has no NaN, so encoding fails. The report already on disk must stay the same byte for
  // byte.
  broken.global.overallHealthScore = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(writeHealthArtifacts(broken, project_), JsonError);
  EXPECT_EQ(readFile(urls.reportURL), before);

  fs::remove_all(project_ / "Reconstruction" / "GLOMAP" / "sparse");
  try {
    analyzeProjectHealth(project_, CancellationToken());
    FAIL() << "no error";
  } catch (const ReconstructionHealthError& error) {
    EXPECT_EQ(error.kind(), ReconstructionHealthError::Kind::noSparseModel);
  }
  EXPECT_EQ(readFile(urls.reportURL), before);
  EXPECT_EQ(glomapEntries(), (std::set<std::string>{"health"}));
}

TEST_F(HealthAnalysisTest, CancelledBeforeStartTouchesNothing) {
  writeModel(3);
  CancellationSource source;
  source.cancel();
  // The model is valid, so the throw can come from the cancelled token alone, and not even an
  // empty health folder may appear.
  EXPECT_THROW(analyzeProjectHealth(project_, source.token()), CancellationError);
  EXPECT_FALSE(fs::exists(healthArtifactURLs(project_).directoryURL));
}

}  // namespace
}  // namespace ot
