// Damaged media in the application's main window under a real X server, with the real media
// services: a photo cut short in its data (libjpeg would paint its lower half grey) is marked as
// no picture in the grid, a video cut off halfway gives the frames it holds through
// "Extract Frames", which then names the stretch it lost, and a picture named as a video, which
// the video readers refuse, says so and why on its tile and in the inspector, offers no
// extraction and is named as left out of a run. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/entry/main_window.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/real_media_window.h"
#include "app/media/capture/media_stats.h"
#include "app/ui/media/media_inspector_model.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/cut_picture_fixture.h"
#include "app/media/tests/gif_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/runner/staging.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_damaged_media_tests"); }

class DamagedMedia : public testing::RealMediaWindow {
 protected:
  static void SetUpTestSuite() { application(); }

  // Opens the project "Bench" over a folder of four photos and the files given.
  void openFolderOf(const std::map<std::string, std::string>& files) {
    const fs::path folder = f.root / "Bench";
    testing::writeSamplePhotos(folder, 4, "Bench_");
    for (const auto& [name, bytes] : files) writeFileAtomically(folder / name, bytes);
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
    OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(4 + files.size()));
  }

  std::map<std::string, QQuickItem*> settledThumbnails(std::size_t count) {
    return testing::settledThumbnails(window, count);
  }
  // The grid's tile of a video, or null.
  QQuickItem* videoTile() {
    for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
      if (tile->isVisible() && tile->property("item").toMap().value("isVideo").toBool()) return tile;
    }
    return nullptr;
  }

  // Adds the video to the open project (of four photos), selects its tile and presses "Extract
  // Frames", until the extraction says it has added them.
  void addVideoAndExtractItsFrames(const fs::path& video) {
    f.panels.answers.push_back({video});
    workspace->addVideo();
    OT_WAIT_FOR(workspace->mediaTotalCount() == 5);
    OT_WAIT_FOR(videoTile());
    ot::testing::clickItem(window, videoTile());
    OT_WAIT_FOR(workspace->selectedMediaItemId().endsWith(QString::fromStdString(video.filename().string())));
    OT_WAIT_FOR(visibleItem("extractButton") && visibleItem("extractButton")->isEnabled());
    ot::testing::clickItem(window, visibleItem("extractButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("extractionMessage").starts_with("Frames added"); }, 60000))
        << text("extractionMessage");
  }

  // Extracts a video whose start is lost and checks what the window says and writes (below).
  void expectALostStartExtracted(const fs::path& video, const std::string& container, const std::string& message,
                                 int framesBefore, double earliest);

  // Whether each tile (by file name) shows a picture once it settled. Each video is a section of
  // its own: the grid is scrolled down a page at a time until `count` tiles were seen, every tile
  // on a page settling first; the first page is shot, and the grid goes back to its top.
  std::map<std::string, bool> tilePicturesPageByPage(std::size_t count, const QString& screenshot) {
    QQuickItem* rows = visibleItem("mediaRows");
    std::map<std::string, bool> hasPicture;
    if (rows == nullptr) return hasPicture;
    for (int page = 0; page < 12 && hasPicture.size() < count; ++page) {
      std::map<std::string, bool> onPage;
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            onPage.clear();
            for (QQuickItem* view : ot::testing::findItems(window, "tileThumbnail")) {
              if (!view->isVisible()) continue;
              if (!view->property("hasPicture").toBool() && !view->property("hasFailed").toBool()) return false;
              onPage[fs::path(view->property("path").toString().toStdString()).filename().string()] =
                  view->property("hasPicture").toBool();
            }
            return true;
          },
          30000))
          << "a tile on page " << page << " did not settle";
      hasPicture.insert(onPage.begin(), onPage.end());
      if (page == 0) testing::shootLightAndDark(window, screenshot);
      rows->setProperty("contentY", rows->property("contentY").toDouble() + rows->height() / 2);
      QTest::qWait(200);
    }
    rows->setProperty("contentY", rows->property("originY").toDouble());
    QTest::qWait(200);
    return hasPicture;
  }

  // The value of the inspector's statistics row titled `title`, or empty.
  std::string statistic(const QString& title) {
    for (QQuickItem* row : ot::testing::findItems(window, "statRow"))
      if (row->isVisible() && row->property("title").toString() == title)
        return row->property("value").toString().toStdString();
    return {};
  }

};

TEST_F(DamagedMedia, APhotoCutShortIsMarkedNotAPictureInTheGrid) {
  const std::string jpeg = testing::texturedPictureBytes(".jpg");
  openFolderOf({{"Cut.jpg", testing::cutShort(jpeg, 0.5)}, {"NoEnd.jpg", jpeg.substr(0, jpeg.size() - 2)}});
  // The cut photo carries the mark; the one whose end marker alone is missing is whole.
  const auto thumbnails = settledThumbnails(6);
  ASSERT_EQ(thumbnails.size(), 6u);
  for (const auto& [name, view] : thumbnails) {
    EXPECT_EQ(view->property("hasFailed").toBool(), name == "Cut.jpg") << name;
    EXPECT_EQ(view->property("hasPicture").toBool(), name != "Cut.jpg") << name;
  }
  std::vector<QQuickItem*> marks;
  for (QQuickItem* mark : ot::testing::findItems(window, "notPictureText"))
    if (mark->isVisible()) marks.push_back(mark);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.front()->property("text").toString(), "Not a picture");
  QQuickItem* card = marks.front();
  while (card && card->objectName() != "tilePreview") card = card->parentItem();
  ASSERT_NE(card, nullptr);
  bool onTheCutPhoto = false;
  for (QQuickItem* child : card->childItems())
    if (child->objectName() == "tileThumbnail")
      onTheCutPhoto = fs::path(child->property("path").toString().toStdString()).filename() == "Cut.jpg";
  EXPECT_TRUE(onTheCutPhoto);
  ot::testing::clickItem(window, thumbnails.at("Cut.jpg"));
  OT_WAIT_FOR(!text("inspectorKind").empty());
  testing::shootLightAndDark(window, "cut-short-photo-grid");
}

// The inspector's kind comes from the media statistics, which take a file whose header opens for
// a photo; they decide by a decode in the picture readers once those are in.
TEST_F(DamagedMedia, TheInspectorOfAPhotoCutShortSaysNotAPicture) {
  const std::string jpeg = testing::texturedPictureBytes(".jpg");
  openFolderOf({{"Cut.jpg", testing::cutShort(jpeg, 0.5)}});
  const auto thumbnails = settledThumbnails(5);
  ot::testing::clickItem(window, thumbnails.at("Cut.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Not a picture");
  ot::testing::clickItem(window, thumbnails.at("Bench_2.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Photo");
}

// Fault: the inspector's Size row read "Reading" until the reader had read the file, though the
// size is the file system's. With the reader's part held back, the size is shown at once and the
// rest reads "Reading" until the reader answers.
TEST_F(DamagedMedia, TheInspectorShowsAFilesSizeWithoutWaitingForTheReader) {
  openFolderOf({});
  const auto thumbnails = settledThumbnails(4);
  auto* inspector = window->findChild<MediaInspectorModel*>();
  ASSERT_NE(inspector, nullptr);
  auto release = std::make_shared<std::promise<void>>();
  inspector->setStatsLoader([held = release->get_future().share()](const CapturePreviewItem& item, const fs::path& project) {
    held.wait();
    return loadMediaItemStats(item, project);
  });
  ot::testing::clickItem(window, thumbnails.at("Bench_2.jpg"));
  const std::string size = fileSizeText(f.root / "Bench" / "Bench_2.jpg");
  OT_WAIT_FOR(statistic("Size") == size);
  EXPECT_EQ(statistic("Resolution"), "Reading");
  release->set_value();
  OT_WAIT_FOR(statistic("Resolution") != "Reading");
  EXPECT_EQ(statistic("Size"), size);
}

TEST_F(DamagedMedia, ExtractFramesOfAVideoCutHalfwayKeepsItsFramesAndNamesTheLostStretch) {
  openFolderOf({});
  // 2 s at 24 fps, the file ending where the data of frame 24 would begin: the index, written
  // first, still lists all 48.
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(video, 24);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  // The video is the second its data holds; the second it lost is named missing, not damage.
  EXPECT_EQ(text("extractionMessage"),
            "Frames added. The file's video data ends at 1.0 s, though its video runs to 2.0 s: the rest is missing "
            "from the file, and no frame could be taken from there.");
  EXPECT_FALSE(workspace->isShowingError());
  const std::int64_t frames = countExtractedFrames(video, workspace->currentProject().url);
  EXPECT_GE(frames, 1);
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5 + frames);
  testing::shootLightAndDark(window, "damaged-video-frames");
}

// Valid clips of a few pixels took the window down as their tiles were drawn (the scaler wrote
// past their pictures), and again each time the project reopened. Beside them a GIF named as a
// video, which FFmpeg would read. The window stays up and every tile settles.
TEST_F(DamagedMedia, TinyClipsAndAPictureNamedAsAVideoLeaveTheWindowUpAndTheirTilesSettle) {
  openFolderOf({});
  const fs::path clips = f.root / "Clips";
  fs::create_directories(clips);
  struct Clip {
    std::string name;
    testing::TestVideoSpec spec;
  };
  const std::vector<Clip> made = {
      {"tiny_2x2.mp4", {.width = 2, .height = 2, .fps = 10, .frameCount = 30, .codec = "libx264"}},
      {"tiny_4x4.mp4", {.width = 4, .height = 4, .fps = 10, .frameCount = 30, .codec = "libx264"}},
      {"tiny_2x8.mp4", {.width = 2, .height = 8, .fps = 10, .frameCount = 30, .codec = "libx264"}},
      {"small_30x30.mp4", {.width = 30, .height = 30, .fps = 10, .frameCount = 30, .codec = "libx264"}},
      {"small_158x90.mp4", {.width = 158, .height = 90, .fps = 10, .frameCount = 30, .codec = "libx264"}},
      {"tiny_2x2.avi", {.width = 2, .height = 2, .fps = 10, .frameCount = 30, .codec = "mjpeg", .container = "avi"}},
  };
  std::vector<fs::path> videos;
  for (const Clip& clip : made) {
    testing::writeTestVideo(clips / clip.name, clip.spec);
    videos.push_back(clips / clip.name);
  }
  writeFileAtomically(clips / "Loop.mp4", testing::smallGifBytes());
  videos.push_back(clips / "Loop.mp4");
  for (const fs::path& video : videos) {
    f.panels.answers.push_back({video});
    workspace->addVideo();
  }
  OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(4 + videos.size()));
  const auto hasPicture = tilePicturesPageByPage(4 + videos.size(), "tiny-clips-grid");
  EXPECT_EQ(hasPicture.size(), 4 + videos.size());
  for (const Clip& clip : made) {
    ASSERT_TRUE(hasPicture.contains(clip.name)) << clip.name;
    EXPECT_TRUE(hasPicture.at(clip.name)) << clip.name;
  }
  // The tile of the smallest clip under the pointer: scrubbing asks for its frames in turn.
  QQuickItem* tile = nullptr;
  for (QQuickItem* one : ot::testing::findItems(window, "mediaTile"))
    if (one->isVisible() && one->property("item").toMap().value("path").toString().endsWith("tiny_4x4.mp4")) tile = one;
  ASSERT_NE(tile, nullptr);
  for (const double along : {0.2, 0.5, 0.8}) {
    const QPointF at = tile->mapToScene(QPointF(tile->width() * along, tile->height() / 2));
    QTest::mouseMove(window, at.toPoint());
    QTest::qWait(150);
  }
  EXPECT_TRUE(window->isVisible());
}

// The readers refuse a GIF named as a video. Its tile and the inspector say so with their reason
// (not a plain video tile whose statistics read "Unknown"), no extraction is offered, and a run
// leaves it out by name, with the rest of the media staged as usual.
TEST_F(DamagedMedia, AVideoTheReadersRefuseSaysWhyOffersNoExtractionAndIsLeftOutOfARun) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "video_is_gif.mp4";
  fs::create_directories(video.parent_path());
  writeFileAtomically(video, testing::smallGifBytes());
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5);
  OT_WAIT_FOR(videoTile() && !videoTile()->property("refusal").toString().isEmpty());
  const std::string reason = videoTile()->property("refusal").toString().toStdString();
  EXPECT_EQ(reason, testing::kGifNamedAsVideoReason);
  EXPECT_EQ(text("refusedVideoText"), "Cannot be read");
  EXPECT_EQ(text("refusedVideoReason"), "I" + reason.substr(1));
  EXPECT_EQ(visibleItem("videoBadge"), nullptr);

  ot::testing::clickItem(window, videoTile());
  OT_WAIT_FOR(text("inspectorKind") == "Video that cannot be read");
  EXPECT_EQ(text("inspectorRefusal"), "I" + reason.substr(1) + ". The reconstruction leaves it out.");
  std::vector<std::string> rows;
  for (QQuickItem* row : ot::testing::findItems(window, "statRow"))
    if (row->isVisible()) rows.push_back(row->property("title").toString().toStdString());
  EXPECT_EQ(rows, std::vector<std::string>{"Size"});
  EXPECT_EQ(visibleItem("extractButton"), nullptr);
  EXPECT_EQ(visibleItem("sectionSummary"), nullptr);
  testing::shootLightAndDark(window, "refused-video");

  // The run: the photos are staged as they are, the video named as left out with the reason.
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
  ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
  OT_WAIT_FOR(fakes.reconstruction.runs.size() == 1);
  const OrvaleProject project = workspace->currentProject();
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  const StagedReconstructionImages staged = stageInputImages(project, output, [](const ReconstructionEvent&) {});
  EXPECT_EQ(staged.images.size(), 4u);
  ReconstructionResult result;
  result.promotedOutputURL = output / "sparse";
  fakes.reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(workspace->processState() == "complete");
  OT_WAIT_FOR(visibleItem("leftOutNotice"));
  std::vector<std::string> lines;
  for (QQuickItem* line : ot::testing::findItems(window, "leftOutLine"))
    if (line->isVisible()) lines.push_back(line->property("text").toString().toStdString());
  EXPECT_EQ(lines, std::vector<std::string>{"Left out video_is_gif.mp4: " + reason});
  testing::shootLightAndDark(window, "refused-video-result");

  // The report below it: the video's capture names it as left out, with the same reason.
  OT_WAIT_FOR(visibleItem("capturePickerLabel"));
  ot::testing::clickItem(window, visibleItem("capturePickerLabel"));
  QQuickItem* row = nullptr;
  OT_WAIT_FOR([&] {
    for (QQuickItem* one : ot::testing::findItems(window, "capturePickerRow"))
      if (one->isVisible() && one->property("text").toString() == "video_is_gif.mp4") row = one;
    return row != nullptr;
  }());
  ot::testing::clickItem(window, row);
  OT_WAIT_FOR(text("leftOutName") == "video_is_gif.mp4");
  EXPECT_EQ(text("leftOutReason"), "I" + reason.substr(1));
  testing::shootLightAndDark(window, "refused-video-report");
}

// A Matroska file cut short keeps its index (its cues) at its lost end: only its stated length
// tells that frames should follow. They are a lost stretch, never copies of its last frame.
TEST_F(DamagedMedia, ExtractFramesOfAMatroskaFileCutShortNamesTheLostStretchAndRepeatsNoFrame) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Walk.mkv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48, .container = "matroska"});
  testing::cutTestVideoBeforeFrame(video, 19);  // 40 % in
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  // The data ends after the frame at 0.75 s: the video is as long, and the rest is named missing.
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The file's video data ends at 0\\.[78] s, though its video runs "
                                      "to 2\\.0 s: the rest is missing from the file, and no frame could be taken "
                                      "from there\\."));
  const fs::path folder = videoFramesFolderPath(video, workspace->currentProject().url);
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    const std::string bytes = readFile(entry.path());
    EXPECT_FALSE(seen.contains(bytes)) << entry.path().filename() << " repeats " << seen[bytes];
    seen[bytes] = entry.path().filename().string();
  }
  EXPECT_GE(seen.size(), 1u);
}

// The frames a finished extraction wrote, each with the number its picture carries and the time
// it was asked for.
std::vector<std::pair<int, double>> writtenFrames(const fs::path& folder) {
  std::vector<std::pair<int, double>> frames;
  for (const auto& frame : readKeyframeSelectionManifest(folder).frames) {
    if (!frame.outputFileName) continue;
    const auto image = loadImage(folder / *frame.outputFileName);
    if (image) frames.emplace_back(testing::readFrameNumber(*image), frame.requestedTimeSeconds);
  }
  return frames;
}

// 20 s at 30 fps written with its index first, as downloads are, and cut to half its size inside
// a frame's data: "Extract Frames" ended in an error alert and took none of the good first half,
// and then called clean stretches of it damaged. It takes frames from all of it, each the one of
// its time, and names where the data ends, as no damage.
TEST_F(DamagedMedia, ExtractFramesOfADownloadCutInsideAFrameTakesTheFirstHalfAndNamesTheRestLost) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Download.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "libx264",
                                  .gopSize = 30, .indexFirst = true});
  fs::resize_file(video, fs::file_size(video) / 2);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The file's video data ends at (9\\.[0-9]|10\\.0) s, though its "
                                      "video runs to 20\\.0 s: the rest is missing from the file, and no frame could "
                                      "be taken from there\\."));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(number, static_cast<int>(std::ceil(seconds * 30 - 0.5))) << "at " << seconds << " s";
  }
}

// 12 s at 10 fps whose coded data is damaged from 5 to 8 s, every packet kept: the decoder's
// patchwork there was written as a good frame and nothing said so. None of it is taken, and the
// message after "Frames added" names the damaged stretch.
TEST_F(DamagedMedia, ExtractFramesOfAClipDamagedInsideTakesNoneOfTheDamageAndNamesIt) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Scratched.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 120, .codec = "libx264",
                                  .gopSize = 20});
  testing::damageTestVideo(video, 5.0, 8.0);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  // 54 candidates of 12 s: the 23rd (at 5.0 s) to the 36th (at 7.9 s) are damaged; their
  // slices run from 22/54 to 36/54 of 12 s.
  EXPECT_EQ(text("extractionMessage"),
            "Frames added. The video's frames from 4.9 s to 8.0 s are damaged: none was taken from there.");
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_TRUE(seconds < 4.9 || seconds >= 8.0) << seconds;
    EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  }
  testing::shootLightAndDark(window, "damaged-video-stretch");
}

// A transport stream whose whole groups of pictures from 8 to 12 s were overwritten by another
// file's bytes: its demuxer passes over bytes that hold no packets without a sign, nothing was
// named, and the frame before the stretch was written for times inside it. The message names the
// stretch, and every frame written shows its own time's number.
TEST_F(DamagedMedia, ExtractFramesOfATransportStreamMissingWholeGroupsOfPicturesNamesThem) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Broadcast.ts";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 200, .codec = "libx264",
                                  .gopSize = 20, .container = "mpegts"});
  testing::randomizeTestVideoBytes(video, 8.0, 12.0, 3);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from 7\\.[5-9] s to 1[12]\\.[0-9] s are "
                                      "damaged: none was taken from there\\..*"));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_TRUE(seconds < 8.0 || seconds >= 12.0) << seconds;
    EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  }
  testing::shootLightAndDark(window, "transport-stream-lost-groups");
}

// A minute in fragments of 2 s whose 16th fragment's header (at 30 s) is overwritten: the window
// said "Frames added" with the first half's frames alone and no word of the rest. The frames after
// the lost fragment are taken too, each of its own time, and the message names the fragment lost.
TEST_F(DamagedMedia, ExtractFramesOfAFragmentedVideoWithALostFragmentHeaderTakesTheRestAndNamesIt) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Fragmented.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 600, .gopSize = 20,
                                  .muxerOptions = "movflags=frag_keyframe+empty_moov"});
  testing::overwriteMp4FragmentHeader(video, 16, 584);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from (29\\.[5-9]|30\\.0) s to (3[12]\\.[0-9]) s are "
                                      "damaged: none was taken from there\\."));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  int after = 0;
  for (const auto& [number, seconds] : frames) {
    EXPECT_TRUE(seconds < 30.0 || seconds >= 32.0) << seconds;
    EXPECT_EQ(number, std::lround(seconds * 10) % 1024) << "at " << seconds << " s";
    after += seconds >= 32.0 ? 1 : 0;
  }
  EXPECT_GE(after, 5);
  testing::shootLightAndDark(window, "damaged-video-fragment");
}

// A clean H.264 clip with B-frames in ASF: the window named its first second damaged and
// several frames chosen "could not be read again". It says "Frames added" alone, and every frame
// written is its own time's.
TEST_F(DamagedMedia, ExtractFramesOfACleanWmvWithBFramesNamesNothing) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Clean.wmv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "libx264",
                                  .gopSize = 30, .container = "asf", .x264Params = "bframes=2"});
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_EQ(text("extractionMessage"), "Frames added");
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) EXPECT_NEAR(number, std::lround(seconds * 30), 1) << "at " << seconds << " s";
  testing::shootLightAndDark(window, "clean-wmv-b-frames");
}

// A WMV whose last 5 s of frames are overwritten with random bytes where they lie: the message
// said its data ended there and the rest was "missing from the file", though the file holds
// those bytes. It names those frames damaged, and every frame written is its own time's.
TEST_F(DamagedMedia, ExtractFramesOfAWmvWithRandomBytesOverItsEndNamesThoseFramesDamaged) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Overwritten.wmv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 600, .codec = "wmv2",
                                  .gopSize = 30, .container = "asf"});
  testing::randomizeTestVideoBytes(video, 15.0, 20.0, 5);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from (14\\.9|15\\.0) s to its end at 20\\.0 s "
                                      "are damaged: none was taken from there\\."));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_LT(seconds, 15.0);
    EXPECT_NEAR(number, std::lround(seconds * 30), 1) << "at " << seconds << " s";
  }
  testing::shootLightAndDark(window, "wmv-random-end");
}

// 12 s at 10 fps whose packets from 0 to 10 s are zeroed, every packet kept: every time before
// 10 s was answered with the frame at 10 s, which was written as the frame at 0.1 s, and the
// window said "Frames added" and nothing else. No frame is written for another time's, and the
// message names the stretch; the inspector names the codec, and the tile shows a frame past it.
TEST_F(DamagedMedia, ExtractFramesOfAClipWhoseStartIsZeroedWritesNoFrameForAnotherTime) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Preallocated.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 120, .codec = "libx264",
                                  .gopSize = 20});
  testing::zeroTestVideo(video, 0.0, 10.0);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from 0\\.0 s to (9\\.[5-9]|10\\.0) s are "
                                      "damaged: none was taken from there\\."
                                      "( Only [0-9]+ of the [0-9]+ frames asked for (was|were) kept: only [0-9]+ "
                                      "frames? of the video could be looked at(, and of those not kept, [^.]*)?\\.)?"));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 1u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_GE(seconds, 9.95);
    EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  }
  OT_WAIT_FOR(statistic("Codec") == "H.264");
  EXPECT_EQ(statistic("Damage"), "Would be found and skipped");
  // Its tile shows a frame of it, from past the stretch.
  OT_WAIT_FOR(videoTile() && videoTile()->findChild<QQuickItem*>("tileThumbnail") &&
              videoTile()->findChild<QQuickItem*>("tileThumbnail")->property("hasPicture").toBool());
  testing::shootLightAndDark(window, "zeroed-start-video");
}

// A clip whose last ten seconds were zeroed where they lie (a copy that stopped, its file
// written to its full size first) was said to be "cut off", though every byte of it is there.
// The message says its video data ends there and the rest is missing from the file.
TEST_F(DamagedMedia, ExtractFramesOfAClipWhoseEndIsZeroedInPlaceSaysNothingWasCutOff) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Copy.mkv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 300, .codec = "libx264",
                                  .gopSize = 10, .container = "matroska"});
  const auto size = fs::file_size(video);
  testing::zeroTestVideoBytesFrom(video, 20.0, std::numeric_limits<std::int64_t>::max());  // to the file's end
  ASSERT_EQ(fs::file_size(video), size) << "the zeros are in place";
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"), ::testing::HasSubstr("though its video runs to 30.0 s: the rest is missing "
                                                              "from the file, and no frame could be taken from there."));
  EXPECT_THAT(text("extractionMessage"), ::testing::Not(::testing::HasSubstr("cut off")));
  EXPECT_FALSE(workspace->isShowingError());
  testing::shootLightAndDark(window, "zeroed-end-video");
}

// A sound H.264 clip's inspector said "Damage: Found and skipped", as though damage had been found
// in it. It says what would become of damage: the codec's, of any clip.
TEST_F(DamagedMedia, TheInspectorOfASoundClipSaysWhatWouldBecomeOfDamage) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Sound.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48, .codec = "libx264"});
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5);
  OT_WAIT_FOR(videoTile());
  ot::testing::clickItem(window, videoTile());
  OT_WAIT_FOR(statistic("Codec") == "H.264");
  EXPECT_EQ(statistic("Damage"), "Would be found and skipped");
  testing::shootLightAndDark(window, "sound-video-damage-row");
}

// 12 s of Matroska at 10 fps whose bytes from its first frame up to the frames of 8 s hold
// another file's (random bytes over the clusters' own structure too): its timeline was taken to
// start at the first frame after them, so every frame was written 8 s early and nothing was
// named. Each frame written is the one of its time, and the message names the lost start.
TEST_F(DamagedMedia, ExtractFramesOfAMatroskaFileWhoseStartHoldsOtherBytesNamesTheLostStart) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Overwritten.mkv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 120, .gopSize = 10,
                                  .container = "matroska"});
  testing::randomizeTestVideoBytes(video, 0.0, 8.0, 7);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from 0\\.0 s to [78]\\.[0-9] s are "
                                      "damaged: none was taken from there\\..*"));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 1u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_GE(seconds, 7.95);
    EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  }
  testing::shootLightAndDark(window, "overwritten-start-matroska");
}

// 20 s of Matroska padded with zeros to 4 GB, as a download whose space was set aside before it
// came leaves it (sparse here, so it costs no disk): opening it read the zeros to the end, past
// what a reader may take for a request, so the video could not be read at all. Its length shows
// and "Extract Frames" takes frames of all of it, each the one of its time, naming nothing lost.
TEST_F(DamagedMedia, AMatroskaFilePaddedWithGigabytesOfZerosIsReadAsTheVideoItHolds) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Preallocated.mkv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 200, .gopSize = 10,
                                  .container = "matroska"});
  fs::resize_file(video, std::uintmax_t{4} << 30);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_EQ(text("extractionMessage"), "Frames added");
  EXPECT_FALSE(workspace->isShowingError());
  OT_WAIT_FOR(statistic("Duration") == "0m 20s");
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  testing::shootLightAndDark(window, "zero-padded-matroska");
}

// A valid 2 s clip whose movie header claims a hundred years: the extraction asked the stated
// century for candidates and never ended. It finishes, with nothing lost, and the inspector
// shows the video's own length.
TEST_F(DamagedMedia, ExtractFramesOfAClipWhoseHeaderClaimsACenturyFinishes) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Century.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48});
  testing::setMp4MovieDuration(video, 100 * 365.25 * 86400);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_EQ(text("extractionMessage"), "Frames added");
  OT_WAIT_FOR(statistic("Duration") == "0m 2s");
}

// A clip of one unchanging grey picture gives one frame of the several asked for: "Frames added"
// alone said nothing of why so few. The message says why.
TEST_F(DamagedMedia, ExtractFramesOfAnUnchangingClipSaysWhyItKeptOneFrame) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "LensCap.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 120, .solidGrey = 60});
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. Only 1 of the [0-9]+ frames asked for was kept: of the other "
                                      "frames looked at, [0-9]+ were near copies of the frames before them\\."));
  EXPECT_FALSE(workspace->isShowingError());
  EXPECT_EQ(countExtractedFrames(video, workspace->currentProject().url), 1);
  testing::shootLightAndDark(window, "unchanging-video-frames");
}

// Valid videos whose length is unknown or stated wrong, and camcorder streams, showed no picture
// on their tiles. Each tile shows one; the inspector tells the video's own length.
TEST_F(DamagedMedia, VideosOfUnknownOrWrongLengthShowAThumbnail) {
  openFolderOf({});
  const fs::path clips = f.root / "Clips";
  fs::create_directories(clips);
  const testing::TestVideoSpec clip{.width = 320, .height = 180, .fps = 24, .frameCount = 48, .codec = "libx264"};
  auto with = [&](std::string container, double startSeconds = 0) {
    testing::TestVideoSpec spec = clip;
    spec.container = std::move(container);
    spec.startSeconds = startSeconds;
    return spec;
  };
  testing::writeTestVideo(clips / "NoLength.mkv", with("matroska"));
  testing::setMatroskaDuration(clips / "NoLength.mkv", std::nan(""));
  testing::writeTestVideo(clips / "Million.avi", with("avi"));
  testing::setAviFrameCount(clips / "Million.avi", 1000000);
  testing::writeTestVideo(clips / "Before.ts", with("mpegts", -10));
  const std::vector<std::string> names = {"NoLength.mkv", "Million.avi", "Before.ts"};
  for (const std::string& name : names) {
    f.panels.answers.push_back({clips / name});
    workspace->addVideo();
  }
  OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(4 + names.size()));
  const auto hasPicture = tilePicturesPageByPage(4 + names.size(), "unknown-length-videos-grid");
  for (const std::string& name : names) {
    ASSERT_TRUE(hasPicture.contains(name)) << name;
    EXPECT_TRUE(hasPicture.at(name)) << name;
  }
  for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
    if (!tile->isVisible() || !tile->property("item").toMap().value("path").toString().endsWith("Million.avi")) continue;
    ot::testing::clickItem(window, tile);
    OT_WAIT_FOR(statistic("Duration") == "0m 2s");
  }
}

// 30 s at 10 fps in `container` whose bytes from the first frame's data up to the frames of 8 s
// are zeroed, the header and tracks (or program tables) kept, extracted: the message matches
// `message`, and each frame written is the frame of its time, `framesBefore` frames lost before
// the first one timed, none of them from before `earliest`.
void DamagedMedia::expectALostStartExtracted(const fs::path& video, const std::string& container,
                                             const std::string& message, int framesBefore, double earliest) {
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 300, .gopSize = 10,
                                  .container = container});
  testing::zeroTestVideoBytes(video, 0.0, 8.0);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"), ::testing::MatchesRegex(message));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  EXPECT_GE(frames.size(), 5u);
  for (const auto& [number, seconds] : frames) {
    EXPECT_GE(seconds, earliest);
    EXPECT_EQ(number, std::lround(seconds * 10) + framesBefore) << "at " << seconds << " s";
  }
  testing::shootLightAndDark(window, QString::fromStdString(container + "-lost-start"));
}

// A Matroska clip whose start is lost had every frame written 8 s early (the frame of 8.1 s as the
// frame at 0.1 s), and the window said "Frames added" and nothing else. Its clusters keep the
// clock: each frame is written as the frame of its time, and the lost start is named from 0.
TEST_F(DamagedMedia, ExtractFramesOfAMatroskaClipWhoseStartIsLostKeepsEachFramesTime) {
  openFolderOf({});
  expectALostStartExtracted(f.root / "Clips" / "Recorder.mkv", "matroska",
                            "Frames added\\. The video's frames from 0\\.0 s to [78]\\.[0-9] s are damaged: none was "
                            "taken from there\\..*",
                            0, 7.5);
}

// A transport stream whose start is zeroed could not be opened ("End of file"), though most of it
// is good. Its frames after the zeros are extracted, timed from the first of them (no clock places
// them), and the message says how many bytes of its start were lost.
TEST_F(DamagedMedia, ExtractFramesOfATransportStreamWhoseStartIsZeroedNamesTheBytesLost) {
  openFolderOf({});
  expectALostStartExtracted(f.root / "Clips" / "Camcorder.ts", "mpegts",
                            "Frames added\\. The first [0-9.]+ [KM]B of the file could not be read: its frames there "
                            "are lost\\..*",
                            80, 0.0);
}

// 50 s of HEVC at x265's defaults (a CRA picture every 10 s, its GOP open) whose packets from
// 10 s to 40 s are zeroed: the decoder went on past them from the damage's references, and the
// clean frames after the CRA at 40 s were called damaged with the stretch, up to the video's
// end; the inspector said its damage could not be told at all. Decoding starts over at the CRA:
// the frames after it are extracted, the message names the stretch up to 40 s, and the inspector
// says the damage is partly detectable.
TEST_F(DamagedMedia, ExtractFramesOfAnHevcClipZeroedInsideTakesTheFramesAfterItsNextCleanPoint) {
  openFolderOf({});
  const fs::path video = f.root / "Clips" / "Recorder.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 10, .frameCount = 500, .codec = "libx265",
                                  .gopSize = 100});
  testing::zeroTestVideo(video, 10.0, 40.0);
  ASSERT_NO_FATAL_FAILURE(addVideoAndExtractItsFrames(video));
  EXPECT_THAT(text("extractionMessage"),
              ::testing::MatchesRegex("Frames added\\. The video's frames from (9\\.[5-9]|10\\.0) s to (39\\.[7-9]|40\\.[0-2]) s "
                                      "are damaged: none was taken from there\\."));
  EXPECT_FALSE(workspace->isShowingError());
  const auto frames = writtenFrames(videoFramesFolderPath(video, workspace->currentProject().url));
  const auto afterTheStretch = std::count_if(frames.begin(), frames.end(), [](const auto& frame) { return frame.second >= 40.0; });
  EXPECT_GE(afterTheStretch, 10);
  for (const auto& [number, seconds] : frames) {
    EXPECT_TRUE(seconds < 10.0 || seconds >= 40.0) << seconds;
    EXPECT_EQ(number, std::lround(seconds * 10)) << "at " << seconds << " s";
  }
  OT_WAIT_FOR(statistic("Codec") == "HEVC");
  EXPECT_EQ(statistic("Damage"), "Some may slip through");
  testing::shootLightAndDark(window, "hevc-stretch-clean-point");
}

}  // namespace
}  // namespace ot
