// Runs of projects holding a video the readers refuse, in the application's main window under a
// real X server: the real media services and the real staging of a run, the rest of the run
// faked. A run of nothing but refused videos says each was left out and why; the report of a run
// whose photos were all placed opens on the video it left out. Screenshots dark and light in
// build/screenshots.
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
  // or how it failed.
  void startAndStage(std::optional<StagedReconstructionImages>& staged, std::optional<ReconstructionRunnerError>& failure) {
    workspace->selectWorkflowStep(1);
    OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());
    ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
    OT_WAIT_FOR(fakes.reconstruction.runs.size() == 1);
    const OrvaleProject project = workspace->currentProject();
    try {
      staged = stageInputImages(project, reconstructionOutputDirectoryURL(project.url), [](const ReconstructionEvent&) {});
    } catch (const ReconstructionRunnerError& error) {
      failure = error;
    }
  }
};

// Fault: a project whose only media were videos the readers refuse failed its run with "Add
// photos or extract video frames first.", naming none of them. The Reconstruct page says the
// video was left out and why.
TEST_F(RefusedVideoRun, ARunOfNothingButARefusedVideoSaysItWasLeftOutAndWhy) {
  const OrvaleProject project = f.model->store().createProject("Clips", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  ASSERT_NO_FATAL_FAILURE(addRefusedVideo(1));

  std::optional<StagedReconstructionImages> staged;
  std::optional<ReconstructionRunnerError> failure;
  ASSERT_NO_FATAL_FAILURE(startAndStage(staged, failure));
  ASSERT_FALSE(staged) << "the run was staged without a photo";
  ASSERT_TRUE(failure);
  fakes.reconstruction.runs.at(0)->fail(*failure);
  OT_WAIT_FOR(workspace->processState() == "failed");
  const std::string said = "Left out video_is_gif.mp4: " + std::string(testing::kGifNamedAsVideoReason);
  EXPECT_TRUE(ot::testing::waitFor([&] { return text("calmDetail").find(said) != std::string::npos; }))
      << text("calmDetail");
  EXPECT_EQ(text("calmDetail"), failure->description());
  EXPECT_FALSE(visibleItem("calmDetail")->property("truncated").toBool()) << "the message is cut short";
  testing::shootLightAndDark(window, "refused-video-only-run");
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
