// The workspace's rules as plain functions: primary action, strip, routing, percentage,
// density, milestone looks, enabling, confirmation texts and the reconstruct stage.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/processing/processing_state.h"
#include "app/ui/workspace/workspace_rules.h"

namespace ot {
namespace {

using S = PipelineStepState;
using P = PipelineStep;

// The arguments are: run active, its stage, the selected step, whether the next step can be
// entered, and whether a run can start. The first call passes false for both of the last two and
// still expects an enabled "Stop", so an active run outweighs step and flags.
TEST(WorkspaceRules, PrimaryAction) {
  const WorkflowPrimaryAction stopTrain = workflowPrimaryAction(true, FullAutoStage::train, P::media, false, false);
  EXPECT_EQ(stopTrain.title, "Stop");
  EXPECT_EQ(stopTrain.systemImage, "stop.fill");
  EXPECT_TRUE(stopTrain.isEnabled);
  EXPECT_TRUE(stopTrain.allowsDuringProcessing);
  EXPECT_EQ(stopTrain.help, "Stop the automatic run");
  ASSERT_TRUE(stopTrain.confirmation);
  EXPECT_EQ(stopTrain.confirmation->title, "Stop Full Auto?");
  EXPECT_EQ(stopTrain.confirmation->actionTitle, "Stop Full Auto");
  EXPECT_EQ(stopTrain.confirmation->message,
            "This ends the current training session and keeps the latest saved export. It cannot resume this exact "
            "session afterward.");
  // Media, reconstruct and an unknown stage share this milder text. Training has its own, since
  // stopping there ends a session that cannot be resumed.
  const char* stopsRun = "This stops the automatic run. Completed project outputs are kept.";
  for (const auto stage : {std::optional(FullAutoStage::media), std::optional(FullAutoStage::reconstruct),
                           std::optional<FullAutoStage>()}) {
    // Here both flags are true and another step is selected, the reverse of the first call, and
    // the answer is still the stop action with its question.
    const auto action = workflowPrimaryAction(true, stage, P::train, true, true);
    ASSERT_TRUE(action.confirmation);
    EXPECT_EQ(action.confirmation->message, stopsRun);
  }

  // Each step looks at one of the two flags. Media starts a run and follows canRun, so true and
  // false in the last row gives a disabled button. The other steps advance and follow canGo, so
  // reconstruct with false and true is disabled as well. Preview has no next step and stays
  // disabled with both set.
  const struct {
    P step;
    bool canGo, canRun;
    const char* title;
    const char* symbol;
    bool enabled;
  } rows[] = {
      {P::reconstruct, true, false, "Next", "chevron.right", true},
      {P::reconstruct, false, true, "Next", "chevron.right", false},
      {P::train, true, false, "Next", "chevron.right", true},
      {P::preview, true, true, "Next", "chevron.right", false},  // the last step never advances
      {P::media, true, true, "Run Full Auto", "forward.end.fill", true},
      {P::media, true, false, "Run Full Auto", "forward.end.fill", false},
  };
  for (const auto& row : rows) {
    const auto action = workflowPrimaryAction(false, std::nullopt, row.step, row.canGo, row.canRun);
    EXPECT_EQ(action.title, row.title);
    EXPECT_EQ(action.systemImage, row.symbol);
    EXPECT_EQ(action.isEnabled, row.enabled) << row.title << " " << static_cast<int>(row.step);
    // Without an active run the action is locked by processing and asks nothing before it runs.
    EXPECT_FALSE(action.allowsDuringProcessing);
    EXPECT_FALSE(action.confirmation);
  }
  EXPECT_EQ(workflowPrimaryAction(false, std::nullopt, P::media, true, true).help,
            "Extract frames if needed, reconstruct the scene, then train the splat");
  EXPECT_EQ(workflowPrimaryAction(false, std::nullopt, P::train, true, true).help, "Go to the next step");
}

// The second argument says whether the bar is processing. A button works when it is enabled in
// itself and either the bar is idle or the action is allowed during processing. So the run action
// works at false and not at true, while stop works at both.
TEST(WorkspaceRules, ButtonEnabling) {
  const auto stop = workflowPrimaryAction(true, FullAutoStage::media, P::media, false, false);
  const auto run = workflowPrimaryAction(false, std::nullopt, P::media, false, true);
  const auto runDisabled = workflowPrimaryAction(false, std::nullopt, P::media, false, false);
  EXPECT_TRUE(isPrimaryActionEnabled(stop, true));
  EXPECT_TRUE(isPrimaryActionEnabled(stop, false));
  EXPECT_TRUE(isPrimaryActionEnabled(run, false));
  EXPECT_FALSE(isPrimaryActionEnabled(run, true));
  EXPECT_FALSE(isPrimaryActionEnabled(runDisabled, false));
  EXPECT_FALSE(isPrimaryActionEnabled(runDisabled, true));
  // Turns off a copy of the stop action, to show that permission during processing does not
  // replace the action's own enabled flag.
  WorkflowPrimaryAction allowedButOff = stop;
  allowedButOff.isEnabled = false;
  EXPECT_FALSE(isPrimaryActionEnabled(allowedButOff, true));
  // A paused training leaves the bar usable; any other busy state locks it.
  EXPECT_TRUE(isBarProcessing(true, false));
  // The second flag means paused, and it lifts the lock even though the first still says busy.
  EXPECT_FALSE(isBarProcessing(true, true));
  EXPECT_FALSE(isBarProcessing(false, false));
}

TEST(WorkspaceRules, StripText) {
  for (const auto stage : {FullAutoStage::media, FullAutoStage::reconstruct, FullAutoStage::train}) {
    // Waiting for the review outweighs the stage, so all three stages give the same sentence.
    EXPECT_EQ(fullAutoStatusText(stage, true), "Waiting for reconstruction review");
  }
  EXPECT_EQ(fullAutoStatusText(FullAutoStage::media, false), "Extracting useful video frames");
  EXPECT_EQ(fullAutoStatusText(FullAutoStage::reconstruct, false), "Solving cameras and scene structure");
  EXPECT_EQ(fullAutoStatusText(FullAutoStage::train, false), "Generating the Gaussian splat");
}

TEST(WorkspaceRules, OverallProgress) {
  using F = VideoFrameExtractionProgress;
  // The stages fill separate stretches of one bar: media up to 0.2, reconstruct on to 0.65 and
  // train on to 1. Media begins at 0.03, so 5 of 20 frames give 0.03 + 0.17 * 0.25 = 0.0725.
  // Reconstruct at a half gives 0.2 + 0.45 * 0.5 = 0.425, and train at a half gives 0.65 + 0.35 *
  // 0.5 = 0.825. A missing record or a total of zero stays at 0.03, which also avoids a division
  // by zero.
  const struct {
    const char* name;
    bool active;
    std::optional<FullAutoStage> stage;
    std::optional<F> frames;
    double process, training, expected;
  } rows[] = {
      {"5 of 20 frames", true, FullAutoStage::media, F{5, 20, ""}, 0, 0, 0.0725},
      {"20 of 20 frames", true, FullAutoStage::media, F{20, 20, ""}, 0, 0, 0.2},
      {"more frames than planned stay capped", true, FullAutoStage::media, F{30, 20, ""}, 0, 0, 0.2},
      {"no progress record", true, FullAutoStage::media, std::nullopt, 0, 0, 0.03},
      {"zero total", true, FullAutoStage::media, F{3, 0, ""}, 0, 0, 0.03},
      {"reconstruct 1.0", true, FullAutoStage::reconstruct, std::nullopt, 1.0, 0, 0.65},
      {"reconstruct 0.5", true, FullAutoStage::reconstruct, std::nullopt, 0.5, 0, 0.425},
      {"train 0.5", true, FullAutoStage::train, std::nullopt, 1, 0.5, 0.825},
      {"train 1.0", true, FullAutoStage::train, std::nullopt, 1, 1.0, 1.0},
      {"another project's run", false, FullAutoStage::train, std::nullopt, 1, 0.5, 0},
      {"no stage", true, std::nullopt, std::nullopt, 1, 0.5, 0},
  };
  for (const auto& row : rows) {
    // The sums are not exact in binary floating point, so they are compared with a tiny tolerance
    // instead of for equality.
    EXPECT_NEAR(fullAutoOverallProgress(row.active, row.stage, row.frames, row.process, row.training), row.expected,
                1e-12)
        << row.name;
  }
}

TEST(WorkspaceRules, StripPercent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The whole percentage rounds with halves going up, while the bar keeps the fraction: 0.005
  // shows as 1 with a bar of 0.005, and 0.004 shows as 0. Both are held between their ends. A NaN
  // has to be caught before it becomes an integer, because that conversion is undefined in C++.
  const struct {
    double progress;
    int percent;
    double bar;
  } rows[] = {
      {0.125, 13, 0.125}, {0.005, 1, 0.005}, {0.004, 0, 0.004}, {0.995, 100, 0.995}, {1.7, 100, 1},
      {-0.2, 0, 0},       {0, 0, 0},         {1, 100, 1},       {nan, 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fullAutoPercent(row.progress), row.percent) << row.progress;
    EXPECT_DOUBLE_EQ(fullAutoBarFraction(row.progress), row.bar) << row.progress;
  }
}

TEST(WorkspaceRules, StageRouting) {
  // The three flags say whether there are media, a context for training and an export. Each step
  // asks for its own one: reconstruct without media shows the placeholder although the other two
  // are true, and train without a context does so although an export exists. The media step shows
  // its content with all three false.
  const struct {
    P step;
    bool media, context, exported;
    StageRoute route;
  } rows[] = {
      {P::media, false, false, false, {StageContent::media, "", ""}},
      {P::reconstruct, true, false, false, {StageContent::processing, "", ""}},
      {P::reconstruct, false, true, true, {StageContent::placeholder, "Add media first", "Choose photos, a folder, or a video."}},
      {P::train, true, true, false, {StageContent::training, "", ""}},
      {P::train, true, false, true, {StageContent::placeholder, "Run reconstruction first", "Build the scene before training."}},
      {P::preview, true, true, true, {StageContent::splatView, "", ""}},
      {P::preview, true, true, false, {StageContent::placeholder, "No splat yet", "Finish training first."}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(stageRoute(row.step, row.media, row.context, row.exported), row.route) << static_cast<int>(row.step);
  }
}

TEST(WorkspaceRules, OnlyItsOwnFramesFolderIsNoMedia) {
  // A project whose only source is its own frames folder counts as having no media: its
  // reconstruct stage routes to the placeholder.
  OrvaleProject project{.id = Uuid::random(), .name = "Garden", .url = "/p/Garden.orvaletamrik"};
  // The folder lies at Media/Frames below the project's url, which is how it is known as the
  // project's own output and not as something the user added.
  project.sources.push_back(
      CaptureSource::make(CaptureSourceKind::imageFolder, "Frames", "/p/Garden.orvaletamrik/Media/Frames"));
  const bool hasMedia = !project.sourcesExcludingExtractedFrames().empty();
  EXPECT_FALSE(hasMedia);
  EXPECT_EQ(stageRoute(P::reconstruct, hasMedia, false, false).title, "Add media first");
  // A second source is enough to make the list non-empty, though the frames folder is still among
  // the sources.
  project.sources.push_back(CaptureSource::make(CaptureSourceKind::video, "walk.mp4", "/v/walk.mp4"));
  EXPECT_FALSE(project.sourcesExcludingExtractedFrames().empty());
}

TEST(WorkspaceRules, SavedExportLiesInsideTheExportsFolder) {
  const std::filesystem::path project = "/p/Garden.orvaletamrik";
  const std::filesystem::path inside = project / "Training/Vrenna/exports/splat_12000.ply";
  // The name exports2 begins with the same letters as exports, so a comparison of the paths as
  // plain text would take this file for one inside the folder. The rule has to compare whole path
  // components.
  const std::filesystem::path sibling = project / "Training/Vrenna/exports2/splat_12000.ply";
  const std::filesystem::path outside = "/tmp/splat.ply";
  const std::filesystem::path output = project / "Training/Vrenna/exports/final.ply";
  // Puts the two candidate paths into a fresh state and asks for the export. The latest checkpoint
  // wins when it lies inside the exports folder; otherwise the training output is taken under the
  // same condition; with neither inside, the result is empty.
  auto saved = [&](std::optional<std::filesystem::path> latest, std::optional<std::filesystem::path> out) {
    TrainingWorkspaceState s;
    s.latestGaussianSplatCheckpointURL = latest;
    s.trainingOutputURL = out;
    return savedTrainingExportURL(s, project);
  };
  EXPECT_EQ(saved(inside, output), inside);
  EXPECT_EQ(saved(outside, output), output);
  EXPECT_EQ(saved(sibling, output), output);
  EXPECT_EQ(saved(sibling, std::nullopt), std::nullopt);
  // The fallback is tested for its place too: an output in the sibling folder is refused like a
  // checkpoint there.
  EXPECT_EQ(saved(outside, sibling), std::nullopt);
  // The exports folder itself is not a file inside it, so it does not count.
  EXPECT_EQ(saved(project / "Training/Vrenna/exports", std::nullopt), std::nullopt);
  // Joins the two rules: a file in the wrong folder leaves no export, and the preview step then
  // routes to its placeholder.
  EXPECT_EQ(stageRoute(P::preview, true, true, saved(sibling, std::nullopt).has_value()).title, "No splat yet");
}

TEST(WorkspaceRules, DensityChoice) {
  // One value is taken from each density. The bar's own test measures the same 168 on screen, so a
  // change here has to be matched there.
  EXPECT_EQ(workflowDensityMetrics(WorkflowTrackDensity::regular).actionWidth, 168);
  EXPECT_EQ(workflowDensityMetrics(WorkflowTrackDensity::compact).milestoneMinimumWidth, 116);
  EXPECT_EQ(workflowDensityMetrics(WorkflowTrackDensity::iconOnly).trackSpacing, 5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The middle columns are the widths that the regular and compact forms need. The widest form
  // that fits is chosen: 799 misses the 800 of regular by one and becomes compact, 699 misses both
  // and becomes icon-only. Comparisons with NaN are false, so widths that have not been measured
  // also end at icon-only, however much room is offered.
  const struct {
    double offered, regular, compact;
    WorkflowTrackDensity density;
  } rows[] = {
      {900, 800, 700, WorkflowTrackDensity::regular},
      {800, 800, 700, WorkflowTrackDensity::regular},  // an exact fit fits
      {799, 800, 700, WorkflowTrackDensity::compact},
      {700, 800, 700, WorkflowTrackDensity::compact},
      {699, 800, 700, WorkflowTrackDensity::iconOnly},
      {0, 800, 700, WorkflowTrackDensity::iconOnly},
      {900, nan, nan, WorkflowTrackDensity::iconOnly},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(chooseTrackDensity(row.offered, row.regular, row.compact), row.density) << row.offered;
  }
}

// The arguments after the step are its state, whether it is selected, whether interaction is
// enabled and whether the scheme is dark. The last three are plain booleans in a row, so a swap of
// two would compile without a warning.
TEST(WorkspaceRules, MilestoneLooks) {
  // Missing state: waiting, hollow mark, 0.56 while interaction is enabled.
  const MilestoneLook missing = milestoneLook(P::train, std::nullopt, false, true, true);
  // A step without a state gets the words and look of a waiting one, so a gap in the data does not
  // leave the bar empty.
  EXPECT_EQ(missing.tooltip, "Train: Waiting");
  EXPECT_EQ(missing.mark, StatusMark::hollow);
  EXPECT_DOUBLE_EQ(missing.opacity, 0.56);
  EXPECT_EQ(missing.accessibleName, "Train, Waiting");
  EXPECT_EQ(missing.accessibleValue, "Available");

  // With interaction enabled only waiting is faded, to 0.56. When the bar is locked, running and
  // paused keep full opacity and the others drop to 0.44, so waiting goes from 0.56 to 0.44 and
  // ready from 1 to 0.44.
  const struct {
    S state;
    bool enabled;
    double opacity;
  } opacities[] = {
      {S::waiting, true, 0.56},   {S::ready, true, 1},       {S::complete, true, 1},    {S::needsInput, true, 1},
      {S::failed, true, 1},       {S::running, false, 1},    {S::paused, false, 1},     {S::waiting, false, 0.44},
      {S::complete, false, 0.44}, {S::ready, false, 0.44},   {S::running, true, 1},
  };
  for (const auto& row : opacities) {
    const auto look = milestoneLook(P::reconstruct, row.state, false, row.enabled, true);
    EXPECT_DOUBLE_EQ(look.opacity, row.opacity) << static_cast<int>(row.state) << " " << row.enabled;
    EXPECT_EQ(look.accessibleValue, row.enabled ? "Available" : "Unavailable while processing");
    // While locked, the reason is added to the tooltip as a second line, and the state's own label
    // stays in the first.
    EXPECT_EQ(look.tooltip, row.enabled ? "Reconstruct: " + std::string(pipelineStepStateLabel(row.state))
                                        : "Reconstruct: " + std::string(pipelineStepStateLabel(row.state)) +
                                              "\nUnavailable while processing");
  }

  // The selected look wins over complete and failed for the fill and the outline.
  for (const S state : {S::complete, S::failed}) {
    // Both schemes are tried because the accent outline is stronger on dark, 0.55 against 0.42 on
    // light; fill, symbol and title use the same roles in both.
    for (const bool dark : {true, false}) {
      const auto look = milestoneLook(P::preview, state, true, true, dark);
      EXPECT_EQ(look.fill, (RoleColor{ColorRole::card, 1}));
      EXPECT_EQ(look.outline, (RoleColor{ColorRole::accent, dark ? 0.55 : 0.42}));
      EXPECT_EQ(look.symbolColor, (RoleColor{ColorRole::accent, 1}));
      EXPECT_EQ(look.titleColor, (RoleColor{ColorRole::primary, 1}));
    }
  }
  const auto failed = milestoneLook(P::reconstruct, S::failed, false, true, true);
  // Not selected, the failed step shows its red outline, which the accent of a selected step
  // covers in the loop above.
  EXPECT_EQ(failed.outline, (RoleColor{ColorRole::red, 0.38}));
  EXPECT_EQ(failed.mark, StatusMark::failed);
  // The failed state is worded as "Stopped" for the user, so its name in the code and its text on
  // screen differ.
  EXPECT_EQ(failed.tooltip, "Reconstruct: Stopped");
  EXPECT_EQ(failed.titleColor, (RoleColor{ColorRole::secondary, 1}));
  const auto completeLight = milestoneLook(P::media, S::complete, false, true, false);
  EXPECT_EQ(completeLight.fill, (RoleColor{ColorRole::card, 0.92}));
  EXPECT_EQ(completeLight.symbolColor, (RoleColor{ColorRole::ink, 1}));
  EXPECT_EQ(completeLight.symbolFill, (RoleColor{ColorRole::quietFill, 1}));
  EXPECT_EQ(completeLight.outline, (RoleColor{ColorRole::hairline, 0.85}));
  const auto waitingDark = milestoneLook(P::media, S::needsInput, false, true, true);
  EXPECT_EQ(waitingDark.tooltip, "Media: Add media");
  // On dark, a step that needs input has a quieter card than a complete one on light: the quiet
  // fill at 0.65 against the card colour at 0.92.
  EXPECT_EQ(waitingDark.fill, (RoleColor{ColorRole::quietFill, 0.65}));
  EXPECT_EQ(waitingDark.symbolFill, (RoleColor{ColorRole::card, 0.72}));
  // The preview step carries the title "Inspect" on screen, the same word as in the accessible
  // name checked in the bar's test.
  EXPECT_EQ(milestoneLook(P::preview, S::ready, false, true, false).tooltip, "Inspect: Ready");

  // Needing input and waiting share the hollow mark; the other five states listed have one of
  // their own. A new state needs a row here, since the table does not grow by itself.
  const struct {
    S state;
    StatusMark mark;
  } marks[] = {{S::needsInput, StatusMark::hollow}, {S::waiting, StatusMark::hollow}, {S::ready, StatusMark::ready},
               {S::running, StatusMark::running},   {S::paused, StatusMark::paused},   {S::complete, StatusMark::complete},
               {S::failed, StatusMark::failed}};
  for (const auto& row : marks) EXPECT_EQ(statusMark(row.state), row.mark);
}

TEST(WorkspaceRules, ConfirmationTexts) {
  EXPECT_EQ(replaceFramesDialog(120).message, "120 extracted frames will be cleared and replaced.");
  // An empty count means the number is not known, so the sentence speaks of existing frames
  // without a figure.
  EXPECT_EQ(replaceFramesDialog(std::nullopt).message, "Existing extracted frames will be cleared and replaced.");
  EXPECT_EQ(removeMediaDialog("IMG_0001.jpg").message,
            "Remove IMG_0001.jpg from this project? Original files stay where they are.");
  EXPECT_EQ(removeMediaDialog(std::nullopt).message,
            "Remove this media item from the project? Original files stay where they are.");
  // With a name the text warns that extracted frames go as well. The form without a name below
  // speaks of the original files instead, so the two differ in more than the name.
  EXPECT_EQ(removeSourceDialog("walk.mp4").message,
            "Remove walk.mp4 from this project? Extracted frames for this source will also be cleared.");
  EXPECT_EQ(removeSourceDialog(std::nullopt).message,
            "Remove this media source from the project? Original files stay where they are.");
  EXPECT_EQ(clearMediaDialog().title, "Clear Media?");
  EXPECT_EQ(resetTrainingDialog().actionTitle, "Reset Training");
}

TEST(WorkspaceRules, ProcessingStagePanelAndImages) {
  // The panel shows while work is running, stopping or has failed, even with an output present and
  // the progress at 1, as the failed and stopping rows have it. Idle or complete with the progress
  // at 1 hides it. A complete state with no output and half the progress still shows it, so the
  // state alone does not decide.
  const struct {
    ProjectProcessState state;
    bool stopping, output;
    double progress;
    bool shows;
  } rows[] = {
      {ProjectProcessState::idle(), false, false, 0, true},
      {ProjectProcessState::idle(), false, false, 1, false},
      {ProjectProcessState::complete(), false, true, 1, false},
      {ProjectProcessState::complete(), false, false, 0.5, true},
      {ProjectProcessState::failed(P::reconstruct), false, true, 1, true},
      {ProjectProcessState::running(P::reconstruct), false, true, 0.3, true},
      {ProjectProcessState::idle(), true, true, 1, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(showsProgressPanel(row.state, row.stopping, row.output, row.progress), row.shows)
        << static_cast<int>(row.state.kase) << " " << row.stopping << " " << row.output;
  }

  std::vector<CaptureSource> sources{
      CaptureSource::make(CaptureSourceKind::imageFile, "a.jpg", "/m/a.jpg"),
      CaptureSource::make(CaptureSourceKind::imageFile, "b.jpg", "/m/b.jpg"),
      CaptureSource::make(CaptureSourceKind::imageFolder, "Shots", "/m/Shots"),
      CaptureSource::make(CaptureSourceKind::video, "walk.mp4", "/m/walk.mp4"),
  };
  // With a count of zero the number comes from the sources, and only single image files are
  // counted: 2 of the 4 here, as the folder and the video add nothing.
  EXPECT_EQ(processingImageCount(0, sources), 2);
  // A count above zero is taken as it is, and the sources are not looked at.
  EXPECT_EQ(processingImageCount(57, sources), 57);

  // The id is a text built from what it depends on: kind, path and excluded paths for each source,
  // then an ending for the state of the work. Two ids are equal only while all of these agree, so
  // the order of the sources matters as well.
  const std::string settled = sourceImageTaskID(sources, std::nullopt, false);
  EXPECT_EQ(settled,
            "imageFile:/m/a.jpg:|imageFile:/m/b.jpg:|imageFolder:/m/Shots:|video:/m/walk.mp4:|settled");
  // "settled" and "running" both have seven letters, so cutting seven from the length of the first
  // finds the ending of the second.
  EXPECT_EQ(sourceImageTaskID(sources, std::nullopt, true).substr(settled.size() - 7), "running");
  auto excluded = sources;
  // Excluded paths follow the source's own path, joined by commas, so leaving out one more photo
  // changes the id although the list of sources is the same length.
  excluded[2].excludedPaths = {"/m/Shots/1.jpg", "/m/Shots/2.jpg"};
  EXPECT_NE(sourceImageTaskID(excluded, std::nullopt, false), settled);
  EXPECT_NE(sourceImageTaskID(excluded, std::nullopt, false).find("imageFolder:/m/Shots:/m/Shots/1.jpg,/m/Shots/2.jpg|"),
            std::string::npos);
  ReconstructionSubprocessProgress staging;
  staging.id = "stage-1";
  staging.stage = ReconstructionProcessStage::photos;
  staging.completedUnitCount = 12;
  // During the photos stage the ending carries the progress record's id and its count of finished
  // units, so the text changes with each further photo.
  EXPECT_TRUE(sourceImageTaskID(sources, staging, true).ends_with("|stage-1:12"));
  staging.completedUnitCount.reset();
  // A missing count is written as -1, which keeps it apart from a real count of 0.
  EXPECT_TRUE(sourceImageTaskID(sources, staging, true).ends_with("|stage-1:-1"));
  staging.stage = ReconstructionProcessStage::matching;
  // Outside the photos stage the ending falls back to the plain word, so progress in matching does
  // not change the id.
  EXPECT_TRUE(sourceImageTaskID(sources, staging, true).ends_with("|running"));

  // The export needs the first flag set and the other two clear. Each call below breaks one of
  // these conditions alone, so a condition dropped from the rule would show in its own line.
  EXPECT_TRUE(canExportCOLMAPDataset(true, false, false));
  EXPECT_FALSE(canExportCOLMAPDataset(true, true, false));
  EXPECT_FALSE(canExportCOLMAPDataset(true, false, true));
  EXPECT_FALSE(canExportCOLMAPDataset(false, false, false));
}

}  // namespace
}  // namespace ot
