// What a picture reader says of a file reaches the person in the media grid and the inspector of a
// real window (Xvfb). This program is built into an install tree of its own whose picture reader
// is the stand-in that lies (see app/media/tests/lying_picture_reader_main.cpp): one reason is a
// line of 10 MB, which the window would spend minutes laying out, another is several lines with
// escape sequences and the marks that turn the text's direction, another stacks twenty combining
// marks on each letter, another joins its marks with ZERO WIDTH JOINERs, another has a character
// across the byte where a reason is first cut; one asks for the largest memory there is; a
// reader writes a million lines instead of decoding. Each is shown as one short line of printable
// text, and the window goes on answering.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/capture/capture_media.h"
#include "app/media/readers/picture_reader_pool.h"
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

QStringList shownTexts(QQuickWindow* window, const QString& name) {
  QStringList texts;
  for (QQuickItem* item : findItems(window, name))
    if (item->isVisible()) texts << item->property("text").toString();
  texts.sort();
  return texts;
}

// The grid beside the inspector over videos of the names given, in a folder of their own that
// goes with it (the stand-in reads none of them).
struct StandInVideosScene {
  fs::path root;
  std::unique_ptr<QQmlEngine> engine;  // made once the application is
  std::unique_ptr<QQuickWindow> window;

  ~StandInVideosScene() {
    window.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void openStandInVideos(StandInVideosScene& scene, const std::string& folder, const std::vector<std::string>& names,
                       std::optional<QSize> size = std::nullopt, CaptureSourceKind kind = CaptureSourceKind::video) {
  ASSERT_NE(PictureReaderPool::shared().options().program.string().find("lying-reader-install"), std::string::npos)
      << "this program's readers are the stand-in";
  testing::coreApplication();
  useTamrikTheme();
  useMediaViews();
  scene.root = fs::temp_directory_path() / (folder + "-" + std::to_string(::getpid()));
  fs::remove_all(scene.root);
  const fs::path project = scene.root / "Walk.orvale";
  fs::create_directories(project);
  std::vector<CaptureSource> sources;
  for (const std::string& name : names) {
    const fs::path clip = scene.root / "Captures" / name;
    fs::create_directories(clip.parent_path());
    writeFileAtomically(clip, "the stand-in reads no file");
    CaptureSource source;
    source.kind = kind;
    source.path = clip.string();
    source.displayName = name;
    sources.push_back(source);
  }
  scene.engine = std::make_unique<QQmlEngine>();
  scene.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  addMediaThumbnailProvider(*scene.engine);
  QQmlComponent component(scene.engine.get());
  component.setData(testing::kGridInspectorScene, QUrl());
  scene.window.reset(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(scene.window) << component.errorString().toStdString();
  if (size) scene.window->resize(*size);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.window.get()));
  QObject* grid = scene.window->findChild<QObject*>("grid");
  grid->setProperty("projectPath", QString::fromStdString(project.string()));
  grid->setProperty("sources", QVariant::fromValue(sources));
  grid->setProperty("snapshot", QVariant::fromValue(makeCaptureMediaSnapshot(sources, project)));
}

TEST(ReaderReasonWindow, AReadersReasonIsShownAsOneShortLineOfPrintableText) {
  StandInVideosScene scene;
  // Every tile in view, none below the fold.
  ASSERT_NO_FATAL_FAILURE(openStandInVideos(scene, "ot-reader-reason",
                                            {"reason-huge.mp4", "reason-marks.mp4", "reason-stacked.mp4",
                                             "reason-joined.mp4", "reason-cut.mp4", "reserve-max.mp4",
                                             "flood-release.mp4"},
                                            QSize(1900, 1150)));
  QQuickWindow* window = scene.window.get();

  const QString huge = "Its reader answered with a line that is no answer";
  const QString marks = "Line one red tab from LTR and isolated marks end";
  QString stacked;  // each letter keeps three of its twenty marks
  for (const char* letter : {"D", "a", "m", "a", "g", "e", "d"}) stacked += QString(letter) + QString::fromUtf8("\u0301\u0316\u0301");
  // Three marks on the letter, the joiners kept (they take no room), no mark after.
  QString joined = QString::fromUtf8("E\u0301\u0316\u200D\u0301");
  for (int i = 0; i < 29; ++i) joined += QChar(0x200D);
  joined += " end";
  const QString cut = QString::fromUtf8("X\u2026");
  const QString largest =
      "It is too large to decode: it would take 17592186044416 MB of memory, more than the 1024 MB all decodes may "
      "take at once";
  const QString flood = "Its reader wrote more lines than any picture needs";
  const std::map<QString, QString> nameOf{{huge, "reason-huge.mp4"},       {marks, "reason-marks.mp4"},
                                          {stacked, "reason-stacked.mp4"}, {joined, "reason-joined.mp4"},
                                          {cut, "reason-cut.mp4"},         {largest, "reserve-max.mp4"},
                                          {flood, "flood-release.mp4"}};
  OT_WAIT_FOR(shownTexts(window, "refusedVideoReason").size() == static_cast<int>(nameOf.size()));
  QStringList expected{huge, marks, stacked, joined, cut, largest, flood};
  expected.sort();
  EXPECT_EQ(shownTexts(window, "refusedVideoReason"), expected);

  // The inspector of each says the same, and the window answers a click at once.
  for (const auto& [reason, name] : nameOf) {
    QQuickItem* tile = nullptr;
    for (QQuickItem* candidate : findItems(window, "mediaTile"))
      if (candidate->isVisible() && candidate->property("item").toMap().value("displayName").toString() == name)
        tile = candidate;
    ASSERT_TRUE(tile) << name.toStdString();
    testing::clickItem(window, tile);
    const auto shownRefusal = [&] {
      const QStringList texts = shownTexts(window, "inspectorRefusal");
      return texts.isEmpty() ? QString() : texts.front();
    };
    const bool shown = QTest::qWaitFor([&] { return shownRefusal().startsWith(reason); }, 20000);
    ASSERT_TRUE(shown) << shownRefusal().left(200).toStdString();
    EXPECT_EQ(shownRefusal(), reason + ". The reconstruction leaves it out.");
  }
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    testing::screenshot(window, dark ? "reader-reason-dark.png" : "reader-reason-light.png");
  }
  TamrikTheme::instance()->setDark(false);
}

// A photo whose reader was ended for trying more than decoding it said only "Not a picture",
// where a video refused so says why: the photo's card says it cannot be read, and why.
TEST(ReaderReasonWindow, APhotoThatTriedMoreThanBeingDecodedSaysSo) {
  StandInVideosScene scene;
  ASSERT_NO_FATAL_FAILURE(
      openStandInVideos(scene, "ot-reader-escape", {"escape.png"}, std::nullopt, CaptureSourceKind::imageFile));
  QQuickWindow* window = scene.window.get();
  const QString reason = "It tried to make its reader do more than decode it, and was refused";
  OT_WAIT_FOR(shownTexts(window, "refusedVideoReason") == QStringList{reason});
  EXPECT_EQ(shownTexts(window, "refusedVideoText"), QStringList{"Cannot be read"});
  EXPECT_TRUE(shownTexts(window, "notPictureText").isEmpty()) << "the card says only that it is no picture";
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    testing::screenshot(window, dark ? "reader-escape-photo-dark.png" : "reader-escape-photo-light.png");
  }
  TamrikTheme::instance()->setDark(false);
}

// A reader that states 9.9e7 s for a video whose frames span a second: the player showed
// "0:00 / 1650000:00" where the inspector said "Unknown". The player tells the length the frames
// bear out, and that the rest the file states is missing; the inspector's Duration agrees.
TEST(ReaderReasonWindow, APlayerTellsTheLengthTheFramesBearOut) {
  StandInVideosScene scene;
  ASSERT_NO_FATAL_FAILURE(openStandInVideos(scene, "ot-reader-length", {"length-9.9e7.mp4"}));
  QQuickWindow* window = scene.window.get();
  QQuickItem* tile = nullptr;
  OT_WAIT_FOR((tile = findItems(window, "mediaTile").value(0)) && tile->isVisible());
  testing::clickItem(window, tile);

  const auto shown = [&](const QString& name) {
    const QStringList texts = shownTexts(window, name);
    return texts.isEmpty() ? QString() : texts.front();
  };
  const auto statistic = [&](const QString& title) {
    for (QQuickItem* row : findItems(window, "statRow"))
      if (row->isVisible() && row->property("title").toString() == title) return row->property("value").toString();
    return QString();
  };
  const bool told = QTest::qWaitFor([&] { return !shown("playbackLostStretch").isEmpty(); }, 20000);
  EXPECT_TRUE(told) << "time " << shown("timeLabel").toStdString();
  EXPECT_EQ(shown("timeLabel").toStdString(), "0:00 / 0:01");
  EXPECT_EQ(shown("playbackLostStretch").toStdString(),
            "The file's data ends at 1.0 s of the 99000000.0 s it states: the video from 1.0 s to 99000000.0 s is "
            "missing.");
  OT_WAIT_FOR(statistic("Duration") == "0m 1s");
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    testing::screenshot(window, dark ? "reader-length-dark.png" : "reader-length-light.png");
  }
  TamrikTheme::instance()->setDark(false);
}

}  // namespace
}  // namespace ot
