/*
 * Checks the media grid from its plain rules up to its model: how sources and items form sections,
 * sections form rows, and how selection, hover and thumbnail addresses behave. The rule tests
 * compare returned values with tables of cases; the model tests feed sources, a width and
 * snapshots, then read rows and count signals. The widest test replays a chain of changes into a
 * list kept by signals alone and compares it with a newly made model after each step. The worker
 * pools are finished by a global test environment after the last test, before static objects go.
 */
#include <gtest/gtest.h>

#include "app/ui/media/tests/media_items.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <functional>

#include "app/common/worker_pools.h"
#include "app/ui/media/media_grid_model.h"
#include "app/ui/media/media_thumbnail_provider.h"

namespace ot {
namespace {

// The grid asks the readers about its videos on the loading pool. That work ends before the
// program's static objects (the reader pool among them) are destroyed, as the application's
// main() ends it.
class FinishWorkerPools : public ::testing::Environment {
 public:
  void TearDown() override { finishWorkerPools(); }
};
// Registered while statics are initialised, so it is in place before the tests run; gtest takes
// ownership, which is why it is made with new and not deleted here. Only the registration matters,
// not the pointer.
[[maybe_unused]] const ::testing::Environment* const finishWorkers =
    ::testing::AddGlobalTestEnvironment(new FinishWorkerPools);

using testing::mediaItem;
// Inside namespace ot a plain `testing` means ot::testing, so gtest's own names above need the
// leading ::.
const auto source = testing::mediaSource;

// One section reduced to what the tests compare. The defaulted equality lets whole vectors of
// sections be compared in one expectation, order included.
struct SectionView {
  std::string id, title, subtitle;
  std::optional<std::string> primary;
  std::size_t items;
  bool removable;
  bool operator==(const SectionView&) const = default;
};

// The project folder given to the grouping. It matters where a linked folder lies inside it, as
// the frames folder in the cases below does.
const std::filesystem::path project = "/p/Garden";

// The groups of these sources and items, with the video item's id in place of its position.
std::vector<SectionView> view(const std::vector<CaptureSource>& sources, const std::vector<CapturePreviewItem>& items) {
  std::vector<SectionView> out;
  for (const auto& s : mediaSections(sources, items, project)) {
    // An item's position changes with the order of the snapshot, its id does not, so expectations
    // name the id. at() throws on a position outside the items, which fails the test instead of
    // reading past them.
    out.push_back({s.id, s.title, s.subtitle, s.primaryItem ? std::optional(items.at(*s.primaryItem).id) : std::nullopt,
                   s.items.size(), s.removableSource.has_value()});
  }
  return out;
}

TEST(MediaGridSections, GroupsInTheirOrderWhateverTheLinkOrder) {
  const auto a = source(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  const auto b = source(CaptureSourceKind::imageFile, "/c/b.jpg", "b.jpg");
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto video = source(CaptureSourceKind::video, "/c/v.mov", "v.mov");
  const std::vector<CapturePreviewItem> items = {
      mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video), mediaItem("/c/set", "/c/set/1.jpg"),
      mediaItem("/c/set", "/c/set/2.jpg"),  mediaItem("/c/set", "/c/set/3.jpg"), mediaItem("/c/a.jpg", "/c/a.jpg"),
      mediaItem("/c/b.jpg", "/c/b.jpg")};
  // The single photos share one group that stands for no single source, so it is not removable,
  // while the folder and the video are. The video's own item is the group's primary item and is
  // not counted among its items: 0 here.
  const std::vector<SectionView> expected = {
      {"photos", "Photos", "2 photos", std::nullopt, 2, false},
      {"/c/set", "set", "Photo folder · 3 photos", std::nullopt, 3, true},
      {"/c/v.mov", "v.mov", "Video", "/c/v.mov|/c/v.mov", 0, true}};
  EXPECT_EQ(view({a, b, folder, video}, items), expected);
  // The same items with the links reversed must give the same groups: photos, then the folder,
  // then the video.
  EXPECT_EQ(view({video, folder, b, a}, items), expected);
}

TEST(MediaGridSections, VideosFramesFoldersAndUnknownSources) {
  // Lies under the project's path, so a folder source pointing at it is the project's own output
  // and must not form a group.
  const std::string framesFolder = "/p/Garden/Media/Frames/v-1234abcd-frames";
  const struct Case {
    const char* name;
    std::vector<CaptureSource> sources;
    std::vector<CapturePreviewItem> items;
    std::vector<SectionView> expected;
  } cases[] = {
      {"video with one frame",
       {source(CaptureSourceKind::video, "/c/v.mov", "v.mov")},
       {mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video), mediaItem("/c/v.mov", framesFolder + "/frame_00001.jpg",
                                                                          CapturePreviewItemKind::image, true)},
       {{"/c/v.mov", "v.mov", "Video · 1 frame", "/c/v.mov|/c/v.mov", 1, true}}},
      {"frames without their video item",
       {source(CaptureSourceKind::video, "/c/v.mov", "v.mov")},
       {mediaItem("/c/v.mov", framesFolder + "/frame_00001.jpg", CapturePreviewItemKind::image, true)},
       {}},
      {"the project's frames folder linked as a folder",
       {source(CaptureSourceKind::imageFolder, framesFolder, "frames")},
       {mediaItem(framesFolder, framesFolder + "/frame_00001.jpg")},
       {}},
      {"an item of a source that is not linked, and an empty folder",
       {source(CaptureSourceKind::imageFolder, "/c/empty", "empty")},
       {mediaItem("/c/gone.jpg", "/c/gone.jpg")},
       {}},
      {"a path linked twice keeps its first source",
       {source(CaptureSourceKind::imageFolder, "/c/set", "first"), source(CaptureSourceKind::imageFolder, "/c/set", "second")},
       {mediaItem("/c/set", "/c/set/1.jpg")},
       {{"/c/set", "first", "Photo folder · 1 photo", std::nullopt, 1, true}}},
  };
  // The case's name is added to a failure, since the line alone does not tell which case it was.
  for (const Case& c : cases) EXPECT_EQ(view(c.sources, c.items), c.expected) << c.name;
}

// The expected card widths fit 8 off the grid's width, 10 between cards and rounding down: 474
// with three columns gives (474 - 8 - 20) / 3 = 148.67, so 148. Below that the card stops at 124
// and there is still one column, even at width 0.
TEST(MediaGridLayout, ColumnsAndCardWidths) {
  const struct {
    double width;
    int columns;
    double card;
  } cases[] = {{300, 1, 292}, {316, 2, 149}, {474, 3, 148}, {800, 5, 150}, {1000, 6, 157},
               {100, 1, 124}, {124, 1, 124}, {0, 1, 124}};
  for (const auto& c : cases) {
    EXPECT_EQ(mediaGridColumnCount(c.width), c.columns) << c.width;
    EXPECT_EQ(mediaGridCardWidth(c.width), c.card) << c.width;
  }
}

TEST(MediaGridRows, HeadersVideoRowsAndTileRows) {
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto video = source(CaptureSourceKind::video, "/c/v.mov", "v.mov");
  std::vector<CapturePreviewItem> items = {mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video)};
  for (int i = 0; i < 3; ++i) {
    items.push_back(mediaItem("/c/v.mov", "/f/frame_" + std::to_string(i) + ".jpg", CapturePreviewItemKind::image, true));
  }
  for (int i = 0; i < 7; ++i) items.push_back(mediaItem("/c/set", "/c/set/" + std::to_string(i) + ".jpg"));
  // The video is linked first, yet the folder becomes section 0 and the video section 1; the
  // section numbers in the expected rows rest on that.
  const auto sections = mediaSections({video, folder}, items, project);
  using K = MediaGridRowKind;
  // A tile row is {kind, section, first item, item count}.
  const std::vector<MediaGridRow> expanded = {
      {K::header, 0},      {K::tiles, 0, 0, 3},  {K::tiles, 0, 3, 3},    {K::tiles, 0, 6, 1},
      {K::header, 1},      {K::primaryTile, 1},  {K::framesLine, 1},     {K::tiles, 1, 0, 3}};
  // Seven photos in three columns make rows of 3, 3 and 1. The first item of a tile row counts
  // within its section, so the video's frames start at 0 again.
  EXPECT_EQ(mediaGridRows(sections, {}, 3), expanded);
  const std::vector<MediaGridRow> collapsed = {{K::header, 0},     {K::header, 1},      {K::primaryTile, 1},
                                               {K::framesLine, 1}, {K::tiles, 1, 0, 2}, {K::tiles, 1, 2, 1}};
  // With two columns the three frames split into 2 and 1. A collapsed section keeps its header row
  // and loses its tile rows.
  EXPECT_EQ(mediaGridRows(sections, {"/c/set"}, 2), collapsed);
  // A video without frames: its tile and no frames line.
  const auto lone = mediaSections({video}, {items[0]}, project);
  EXPECT_EQ(mediaGridRows(lone, {}, 5), (std::vector<MediaGridRow>{{K::header, 0}, {K::primaryTile, 0}}));
}

TEST(MediaGridSelection, Reconciliation) {
  const auto a = mediaItem("/c/a.jpg", "/c/a.jpg");
  const auto b = mediaItem("/c/b.jpg", "/c/b.jpg");
  auto bRenamed = b;
  // The id stays as it was, so this is the same item with other contents. That tells apart a
  // result that keeps the stored value from one that takes the new value out of the list.
  bRenamed.displayName = "renamed";
  EXPECT_EQ(reconcileMediaSelection(b, {a, bRenamed}), b) << "kept by id, the stored value stays";
  EXPECT_EQ(reconcileMediaSelection(b, {a}), a) << "removed: the first item";
  EXPECT_EQ(reconcileMediaSelection(b, {}), std::nullopt) << "empty";
  EXPECT_EQ(reconcileMediaSelection(std::nullopt, {b, a}), b) << "items appear";
}

TEST(MediaGridModel, SelectionFollowsLaterSnapshotsAndCollapsedGroupsSurvive) {
  MediaGridModel model;
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto a = mediaItem("/c/set", "/c/set/a.jpg");
  const auto b = mediaItem("/c/set", "/c/set/b.jpg");
  model.setSources({folder});
  model.setWidth(800);
  // Connected before the first snapshot, so a selection made by that snapshot would be counted
  // too.
  QSignalSpy selection(&model, &MediaGridModel::selectedItemChanged);
  model.setSnapshot({{a, b}, 2});
  EXPECT_EQ(model.selection(), std::nullopt) << "the starting snapshot selects nothing";
  model.selectItem(QString::fromStdString(b.id));
  EXPECT_EQ(model.selection(), b);
  model.setSnapshot({{a}, 1});
  EXPECT_EQ(model.selection(), a);
  model.setSnapshot({{}, 0});
  EXPECT_EQ(model.selection(), std::nullopt);
  // One signal for choosing b, one for falling back to a when b goes, one for the empty snapshot.
  // The starting snapshot adds none.
  EXPECT_EQ(selection.count(), 3);
  EXPECT_EQ(model.itemCountText(), "0 items");

  model.setSnapshot({{a, b}, 2});
  model.toggleSection("/c/set");
  EXPECT_EQ(model.rowCount(), 1);
  // The collapsed group now has neither source nor items; the model must still remember its id for
  // when the folder is linked again.
  model.setSources({});
  model.setSnapshot({{}, 0});
  EXPECT_EQ(model.rowCount(), 0);
  model.setSources({folder});
  model.setSnapshot({{a}, 1});
  EXPECT_EQ(model.rowCount(), 1) << "a group that comes back comes back collapsed";
  EXPECT_EQ(model.itemCountText(), "1 item");
  model.toggleSection("/c/set");
  // Expanded again: the header and one row holding the single tile.
  EXPECT_EQ(model.rowCount(), 2);
}

// The cards tell the grid which files the image reader refused: the headers count photos without
// them and name them apart, only the headers' subtitles change, and a file that later shows its
// picture (or leaves the snapshot) counts as a photo again.
TEST(MediaGridModel, HeadersCountOnlyThePicturesTheCardsFound) {
  MediaGridModel model;
  // Checks the model's signals and answers against Qt's rules while the test runs; in this mode a
  // breach is logged and does not stop the program.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto photo = source(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  const auto a = mediaItem("/c/a.jpg", "/c/a.jpg");
  std::vector<CapturePreviewItem> items = {a};
  for (int i = 0; i < 6; ++i) items.push_back(mediaItem("/c/set", "/c/set/" + std::to_string(i) + ".jpg"));
  model.setSources({photo, folder});
  model.setWidth(800);
  model.setSnapshot({items, 7});
  // Reads the headers anew on each call, so it shows the counts as they are after the latest note
  // or snapshot.
  const auto subtitles = [&] {
    std::vector<std::string> texts;
    for (int r = 0; r < model.rowCount(); ++r) {
      const QModelIndex at = model.index(r);
      if (model.data(at, MediaGridModel::KindRole).toString() == "header")
        texts.push_back(model.data(at, MediaGridModel::SubtitleRole).toString().toStdString());
    }
    return texts;
  };
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"1 photo", "Photo folder · 6 photos"}));
  const int rows = model.rowCount();
  // Both spies start after the first snapshot, so they count only what the notes below cause.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

  const auto id = [&](std::size_t i) { return QString::fromStdString(items[i].id); };
  // Position 0 is the single photo and 1 to 6 are the folder's, so id(2) and id(5) are two
  // different files of the folder.
  model.notePictureCheck(id(2), false);
  model.notePictureCheck(id(5), false);
  model.notePictureCheck(id(5), false);  // told twice, counted once
  // This file was not refused before, so a good result changes nothing and must not signal.
  model.notePictureCheck(id(3), true);
  model.notePictureCheck(id(0), false);
  model.notePictureCheck("/c/set|/c/set/gone.jpg", false);  // not listed: ignored
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"0 photos · 1 not a picture", "Photo folder · 4 photos · 2 not pictures"}));
  EXPECT_EQ(model.rowCount(), rows);
  EXPECT_EQ(removed.count(), 0) << "the header rows stay";
  // One change each for id(2), the first note of id(5), and id(0). The repeated note, the good
  // picture and the unlisted file add none.
  EXPECT_EQ(changed.count(), 3);
  // The third argument of dataChanged is the list of changed roles. Naming the subtitle alone lets
  // a view leave the rest of the header untouched.
  for (const auto& call : changed)
    EXPECT_EQ(call.at(2).value<QList<int>>(), QList<int>{MediaGridModel::SubtitleRole});

  model.notePictureCheck(id(2), true);  // its picture showed after all
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"0 photos · 1 not a picture", "Photo folder · 5 photos · 1 not a picture"}));
  // Takes out the folder's remaining refused file. Five photos are left there and the note about
  // the missing one is dropped with it, so only the single photo's id stays in the set.
  items.erase(items.begin() + 5);
  model.setSnapshot({items, 6});
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"0 photos · 1 not a picture", "Photo folder · 5 photos"}));
  EXPECT_EQ(model.notPictureIDs(), (std::set<std::string>{items[0].id}));
}

TEST(MediaGridModel, RemoveSignalsCarryTheirItemAndSource) {
  MediaGridModel model;
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto photo = source(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  const auto a = mediaItem("/c/a.jpg", "/c/a.jpg");
  const auto f = mediaItem("/c/set", "/c/set/1.jpg");
  model.setSources({photo, folder});
  model.setSnapshot({{a, f}, 2});
  std::vector<CaptureSource> removedSources;
  std::vector<CapturePreviewItem> removedItems;
  // The handlers copy what the signal carries, so the values can be compared after the calls. The
  // item travels as a QVariant and is unpacked first.
  QObject::connect(&model, &MediaGridModel::removeSourceRequested,
                   [&](const CaptureSource& s) { removedSources.push_back(s); });
  QObject::connect(&model, &MediaGridModel::removeItemRequested,
                   [&](const QVariant& v) { removedItems.push_back(*previewItemFromVariant(v)); });
  model.removeSource("photos");  // the single photos have no source to remove
  // Sections are named by their id, which for a folder is its source's path; items are named by
  // their own id.
  model.removeSource("/c/set");
  model.removeItem(QString::fromStdString(a.id));
  EXPECT_EQ(removedSources, std::vector<CaptureSource>{folder});
  EXPECT_EQ(removedItems, std::vector<CapturePreviewItem>{a});
  // Nothing was selected before, so asking for a removal must leave it that way.
  EXPECT_EQ(model.selection(), std::nullopt) << "removing does not select";
}

TEST(MediaGridModel, UnchangedRowsKeepTheirPlaceWhenTheSnapshotGrows) {
  MediaGridModel model;
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/set", "set");
  const auto video = source(CaptureSourceKind::video, "/c/v.mov", "v.mov");
  const auto v = mediaItem("/c/v.mov", "/c/v.mov", CapturePreviewItemKind::video);
  std::vector<CapturePreviewItem> items = {v};
  for (int i = 0; i < 10; ++i) items.push_back(mediaItem("/c/set", "/c/set/" + std::to_string(i) + ".jpg"));
  model.setSources({folder, video});
  model.setWidth(800);  // 5 columns
  model.setSnapshot({items, 11});
  ASSERT_EQ(model.rowCount(), 5);  // folder header, 2 tile rows, video header, video tile
  // Connected after the first snapshot, so they count only what the second one does.
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  items.push_back(mediaItem("/c/v.mov", "/f/frame_1.jpg", CapturePreviewItemKind::image, true));
  model.setSnapshot({items, 12});
  // The folder's rows stay; the video's header and tile change (new subtitle) and gain rows.
  ASSERT_EQ(removed.count(), 1);
  // Argument 1 of rowsRemoved is the first row removed. The folder takes rows 0 to 2, so the
  // removal must start at 3, the video's header.
  EXPECT_EQ(removed[0][1].toInt(), 2 + 1);
  ASSERT_EQ(inserted.count(), 1);
  // The folder's three rows, then the video's header, its tile, the frames line and one row of
  // frames.
  EXPECT_EQ(model.rowCount(), 7);
  // A reset would make a view drop all its rows, including those that did not change.
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(model.data(model.index(5, 0), MediaGridModel::TextRole).toString(), "1 frame");

  // An item listed earlier moves every later item's position: the kept rows show their own items.
  items.insert(items.begin() + 1, mediaItem("/c/v.mov", "/f/frame_0.jpg", CapturePreviewItemKind::image, true));
  // The new frame stands at position 1, so the folder's photos move from 1 and on to 2 and on. A
  // kept row still using its old positions would begin with the new frame.
  model.setSnapshot({items, 13});
  const QVariantList firstTiles = model.data(model.index(1, 0), MediaGridModel::ItemsRole).toList();
  ASSERT_EQ(firstTiles.size(), 5);
  // The row of five now covers positions 2 to 6, the same photos as before the insertion.
  EXPECT_EQ(firstTiles[0].toMap().value("id").toString(), QString::fromStdString(items[2].id));
  EXPECT_EQ(firstTiles[4].toMap().value("id").toString(), QString::fromStdString(items[6].id));
  EXPECT_EQ(model.data(model.index(5, 0), MediaGridModel::TextRole).toString(), "2 frames");
}

// Everything a row shows, as one text: two rows that read the same show the same.
QString shownRow(const QAbstractItemModel& model, int row) {
  const QModelIndex index = model.index(row, 0);
  QStringList parts;
  // Relies on the roles being consecutive numbers with ItemsRole after the others compared here; a
  // role placed after ItemsRole would not be compared.
  for (int role = MediaGridModel::KindRole; role < MediaGridModel::ItemsRole; ++role) {
    parts << model.data(index, role).toString();
  }
  // The items come as a list of maps, which toString() cannot turn into text, so the fields
  // compared are written out one by one.
  for (const QVariant& item : model.data(index, MediaGridModel::ItemsRole).toList()) {
    const QVariantMap map = item.toMap();
    parts << map.value("id").toString() + "," + map.value("displayName").toString() + "," +
                 map.value("path").toString() + "," + map.value("isVideo").toString();
  }
  return parts.join('|');
}

// A list kept only through the model's change signals, as a view keeps its rows: rows are read
// when they are announced, and never again unless announced as changed.
struct RowMirror {
  QStringList rows;
  // The connected functions hold this object's address, so it must not be copied or moved, and the
  // model must not signal once it is gone.
  explicit RowMirror(MediaGridModel& model) {
    auto readAll = [this, &model] {
      rows.clear();
      for (int r = 0; r < model.rowCount(); ++r) rows << shownRow(model, r);
    };
    // Takes over rows the model already has; the signals tell only of later changes.
    readAll();
    QObject::connect(&model, &QAbstractItemModel::modelReset, readAll);
    // Goes upwards, so each row is put in at its final place and pushes the later ones down. Rows
    // are read while the signal runs, so the model must already answer for its new state then.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this, &model](const QModelIndex&, int first, int last) {
      for (int r = first; r <= last; ++r) rows.insert(r, shownRow(model, r));
    });
    // The removed rows are gone from the model by now, so only the kept list is cut.
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      rows.remove(first, last - first + 1);
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this, &model](const QModelIndex& from, const QModelIndex& to) {
      for (int r = from.row(); r <= to.row(); ++r) rows[r] = shownRow(model, r);
    });
    // Neither signal is expected. Ignoring one would leave the list wrong without telling why, so
    // it fails the test by name.
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ADD_FAILURE() << "moves are not mirrored"; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ADD_FAILURE() << "layout changes are not mirrored"; });
  }
};

// A model given only the final inputs, as a grid made after the changes would be.
QStringList freshRows(const MediaGridModel& changed) {
  MediaGridModel fresh;
  fresh.setSources(changed.sources());
  fresh.setProjectPath(changed.projectPath());
  fresh.setWidth(changed.width());
  fresh.setSnapshot(changed.snapshot());
  // A new model has nothing collapsed, so one toggle for each remembered id brings it to the same
  // state.
  for (const std::string& id : changed.collapsedSectionIDs()) fresh.toggleSection(QString::fromStdString(id));
  QStringList rows;
  for (int r = 0; r < fresh.rowCount(); ++r) rows << shownRow(fresh, r);
  return rows;
}

// Whatever the change (a group collapsed, a video's frames replaced, an item removed, a re-flow,
// a source gone), a view that follows the model's signals shows what a new grid would.
TEST(MediaGridModel, AViewFollowingTheChangesShowsWhatANewGridWould) {
  const auto folder = source(CaptureSourceKind::imageFolder, "/c/Shots", "Shots");
  const auto video = source(CaptureSourceKind::video, "/c/Walk.mp4", "Walk.mp4");
  const auto photo = source(CaptureSourceKind::imageFile, "/c/a.jpg", "a.jpg");
  auto photos = [](int count) {
    std::vector<CapturePreviewItem> items;
    for (int i = 0; i < count; ++i) items.push_back(mediaItem("/c/Shots", "/c/Shots/IMG_" + std::to_string(i) + ".jpg"));
    return items;
  };
  auto frames = [](const std::string& run, int count) {
    // The video's own item comes first, so a count of 0 gives a video without frames and not an
    // empty list.
    std::vector<CapturePreviewItem> items = {mediaItem("/c/Walk.mp4", "/c/Walk.mp4", CapturePreviewItemKind::video)};
    for (int i = 0; i < count; ++i) {
      items.push_back(mediaItem("/c/Walk.mp4", "/p/Frames/" + run + "/frame_" + std::to_string(i) + ".jpg",
                                CapturePreviewItemKind::image, true));
    }
    return items;
  };
  auto snapshot = [](std::vector<CapturePreviewItem> a, const std::vector<CapturePreviewItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    // Taken before the move below, after which the vector's size would no longer be the count.
    const auto count = static_cast<std::int64_t>(a.size());
    return CaptureMediaSnapshot{std::move(a), count};
  };
  MediaGridModel model;
  // Stops the program at the first breach of Qt's model rules, as a list built from wrong signals
  // would say little.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Made while the model is still empty, so everything it holds later came through signals.
  RowMirror mirror(model);
  model.setSources({folder, video});
  model.setWidth(640);  // 4 columns
  // The steps build on each other: each starts from the sources, width and collapsed groups the
  // ones before left, so their order is part of the test.
  const struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"the first snapshot", [&] { model.setSnapshot(snapshot(photos(21), frames("a", 20))); }},
      {"a photo removed", [&] { model.setSnapshot(snapshot(photos(20), frames("a", 20))); }},
      {"the photo group collapsed", [&] { model.toggleSection("/c/Shots"); }},
      {"the frames replaced by as many others", [&] { model.setSnapshot(snapshot(photos(20), frames("b", 20))); }},
      {"denser frames", [&] { model.setSnapshot(snapshot(photos(20), frames("c", 41))); }},
      {"the video collapsed", [&] { model.toggleSection("/c/Walk.mp4"); }},
      {"the photo group expanded", [&] { model.toggleSection("/c/Shots"); }},
      {"the frames replaced while the video is collapsed", [&] { model.setSnapshot(snapshot(photos(20), frames("d", 20))); }},
      {"the video expanded", [&] { model.toggleSection("/c/Walk.mp4"); }},
      {"a re-flow to 3 columns", [&] { model.setWidth(480); }},
      {"a single photo linked first", [&] {
         model.setSources({photo, folder, video});
         auto items = snapshot(photos(20), frames("d", 20));
         // Put in front, the photo shifts the position of each later item by one, while the
         // folder's and the video's rows must go on showing their own items.
         items.items.insert(items.items.begin(), mediaItem("/c/a.jpg", "/c/a.jpg"));
         // The helper counted the items before this one was added.
         ++items.totalItemCount;
         model.setSnapshot(items);
       }},
      {"the frames gone", [&] { model.setSnapshot(snapshot(photos(20), frames("d", 0))); }},
      {"the video source removed", [&] {
         // Sources and snapshot are set one after the other, so for a moment the snapshot still
         // holds items of a video that is no longer linked. The list follows both changes and is
         // compared after the second.
         model.setSources({photo, folder});
         model.setSnapshot(snapshot(photos(20), {}));
       }},
      {"everything cleared", [&] {
         model.setSources({});
         model.setSnapshot({});
       }},
      {"media again", [&] {
         model.setSources({folder});
         // Nine photos in the three columns set earlier: a header and three full rows.
         model.setSnapshot(snapshot(photos(9), {}));
       }},
  };
  for (const Step& step : steps) {
    step.change();
    // Compared after each step, so a difference is reported at the change that caused it and not
    // at the end of the chain.
    EXPECT_EQ(mirror.rows, freshRows(model)) << step.name;
  }
}

TEST(MediaTileRules, HoverAndScrub) {
  using Kind = CapturePreviewItemKind;
  // Each case starts from a tile that is not hovered and has the fraction 0.6, so an expected 0.6
  // means the old value was kept. A pointer at 50 of 200 gives 0.25, and positions outside the
  // area are held to 0 and 1.
  const struct {
    const char* name;
    Kind kind;
    bool ended;
    double x, width;
    MediaTileHover expected;
  } cases[] = {
      {"left edge", Kind::video, false, 0, 200, {true, 0.0}},
      {"right edge", Kind::video, false, 200, 200, {true, 1.0}},
      {"left of the area", Kind::video, false, -30, 200, {true, 0.0}},
      {"right of the area", Kind::video, false, 260, 200, {true, 1.0}},
      {"middle", Kind::video, false, 50, 200, {true, 0.25}},
      {"zero width keeps the fraction", Kind::video, false, 50, 0, {true, 0.6}},
      {"an image never scrubs", Kind::image, false, 50, 200, {true, 0.6}},
      {"leaving clears both", Kind::video, true, 50, 200, {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateMediaTileHover({false, 0.6}, c.kind, c.ended, c.x, c.width), c.expected) << c.name;
  }
  // Without an earlier fraction an image gets none: hovering alone does not make one up.
  EXPECT_EQ(updateMediaTileHover({}, Kind::image, false, 10, 100), (MediaTileHover{true, std::nullopt}));
}

TEST(MediaTileRules, BorderRolesAndScrubIdentities) {
  // Selection wins over hovering when both hold.
  EXPECT_EQ(mediaTileBorderRole(true, true), MediaTileBorderRole::selected);
  EXPECT_EQ(mediaTileBorderRole(true, false), MediaTileBorderRole::selected);
  EXPECT_EQ(mediaTileBorderRole(false, true), MediaTileBorderRole::hovering);
  EXPECT_EQ(mediaTileBorderRole(false, false), MediaTileBorderRole::resting);
  EXPECT_EQ(mediaTileBorderOpacity(MediaTileBorderRole::hovering), 0.55);
  EXPECT_EQ(mediaTileBorderOpacity(MediaTileBorderRole::resting), 0.12);

  MediaThumbnails model;
  // Near fractions share an identity: 0.50 and 0.51 both give 12, and 0.53 gives 13. A small move
  // of the pointer therefore keeps the identity it had.
  EXPECT_EQ(model.loadIdentity("v", true, 0.50), "v|12");
  EXPECT_EQ(model.loadIdentity("v", true, 0.51), "v|12");
  EXPECT_EQ(model.loadIdentity("v", true, 0.53), "v|13");
  // An invalid QVariant stands for no scrubbing and leaves the id alone; an item that is not a
  // video does the same even with a fraction.
  EXPECT_EQ(model.loadIdentity("v", true, QVariant()), "v");
  EXPECT_EQ(model.loadIdentity("p", false, 0.53), "p");
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

TEST(MediaThumbnailSources, ARequestSurvivesItsSourceAndGarbageIsRefused) {
  // The second path holds a space, letters outside ASCII and the signs #, ? and %, which would end
  // the path or be read as an escape if they went into a URL as they are.
  const MediaThumbnailRequest requests[] = {
      {"/c/Walk around/IMG_1.jpg", 420, 236, 2, std::nullopt, "/c/Walk around|/c/Walk around/IMG_1.jpg"},
      {"/c/vidéo ü/clip #1?.mov", 420, 236, 1.5, 0.53, "/c/vidéo ü/clip #1?.mov|13"},
  };
  for (const MediaThumbnailRequest& request : requests) {
    const QUrl source = mediaThumbnailSource(request);
    ASSERT_EQ(source.scheme(), "image");
    ASSERT_EQ(source.host(), "mediathumbnail");
    // Without scheme and authority the text still begins with a slash; mid(1) drops it and leaves
    // the part the parser reads.
    const auto back = parseMediaThumbnailRequest(source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1));
    // Stops here on a failed parse, since the lines below dereference the result.
    ASSERT_TRUE(back) << request.path.toStdString();
    EXPECT_EQ(back->path, request.path);
    EXPECT_EQ(back->identity, request.identity);
    // Compared exactly, so the address must carry the scale and the fraction with enough digits to
    // give back the same double.
    EXPECT_EQ(back->scale, request.scale);
    EXPECT_EQ(back->scrubFraction, request.scrubFraction);
  }
  // Apart from the empty text, each breaks one part of the form: a part left out, a size that is
  // no number, a fraction that is a word, or signs that do not belong in an encoded part. Each
  // must give no request.
  for (const char* garbage : {"", "420x236@2/-/abc", "axb@2/-/YQ/YQ", "420x236@2/half/YQ/YQ", "420x236@2/-/!!/YQ"}) {
    EXPECT_EQ(parseMediaThumbnailRequest(garbage), std::nullopt) << garbage;
  }
}

}  // namespace
}  // namespace ot
