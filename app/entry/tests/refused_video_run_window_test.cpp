// Runs of projects holding a video the readers refuse, in the application's main window under a
// real X server: the real media services and the real staging of a run, the rest of the run
// faked. A project of nothing but refused videos, or of a folder of videos, says what its media
// hold and offers no run; the report of a run whose photos were all placed opens on the video it
// left out. Screenshots dark and light in
// build/screenshots.
#include <QColor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/entry/tests/real_media_window.h"
#include "app/media/tests/gif_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/staging.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_refused_video_run_tests"); }

std::string sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

class RefusedVideoRun : public testing::RealMediaWindow {
 protected:
  static void SetUpTestSuite() { application(); }

  // A file named as a video that the readers refuse, added to the open project through "Video".
  void addRefusedVideo(int mediaCountAfter) {
    const fs::path video = f.root / "Clips" / "video_is_gif.mp4";
    fs::create_directories(video.parent_path());
    writeFileAtomically(video, testing::smallGifBytes());
    f.panels.answers.push_back({video});
    workspace->addVideo();
    OT_WAIT_FOR(workspace->mediaTotalCount() == mediaCountAfter);
  }

  // Starts the run on the Reconstruct page and stages it as the real runner does: what it staged,
  // or how it failed; the staging's events go to `events` when given.
  void startAndStage(std::optional<StagedReconstructionImages>& staged, std::optional<ReconstructionRunnerError>& failure,
                     std::vector<ReconstructionEvent>* events = nullptr) {
    workspace->selectWorkflowStep(1);
    OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
    ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
    OT_WAIT_FOR(fakes.reconstruction.runs.size() == 1);
    const OrvaleProject project = workspace->currentProject();
    try {
      staged = stageInputImages(project, reconstructionOutputDirectoryURL(project.url), [events](const ReconstructionEvent& event) {
        if (events) events->push_back(event);
      });
    } catch (const ReconstructionRunnerError& error) {
      failure = error;
    }
  }
};

// Fault: a project whose only media were videos the readers refuse showed "Ready to reconstruct"
// with Start offered, and the run then failed with a message about a protected baseline of
// "0 images, 1 video sources" that named no video.
// Before any run the project says the video was left out and why, on the Media page and on the
// Reconstruct page, Media is not marked done and Start is not offered; a photo added makes it
// ready.
TEST_F(RefusedVideoRun, AProjectOfNothingButARefusedVideoNamesItAndOffersNoStart) {
  const OrvaleProject project = f.model->store().createProject("Clips", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  ASSERT_NO_FATAL_FAILURE(addRefusedVideo(1));

  const std::string said = "Left out video_is_gif.mp4: " + std::string(testing::kGifNamedAsVideoReason);
  OT_WAIT_FOR(workspace->mediaNotice().toStdString() == said);
  OT_WAIT_FOR(text("mediaNotice") == said);
  EXPECT_NE(workspace->stepStates().value(0).toInt(), static_cast<int>(PipelineStepState::complete));
  EXPECT_FALSE(workspace->canStartReconstruction());
  testing::shootLightAndDark(window, "refused-video-only-media");

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(text("calmDetail") == said);
  testing::shootLightAndDark(window, "refused-video-only-run");
  EXPECT_EQ(text("calmTitle"), "Nothing to reconstruct yet");
  OT_WAIT_FOR(!visibleItem("calmDetail")->property("truncated").toBool());
  const QQuickItem* start = visibleItem("reconstructionStartButton");
  EXPECT_TRUE(!start || !start->isEnabled()) << "Start is offered";
  EXPECT_EQ(fakes.reconstruction.runs.size(), 0u);
  // Fault: beside it, the page said "Preparing photos" and showed a "Ready" bar. It tells one
  // state: nothing prepares, nothing is ready.
  EXPECT_FALSE(visibleItem("preparingPhotos")) << "the page says photos are being prepared";
  EXPECT_FALSE(visibleItem("progressPanelHost")) << "the page shows a progress bar beside it";

  // A photo beside it: the project has something to reconstruct from.
  testing::writeSamplePhotos(f.root / "Photos", 1, "Bench_");
  f.panels.answers.push_back({f.root / "Photos" / "Bench_1.jpg"});
  workspace->addPhotos();
  OT_WAIT_FOR(workspace->mediaNotice().isEmpty() && workspace->canStartReconstruction());
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
  EXPECT_EQ(text("calmTitle"), "Ready to reconstruct");
}

// Fault: a project whose only media was a video of garbage after a sound header (its tile said
// "No frame could be decoded") got the Media check mark, "Ready to reconstruct" and Start and Run
// Full Auto; the run then failed with every step of its track red.
// The video gives no picture, so it counts for nothing: the project names it with its reason,
// Media is not done, and neither Start nor Run Full Auto is offered.
TEST_F(RefusedVideoRun, AProjectOfNothingButAVideoWithNoDecodableFrameOffersNoRun) {
  const OrvaleProject project = f.model->store().createProject("Noise", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  const fs::path video = f.root / "Clips" / "Noise.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.fps = 30, .frameCount = 90, .codec = "libx264", .gopSize = 30, .indexFirst = true});
  testing::garbleTestVideo(video, 0, 3);
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 1);

  const std::string said = "Left out Noise.mp4: its video data is damaged, so no frame could be decoded";
  OT_WAIT_FOR(workspace->mediaNotice().toStdString() == said);
  OT_WAIT_FOR(text("mediaNotice") == said);
  EXPECT_NE(workspace->stepStates().value(0).toInt(), static_cast<int>(PipelineStepState::complete));
  EXPECT_FALSE(workspace->canStartReconstruction());
  EXPECT_FALSE(workspace->primaryAction().value("isEnabled").toBool()) << "Run Full Auto is offered";
  testing::shootLightAndDark(window, "undecodable-video-only-media");

  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(text("calmDetail") == said);
  EXPECT_EQ(text("calmTitle"), "Nothing to reconstruct yet");
  const QQuickItem* start = visibleItem("reconstructionStartButton");
  EXPECT_TRUE(!start || !start->isEnabled()) << "Start is offered";
  testing::shootLightAndDark(window, "undecodable-video-only-run");
  EXPECT_EQ(fakes.reconstruction.runs.size(), 0u);
}

// Fault: a run that failed while preparing its photos drew all four steps of its track red, with
// a cross on Check, as if it had connected, built and checked.
// Prepare is crossed; Connect, Build and Check, which never ran, are not drawn as reached.
TEST_F(RefusedVideoRun, ARunThatFailsWhilePreparingCrossesPrepareAlone) {
  const fs::path folder = f.root / "Bench";
  fs::create_directories(folder);
  writeFileAtomically(folder / "Bench_1.jpg", "not a picture, though named as one");
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
  OT_WAIT_FOR(workspace->mediaTotalCount() == 1);

  std::optional<StagedReconstructionImages> staged;
  std::optional<ReconstructionRunnerError> failure;
  std::vector<ReconstructionEvent> events;
  ASSERT_NO_FATAL_FAILURE(startAndStage(staged, failure, &events));
  ASSERT_TRUE(failure) << "the staging of a photo that is none succeeded";
  const auto run = fakes.reconstruction.runs.at(0);
  for (const ReconstructionEvent& event : events) run->event(event);
  run->fail(*failure);
  OT_WAIT_FOR(workspace->processState() == "failed");
  EXPECT_EQ(workspace->processFailedStage(), "photos");

  std::vector<QQuickItem*> dots;
  OT_WAIT_FOR([&] {
    dots.clear();
    for (QQuickItem* dot : ot::testing::findItems(window, "journeyDot"))
      if (dot->isVisible()) dots.push_back(dot);
    return dots.size() == 4 && dots[0]->property("failed").toBool();
  }());
  const QColor red = TamrikTheme::instance()->systemRed();
  EXPECT_EQ(dots[0]->property("color").value<QColor>(), red);
  for (std::size_t i = 1; i < dots.size(); ++i) {
    EXPECT_FALSE(dots[i]->property("failed").toBool()) << i;
    EXPECT_NE(dots[i]->property("color").value<QColor>(), red) << "step " << i << " is drawn as reached";
  }
  testing::shootLightAndDark(window, "run-failed-while-preparing");
}

// Fault: the strip of photos being connected showed a cut-off sliver of a photo at its left edge.
// The strip shows two whole photos and nothing of their neighbours, however far it has slid.
TEST_F(RefusedVideoRun, TheConnectingStripShowsWholePhotosOnly) {
  const fs::path folder = f.root / "Bench";
  testing::writeSamplePhotos(folder, 6, "Bench_");
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
  OT_WAIT_FOR(workspace->mediaTotalCount() == 6);
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
  ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
  const auto run = fakes.reconstruction.runs.at(0);
  run->event({.progress = 0.3, .detail = "Matching photos",
              .subprocess = ReconstructionSubprocessProgress{.id = "matching", .stage = ReconstructionProcessStage::matching,
                                                             .title = "Matching photos"}});
  OT_WAIT_FOR(ot::testing::findItems(window, "matchingPhoto").size() == 6);
  QQuickItem* row = visibleItem("matchingRow");
  ASSERT_NE(row, nullptr);
  QQuickItem* strip = row->parentItem();
  QQuickItem* view = strip->parentItem();
  // The strip slides once motion is allowed; between two slides it comes to rest on its pair.
  TamrikTheme::instance()->setReduceMotion(false);
  const auto restsOnALaterPair = [&] {
    const double shift = view->property("geometry").toMap().value("rowShift").toDouble();
    return shift > 0 && row->x() == -shift;
  };
  OT_WAIT_FOR(restsOnALaterPair());
  // What the strip shows of each photo there: two whole ones, nothing of the others.
  int whole = 0;
  for (QQuickItem* tile : row->childItems()) {
    if (tile->width() <= 0) continue;  // the repeater
    const double left = row->x() + tile->x(), right = left + tile->width();
    if (right <= 0 || left >= strip->width()) continue;
    EXPECT_TRUE(left >= -0.5 && right <= strip->width() + 0.5)
        << "a photo cut off at " << left << ".." << right << " of " << strip->width();
    ++whole;
  }
  EXPECT_EQ(whole, 2);
  // Held where it rests for the pictures.
  TamrikTheme::instance()->setReduceMotion(true);
  OT_WAIT_FOR(restsOnALaterPair());
  testing::shootLightAndDark(window, "connecting-strip");
  run->fail(ReconstructionRunnerError::noImages({}));
  OT_WAIT_FOR(workspace->processState() == "failed");
}

// Fault: a folder of 30 videos and no photo, added with "Folder", gave "0 items" and "No previews
// found in the linked locations", yet Media got its check mark and Reconstruct its Start.
// The project says what the folder holds and how to add its videos, and is not marked done.
TEST_F(RefusedVideoRun, AFolderOfVideosSaysWhatItHoldsAndHowToAddThem) {
  const OrvaleProject project = f.model->store().createProject("Walk", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  const fs::path folder = f.root / "Clips";
  fs::create_directories(folder);
  for (int i = 1; i <= 30; ++i) writeFileAtomically(folder / ("clip_" + std::to_string(i) + ".MP4"), testing::smallGifBytes());
  writeFileAtomically(folder / "notes.txt", "not a video");
  f.panels.answers.push_back({folder});
  workspace->addMediaFolder();
  const std::string said =
      "The folder \u201cClips\u201d holds 30 videos and no photo: a folder gives its photos only. Add a video with "
      "Add \u203a Video\u2026 to use its frames.";
  OT_WAIT_FOR(workspace->mediaNotice().toStdString() == said);
  OT_WAIT_FOR(text("mediaNotice") == said);
  EXPECT_EQ(workspace->mediaTotalCount(), 0);
  EXPECT_NE(workspace->stepStates().value(0).toInt(), static_cast<int>(PipelineStepState::complete));
  EXPECT_FALSE(workspace->canStartReconstruction());
  testing::shootLightAndDark(window, "media-folder-of-videos");
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(text("calmDetail") == said);
  EXPECT_EQ(text("calmTitle"), "Nothing to reconstruct yet");
  const QQuickItem* start = visibleItem("reconstructionStartButton");
  EXPECT_TRUE(!start || !start->isEnabled()) << "Start is offered";
  testing::shootLightAndDark(window, "media-folder-of-videos-reconstruct");
}

// Fault: after a run whose photos were all placed and which left the refused video out, the
// banner named the video but the report opened on the photos, which had nothing to tell: its head
// said "The files listed below were left out", nothing was listed and no capture could be
// chosen (the head's words come from the run's decision, which this faked run has not). The report opens on the video's capture and names it; the photos' capture can be
// chosen and left again.
TEST_F(RefusedVideoRun, TheReportOfARunThatLeftAVideoOutListsIt) {
  const fs::path folder = f.root / "Bench";
  testing::writeSamplePhotos(folder, 4, "Bench_");
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
  OT_WAIT_FOR(workspace->mediaTotalCount() == 4);
  ASSERT_NO_FATAL_FAILURE(addRefusedVideo(5));

  std::optional<StagedReconstructionImages> staged;
  std::optional<ReconstructionRunnerError> failure;
  ASSERT_NO_FATAL_FAILURE(startAndStage(staged, failure));
  ASSERT_TRUE(staged) << (failure ? failure->description() : "");
  EXPECT_EQ(staged->images.size(), 4u);
  // Every photo placed, as a run that went well marks them.
  const fs::path output = reconstructionOutputDirectoryURL(workspace->currentProject().url);
  ReconstructionInputManifest manifest = *readInputManifest(output);
  for (auto& item : manifest.items)
    if (item.stagingStatus == ReconstructionInputStagingStatus::staged)
      item.registrationStatus = ReconstructionInputRegistrationStatus::registeredCoherent;
  writeInputManifest(output, manifest);
  ReconstructionResult result;
  result.promotedOutputURL = output / "sparse";
  fakes.reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(workspace->processState() == "complete");
  OT_WAIT_FOR(visibleItem("leftOutNotice"));

  // Without a model to show, the result is its report.
  OT_WAIT_FOR(!text("outcomeSummary").empty());
  OT_WAIT_FOR(visibleItem("leftOutCard"));
  EXPECT_EQ(text("leftOutName"), "video_is_gif.mp4");
  EXPECT_EQ(text("leftOutReason"), sentence(testing::kGifNamedAsVideoReason));
  EXPECT_EQ(text("capturePickerText"), "video_is_gif.mp4");
  QTest::qWait(300);
  testing::shootLightAndDark(window, "refused-video-run-report");

  // The photos' capture has nothing to tell; the picker stays to come back.
  ot::testing::clickItem(window, visibleItem("capturePickerLabel"));
  QQuickItem* row = nullptr;
  OT_WAIT_FOR([&] {
    for (QQuickItem* one : ot::testing::findItems(window, "capturePickerRow"))
      if (one->isVisible() && one->property("text").toString() == "Bench") row = one;
    return row != nullptr;
  }());
  ot::testing::clickItem(window, row);
  OT_WAIT_FOR(text("capturePickerText") == "Bench");
  EXPECT_EQ(visibleItem("leftOutCard"), nullptr);
  EXPECT_NE(visibleItem("capturePickerLabel"), nullptr);
}

}  // namespace
}  // namespace ot
