/*
 * Turns plain values about a project, its pipeline steps and its runs into the texts, numbers and
 * looks that the workspace shows. The functions keep no state between calls, so they can be called
 * in any order and the same arguments give the same answer. Some build on others: milestoneLook
 * takes its mark from statusMark, and isPrimaryActionEnabled judges an action such as
 * workflowPrimaryAction returns. The fraction from fullAutoOverallProgress suits both
 * fullAutoPercent and fullAutoBarFraction, which guard their input again.
 */
#include "app/ui/workspace/workspace_rules.h"

#include <algorithm>
#include <cmath>


namespace ot {

std::string_view workflowStepSymbol(PipelineStep step) {
  switch (step) {
    case PipelineStep::media: return "photo.on.rectangle";
    case PipelineStep::reconstruct: return "point.3.connected.trianglepath.dotted";
    case PipelineStep::train: return "sparkles";
    case PipelineStep::preview: return "viewfinder";
  }
  // Reached just for a value outside the listed steps; it falls back to the media symbol so the
  // caller still gets a name.
  return "photo.on.rectangle";
}

std::string workflowStepTooltip(PipelineStep step, PipelineStepState state) {
  return std::string(pipelineStepTitle(step)) + ": " + std::string(pipelineStepStateLabel(state));
}

// ---- Primary action -----------------------------------------------------------------------------

WorkflowPrimaryAction workflowPrimaryAction(bool isFullAutoActive, std::optional<FullAutoStage> stage,
                                            PipelineStep selectedStep, bool canGoToNextStep, bool canRunFullAuto) {
  // The automatic run is tested before the selected step, so Stop wins whichever step is on
  // screen.
  if (isFullAutoActive) {
    // An empty optional is not equal to a stage, so a run whose stage is not known yet gets the
    // general message.
    const std::string message =
        stage == FullAutoStage::train
            ? "This ends the current training session and keeps the latest saved export. It cannot resume this exact "
              "session afterward."
            : "This stops the automatic run. Completed project outputs are kept.";
    // Both flags are true because Stop has to work while the project is busy. The other two
    // actions pass false for the second flag, so isPrimaryActionEnabled blocks them during
    // processing, and they carry no confirmation.
    return {"Stop", "stop.fill", true, true, "Stop the automatic run",
            WorkflowActionConfirmation{"Stop Full Auto?", "Stop Full Auto", message}};
  }
  if (selectedStep != PipelineStep::media) {
    // Preview keeps the Next title but is disabled there, even when canGoToNextStep is true.
    return {"Next", "chevron.right", canGoToNextStep && selectedStep != PipelineStep::preview, false,
            "Go to the next step", std::nullopt};
  }
  return {"Run Full Auto", "forward.end.fill", canRunFullAuto, false,
          "Extract frames if needed, reconstruct the scene, then train the splat", std::nullopt};
}

// Busy with a paused training gives false, so actions that are not allowed during processing
// become usable while training is paused.
bool isBarProcessing(bool isProjectBusy, bool hasPausedTraining) { return isProjectBusy && !hasPausedTraining; }

bool isPrimaryActionEnabled(const WorkflowPrimaryAction& action, bool isProcessing) {
  // A disabled action stays disabled; allowsDuringProcessing lifts the processing block and
  // nothing else.
  return action.isEnabled && (!isProcessing || action.allowsDuringProcessing);
}

// ---- Full-auto strip ----------------------------------------------------------------------------

std::string fullAutoStatusText(FullAutoStage stage, bool hasPendingTrainingPrompt) {
  // The pending prompt outranks the stage, so the strip says it is waiting for the person and not
  // that work is going on.
  if (hasPendingTrainingPrompt) return "Waiting for reconstruction review";
  switch (stage) {
    case FullAutoStage::media: return "Extracting useful video frames";
    case FullAutoStage::reconstruct: return "Solving cameras and scene structure";
    case FullAutoStage::train: return "Generating the Gaussian splat";
  }
  return "";
}

double fullAutoOverallProgress(bool isFullAutoActive, std::optional<FullAutoStage> stage,
                               const std::optional<VideoFrameExtractionProgress>& frames, double processProgress,
                               double trainingProgress) {
  // An active run without a stage also reads 0.
  if (!isFullAutoActive || !stage) return 0;
  switch (*stage) {
    case FullAutoStage::media:
      // With no counts yet, or a total below 1, the bar shows a small start value; the test also
      // keeps the division below away from zero.
      if (!frames || frames->totalFrames < 1) return 0.03;
      // 50 of 200 frames gives 0.03 + 0.17 * 0.25 = 0.0725. The cap holds the stage at 0.2 if more
      // frames are reported complete than the total.
      return std::min(0.03 + 0.17 * static_cast<double>(frames->completedFrames) /
                                 static_cast<double>(frames->totalFrames),
                      0.2);
    // The stage starts at 0.2, where media ends, and stops at 0.65, where train begins, so the bar
    // does not jump back at a handover. A processProgress of 0.5 gives 0.425. A change to one
    // boundary has to be made in the neighbouring stage too.
    case FullAutoStage::reconstruct: return std::min(0.2 + 0.45 * processProgress, 0.65);
    case FullAutoStage::train: return std::min(0.65 + 0.35 * trainingProgress, 1.0);
  }
  return 0;
}

int fullAutoPercent(double progress) {
  // Not-a-number is tested by name because comparisons with it are false, and converting it to int
  // would be undefined.
  if (std::isnan(progress) || progress <= 0) return 0;
  // The cap comes before the cast, so large or infinite input reads 100. A progress of 0.125 gives
  // 12.5 and reads 13.
  return static_cast<int>(std::round(std::min(progress, 1.0) * 100));
}

// Uses the same limits as fullAutoPercent but does not round, so the bar can move between two
// whole percentages.
double fullAutoBarFraction(double progress) {
  if (std::isnan(progress) || progress <= 0) return 0;
  return std::min(progress, 1.0);
}

// ---- Stage routing --------------------------------------------------------------------------------

StageRoute stageRoute(PipelineStep step, bool hasMedia, bool hasTrainingContext, bool hasSavedExport) {
  // Each step after media depends on something made earlier: media, a training context or a saved
  // export. When it is absent the route becomes a placeholder whose texts name what to do first.
  switch (step) {
    case PipelineStep::media: return {StageContent::media, "", ""};
    case PipelineStep::reconstruct:
      if (hasMedia) return {StageContent::processing, "", ""};
      return {StageContent::placeholder, "Add media first", "Choose photos, a folder, or a video."};
    case PipelineStep::train:
      if (hasTrainingContext) return {StageContent::training, "", ""};
      return {StageContent::placeholder, "Run reconstruction first", "Build the scene before training."};
    case PipelineStep::preview:
      if (hasSavedExport) return {StageContent::splatView, "", ""};
      return {StageContent::placeholder, "No splat yet", "Finish training first."};
  }
  return {};
}


// ---- Bar density ----------------------------------------------------------------------------------

WorkflowDensityMetrics workflowDensityMetrics(WorkflowTrackDensity density) {
  // The values follow the field order of the struct: action width, track spacing, minimum
  // milestone width.
  switch (density) {
    case WorkflowTrackDensity::regular: return {168, 8, 142};
    case WorkflowTrackDensity::compact: return {144, 6, 116};
    case WorkflowTrackDensity::iconOnly: return {46, 5, 46};
  }
  return {46, 5, 46};
}

// The roomier layout is tried first, so it wins when both fit, and an exactly equal width counts
// as fitting. With 700 offered, a regular width of 820 and a compact width of 640, the result is
// compact.
WorkflowTrackDensity chooseTrackDensity(double offeredWidth, double regularIdealWidth, double compactIdealWidth) {
  // A width not yet known (NaN) fits nothing.
  if (regularIdealWidth <= offeredWidth) return WorkflowTrackDensity::regular;
  if (compactIdealWidth <= offeredWidth) return WorkflowTrackDensity::compact;
  return WorkflowTrackDensity::iconOnly;
}

// ---- Milestone look -------------------------------------------------------------------------------

StatusMark statusMark(PipelineStepState state) {
  // Needs-input and waiting share the hollow mark, so the mark alone cannot tell them apart; the
  // state word in milestoneLook does.
  switch (state) {
    case PipelineStepState::needsInput:
    case PipelineStepState::waiting: return StatusMark::hollow;
    case PipelineStepState::ready: return StatusMark::ready;
    case PipelineStepState::running: return StatusMark::running;
    case PipelineStepState::paused: return StatusMark::paused;
    case PipelineStepState::complete: return StatusMark::complete;
    case PipelineStepState::failed: return StatusMark::failed;
  }
  return StatusMark::hollow;
}

MilestoneLook milestoneLook(PipelineStep step, std::optional<PipelineStepState> given, bool isSelected,
                            bool isInteractionEnabled, bool dark) {
  using S = PipelineStepState;
  const S state = given.value_or(S::waiting);
  const bool complete = state == S::complete;
  MilestoneLook look;
  const std::string title(pipelineStepTitle(step));
  const std::string word(pipelineStepStateLabel(state));
  look.accessibleName = title + ", " + word;
  look.accessibleValue = isInteractionEnabled ? "Available" : "Unavailable while processing";
  // A step that takes no clicks says why where the pointer rests, not only to assistive tools.
  look.tooltip = title + ": " + word + (isInteractionEnabled ? "" : "\n" + look.accessibleValue);
  look.mark = statusMark(state);
  // Running and paused are tested before the interaction flag, so the step being worked on stays
  // at full opacity even while clicks are off.
  if (state == S::running || state == S::paused) {
    look.opacity = 1;
  } else if (isInteractionEnabled) {
    // With clicks on, waiting is the one state that fades; with clicks off, every state that
    // reaches the last branch gets 0.44.
    look.opacity = state == S::waiting ? 0.56 : 1;
  } else {
    look.opacity = 0.44;
  }
  // Selection is tested before completion here and in the two fills below, so a selected complete
  // step takes the accent look.
  look.symbolColor = isSelected ? RoleColor{ColorRole::accent} : complete ? RoleColor{ColorRole::ink}
                                                                          : RoleColor{ColorRole::secondary};
  look.symbolFill = isSelected ? RoleColor{ColorRole::accent, dark ? 0.14 : 0.10}
                    : complete ? RoleColor{ColorRole::quietFill}
                               : RoleColor{ColorRole::card, dark ? 0.72 : 0.86};
  // The opacity fades the card, never its title, which a person still reads while work runs: a
  // faded step's title is in the secondary ink, at full strength (the primary ink faded to 0.44 read
  // at about 4.3:1 on the dark bar, 3.2:1 on the light one).
  const bool strongTitle = isSelected || state == S::ready || state == S::running || state == S::paused || complete;
  // The exact comparison with 1 works because the opacity is assigned from literals and not
  // computed. A ready step with clicks off has 0.44, so its title turns secondary although its
  // state asks for a strong one.
  look.titleColor = strongTitle && look.opacity == 1 ? RoleColor{ColorRole::primary} : RoleColor{ColorRole::secondary};
  look.fill = isSelected ? RoleColor{ColorRole::card}
              : complete ? RoleColor{ColorRole::card, dark ? 0.78 : 0.92}
                         : RoleColor{ColorRole::quietFill, dark ? 0.65 : 0.85};
  // A selected step that failed gets the accent outline, not the red one; its mark still shows the
  // failure.
  look.outline = isSelected           ? RoleColor{ColorRole::accent, dark ? 0.55 : 0.42}
                 : state == S::failed ? RoleColor{ColorRole::red, 0.38}
                                      : RoleColor{ColorRole::hairline, dark ? 0.7 : 0.85};
  return look;
}

// ---- Confirmations --------------------------------------------------------------------------------

WorkspaceDialogText clearMediaDialog() {
  // The strings fill title, actionTitle and message in that order, as in the dialogs that follow.
  return {"Clear Media?", "Clear Media",
          "This removes linked media from the project. The original files stay where they are."};
}

WorkspaceDialogText resetTrainingDialog() {
  return {"Reset Training?", "Reset Training",
          "This stops the current training run and deletes local Vrenna training outputs for this project. You can "
          "start training again when you are ready."};
}

WorkspaceDialogText replaceFramesDialog(std::optional<std::int64_t> existingFrameCount) {
  // The test is for presence, not for a value above zero: a given count of 0 is still written into
  // the message.
  return {"Replace Frames?", "Replace Frames",
          existingFrameCount ? std::to_string(*existingFrameCount) + " extracted frames will be cleared and replaced."
                             : "Existing extracted frames will be cleared and replaced."};
}

WorkspaceDialogText removeMediaDialog(const std::optional<std::string>& displayName) {
  return {"Remove Media?", "Remove Media",
          displayName ? "Remove " + *displayName + " from this project? Original files stay where they are."
                      : "Remove this media item from the project? Original files stay where they are."};
}

WorkspaceDialogText removeSourceDialog(const std::optional<std::string>& displayName) {
  return {"Remove Source?", "Remove Source",
          displayName ? "Remove " + *displayName + " from this project? Extracted frames for this source will also be cleared."
                      : "Remove this media source from the project? Original files stay where they are."};
}

WorkspaceDialogText replaceReconstructionDialog(std::optional<std::int64_t> importedImageCount) {
  // Presence of the count selects the imported-model text, so an import of 0 images is still
  // treated as an import.
  if (importedImageCount) {
    // Just 1 takes the singular: "1 image", but "0 images" and "12 images".
    const std::string images =
        std::to_string(*importedImageCount) + (*importedImageCount == 1 ? " image" : " images");
    return {"Replace the Imported Model?", "Reconstruct Again",
            "This replaces the cameras and points imported from the COLMAP dataset (" + images +
                ") with a new reconstruction of the project\u2019s photos. To use the imported model again, import "
                "the dataset again."};
  }
  return {"Replace the Reconstruction?", "Reconstruct Again",
          "This replaces the project\u2019s current reconstruction, its cameras and points, with a new one made from "
          "its media."};
}

// ---- Reconstruct stage ----------------------------------------------------------------------------

bool showsProgressPanel(const ProjectProcessState& state, bool isStoppingProcess, bool hasOutput,
                        double processProgress) {
  using Case = ProjectProcessState::Case;
  // These cases are decided before the output is looked at, so a failed or stopping run shows its
  // panel even when earlier output exists.
  if (state.kase == Case::running || state.kase == Case::failed || isStoppingProcess) return true;
  // In the other cases the panel shows only while there is no output and progress is below 1.
  return !hasOutput && processProgress < 1;
}

std::int64_t processingImageCount(std::size_t loadedImageCount, const std::vector<CaptureSource>& sources) {
  // A loaded count of 0 is treated like a list that has not loaded. The fallback counts imageFile
  // sources alone; sources of other kinds add nothing to it.
  if (loadedImageCount > 0) return static_cast<std::int64_t>(loadedImageCount);
  return std::count_if(sources.begin(), sources.end(),
                       [](const CaptureSource& source) { return source.kind == CaptureSourceKind::imageFile; });
}

// Joins everything the identifier depends on into one string. Sources are separated by "|", and
// each is written as kind, path and comma-separated exclusions with ":" between them. Order
// matters: the same sources listed in another order give a different string.
std::string sourceImageTaskID(const std::vector<CaptureSource>& sources,
                              const std::optional<ReconstructionSubprocessProgress>& subprocess, bool isRunning) {
  std::string id;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) id += "|";
    id += std::string(captureSourceKindName(sources[i].kind)) + ":" + sources[i].path + ":";
    for (std::size_t j = 0; j < sources[i].excludedPaths.size(); ++j) {
      if (j > 0) id += ",";
      id += sources[i].excludedPaths[j];
    }
  }
  // Added even for an empty source list, so an idle project without sources yields "|settled".
  id += "|";
  if (subprocess && subprocess->stage == ReconstructionProcessStage::photos) {
    // A missing count is written as -1, which keeps "not known" distinct from a count of 0. In
    // this stage the string changes with every new count, and isRunning is not read.
    id += subprocess->id + ":" + std::to_string(subprocess->completedUnitCount.value_or(-1));
  } else {
    // Outside the photos stage the counts are left out, so progress in other stages does not
    // change the string.
    id += isRunning ? "running" : "settled";
  }
  return id;
}

bool canExportCOLMAPDataset(bool hasOutput, bool isRunning, bool storeIsProcessing) {
  return hasOutput && !isRunning && !storeIsProcessing;
}

}  // namespace ot
