// A reader taken over by one photo of the grid must change no other photo's thumbnail: this
// program is built into an install tree of its own whose picture reader is the real launcher
// running the decoder with the payload of app/media/tests/attacking_picture_decoder_main.cpp, and
// one photo of the grid makes it paint every other request's pixels it can reach red while the
// others load. Each other thumbnail in the real window (Xvfb) shows its own colour.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/capture/capture_media.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/webp_fixture.h"
#include "app/projects/capture_source.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/grid_inspector_scene.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::findItems;

// The colour of the honest photos.
constexpr QRgb kHonest = qRgb(30, 160, 40);

TEST(TakenOverReaderWindow, AReaderTakenOverByOnePhotoChangesNoOtherThumbnail) {
  ASSERT_NE(PictureReaderPool::shared().options().program.string().find("attacking-reader-install"), std::string::npos)
      << "this program's readers carry the payload";
  testing::coreApplication();
  useTamrikTheme();
  useMediaViews();
  const fs::path root = fs::temp_directory_path() / ("ot-taken-over-reader-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path project = root / "Walk.orvale";
  fs::create_directories(project);
  const fs::path captures = root / "Captures";
  fs::create_directories(captures);
  std::vector<CaptureSource> sources;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    writeFileAtomically(captures / name, bytes);
    CaptureSource source;
    source.kind = CaptureSourceKind::imageFile;
    source.path = (captures / name).string();
    source.displayName = name;
    sources.push_back(source);
  };
  add("attack-paint-others-decoder.jpg", "the payload reads no file");
  constexpr int kHonestPhotos = 48;
  for (int i = 0; i < kHonestPhotos; ++i)
    add("honest-" + std::to_string(i) + ".webp",
        testing::constantLosslessWebp(640, 480, qRed(kHonest), qGreen(kHonest), qBlue(kHonest)));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  addMediaThumbnailProvider(engine);
  QQmlComponent component(&engine);
  component.setData(testing::kGridInspectorScene, QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  window->resize(1900, 1150);  // every tile in view
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QObject* grid = window->findChild<QObject*>("grid");
  grid->setProperty("projectPath", QString::fromStdString(project.string()));
  const auto show = [&](const std::vector<CaptureSource>& shown) {
    grid->setProperty("sources", QVariant::fromValue(shown));
    grid->setProperty("snapshot", QVariant::fromValue(makeCaptureMediaSnapshot(shown, project)));
  };
  // The hostile photo first, its reader painting by the time the others load.
  show({sources.front()});
  OT_WAIT_FOR(!findItems(window.get(), "mediaTile").isEmpty());
  QTest::qWait(500);
  show(sources);

  // The honest tiles' pictures, once each shows.
  const auto honestPictures = [&] {
    std::vector<QQuickItem*> pictures;
    for (QQuickItem* tile : findItems(window.get(), "mediaTile")) {
      if (!tile->isVisible() || !tile->property("item").toMap().value("displayName").toString().startsWith("honest"))
        continue;
      for (QQuickItem* image : findItems(window.get(), "thumbnailImage"))
        if (image->isVisible() && tile->isAncestorOf(image)) pictures.push_back(image);
    }
    return pictures;
  };
  const bool shown =
      QTest::qWaitFor([&] { return static_cast<int>(honestPictures().size()) == kHonestPhotos; }, 60000);
  ASSERT_TRUE(shown) << honestPictures().size() << " of " << kHonestPhotos << " honest thumbnails shown";
  // The pointer off the tiles: one it rests on is lit.
  QTest::mouseMove(window.get(), QPoint(window->width() - 4, window->height() - 4));
  QTest::qWait(300);
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    const QImage shot = testing::screenshot(window.get(), dark ? "taken-over-reader-dark.png" : "taken-over-reader-light.png");
    const qreal ratio = window->effectiveDevicePixelRatio();
    int wrong = 0;
    for (QQuickItem* picture : honestPictures()) {
      const QPointF centre = testing::sceneRect(picture).center() * ratio;
      const QRgb seen = shot.pixel(centre.toPoint());
      const bool honest = std::abs(qRed(seen) - qRed(kHonest)) < 24 && std::abs(qGreen(seen) - qGreen(kHonest)) < 24 &&
                          std::abs(qBlue(seen) - qBlue(kHonest)) < 24;
      wrong += honest ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0) << "thumbnails of honest photos show another's colour";
  }
  TamrikTheme::instance()->setDark(false);
  window.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace ot
