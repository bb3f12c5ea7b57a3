#pragma once
// The rules of the training stage and the reconstruction progress panel as plain functions:
// texts, clamping, the checkpoint choice, and the geometry of the idle canvas, the comparison
// and the inspector and review layouts. The views only lay out and bind what these return.

#include <QImage>
#include <QLocale>
#include <QRectF>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/processing/processing_state.h"
#include "app/reconstruction/records/events.h"
#include "app/training/training_run_settings.h"
#include "app/training/vrenna_training_events.h"
#include "app/viewer/scene_context.h"

namespace ot {

// ---- Training progress panel ---------------------------------------------------------------

// "13%" for 0.125; above 1 reads 100%, at or below 0 (or not a number) 0%.
std::string trainingPercentText(double progress);
// "Step -", "Step 0 / 30,000", "Step 500", "Step 30,000 / 30,000" (numbers grouped by `locale`).
QString trainingStepText(std::int64_t step, std::int64_t totalSteps, const QLocale& locale);
// Before the first step of a running training its percentage already counts the loading of the
// photos it trains from and its start: that it is preparing is said beside the step counter,
// which stands at 0 meanwhile.
std::string trainingStepNote(double progress, std::int64_t step, bool isRunning);
// "Normal · 1M", "High · Boost", "Custom · Boost", "Custom".
std::string trainingQualitySummary(TrainingQualityPreset preset, bool usesQualityBoost, bool usesAdvancedSettings);
// 250 views or more, nothing to resume, no progress and no step yet.
bool trainingCloudRule(std::int64_t viewCount, bool canResume, double progress, std::int64_t step);

enum class TrainingControlRow { idle, start, running };
TrainingControlRow trainingControlRow(bool isRunning, bool canStartTraining);

std::string trainingStartTitle(bool canResume, const std::string& startTrainingTitle);
std::string trainingStartHelp(bool canResume, const std::string& startTrainingTitle);

enum class TrainingFooterDropUp { quality, power };
// The footer buttons' toggles: opening one closes the other.
std::optional<TrainingFooterDropUp> toggledDropUp(std::optional<TrainingFooterDropUp> current,
                                                  TrainingFooterDropUp button);

// Distances of the drop-ups and the drawer from the stage's trailing edge.
double dropUpTrailingPadding(TrainingFooterDropUp dropUp, bool cloudRule);
double advancedDrawerTrailingPadding(bool cloudRule);

// ---- Custom values -------------------------------------------------------------------------

// Clamped to the bounds and, with a step above 0, put on the step grid from the lower bound
// (halves away from zero). A value that is not a number gives none: nothing is written.
std::optional<double> clampedTrainingValue(double value, double lower, double upper, double step);
// "250K", "1M", "1.5M", "1.2M" (1,250,000: the tie goes to the even digit), "4.0M" (3,950,000).
// Values beyond 64 bits still read sensibly; a value that is not a number reads "0K".
std::string compactSplatCountText(double value);
// "5K", "12K", "70K".
std::string compactStepCountText(double value);
// A number typed in a field, in `locale` (grouping allowed); none for text that is not a finite
// number ("nan", "inf", words).
std::optional<double> parseTrainingFieldValue(const QString& text, const QLocale& locale);

inline constexpr double kCustomSplatStep = 50'000;
inline constexpr double kCustomIterationStep = 1'000;

// ---- Checkpoint discovery and validation ---------------------------------------------------

// "running-train", "failed-reconstruct", "idle", "complete".
std::string trainingStateIdentity(const ProjectProcessState& state);
// The seven fields of the preparation task's identity joined by ":".
std::string checkpointDiscoveryTaskID(const std::filesystem::path& projectFolder, TrainingEngine engine,
                                      const ProjectProcessState& state,
                                      const std::optional<std::filesystem::path>& latest,
                                      const std::vector<std::filesystem::path>& checkpoints,
                                      const std::optional<std::filesystem::path>& output);

struct UsablePLYFile {
  std::filesystem::path url;
  std::chrono::file_clock::time_point modifiedAt;
};
// A regular file (a link is not one) with extension "ply" in any case and a size above 0.
std::optional<UsablePLYFile> usablePLYFile(const std::filesystem::path& file);
// A folder resolves to its newest usable PLY entry (entries sorted by name first, so the first
// by name wins on equal dates; hidden entries skipped); anything else stays as it is.
std::filesystem::path resolveCheckpointCandidate(const std::filesystem::path& candidate);
// The first candidate that resolves to a usable PLY file inside the project's exports folder
// (judged by its lexically normal form; the resolved form is returned). `cancelled` is asked
// before each candidate.
std::optional<std::filesystem::path> firstUsableCheckpoint(
    const std::vector<std::optional<std::filesystem::path>>& candidates, const std::filesystem::path& projectFolder,
    const std::function<bool()>& cancelled = {});
// The candidates of one cycle in their order: latest, the reported checkpoints, the discovered
// one (only when not running), the output.
std::vector<std::optional<std::filesystem::path>> checkpointCandidates(
    const std::optional<std::filesystem::path>& latest, const std::vector<std::filesystem::path>& checkpoints,
    const std::optional<std::filesystem::path>& discovered, bool isRunning,
    const std::optional<std::filesystem::path>& output);
std::optional<std::filesystem::path> activeCheckpointURL(const std::optional<std::filesystem::path>& validated,
                                                         const std::optional<std::filesystem::path>& stable,
                                                         bool isRunning);

// ---- Idle canvas ---------------------------------------------------------------------------

struct IdleCanvasGeometry {
  std::vector<double> diagonalStarts;  // x of each line from (x, 0) to (x + h, h)
  std::vector<double> horizontalLines;  // y of each line
  std::vector<QPointF> dots;            // centres of the 48 dots
};
IdleCanvasGeometry idleCanvasGeometry(double width, double height);

// ---- Comparison, inspector and review layouts ----------------------------------------------

// Intrinsic width / height, 16:9 without usable intrinsics, at least 0.001.
double comparisonAspectRatio(const std::optional<GaussianSplatCameraIntrinsics>& intrinsics);
// The comparison's frame centred in a canvas of W x H (each raised to at least 1).
QRectF comparisonFrame(double canvasWidth, double canvasHeight, double aspect);
// The fraction a press at x sets: 0.5 when the comparison is 1 point wide or less or x is not
// finite; else measured from the comparison's left edge and clamped to 0..1.
double comparisonDragFraction(double x, double canvasWidth, double comparisonWidth);
// "52% source" (the whole part of fraction x 100).
std::string comparisonLabelText(double fraction);
// The revealed width clamp(w x fraction, 0, w), the seam's left edge max(0, w x f - 0.5) and the
// divider's centre clamp(f x w, 0, w).
double revealedWidth(double width, double fraction);
double seamOffset(double width, double fraction);
double dividerCentre(double width, double fraction);

inline constexpr double kInitialRevealFraction = 0.52;

struct InspectorComparisonLayout {
  double contentWidth = 1;
  double comparisonHeight = 1;
  double extraHeight = 0;
};
InspectorComparisonLayout inspectorComparisonLayout(double width, double height, double inset, double spacing,
                                                    double carouselHeight, bool hasCameras);
// The running review's comparison height: H - strip - 3 insets, at least 1, strip shown or not.
double reviewComparisonHeight(double height, double inset, double carouselHeight);

// The cameras the strip offers: those with a photo, in their order.
std::vector<GaussianSplatRegisteredCamera> camerasWithPhotos(std::vector<GaussianSplatRegisteredCamera> cameras);
const GaussianSplatRegisteredCamera* findCamera(const std::vector<GaussianSplatRegisteredCamera>& cameras,
                                                const std::optional<std::string>& imageName);

// ---- Engine preview ------------------------------------------------------------------------

// The frame as a straight-alpha RGBA picture; none unless width and height are above 0 and the
// byte count is exactly width x height x 4 (computed without overflow) and fits an image.
std::optional<QImage> makePreviewImage(const VrennaTrainingPreview::ImageFrame& frame);

// ---- Reconstruction progress panel ---------------------------------------------------------

struct ReconstructionPanelInputs {
  double progress = 0;
  bool isFailed = false;
  bool isRunning = false;
  bool isStopping = false;
  std::optional<ReconstructionSubprocessProgress> subprocess;
  std::optional<Timestamp> startedAt;
  std::optional<Timestamp> finishedAt;
  // When `progress` last moved. A fraction that stood still for a while gives no basis for a time
  // left: none is shown until it moves again.
  std::optional<Timestamp> progressMovedAt;
  std::int64_t imageCount = 0;
  bool canExportCOLMAPDataset = false;
  // The workspace's detail text: "Reconstruction stopped" after the user stopped the run.
  std::string detail;
};
// Outside a run that was stopped by the user and built nothing: it reads as stopped, not as
// ready or finished.
bool reconstructionWasStopped(const ReconstructionPanelInputs& inputs);
std::string reconstructionStageTitle(const ReconstructionPanelInputs& inputs);
std::optional<std::string> reconstructionTimeText(const ReconstructionPanelInputs& inputs, Timestamp now);
double reconstructionDisplayedFraction(const ReconstructionPanelInputs& inputs);
std::string reconstructionPercentText(double displayedFraction);
std::string reconstructionStartTitle(double progress, bool canExportCOLMAPDataset);

}  // namespace ot
