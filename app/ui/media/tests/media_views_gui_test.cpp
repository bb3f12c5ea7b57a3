// The media views on screen (offscreen): the grid's cards, menus and groups, the inspector and its
// frame options, the sheets' keys, the thumbnails and the keyboard path through all of them.
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/tests/test_video.h"
#include "app/platform/worker_threads.h"
#include "app/ui/media/media_grid_model.h"
#include "app/ui/media/media_inspector_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/new_project_sheet_model.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/media_items.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

using testing::findItem;
using testing::findItems;
using testing::mediaItem;
using testing::mediaSource;

namespace fs = std::filesystem;

// A folder of the test's own pictures, removed when the test ends.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // The name joins the process id and this object's address, so two folders alive at once, in
    // one test process or in two running side by side, do not share a path.
    path = fs::temp_directory_path() / ("ot-media-views-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempFolder() {
    // A destructor must not throw, so the error_code form is used: a folder that cannot be removed
    // is left behind without failing the test.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// One flat colour fills the whole picture, so a test can sample a single pixel. JPEG is lossy and
// may shift the values a little, which is why callers compare against thresholds such as red above
// 200 instead of the exact 250.
void writePhoto(const fs::path& file, std::uint8_t r, std::uint8_t g, std::uint8_t b, int width = 160, int height = 90) {
  writeJpegFrame(RasterImage::filled(width, height, r, g, b), file);
}

// Each character becomes one key press and release sent to the window, which hands it to the item
// with the active focus. The target field must therefore hold the focus before this is called.
void typeText(QWindow* window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

// The caller owns the window. QML that does not compile, or whose root is not a Window, gives null
// and a recorded failure carrying the component's error text. The wait for exposure matters
// because clicks, focus and grabs need a window that is really on screen.
std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine& engine, const char* qml) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl());
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  EXPECT_TRUE(window) << component.errorString().toStdString();
  if (window) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  return window;
}

// Declared ahead because the fixture class below names it in a signature; showGrid is defined
// after the full type, where its members can be read.
struct GridFixture;

// Each test gets its own engine and, once it calls show(), its own window. A test that needs a
// special thumbnail loader registers it on the engine between SetUp and show(). The theme is a
// shared instance, so a test that changes it has to put it back itself.
struct MediaViews : ::testing::Test {
  QObject* showGrid(const GridFixture& media);
  void SetUp() override {
    testing::coreApplication();
    // Texts are compared literally, so the locale is pinned and the machine's own settings cannot
    // change how numbers are written.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    useTamrikTheme();
    useMediaViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  void TearDown() override {
    // The window's items were created by the engine and still use it, so the window has to go
    // first.
    window.reset();
    engine.reset();
  }
  void show(const char* qml) {
    // The standard provider is added only where none holds the name yet. A test that called
    // addImageProvider("mediathumbnail", ...) before show() therefore keeps its own loader.
    if (!engine->imageProvider("mediathumbnail")) addMediaThumbnailProvider(*engine);
    window = makeWindow(*engine, qml);
    ASSERT_TRUE(window);
  }
  // The visible items of that name (delegates being replaced may linger until they are deleted).
  QList<QQuickItem*> visibleItems(const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QQuickItem*> found;
    for (QQuickItem* item : findItems(window.get(), name)) {
      if (item->isVisible()) found << item;
    }
    return found;
  }
  // A group's collapse button by the group's title (list rows are not kept in visual order).
  QQuickItem* collapseButtonOf(const QString& title) {
    // The title is looked for inside each button's own subtree, so the button returned is the one
    // of the named group wherever it stands in the list. An unknown title records a failure and
    // gives null, which click() then reports as well.
    for (QQuickItem* button : visibleItems("collapseButton")) {
      QList<QQuickItem*> titles;
      testing::collectItems(button, "groupTitle", titles);
      if (!titles.isEmpty() && titles.first()->property("text").toString() == title) return button;
    }
    ADD_FAILURE() << "no group " << title.toStdString();
    return nullptr;
  }
  QObject* object(const char* name) { return window->findChild<QObject*>(name); }
  void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_TRUE(item);
    // The pointer is moved there first, so that hover handling sees it arrive before the press.
    // The short wait afterwards runs the event loop, letting handlers, bindings and menus react
    // before the test goes on.
    QTest::mouseMove(window.get(), testing::centreOf(item));
    QTest::mouseClick(window.get(), button, {}, testing::centreOf(item));
    QTest::qWait(30);
  }
  // The menu item of an open menu (menus live in the window's overlay).
  QQuickItem* menuItem(const char* name) {
    QQuickItem* found = nullptr;
    // A menu opens over several passes of the event loop, and an item without a width has not been
    // laid out, so its centre would be no place to click. After three seconds the wait gives up,
    // records the name and returns null.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (QQuickItem* item : findItems(window.get(), name)) {
            if (item->isVisible() && item->width() > 0) found = item;
          }
          return found != nullptr;
        },
        3000))
        << name;
    return found;
  }

  // Members are destroyed in reverse order of declaration, so with the engine declared first the
  // window still goes before it.
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
};

// Grid and inspector stand side by side but are not bound to each other: selecting a card does not
// fill the inspector here, so tests set its item themselves. The object names are what object()
// looks up.
constexpr char gridScene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Media
Window {
    width: 1000; height: 760; visible: true
    color: TamrikTheme.windowBackground
    CaptureMediaGridView {
        objectName: "grid"
        x: 10; y: 10; width: 640; height: 740
    }
    MediaInspectorView {
        objectName: "inspector"
        x: 660; y: 10; width: 330; height: 740
    }
}
)";

// Three sources and four items: one single photo, two photos of a folder and one video. Each
// item's sourcePath equals the path of one source, and the tests wait for the resulting four cards
// before touching the grid.
struct GridFixture {
  CaptureSource photo = mediaSource(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  CaptureSource folder = mediaSource(CaptureSourceKind::imageFolder, "/c/set", "set");
  CaptureSource video = mediaSource(CaptureSourceKind::video, "/c/v.mov", "v.mov");
  CapturePreviewItem single = mediaItem("/c/a.jpg", "/c/a.jpg");
  CapturePreviewItem f1 = mediaItem("/c/set", "/c/set/1.jpg");
  CapturePreviewItem f2 = mediaItem("/c/set", "/c/set/2.jpg");
  CapturePreviewItem v = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  CaptureSourceList sources() const { return {photo, folder, video}; }
  // The second value is the total the snapshot reports, kept equal to the number of items listed.
  CaptureMediaSnapshot snapshot() const { return {{single, f1, f2, v}, 4}; }
};

// The grid scene showing the fixture's media; the grid.
QObject* MediaViews::showGrid(const GridFixture& media) {
  show(gridScene);
  QObject* grid = object("grid");
  // Typed values have to be wrapped in a QVariant by hand to reach a QML property. The cards are
  // not there yet when this returns, so callers wait for the mediaTile count.
  grid->setProperty("sources", QVariant::fromValue(media.sources()));
  grid->setProperty("snapshot", QVariant::fromValue(media.snapshot()));
  return grid;
}

TEST_F(MediaViews, TilesSelectAndTheirMenuRemovesWithoutSelecting) {
  GridFixture media;
  QObject* grid = showGrid(media);
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 4);
  // The signal is reached by its text signature because the spy looks it up at run time on a plain
  // QObject pointer; no C++ member of the grid is named in this test.
  QSignalSpy removed(grid, SIGNAL(removeItem(QVariant)));

  QList<QQuickItem*> tiles = visibleItems("mediaTile");
  QQuickItem* second = nullptr;
  for (QQuickItem* tile : tiles) {
    // Cards are matched by item id, here "/c/set|/c/set/2.jpg", since the order in which the items
    // are found need not be the order on screen.
    if (tile->property("item").toMap()["id"].toString() == QString::fromStdString(media.f2.id)) second = tile;
  }
  ASSERT_TRUE(second);
  click(second);
  EXPECT_EQ(previewItemFromVariant(grid->property("selectedItem")), media.f2);
  EXPECT_TRUE(second->property("isSelected").toBool());

  // Whichever card is found first will do: the signal is compared with that card's own id below,
  // not with a fixed item.
  QQuickItem* first = tiles.first();
  click(first, Qt::RightButton);
  click(menuItem("tileRemove"));
  // Choosing Remove only sends the request. The grid goes on showing the snapshot it was given
  // until the host sets another, so the card can still be read on the next line.
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(previewItemFromVariant(removed[0][0])->id, first->property("item").toMap()["id"].toString().toStdString());
  EXPECT_EQ(previewItemFromVariant(grid->property("selectedItem")), media.f2) << "removing does not select";

  // The host's next snapshot without the selected item moves the selection to the first item.
  grid->setProperty("snapshot", QVariant::fromValue(CaptureMediaSnapshot{{media.single, media.v}, 2}));
  // The new snapshot holds the single photo and the video but not f2, so the selection falls to
  // the first of the two. It is read without waiting: the move happens while the property is being
  // set.
  EXPECT_EQ(previewItemFromVariant(grid->property("selectedItem")), media.single);
}

// A hovered card zooms its picture with an eased animation, or at once where the person asked
// for reduced motion.
TEST_F(MediaViews, HoverZoomEasesUnlessMotionIsReduced) {
  GridFixture media;
  showGrid(media);
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 4);
  // Both passes use the same kind of card, and each ends by waiting for zoom 1.0, so the second
  // one starts from rest.
  for (const bool reduced : {false, true}) {
    TamrikTheme::instance()->setReduceMotion(reduced);
    QQuickItem* tile = visibleItems("mediaTile").first();
    QQuickItem* picture = tile->findChild<QQuickItem*>("tileThumbnail");
    ASSERT_TRUE(picture);
    // Hovering is set directly on the card, which keeps the test independent of where the pointer
    // happens to be.
    tile->setProperty("isHovering", true);
    if (reduced) {
      EXPECT_DOUBLE_EQ(picture->property("zoom").toDouble(), 1.035);
    } else {
      // No event has been processed since hovering was set, so an animated zoom is still below its
      // end value. With reduced motion the same immediate read has to give the full 1.035.
      EXPECT_LT(picture->property("zoom").toDouble(), 1.035) << "eases in";
      OT_WAIT_FOR(picture->property("zoom").toDouble() == 1.035);
    }
    tile->setProperty("isHovering", false);
    OT_WAIT_FOR(picture->property("zoom").toDouble() == 1.0);
  }
  // The theme instance is shared by the tests of this program, so the setting is returned to its
  // normal value.
  TamrikTheme::instance()->setReduceMotion(false);
}

TEST_F(MediaViews, GroupsCollapseAndRemoveTheirSourceAndTheHeaderButtonsAsk) {
  GridFixture media;
  QObject* grid = showGrid(media);
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 4);
  EXPECT_EQ(findItem(window.get(), "itemCount")->property("text").toString(), "4 items");

  QSignalSpy sourceRemoved(grid, SIGNAL(removeSource(QVariant)));
  QList<QQuickItem*> collapse = visibleItems("collapseButton");
  ASSERT_EQ(collapse.size(), 3);
  // Photos, the folder, the video, in that order; only the last two can be removed.
  const QList<QQuickItem*> removeButtons = findItems(window.get(), "removeSourceButton");
  ASSERT_EQ(removeButtons.size(), 3);
  // The photos group has its remove button in the item tree but hidden. That is why the three
  // buttons are collected with findItems, which keeps hidden items, and not with visibleItems.
  EXPECT_FALSE(removeButtons[0]->isVisible());
  click(removeButtons[1]);
  ASSERT_EQ(sourceRemoved.count(), 1);
  EXPECT_EQ(sourceRemoved[0][0].value<CaptureSource>(), media.folder);

  // Folding the folder's group takes its two cards away, 4 - 2 = 2, while the single photo and the
  // video stay.
  click(collapseButtonOf("set"));
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 2);
  QList<QQuickItem*> chevron;
  // The button is looked up again rather than kept, as the row it belongs to may have been
  // replaced when the group folded.
  testing::collectItems(collapseButtonOf("set"), "chevron", chevron);
  ASSERT_EQ(chevron.size(), 1);
  EXPECT_EQ(chevron[0]->property("text").toString(), TamrikTheme::instance()->glyph("chevron.right"));
  click(collapseButtonOf("set"));
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 4);

  QSignalSpy cleared(grid, SIGNAL(clear()));
  click(findItem(window.get(), "clearButton"));
  EXPECT_EQ(cleared.count(), 1);
  // Pairs of a menu item's object name and the grid signal it must send. The menu is opened afresh
  // for each pair, and a new spy per pair keeps the counts apart.
  const struct {
    const char* item;
    const char* signal;
  } adds[] = {{"addPhotos", SIGNAL(addPhotos())}, {"addPhotoFolder", SIGNAL(addPhotoFolder())}, {"addVideo", SIGNAL(addVideo())}};
  for (const auto& add : adds) {
    QSignalSpy spy(grid, add.signal);
    click(findItem(window.get(), "addButton"));
    click(menuItem(add.item));
    EXPECT_EQ(spy.count(), 1) << add.item;
  }
  // The empty state.
  grid->setProperty("snapshot", QVariant::fromValue(CaptureMediaSnapshot{}));
  OT_WAIT_FOR(findItem(window.get(), "emptyState")->isVisible());
  EXPECT_EQ(findItem(window.get(), "itemCount")->property("text").toString(), "0 items");
}

// What the grid's list shows, top to bottom, read from the drawn rows themselves (titles, the
// frames line, the cards' items); and what a row of the model says it should show.
QString shownRowText(QQuickItem* row) {
  QList<QQuickItem*> found;
  // Texts come first and card ids second, the same order modelRowText uses; the two strings can be
  // compared only while both keep it. Texts are taken without a visibility check, unlike the cards
  // below.
  for (const char* name : {"groupTitle", "groupSubtitle", "framesLine"}) testing::collectItems(row, name, found);
  QStringList parts;
  for (QQuickItem* text : found) parts << text->property("text").toString();
  QList<QQuickItem*> tiles;
  testing::collectItems(row, "mediaTile", tiles);
  for (QQuickItem* tile : tiles) {
    // Hidden cards are left out, so a row counts only what a person would see. Ids contain the
    // separator themselves: a row with both folder photos reads
    // "/c/set|/c/set/1.jpg|/c/set|/c/set/2.jpg", which is fine for comparing but not for
    // splitting.
    if (tile->isVisible()) parts << tile->property("item").toMap().value("id").toString();
  }
  return parts.join('|');
}

// Builds the text a row should show from the model's roles alone, without looking at any item. The
// kind decides which texts are read; item ids are appended for any row that has them, and an empty
// list adds nothing.
QString modelRowText(const QAbstractItemModel& model, int row) {
  const QModelIndex index = model.index(row, 0);
  const QString kind = model.data(index, MediaGridModel::KindRole).toString();
  QStringList parts;
  if (kind == "header") {
    parts << model.data(index, MediaGridModel::TitleRole).toString() << model.data(index, MediaGridModel::SubtitleRole).toString();
  } else if (kind == "framesLine") {
    parts << model.data(index, MediaGridModel::TextRole).toString();
  }
  for (const QVariant& item : model.data(index, MediaGridModel::ItemsRole).toList()) parts << item.toMap().value("id").toString();
  return parts.join('|');
}

// Empty when the list's drawn rows in view are the model's rows in order, one below the other
// with nothing between or over them; else what is wrong.
QString shownRowsFault(QObject* grid) {
  // Rows already given up by the list but still awaiting deletion would be counted as drawn, so
  // their deletion is carried out first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* list = grid->property("list").value<QQuickItem*>();
  auto* content = list->property("contentItem").value<QQuickItem*>();
  const auto* model = grid->property("model").value<QAbstractItemModel*>();
  // Rows are placed in the coordinates of the scrolled content, so the part in view runs from
  // contentY to contentY plus the list's height. With contentY 0 and height 700, a row starting at
  // 690 counts and one starting at 700 does not.
  const double top = list->property("contentY").toDouble();
  const double bottom = top + list->height();
  std::vector<QQuickItem*> rows;
  for (QQuickItem* child : content->childItems()) {
    if (child->objectName() == "mediaRow" && child->isVisible() && child->y() < bottom && child->y() + child->height() > top) {
      rows.push_back(child);
    }
  }
  // childItems() does not follow the vertical position, so the rows are sorted by y before
  // neighbours are compared.
  std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
  // Nothing drawn is correct for an empty model; with rows in the model it is a fault, typically
  // because the list has not been laid out yet.
  if (rows.empty() && model->rowCount() > 0) return "no rows shown";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int index = rows[i]->property("index").toInt();
    const QString shown = shownRowText(rows[i]);
    // The range is checked before the model is asked, since a reused row can carry an index the
    // model no longer has.
    if (index < 0 || index >= model->rowCount()) return QString("a row of index %1 is shown: %2").arg(index).arg(shown);
    if (shown != modelRowText(*model, index)) {
      return QString("row %1 shows \"%2\" instead of \"%3\"").arg(index).arg(shown, modelRowText(*model, index));
    }
    if (i == 0) continue;
    const int previous = rows[i - 1]->property("index").toInt();
    // Neighbours on screen must be neighbours in the model, which catches both a missing row and
    // one drawn twice.
    if (index != previous + 1) return QString("row %1 follows row %2: %3").arg(index).arg(previous).arg(shown);
    // Half a pixel is allowed for fractional positions. With the previous row at 120 and 40 high,
    // this one may lie between 159.5 and 160.5; more is a gap, less an overlap.
    if (std::abs(rows[i]->y() - (rows[i - 1]->y() + rows[i - 1]->height())) > 0.5) {
      return QString("row %1 at %2 is not below row %3").arg(index).arg(rows[i]->y()).arg(previous);
    }
  }
  return {};
}

// The grid keeps its rows through changes the list is told about piecewise (a group collapsed,
// a video's frames replaced, a photo removed, a re-flow): after each, the rows drawn are the
// model's, without a stale row left from the rows the list reused.
TEST_F(MediaViews, TheDrawnRowsFollowEveryChangeOfTheGrid) {
  const auto folder = mediaSource(CaptureSourceKind::imageFolder, "/c/Shots", "Shots");
  const auto video = mediaSource(CaptureSourceKind::video, "/c/Walk.mp4", "Walk.mp4");
  const auto single = mediaSource(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  // The run's name goes into each frame's path and therefore into its id. Runs "a" and "b" with 20
  // frames each give the same number of items but different frames, so a row that was not
  // refreshed shows up. The video itself is one more item: (61, "a", 20) makes 61 + 1 + 20 = 82.
  auto snapshot = [](int photos, const std::string& run, int frames, bool withSingle = false) {
    CaptureMediaSnapshot value;
    if (withSingle) value.items.push_back(mediaItem("/c/a.jpg", "/c/a.jpg"));
    for (int i = 0; i < photos; ++i) value.items.push_back(mediaItem("/c/Shots", "/c/Shots/IMG_" + std::to_string(i) + ".jpg"));
    value.items.push_back(mediaItem("/c/Walk.mp4", "/c/Walk.mp4", CapturePreviewItemKind::video));
    for (int i = 0; i < frames; ++i) {
      value.items.push_back(mediaItem("/c/Walk.mp4", "/p/Frames/" + run + "/frame_" + std::to_string(i) + ".jpg",
                                      CapturePreviewItemKind::image, true));
    }
    value.totalItemCount = static_cast<std::int64_t>(value.items.size());
    return value;
  };
  show(gridScene);
  QObject* grid = object("grid");
  QObject* model = grid->property("model").value<QObject*>();
  grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{folder, video}));
  grid->setProperty("snapshot", QVariant::fromValue(snapshot(61, "a", 20)));
  OT_WAIT_FOR(shownRowsFault(grid).isEmpty());
  // A section is named by its source's path. The call flips the state and does not set it, so
  // whether it folds or unfolds depends on the calls before it.
  auto toggle = [&](const char* id) { QMetaObject::invokeMethod(model, "toggleSection", Q_ARG(QString, id)); };
  // The steps run in order on one grid, each starting from the state the last one left: "expanded"
  // is true only because an earlier step folded the same group. Adding, dropping or moving a step
  // changes what the later ones test.
  const struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"a photo removed", [&] { grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "a", 20))); }},
      {"the photo group collapsed", [&] { toggle("/c/Shots"); }},
      {"the frames replaced by as many others", [&] { grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "b", 20))); }},
      {"denser frames", [&] { grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "c", 41))); }},
      {"the photo group expanded", [&] { toggle("/c/Shots"); }},
      {"the video collapsed", [&] { toggle("/c/Walk.mp4"); }},
      {"the frames replaced while the video is collapsed", [&] { grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "d", 20))); }},
      {"the video expanded", [&] { toggle("/c/Walk.mp4"); }},
      {"a re-flow", [&] { grid->setProperty("width", 480); }},
      {"the photo group collapsed again", [&] { toggle("/c/Shots"); }},
      {"a single photo's group first", [&] {
         // Sources and snapshot are two separate properties, so for a moment the new sources meet
         // the old items. The rows are compared only after both are set.
         grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{single, folder, video}));
         grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "d", 20, true)));
       }},
      {"the single photo gone again", [&] {
         grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{folder, video}));
         grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "d", 20)));
       }},
      {"the video source removed", [&] {
         // The video's source and its frames go together. The snapshot lambda still lists the
         // video item itself, which now has no source in the list.
         grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{folder}));
         grid->setProperty("snapshot", QVariant::fromValue(snapshot(60, "d", 0)));
       }},
  };
  for (const Step& step : steps) {
    step.change();
    // Each try of the wait overwrites this text, so after a timeout it holds the latest fault,
    // ready for the failure message. An empty text means that drawn rows and model agreed.
    QString fault;
    // The list lays out on its next polish; a fault stays, so waiting it out is no race.
    (void)ot::testing::waitFor([&] { return (fault = shownRowsFault(grid)).isEmpty(); });
    EXPECT_EQ(fault.toStdString(), "") << step.name;
  }
}

// Labels that show a file's name never read it as markup.
TEST_F(MediaViews, NamesAreShownAsPlainText) {
  show(gridScene);
  QObject* grid = object("grid");
  QObject* inspector = object("inspector");
  // mediaItem takes the display name from the last part of the path, so this name must not contain
  // a slash. The folder's name does contain one in its closing tag, which works because
  // mediaSource is given the name separately.
  const std::string name = "<b>bold<b><img src=\"x.png\">.jpg";
  auto folder = mediaSource(CaptureSourceKind::imageFolder, "/c/<i>set</i>", "<i>set</i>");
  auto photo = mediaItem(folder.path, "/c/set/" + name);
  grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{folder}));
  grid->setProperty("snapshot", QVariant::fromValue(CaptureMediaSnapshot{{photo}, 1}));
  inspector->setProperty("item", QVariant::fromValue(photo));
  OT_WAIT_FOR(!visibleItems("inspectorTitle").isEmpty() && !visibleItems("groupTitle").isEmpty());
  for (const char* label : {"inspectorTitle", "groupTitle"}) {
    QQuickItem* text = findItem(window.get(), label);
    // The number is compared because the enum is not at hand in C++. Qt's default, AutoText, would
    // recognise the tags and render them.
    EXPECT_EQ(text->property("textFormat").toInt(), 0) << label;  // Text.PlainText
  }
  EXPECT_EQ(findItem(window.get(), "inspectorTitle")->property("text").toString().toStdString(), name);
}

TEST_F(MediaViews, InspectorShowsRowsPerKindAndCommitsTheLimitOnReturn) {
  show(gridScene);
  QObject* inspector = object("inspector");
  auto* model = inspector->property("model").value<MediaInspectorModel*>();
  ASSERT_TRUE(model);
  // The files named in this test need not exist: the replaced loader answers with fixed texts. The
  // sizes differ by kind, "3 MB" against "12 KB", so the waits below can tell which item's result
  // has arrived.
  model->setStatsLoader([](const CapturePreviewItem& item, const fs::path&) {
    return item.kind == CapturePreviewItemKind::video
               ? MediaItemStats{"3 MB", "1920 x 1080", "0m 10s", "Not extracted", 0}
               : MediaItemStats{"12 KB", "40 x 30", "Not applicable", "Not applicable", 0};
  });
  EXPECT_TRUE(findItem(window.get(), "noMediaSelected")->isVisible());

  inspector->setProperty("item", QVariant::fromValue(mediaItem("/c/a.jpg", "/c/a.jpg")));
  // Rows and values need not arrive together, so both are waited for. The photo ends with two
  // rows, the video further down with four.
  OT_WAIT_FOR(findItems(window.get(), "statRow").size() == 2 &&
              findItems(window.get(), "statRow")[0]->property("value").toString() == "12 KB");
  EXPECT_EQ(findItem(window.get(), "inspectorKind")->property("text").toString(), "Photo");

  const auto video = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  inspector->setProperty("item", QVariant::fromValue(video));
  // Waiting for "3 MB" makes sure the video's own result is shown and not the photo's from the
  // step before.
  OT_WAIT_FOR(findItems(window.get(), "statRow").size() == 4 &&
              findItems(window.get(), "statRow")[0]->property("value").toString() == "3 MB");
  QQuickItem* extract = findItem(window.get(), "extractButton");
  OT_WAIT_FOR(extract->isVisible());
  EXPECT_EQ(extract->property("text").toString(), "Extract Frames");

  click(findItem(window.get(), "frameOptionsDisclosure"));
  OT_WAIT_FOR(findItem(window.get(), "frameOptionsPanel")->isVisible());
  QQuickItem* field = findItem(window.get(), "limitField");
  EXPECT_FALSE(field->isEnabled()) << "off until the switch is on";
  click(findItem(window.get(), "limitSwitch"));
  ASSERT_TRUE(model->usesManualFrameLimit());
  click(field);
  // The old text is cleared first, or the typed digits would join it. Changing the text from code
  // does not store a limit, as the check for 180 two lines down shows.
  field->setProperty("text", QString());
  typeText(window.get(), "500");
  EXPECT_EQ(model->manualFrameLimit(), 180) << "nothing is stored while typing";
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(model->manualFrameLimit(), 500);
  field->setProperty("text", QString());
  // typeText writes to whatever has the focus, so the field is given it again after Return.
  field->forceActiveFocus();
  typeText(window.get(), "5");
  findItem(window.get(), "limitSlider")->forceActiveFocus();  // focus leaves the field
  // Leaving the field stores its text just as Return does, and a value below the range is raised
  // to the lowest limit: 5 is typed, the slider takes the focus, the model holds 24 and the field
  // is rewritten to "24".
  EXPECT_EQ(model->manualFrameLimit(), 24);
  EXPECT_EQ(field->property("text").toString(), "24");

  QSignalSpy requested(inspector, SIGNAL(extractFrames(QVariant, QString, QVariant)));
  click(extract);
  ASSERT_EQ(requested.count(), 1);
  // The arguments are the item, the preset's name and the frame limit. The limit is the 24 left by
  // the edit above, so this part depends on the steps before it.
  EXPECT_EQ(requested[0][1].toString(), "auto");
  EXPECT_EQ(requested[0][2].toLongLong(), 24);

  // The inspector does not run the extraction. The host reports it through these three properties,
  // which the test plays here.
  inspector->setProperty("isExtractingFrames", true);
  inspector->setProperty("frameExtractionProgress", QVariantMap{{"completedFrames", 30}, {"totalFrames", 120}});
  inspector->setProperty("frameExtractionMessage", "Extracting frames 30 of 120");
  OT_WAIT_FOR(findItem(window.get(), "cancelExtractionButton")->isVisible());
  // The options were opened earlier in this test and are still switched on; a running extraction
  // hides them all the same.
  EXPECT_FALSE(findItem(window.get(), "frameOptionsPanel")->isVisible());
  // 30 of 120 frames is a position of 0.25.
  EXPECT_DOUBLE_EQ(findItem(window.get(), "extractionProgress")->property("position").toDouble(), 0.25);
  QSignalSpy cancelled(inspector, SIGNAL(cancelFrameExtraction()));
  click(findItem(window.get(), "cancelExtractionButton"));
  EXPECT_EQ(cancelled.count(), 1);
}

TEST_F(MediaViews, SheetKeys) {
  show(R"(
import QtQuick
import OrvaleTamrik.Media
Window {
    width: 900; height: 700; visible: true
    NewProjectSheetView { objectName: "newProject" }
    LocalProcessingAdvisorySheet { objectName: "advisory"; workloadSummary: "This dataset contains about 600 images on this 64 GB computer." }
}
)");
  NewProjectSheetModel model;
  QSignalSpy created(&model, &NewProjectSheetModel::createRequested);
  QSignalSpy cancelled(&model, &NewProjectSheetModel::cancelRequested);
  QObject* sheet = object("newProject");
  sheet->setProperty("model", QVariant::fromValue<QObject*>(&model));
  // Spaces alone count as a blank name, not merely an empty text.
  model.setProjectName("  ");
  QMetaObject::invokeMethod(sheet, "open");
  // "opened" turns true once the sheet is fully open, which is when it is ready to receive keys.
  OT_WAIT_FOR(sheet->property("opened").toBool());
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(created.count(), 0) << "Return does nothing on a blank name";
  // Nothing is clicked before typing, so this also shows that the name field has the focus when
  // the sheet opens.
  typeText(window.get(), "Garden");
  QTest::keyClick(window.get(), Qt::Key_Return);
  EXPECT_EQ(created.count(), 1);
  // Asking to create does not close the sheet; that is left to the host, so Escape still reaches
  // it here.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 1);
  QMetaObject::invokeMethod(sheet, "close");
  // The first sheet has to be gone before the second opens, otherwise the keys below could go to
  // the wrong one.
  OT_WAIT_FOR(!sheet->property("visible").toBool());

  QObject* advisory = object("advisory");
  QSignalSpy cloud(advisory, SIGNAL(useCloudRequested()));
  QSignalSpy advisoryCancel(advisory, SIGNAL(cancelRequested()));
  QSignalSpy local(advisory, SIGNAL(continueLocallyRequested()));
  QMetaObject::invokeMethod(advisory, "open");
  OT_WAIT_FOR(advisory->property("opened").toBool());
  // Return asks for the cloud, Escape cancels and the button continues locally. All three are
  // tried during one opening, and each must send its own signal exactly once.
  QTest::keyClick(window.get(), Qt::Key_Return);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  click(findItem(window.get(), "advisoryContinueLocally"));
  EXPECT_EQ(cloud.count(), 1);
  EXPECT_EQ(advisoryCancel.count(), 1);
  EXPECT_EQ(local.count(), 1);
}

// A loader that answers each identity when the test releases it, with a picture of one colour,
// and stops as the real one does when its load is cancelled.
class LatchedPictures {
 public:
  ThumbnailImage load(const MediaThumbnailRequest& request, const CancellationToken& cancel) {
    std::unique_lock lock(mutex_);
    // The token is stored before the wait begins, so cancelled() can be asked while the load is
    // still blocked. A second load of the same identity replaces the stored token.
    tokens_.insert(request.identity, cancel);
    // The wait ends when the identity is released, when finish() is called or when the load is
    // cancelled. It gives false only if the condition still does not hold at cancellation, so a
    // picture already released is returned even to a cancelled load.
    if (!changed_.wait(lock, cancel.stopToken(), [&] { return done_ || released_.contains(request.identity); }))
      throw CancellationError();
    // Black stands for a load let go by finish() without a colour of its own.
    const QColor colour = released_.value(request.identity, Qt::black);
    return std::make_shared<RasterImage>(RasterImage::filled(16, 9, colour.red(), colour.green(), colour.blue()));
  }
  // The colour is kept, so the order does not matter: a load that starts after its release returns
  // at once.
  void release(const QString& identity, QColor colour) {
    std::lock_guard lock(mutex_);
    released_[identity] = colour;
    changed_.notify_all();
  }
  // Lets every waiting load and every later one return. Without it, loads still blocked at the end
  // of a test would keep their worker threads busy.
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  bool cancelled(const QString& identity) {
    std::lock_guard lock(mutex_);
    // An identity that was not asked for yet gives false, so waiting on this also waits for the
    // request itself.
    return tokens_.contains(identity) && tokens_.value(identity).isCancelled();
  }

 private:
  std::mutex mutex_;
  // The plain std::condition_variable cannot wait on a stop token; the _any variant can.
  std::condition_variable_any changed_;
  QMap<QString, QColor> released_;
  QMap<QString, CancellationToken> tokens_;
  bool done_ = false;
};

TEST_F(MediaViews, ASupersededThumbnailIsNeverShown) {
  auto pictures = std::make_shared<LatchedPictures>();
  // Registered before show(), which then leaves the name alone. A blocked load holds its worker,
  // so four workers leave room for "v", "v|12" and "v|18" at the same time. The lambda shares
  // ownership of the pictures, since the provider can outlive this test's body.
  engine->addImageProvider("mediathumbnail", new MediaThumbnailProvider(4, [pictures](const MediaThumbnailRequest& r, const CancellationToken& cancel) {
                             return pictures->load(r, cancel);
                           }));
  show(R"(
import QtQuick
import OrvaleTamrik.Media
Window {
    width: 300; height: 200; visible: true
    MediaThumbnailView { objectName: "thumb"; width: 160; height: 90; itemID: "v"; path: "/c/v.mov"; isVideo: true }
}
)");
  QObject* thumb = object("thumb");
  thumb->setProperty("scrubFraction", 0.5);   // identity v|12
  // The pause lets the request for this position go out. Two changes in a row without it could
  // skip "v|12", and there would be no load to cancel.
  QTest::qWait(20);
  thumb->setProperty("scrubFraction", 0.75);  // identity v|18
  QTest::qWait(20);
  // The superseded load is told to stop: a tile waiting for a reader gives up its place.
  OT_WAIT_FOR(pictures->cancelled("v|12"));
  pictures->release("v|18", Qt::blue);
  OT_WAIT_FOR(thumb->property("shownIdentity").toString() == "v|18");
  // The earlier identity's picture arrives late: it is dropped.
  pictures->release("v|12", Qt::red);
  pictures->release("v", Qt::green);
  // There is no event to wait for when something must not happen, so a wrong picture is given a
  // fixed time to appear.
  QTest::qWait(150);
  EXPECT_EQ(thumb->property("shownIdentity").toString(), "v|18");
  const QImage shot = window->grabWindow();
  // (80, 45) is the centre of the 160 x 90 view. The colour can be compared exactly because these
  // pictures are raw pixels that did not pass through JPEG.
  EXPECT_EQ(shot.pixelColor(80, 45), QColor(Qt::blue));

  // The view given another item (a reused card): the earlier item's picture goes at once, and the
  // earlier item's late result never shows.
  thumb->setProperty("scrubFraction", QVariant());
  thumb->setProperty("itemID", "w");
  thumb->setProperty("path", "/c/w.mov");
  // Read before any event is processed: the old picture must go with the change itself, not when
  // the new one arrives.
  EXPECT_FALSE(thumb->property("hasPicture").toBool());
  pictures->release("w", Qt::yellow);
  OT_WAIT_FOR(thumb->property("shownIdentity").toString() == "w");
  EXPECT_EQ(window->grabWindow().pixelColor(80, 45), QColor(Qt::yellow));
  pictures->finish();
}

// No picture reader can start: the grid says why, once, and no photo is marked as no picture.
TEST_F(MediaViews, WhenNoPictureReaderStartsTheGridNamesTheCauseOnceAndMarksNoPhoto) {
  const std::string cause =
      "The picture reader could not be started (cannot start /opt/bin/orvale-tamrik-picture-reader: No such file or "
      "directory)";
  engine->addImageProvider("mediathumbnail",
                           new MediaThumbnailProvider(2, [cause](const MediaThumbnailRequest&, const CancellationToken&) -> ThumbnailImage {
                             throw PictureReaderUnavailable(cause);
                           }));
  showGrid(GridFixture{});
  // Several cards ask for pictures and each request fails, yet one message is expected.
  OT_WAIT_FOR(visibleItems("pictureReaderProblem").size() == 1);
  EXPECT_EQ(visibleItems("pictureReaderProblem").front()->property("text").toString().toStdString(),
            "Photos cannot be shown. " + cause);
  // Gives the remaining requests time to fail too, before checking that no card was marked.
  QTest::qWait(200);
  EXPECT_TRUE(visibleItems("notPictureText").isEmpty());
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    testing::screenshot(window.get(), dark ? "media-grid-no-picture-reader-dark.png" : "media-grid-no-picture-reader-light.png");
  }
  TamrikTheme::instance()->setDark(false);
  // The problem is held by one instance for the whole program, so it is cleared for the tests that
  // follow. This also shows that the grid drops its message as soon as the problem is gone.
  PictureReaderProblem::instance().set({});
  OT_WAIT_FOR(visibleItems("pictureReaderProblem").isEmpty());
}

// Qt Quick connects to a response only after asking for it: a picture that is ready at once (a
// cached one) must still be announced to a listener connected after the provider returned.
TEST_F(MediaViews, APictureReadyAtOnceIsAnnouncedAfterTheRequestReturns) {
  MediaThumbnailProvider provider(2, [](const MediaThumbnailRequest&, const CancellationToken&) {
    return std::make_shared<RasterImage>(RasterImage::filled(16, 9, 0, 0, 255));
  });
  const QString id = mediaThumbnailSource({"/c/a.jpg", 420, 236, 1, std::nullopt, "a"})
                         .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                         .mid(1);
  // The caller owns the response when no engine is involved, and the same holds for the texture
  // factory below.
  std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
  // The worker has long finished when the listener connects, as a busy reader thread would.
  QThread::msleep(100);
  QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
  OT_WAIT_FOR(finished.count() == 1);
  EXPECT_TRUE(response->errorString().isEmpty());
  std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
  EXPECT_EQ(texture->image().pixelColor(8, 4), QColor(Qt::blue));
}

// Qt keeps a provider as long as a reply of it lives, past its engine, so its pool can still be
// decoding when the program ends. The program's last call finishes it: the decode that runs is
// waited for (the libraries it calls are still there) and the queued ones are dropped.
TEST_F(MediaViews, AProvidersLeftoverWorkEndsInTheProgramsLastCall) {
  std::atomic<int> loads = 0;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // With one worker the first request runs and the second has to queue. The counter rises when a
  // load starts, so it tells the two apart, and the gate keeps the first one running until the
  // test opens it.
  auto provider = std::make_unique<MediaThumbnailProvider>(1, [&](const MediaThumbnailRequest&, const CancellationToken&) {
    ++loads;
    gate.wait();
    return ThumbnailImage{};
  });
  const QString id = mediaThumbnailSource({"/c/a.jpg", 420, 236, 1, std::nullopt, "a"})
                         .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                         .mid(1);
  std::unique_ptr<QQuickImageResponse> running(provider->requestImageResponse(id, {}));
  std::unique_ptr<QQuickImageResponse> queued(provider->requestImageResponse(id, {}));
  // The first load must really be running before the workers are finished; otherwise it could be
  // dropped from the queue like the second.
  OT_WAIT_FOR(loads == 1);
  // The call blocks until the running load ends, and this thread has to open the gate, so it is
  // made from another thread.
  auto finishing = std::async(std::launch::async, [] { finishWorkerThreads(); });
  // A timeout is the wanted result here: it shows that the call is still waiting for the running
  // load.
  EXPECT_EQ(finishing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  finishing.get();
  // Still one: the queued request was dropped without its loader being called.
  EXPECT_EQ(loads, 1);
  running.reset();
  queued.reset();
  provider.reset();
}

TEST_F(MediaViews, ASecondViewOfAFileGetsTheCachedPictureAndAChangedFileItsNewOne) {
  addMediaThumbnailProvider(*engine);
  TempFolder folder;
  const fs::path photo = folder.path / "cached.jpg";
  writePhoto(photo, 250, 0, 0);
  // Both views show the same path under different item ids, so a shared picture can only be found
  // by the file. The Loader creates the second view on demand, after the file has been changed
  // underneath.
  show(R"(
import QtQuick
import OrvaleTamrik.Media
Window {
    width: 600; height: 200; visible: true
    property string path
    property bool second: false
    property string secondID: "b"
    MediaThumbnailView { objectName: "first"; width: 160; height: 90; itemID: "a"; path: window.path }
    Loader {
        x: 200
        active: second
        sourceComponent: MediaThumbnailView { objectName: "second"; width: 160; height: 90; itemID: secondID; path: window.path }
    }
    id: window
}
)");
  window->setProperty("path", QString::fromStdString(photo.string()));
  QObject* first = object("first");
  OT_WAIT_FOR(first->property("hasPicture").toBool());
  EXPECT_GT(window->grabWindow().pixelColor(80, 45).red(), 200);

  // Garbage of the same size and modification time: only the cache can still give the picture
  // (the tests run as root, so a permission bit would not keep the file from being read).
  struct stat before {};
  ASSERT_EQ(::stat(photo.c_str(), &before), 0);
  {
    // The inner block closes the stream before the times are put back; a later write on closing
    // would set a new modification time.
    std::ofstream garbage(photo, std::ios::binary | std::ios::trunc);
    garbage << std::string(static_cast<std::size_t>(before.st_size), 'x');
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The times are restored with their nanoseconds, so a comparison finer than a second still sees
  // the same file.
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
  window->setProperty("second", true);
  // The Loader's item does not exist at first, so the lookup is checked for null before its
  // property is read. The view starts at x 200, which puts its centre at 200 + 80 = 280.
  OT_WAIT_FOR(object("second") && object("second")->property("hasPicture").toBool());
  EXPECT_GT(window->grabWindow().pixelColor(280, 45).red(), 200);

  // A changed file (new size and time) is decoded again.
  window->setProperty("second", false);
  // The picture goes from red to blue and from 160 x 90 to 200 x 100, so the colour on screen
  // tells which version was decoded.
  writePhoto(photo, 0, 0, 250, 200, 100);
  ::utime(photo.c_str(), nullptr);
  window->setProperty("secondID", "c");
  window->setProperty("second", true);
  // The view of the step before may still await its deletion, with its picture: the new view's
  // picture is waited for on screen.
  QColor shown;
  OT_WAIT_FOR((shown = window->grabWindow().pixelColor(280, 45)).blue() > 200);
  EXPECT_LT(shown.red(), 50);
}

// Tab walks the grid's controls and cards, then the inspector's in reading order; Space and
// Return act, the Menu key opens a card's menu.
TEST_F(MediaViews, KeyboardReachesEveryControlInOrder) {
  show(gridScene);
  QObject* grid = object("grid");
  QObject* inspector = object("inspector");
  GridFixture media;
  // One source gives one group, so the Tab order below holds a single collapse button and a single
  // remove button.
  grid->setProperty("sources", QVariant::fromValue(CaptureSourceList{media.folder}));
  grid->setProperty("snapshot", QVariant::fromValue(CaptureMediaSnapshot{{media.f1, media.f2}, 2}));
  auto* model = inspector->property("model").value<MediaInspectorModel*>();
  model->setStatsLoader([](const CapturePreviewItem&, const fs::path&) { return MediaItemStats{}; });
  // The options are opened and the manual limit is switched on beforehand, as Tab passes over
  // hidden and disabled controls and the chips, slider and field would be missing from the walk.
  model->setShowsFrameOptions(true);
  model->setUsesManualFrameLimit(true);
  // A video its reader opens, so that its player shows its controls rather than why it cannot.
  const fs::path clip = fs::path(::testing::TempDir()) / ("ot-keyboard-" + std::to_string(::getpid()) + ".mp4");
  // Ten frames at ten per second make a clip of one second.
  ot::testing::writeTestVideo(clip, {.width = 64, .height = 36, .fps = 10, .frameCount = 10});
  inspector->setProperty("item", QVariant::fromValue(mediaItem(clip.string(), clip.string(), CapturePreviewItemKind::video)));
  // The slider becomes enabled once the player has opened the clip. Starting earlier would leave
  // it out of the Tab order.
  OT_WAIT_FOR(visibleItems("mediaTile").size() == 2 && findItem(window.get(), "limitField") != nullptr &&
              findItem(window.get(), "playbackSlider") && findItem(window.get(), "playbackSlider")->isEnabled());
  findItem(window.get(), "clearButton")->forceActiveFocus();

  QStringList order;
  for (int i = 0; i < 16; ++i) {
    // The focus often lies on an unnamed part inside a control, so the search climbs to the
    // nearest named parent. No focus at all, or no named parent, is noted as "?".
    QQuickItem* focused = window->activeFocusItem();
    while (focused && focused->objectName().isEmpty()) focused = focused->parentItem();
    order << (focused ? focused->objectName() : QString("?"));
    QTest::keyClick(window.get(), Qt::Key_Tab);
  }
  // Sixteen names for sixteen passes: each pass notes the focus first and then presses Tab, so the
  // list begins with the button focused above.
  EXPECT_EQ(order, QStringList({"clearButton", "addButton", "collapseButton", "removeSourceButton", "mediaTile",
                                "mediaTile", "playButton", "playbackSlider", "extractButton", "frameOptionsDisclosure", "presetChip",
                                "presetChip", "presetChip", "limitSwitch", "limitSlider", "limitField"}));

  // Space on a card selects it; the Menu key and Shift+F10 open its menu.
  QList<QQuickItem*> tiles = visibleItems("mediaTile");
  tiles[1]->forceActiveFocus();
  QTest::keyClick(window.get(), Qt::Key_Space);
  EXPECT_EQ(previewItemFromVariant(grid->property("selectedItem")), media.f2);
  QSignalSpy removed(grid, SIGNAL(removeItem(QVariant)));
  QTest::keyClick(window.get(), Qt::Key_Menu);
  click(menuItem("tileRemove"));
  EXPECT_EQ(removed.count(), 1);
  // The other card is used for Shift+F10, so the second signal's item shows that the menu belongs
  // to the focused card and not to the selected one, f2.
  tiles[0]->forceActiveFocus();
  QTest::keyClick(window.get(), Qt::Key_F10, Qt::ShiftModifier);
  click(menuItem("tileRemove"));
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(previewItemFromVariant(removed[1][0]), media.f1);
  // Return on a group's collapse button folds it.
  findItem(window.get(), "collapseButton")->forceActiveFocus();
  QTest::keyClick(window.get(), Qt::Key_Return);
  // The folder's group is the only one shown, so folding it leaves no card visible.
  OT_WAIT_FOR(visibleItems("mediaTile").isEmpty());
}

}  // namespace
}  // namespace ot
