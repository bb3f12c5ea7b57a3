// Runs whose writes really fail for space, on a small filesystem of the test's own: the tool's
// database filling the disk, the application's own copy failing after a tool filled it, and the
// free space left where the run writes. Each tells the person the disk of the project's
// reconstruction folder is full, never a symptom of it.
#include <gtest/gtest.h>

#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "cmake/test_main/small_filesystem.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;

class FullDisk : public testing::FakeToolTest {
 protected:
  void TearDown() override {
    disk_.reset();
    FakeToolTest::TearDown();
  }

  // The project's folder on a filesystem of `bytes`; false (and the test skipped) when this
  // machine lets the program mount none.
  bool projectOnSmallDisk(std::uintmax_t bytes) {
    disk_ = testing::SmallFilesystem::mount(folder_ / "small", bytes, whyNot_);
    if (!disk_) return false;
    project_.url = disk_->folder() / "Walk.orvaletamrik";
    fs::create_directories(project_.url);
    return true;
  }
  std::string skipReason() const { return "no small filesystem can be mounted here: " + whyNot_; }

  // The failure the run ends with, as the person reads it.
  std::string failure(const ReconstructionStrategyServices& services) {
    try {
      runReconstruction(project_, {}, ReconstructionMatchingMode::automatic, events_.handler(), services);
    } catch (const ReconstructionRunnerError& error) {
      return error.description();
    } catch (const std::exception& error) {
      return std::string("unexpected error: ") + error.what();
    }
    return "no failure";
  }
  std::string fullDiskSentence() const {
    return "Out of disk space in " + (project_.url / "Reconstruction").string() + ". Free some space there and try again.";
  }

  OrvaleProject project_;
  testing::EventLog events_;
  std::optional<testing::SmallFilesystem> disk_;
  std::string whyNot_;
};

// The installed tool on a rendered sequence whose project lies on a disk too small for its
// database: the tool reports the failed writes and carries on with a success status.
TEST_F(FullDisk, TheRealToolFillingTheDiskIsToldAsAFullDisk) {
  if (!fs::exists(fs::path(OT_BUILD_DIR) / "share" / "orvale-tamrik" / "Tools" / "colmap"))
    GTEST_SKIP() << "the build has no Tools/colmap";
  if (!projectOnSmallDisk(6 * kMiB)) GTEST_SKIP() << skipReason();
  ASSERT_NO_THROW(testing_support::renderOrbit(folder_ / "frames", 30));
  project_.sources.push_back(
      CaptureSource::make(CaptureSourceKind::imageFolder, "frames", (folder_ / "frames").string()));
  const auto said = failure(makeReconstructionStrategyServices());
  EXPECT_EQ(said, fullDiskSentence());
  const auto lines = events_.logLines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find("database or disk is full") != std::string::npos;
  })) << "the tool itself ran out of space";
}

class FullDiskStandIn : public FullDisk {
 protected:
  void SetUp() override {
    FullDisk::SetUp();
    services_.bundledToolURL = [this](const std::string&) { return tool(); };
  }
  // A folder of `count` photos in the order they were taken, as the project's one source.
  void usePhotos(int count) {
    const auto photos = folder_ / ("photos-" + std::to_string(count));
    fs::create_directories(photos);
    char name[32];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "frame_%05d.jpg", i);
      testing::writeTinyPhoto(photos / name);
    }
    project_.sources = {CaptureSource::make(CaptureSourceKind::imageFolder, "photos", photos.string())};
  }
  ReconstructionStrategyServices services_ = makeReconstructionStrategyServices();
};

// A tool that fills the disk and says nothing of it: the application's own copy of its database
// is what fails, and that is told as the full disk it is, on a set of photos whose candidates run
// apart and on a sequence whose candidates share the matching (there the copy of the verified
// database failed with "Copying the verified observation database: No space left on device",
// the window's "The file “database.db” couldn’t be saved because there isn’t enough space.").
TEST_F(FullDiskStandIn, TheApplicationsOwnWriteFailingForSpaceIsToldAsAFullDisk) {
  for (const int photos : {8, 30}) {
    SCOPED_TRACE(photos);
    disk_.reset();
    if (!projectOnSmallDisk(4 * kMiB)) GTEST_SKIP() << skipReason();
    usePhotos(photos);
    script("feature_extractor", "@database\n");
    script("sequential_matcher", "@fill\n");
    script("exhaustive_matcher", "@fill\n");
    const auto said = failure(services_);
    EXPECT_EQ(said, fullDiskSentence());
  }
}

// Below 32 MiB free where a command that failed without a word was writing, the full disk is
// taken to be why; with more free, the tool is.
TEST_F(FullDiskStandIn, ACommandFailingWithLittleSpaceLeftIsToldAsAFullDisk) {
  struct Case {
    std::uintmax_t diskBytes;
    std::string said;
  };
  for (const auto& c : {Case{31 * kMiB, ""},
                        Case{40 * kMiB, "The reconstruction tool stopped unexpectedly while reading image detail."}}) {
    SCOPED_TRACE(c.diskBytes);
    disk_.reset();
    if (!projectOnSmallDisk(c.diskBytes)) GTEST_SKIP() << skipReason();
    usePhotos(8);
    script("feature_extractor", "@database\n@exit 1\n");
    const auto said = failure(services_);
    EXPECT_TRUE(said.starts_with(c.said.empty() ? fullDiskSentence() : c.said)) << said;
  }
}

}  // namespace
}  // namespace ot
