// The photo thumbnail item: real decodes at a bounded size, the picture kept until the newest
// answer, late answers dropped, one log line per failed decode, and the placeholder tile.
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/common/logger.h"
#include "app/ui/photos/photo_thumbnail_item.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_ui_photos_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// A loader whose answers the test releases one file at a time; each answer is a picture of the
// file's own colour (or none for a file named "bad").
class GatedLoader {
 public:
  GatedLoader() {
    PhotoThumbnailItem::setLoaderForTesting([this](const fs::path& file, const std::optional<fs::path>&, double,
                                                   double, double) -> ThumbnailImage {
      noteStarted(file.filename().string());
      gate(file.filename().string()).wait();
      ++calls;
      if (file.filename() == "bad") return nullptr;
      const std::uint8_t shade = file.filename() == "a" ? 10 : 200;
      return std::make_shared<const RasterImage>(RasterImage::filled(4, 2, shade, shade, shade));
    });
  }
  ~GatedLoader() {
    for (const char* name : {"a", "b", "bad"}) release(name);
    PhotoThumbnailItem::setLoaderForTesting({});
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& entry = gates_[name];
    if (!entry.released) {
      entry.released = true;
      entry.promise.set_value();
    }
  }
  std::atomic<int> calls{0};
  bool started(const std::string& name) {
    std::lock_guard lock(mutex_);
    return started_.contains(name);
  }

 private:
  void noteStarted(const std::string& name) {
    std::lock_guard lock(mutex_);
    started_.insert(name);
  }
  std::set<std::string> started_;
  std::shared_future<void> gate(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& entry = gates_[name];
    if (!entry.future.valid()) entry.future = entry.promise.get_future().share();
    return entry.future;
  }
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future;
    bool released = false;
  };
  std::mutex mutex_;
  std::map<std::string, Gate> gates_;
};

int shadeOf(const PhotoThumbnailItem& item) { return qRed(item.image().pixel(0, 0)); }

TEST(PhotoThumbnailItem, DecodesAtTheBoundAndLogsOneLineForAnUndecodableFile) {
  application();
  QTemporaryDir folder;
  const QString photo = folder.filePath("wide photo.png");
  QImage wide(800, 400, QImage::Format_RGB32);
  wide.fill(QColor(30, 120, 220));
  ASSERT_TRUE(wide.save(photo));
  const QString broken = folder.filePath("broken.jpg");
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
  }

  LogCapture log;
  PhotoThumbnailItem item;
  item.setLogCategory("TrainingQualityInspector");
  item.setRequestSize({384, 384});
  item.setSource(QUrl::fromLocalFile(photo).toString());  // a file URL is read as its path
  OT_WAIT_FOR(item.hasImage());
  EXPECT_EQ(item.imageSize(), QSize(384, 192));
  EXPECT_FALSE(item.loading());

  item.setSource(broken);
  OT_WAIT_FOR(!item.hasImage());
  OT_WAIT_FOR(!item.loading());
  QTest::qWait(50);
  // Only the item's own lines count: the reader pool may log beside them (a start that swept the
  // pixel folders of readers another test's killed process left behind).
  const auto itemLines = [&log] {
    std::vector<LogEntry> lines;
    for (auto& entry : log.entries())
      if (entry.category != "picture-readers") lines.push_back(entry);
    return lines;
  };
  const auto entries = itemLines();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::error);
  EXPECT_EQ(entries[0].category, "TrainingQualityInspector");
  EXPECT_EQ(entries[0].message, "Failed to decode source image broken.jpg");

  // Without a category nothing is logged (the health tiles show the placeholder silently).
  PhotoThumbnailItem quiet;
  quiet.setSource(folder.filePath("missing.jpg"));
  OT_WAIT_FOR(!quiet.loading());
  EXPECT_FALSE(quiet.hasImage());
  EXPECT_EQ(itemLines().size(), 1u);
}

TEST(PhotoThumbnailItem, KeepsThePictureUntilTheNewestAnswerAndDropsLateOnes) {
  application();
  GatedLoader loader;
  PhotoThumbnailItem item;
  loader.release("a");
  item.setSource("/photos/a");
  OT_WAIT_FOR(item.hasImage());
  EXPECT_EQ(shadeOf(item), 10);

  // A new photo: the first stays on screen while the second decodes.
  item.setSource("/photos/b");
  EXPECT_TRUE(item.loading());
  QTest::qWait(60);
  ASSERT_TRUE(item.hasImage());
  EXPECT_EQ(shadeOf(item), 10);
  loader.release("b");
  OT_WAIT_FOR(shadeOf(item) == 200);

  // A failed decode empties it (the placeholder shows).
  item.setSource("/photos/bad");
  QTest::qWait(30);
  EXPECT_TRUE(item.hasImage());
  loader.release("bad");
  OT_WAIT_FOR(!item.hasImage());

  // Overtaken: "c"'s answer is held back, "a" answers first, then "c"'s late answer is dropped.
  PhotoThumbnailItem second;
  second.setSource("/photos/c");
  // The views' pool drops a run overtaken before it starts; this one has to be running already.
  OT_WAIT_FOR(loader.started("c"));
  second.setSource("/photos/a");
  OT_WAIT_FOR(second.hasImage());
  EXPECT_EQ(shadeOf(second), 10);
  const int before = loader.calls;
  loader.release("c");
  OT_WAIT_FOR(loader.calls > before);
  QTest::qWait(60);
  EXPECT_EQ(shadeOf(second), 10);
  EXPECT_FALSE(second.loading());

  // The same source again starts nothing; an empty source clears the picture at once.
  const int calls = loader.calls;
  second.setSource("/photos/a");
  QTest::qWait(30);
  EXPECT_EQ(loader.calls, calls);
  second.setSource("");
  EXPECT_FALSE(second.hasImage());
}

TEST(PhotoThumbnailItem, PlacementFillsOrFits) {
  struct Case {
    QSizeF image, item;
    bool fill;
    QRectF expected;
  };
  const std::vector<Case> cases{
      {{400, 300}, {112, 62}, true, {0, -11, 112, 84}},        // covers the strip tile, overflow cut
      {{400, 300}, {112, 62}, false, {14.6666667, 0, 82.6666667, 62}},
      {{300, 400}, {200, 100}, true, {0, -83.3333333, 200, 266.6666667}},  // portrait in a wide frame
      {{300, 400}, {200, 100}, false, {62.5, 0, 75, 100}},
      {{0, 400}, {200, 100}, true, {}},
      {{300, 400}, {0, 100}, true, {}},
  };
  for (const auto& c : cases) {
    const QRectF r = PhotoThumbnailItem::placement(c.image, c.item, c.fill);
    EXPECT_NEAR(r.x(), c.expected.x(), 1e-6);
    EXPECT_NEAR(r.y(), c.expected.y(), 1e-6);
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-6);
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-6);
  }
}

TEST(PhotoThumbnail, TileShowsThePlaceholderUntilAPictureArrives) {
  application();
  GatedLoader loader;
  usePhotoViews();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Photos
    PhotoThumbnail { width: 112; height: 62; source: "/photos/b"; requestSize: Qt.size(384, 384) }
  )", QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* tile = qobject_cast<QQuickItem*>(object.get());
  QQuickItem* placeholder = tile->findChild<QQuickItem*>("photoThumbnailPlaceholder");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isVisible());
  loader.release("b");
  OT_WAIT_FOR(tile->property("hasImage").toBool());
  EXPECT_FALSE(placeholder->isVisible());
}

}  // namespace
}  // namespace ot
