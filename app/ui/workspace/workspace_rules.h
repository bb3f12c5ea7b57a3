#pragma once
// The rules behind the project workspace's chrome, as functions of plain values: the bar's
// primary action and its enabling, the full-auto strip's text, progress and percentage, the
// routing of the selected stage with its placeholder texts, the bar's density, the look of a
// milestone, the confirmation texts and the reconstruct stage's small decisions. The views
// only draw what these return.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/extraction/frame_extraction.h"
#include "app/processing/project_workspace_processing.h"
#include "app/projects/capture_source.h"
#include "app/projects/pipeline_step.h"
#include "app/reconstruction/records/events.h"

namespace ot {

// ---- Step vocabulary ----------------------------------------------------------------------------

std::string_view workflowStepSymbol(PipelineStep step);
// "Media: Done": the title, ": " and the state word.
std::string workflowStepTooltip(PipelineStep step, PipelineStepState state);

// ---- Primary action -----------------------------------------------------------------------------

struct WorkflowActionConfirmation {
  std::string title;
  std::string actionTitle;
  std::string message;
  bool operator==(const WorkflowActionConfirmation&) const = default;
};

struct WorkflowPrimaryAction {
  std::string title;
  std::string systemImage;
  bool isEnabled = false;
  bool allowsDuringProcessing = false;
  std::string help;
  std::optional<WorkflowActionConfirmation> confirmation;
  bool operator==(const WorkflowPrimaryAction&) const = default;
};

// "Stop" while this project's full auto runs; else "Next" on every step but media (enabled
// only when the next step can be reached and the step is not the last); else "Run Full Auto".
WorkflowPrimaryAction workflowPrimaryAction(bool isFullAutoActive, std::optional<FullAutoStage> stage,
                                            PipelineStep selectedStep, bool canGoToNextStep, bool canRunFullAuto);
// The bar counts as processing while the project is busy, except during a paused training.
bool isBarProcessing(bool isProjectBusy, bool hasPausedTraining);
// Disabled when not enabled, or while processing unless the action allows it.
bool isPrimaryActionEnabled(const WorkflowPrimaryAction& action, bool isProcessing);

// ---- Full-auto strip ----------------------------------------------------------------------------

std::string fullAutoStatusText(FullAutoStage stage, bool hasPendingTrainingPrompt);
// 0 unless this project's full auto runs; media 0.03..0.2 by extracted frames, reconstruct
// 0.2..0.65, train 0.65..1.
double fullAutoOverallProgress(bool isFullAutoActive, std::optional<FullAutoStage> stage,
                               const std::optional<VideoFrameExtractionProgress>& frames, double processProgress,
                               double trainingProgress);
// 0..100, halves away from zero; not a number reads 0.
int fullAutoPercent(double progress);
// The filled share of the strip's bar, 0..1; not a number is empty.
double fullAutoBarFraction(double progress);

// ---- Stage routing --------------------------------------------------------------------------------

enum class StageContent { media, processing, training, splatView, placeholder };

struct StageRoute {
  StageContent content = StageContent::media;
  std::string title;   // placeholder only
  std::string detail;  // placeholder only
  bool operator==(const StageRoute&) const = default;
};

StageRoute stageRoute(PipelineStep step, bool hasMedia, bool hasTrainingContext, bool hasSavedExport);


// ---- Bar density ----------------------------------------------------------------------------------

enum class WorkflowTrackDensity { regular, compact, iconOnly };

struct WorkflowDensityMetrics {
  double actionWidth = 0;
  double trackSpacing = 0;
  double milestoneMinimumWidth = 0;
};

WorkflowDensityMetrics workflowDensityMetrics(WorkflowTrackDensity density);
// The first of regular and compact whose row's ideal width fits the offered width, else
// iconOnly.
WorkflowTrackDensity chooseTrackDensity(double offeredWidth, double regularIdealWidth, double compactIdealWidth);

// ---- Milestone look -------------------------------------------------------------------------------

enum class ColorRole { clear, ink, inverseInk, secondary, quietFill, hairline, card, accent, red, primary };

// A role with its opacity multiplied by `factor`.
struct RoleColor {
  ColorRole role = ColorRole::clear;
  double factor = 1;
  bool operator==(const RoleColor&) const = default;
};

enum class StatusMark { hollow, ready, running, paused, complete, failed };

struct MilestoneLook {
  double opacity = 1;
  std::string tooltip;
  std::string accessibleName;
  std::string accessibleValue;
  StatusMark mark = StatusMark::hollow;
  RoleColor symbolColor;
  RoleColor symbolFill;
  RoleColor titleColor;
  RoleColor fill;
  RoleColor outline;
  bool operator==(const MilestoneLook&) const = default;
};

// A missing state counts as waiting. The selected look wins over the state's for the fill and
// the outline.
MilestoneLook milestoneLook(PipelineStep step, std::optional<PipelineStepState> state, bool isSelected,
                            bool isInteractionEnabled, bool dark);
StatusMark statusMark(PipelineStepState state);

// ---- Confirmations --------------------------------------------------------------------------------

struct WorkspaceDialogText {
  std::string title;
  std::string actionTitle;
  std::string message;
  bool operator==(const WorkspaceDialogText&) const = default;
};

WorkspaceDialogText clearMediaDialog();
WorkspaceDialogText resetTrainingDialog();
WorkspaceDialogText replaceFramesDialog(std::optional<std::int64_t> existingFrameCount);
WorkspaceDialogText removeMediaDialog(const std::optional<std::string>& displayName);
WorkspaceDialogText removeSourceDialog(const std::optional<std::string>& displayName);
// Asked before a reconstruction replaces the one the project has: `importedImageCount` when that
// is a model imported from a COLMAP dataset (of that many images), which no run makes again.
WorkspaceDialogText replaceReconstructionDialog(std::optional<std::int64_t> importedImageCount);

// ---- Reconstruct stage ----------------------------------------------------------------------------

bool showsProgressPanel(const ProjectProcessState& state, bool isStoppingProcess, bool hasOutput,
                        double processProgress);
// The listed images once a list has loaded; before that the single-image sources.
std::int64_t processingImageCount(std::size_t loadedImageCount, const std::vector<CaptureSource>& sources);
// Changes with the sources, their exclusions, the run's phase and the photo-staging count.
std::string sourceImageTaskID(const std::vector<CaptureSource>& sources,
                              const std::optional<ReconstructionSubprocessProgress>& subprocess, bool isRunning);
bool canExportCOLMAPDataset(bool hasOutput, bool isRunning, bool storeIsProcessing);

}  // namespace ot
