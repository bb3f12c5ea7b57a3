#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <fstream>

#include "app/viewer/ply_reader.h"
#include "app/viewer/preview_model.h"
#include "app/viewer/tests/ply_fixture.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_viewer_preview_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  return *app;
}

class PreviewModelTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("ot_preview_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::atomic<int> loads{0};
  std::string failWith;  // "missing", "corrupt" or empty
  void SetUp() override {
    application();
    fs::create_directories(root / "exports" / "run1");
    fs::create_directories(root / "exports" / "run2");
  }
  void TearDown() override { fs::remove_all(root); }
  QString touch(const fs::path& relative) {
    std::ofstream(root / relative) << "ply";
    return QString::fromStdString((root / relative).string());
  }
  GaussianSplatPreviewLoader fakeLoader() {
    return [this](const fs::path&, const fs::path& checkpoint, const CancellationToken&) -> LoadedGaussianSplat {
      ++loads;
      if (failWith == "missing") throw std::system_error(ENOENT, std::generic_category(), "gone");
      if (failWith == "corrupt") throw GaussianSplatPLYReaderError(GaussianSplatPLYReaderError::Kind::truncatedBody);
      auto cloud = std::make_shared<GaussianSplatCloud>();
      cloud->sourceURL = checkpoint;
      return {checkpoint, cloud, std::nullopt, {}};
    };
  }
  static void settle(GaussianSplatPreviewModel& model) {
    for (int i = 0; i < 200 && model.state() == GaussianSplatPreviewModel::State::loading; ++i) QTest::qWait(5);
  }
};

TEST_F(PreviewModelTest, Transitions) {
  GaussianSplatPreviewModel model;
  model.setLoader(fakeLoader());
  model.setProjectPath(QString::fromStdString(root.string()));
  // A checkpoint that does not exist yet: the waiting view.
  model.setCheckpointPath(QString::fromStdString((root / "exports/run1/a.ply").string()));
  EXPECT_EQ(model.stateName(), "idle");
  // A valid checkpoint: loading (nothing kept), then ready.
  const QString a = touch("exports/run1/a.ply");
  model.setCheckpointPath(QString());
  model.setCheckpointPath(a);
  EXPECT_EQ(model.stateName(), "loading");
  EXPECT_FALSE(model.hasDisplayedSplat());
  settle(model);
  ASSERT_EQ(model.stateName(), "ready");
  EXPECT_EQ(model.displayedSplat()->url, a.toStdString());
  // A newer checkpoint of the same folder keeps the old splat while it loads.
  const QString b = touch("exports/run1/b.ply");
  model.setCheckpointPath(b);
  EXPECT_EQ(model.stateName(), "loading");
  EXPECT_TRUE(model.hasDisplayedSplat());
  settle(model);
  EXPECT_EQ(model.displayedSplat()->url, b.toStdString());
  // A corrupt newer checkpoint keeps the splat with the failure badge.
  failWith = "corrupt";
  const QString c = touch("exports/run1/c.ply");
  model.setCheckpointPath(c);
  settle(model);
  EXPECT_EQ(model.stateName(), "failed");
  EXPECT_TRUE(model.hasDisplayedSplat());
  EXPECT_EQ(model.message(), "Vrenna PLY export ended before all splats were readable.");
  // A checkpoint that vanishes while loading brings back the kept splat without a message.
  failWith = "missing";
  const QString d = touch("exports/run1/d.ply");
  model.setCheckpointPath(d);
  settle(model);
  EXPECT_EQ(model.stateName(), "ready");
  EXPECT_EQ(model.displayedSplat()->url, b.toStdString());
  // Another folder goes idle at once, then loads without a kept splat; a failure there shows
  // the failure view.
  failWith = "corrupt";
  const QString e = touch("exports/run2/e.ply");
  model.setCheckpointPath(e);
  EXPECT_FALSE(model.hasDisplayedSplat());
  EXPECT_EQ(model.stateName(), "loading");
  settle(model);
  EXPECT_EQ(model.stateName(), "failed");
  EXPECT_FALSE(model.hasDisplayedSplat());
}

TEST_F(PreviewModelTest, StaleResultsAreDroppedOnCancel) {
  GaussianSplatPreviewModel model;
  std::atomic<bool> release{false};
  model.setLoader([&](const fs::path& project, const fs::path& checkpoint, const CancellationToken& cancel) {
    if (checkpoint.filename() == "slow.ply")
      while (!release && !cancel.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return fakeLoader()(project, checkpoint, cancel);
  });
  const QString slow = touch("exports/run1/slow.ply");
  const QString fast = touch("exports/run1/fast.ply");
  model.setCheckpointPath(slow);
  model.setCheckpointPath(fast);
  release = true;
  settle(model);
  QTest::qWait(50);
  ASSERT_EQ(model.stateName(), "ready");
  EXPECT_EQ(model.displayedSplat()->url, fast.toStdString());
}

TEST_F(PreviewModelTest, BackgroundLoadReadsTheSplatContextAndTransform) {
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(testing::splatRow(float(i % 5), float(i % 3), float(i % 7)));
  const fs::path checkpoint = root / "exports" / "run1" / "splat.ply";
  testing::writeBytes(checkpoint, testing::plyHeader(testing::standardProperties(), 40) + testing::plyBody(rows));
  const fs::path model = root / "Reconstruction" / "GLOMAP" / "sparse" / "0";
  std::vector<testing::TestImage> images;
  for (int i = 0; i < 8; ++i) {
    const double a = 6.283185307 * i / 8;
    images.push_back({.id = std::uint32_t(i + 1), .q = {std::cos(-a / 2), 0, std::sin(-a / 2), 0}, .t = {0, 0, 3},
                      .name = "img" + std::to_string(i) + ".jpg"});
  }
  testing::writeModel(model, images, {testing::TestPoint{}});
  GaussianSplatSceneTransformStore::save(root, {{10, 0, 0}, {}});
  const auto loaded = loadGaussianSplatPreview(root, checkpoint, {});
  EXPECT_EQ(loaded.cloud->splatCount, 40);
  ASSERT_TRUE(loaded.sceneContext);
  EXPECT_EQ(loaded.sceneContext->cameras.size(), 8u);
  EXPECT_EQ(loaded.cloud->sceneAlignment, loaded.sceneContext->sceneAlignment);
  EXPECT_EQ(loaded.sceneTransform.rotationDegrees, (Float3{10, 0, 0}));
  // A truncated images.bin gives no context while the splat still loads.
  const auto bytes = testing::imagesBytes(images);
  writeFileAtomically(model / "images.bin", bytes.substr(0, bytes.size() - 20));
  const auto without = loadGaussianSplatPreview(root, checkpoint, {});
  EXPECT_EQ(without.cloud->splatCount, 40);
  EXPECT_FALSE(without.sceneContext);
  EXPECT_EQ(without.cloud->sceneAlignment, GaussianSplatSceneAlignment::unknownAlignment());
  // A vanished checkpoint is the missing-checkpoint error.
  fs::remove(checkpoint);
  EXPECT_THROW(loadGaussianSplatPreview(root, checkpoint, {}), GaussianSplatPreviewLoadError);
}

TEST(PreviewLoad, MissingFileErrors) {
  EXPECT_TRUE(isMissingFileError(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category()))));
  EXPECT_TRUE(isMissingFileError(std::make_exception_ptr(GaussianSplatPreviewLoadError())));
  EXPECT_FALSE(isMissingFileError(std::make_exception_ptr(std::system_error(EACCES, std::generic_category()))));
  try {
    try {
      throw std::system_error(ENOENT, std::generic_category());
    } catch (...) {
      std::throw_with_nested(std::runtime_error("while loading"));
    }
  } catch (...) {
    EXPECT_TRUE(isMissingFileError(std::current_exception()));
  }
}

}  // namespace
}  // namespace ot
