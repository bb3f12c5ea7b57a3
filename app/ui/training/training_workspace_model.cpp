/*
 * Holds the state behind the training stage: run inputs, training settings, the checkpoint on
 * show, the scene transform and the footer's open menus. An input setter stores its value and goes
 * through inputsEdited(), which signals, works out the derived values and refreshes the two keyed
 * tasks. One task looks for a usable checkpoint off the main thread and fills discovered_,
 * validated_ and stable_; the other decides from that result whether automatic playback starts.
 * Both tasks do nothing until appear() sets shown_, and disappear() drops them. Transform edits
 * reach the viewer through the preview controller and become the saved transform only once they
 * are stored successfully.
 */
#include "app/ui/training/training_workspace_model.h"

#include <QLocale>
#include <QUuid>
#include <cmath>
#include <system_error>

#include "app/platform/desktop_url_opener.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/viewer/camera_path.h"
#include "app/viewer/splat_viewer_camera_mode.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

// Empty text becomes no path at all, so the checkpoint rules can tell "not given" from a path.
std::optional<fs::path> pathOf(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return fs::path(text.toStdString());
}

// Rotation in degrees comes first, then translation, x, y, z each. makeTransform takes its six
// numbers in the same order, so the two must change together.
QVariantList transformList(const GaussianSplatSceneTransform& t) {
  return {t.rotationDegrees.x, t.rotationDegrees.y, t.rotationDegrees.z,
          t.translation.x,     t.translation.y,     t.translation.z};
}

GaussianSplatSceneTransform makeTransform(double rx, double ry, double rz, double tx, double ty, double tz) {
  return {{float(rx), float(ry), float(rz)}, {float(tx), float(ty), float(tz)}};
}

// Reads "idle", "complete", or "running-" or "failed-" followed by a pipeline step's name. The
// text is compared with each known step instead of being cut apart, so an unknown step or prefix
// gives nothing, and setTrainingStateText() then keeps the current state.
std::optional<ProjectProcessState> stateFromIdentity(const QString& text) {
  if (text == QLatin1String("idle")) return ProjectProcessState::idle();
  if (text == QLatin1String("complete")) return ProjectProcessState::complete();
  for (const PipelineStep step : allPipelineSteps) {
    const QString name = QString::fromUtf8(pipelineStepName(step).data());
    if (text == QLatin1String("running-") + name) return ProjectProcessState::running(step);
    if (text == QLatin1String("failed-") + name) return ProjectProcessState::failed(step);
  }
  return std::nullopt;
}

// The text of a failure to save, as the system describes it.
std::string describeFailure(const std::exception& error) {
  // std::filesystem::filesystem_error derives from std::system_error, so file errors take this
  // branch: the message is the plain text of the error code, without the paths what() can add.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
  return error.what();
}

constexpr double kMinSplats = static_cast<double>(kMinimumCustomSplatCount);
constexpr double kMaxSplats = static_cast<double>(kMaximumCustomSplatCount);
constexpr double kMinSteps = static_cast<double>(kMinimumTrainingIterations);
constexpr double kMaxSteps = static_cast<double>(kMaximumTrainingIterations);

}  // namespace

// The editor sheet's two actions are turned into signals that carry the prompt, so the sheet needs
// no knowledge of who continues the training or opens the review. The preview controller and the
// sheet are children of this object and are deleted with it.
TrainingWorkspaceModel::TrainingWorkspaceModel(QObject* parent)
    : QObject(parent),
      previewController_(new GaussianSplatSceneTransformPreviewController(this)),
      sheet_(new TrainingAuthorizationSheetModel(this)),
      discovery_([](const fs::path& folder) { return latestCheckpointInProjectFolder(folder); }),
      checkpointTask_(queuedOn(this)) {
  newResetToken();
  sheet_->setActions([this](const ReconstructionTrainingPrompt& p) { emit continueTraining(QVariant::fromValue(p)); },
                     [this](const ReconstructionTrainingPrompt& p) { emit reviewReconstruction(QVariant::fromValue(p)); });
}

TrainingWorkspaceModel::~TrainingWorkspaceModel() = default;

QUrl TrainingWorkspaceModel::cloudTrainingPageURL() { return ProjectSidebarModel::splatGenerationURL(); }

// ---- Inputs ---------------------------------------------------------------------------------

void TrainingWorkspaceModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  inputsEdited();
}

QString TrainingWorkspaceModel::trainingStateText() const {
  return QString::fromStdString(trainingStateIdentity(trainingState_));
}

void TrainingWorkspaceModel::setTrainingStateText(const QString& text) {
  if (auto state = stateFromIdentity(text)) setTrainingState(*state);
}

// The new state is stored before anything is signalled, so listeners and the helpers below already
// read it. stateChanged() works with the checkpoint of the last finished cycle; inputsEdited()
// comes after it and starts a new cycle if the task key has changed.
void TrainingWorkspaceModel::setTrainingState(const ProjectProcessState& state) {
  if (state == trainingState_) return;
  const ProjectProcessState previous = trainingState_;
  trainingState_ = state;
  // A run that starts closes an open drop-up; pausing, stopping or finishing leaves it alone.
  if (state.isRunning() && !previous.isRunning()) setActiveFooterDropUp({});
  emit inputsChanged();
  stateChanged(previous);
  inputsEdited();
}

// Runs only while the stage is shown. When a run ends, the preview camera request is withdrawn and
// the inspected photo is cleared. When a run starts, playback stops and a photo already picked is
// sent again, so the engine's previews follow it from the beginning.
void TrainingWorkspaceModel::stateChanged(const ProjectProcessState& previous) {
  if (!shown_) return;
  syncStableCheckpointURL();
  if (!trainingState_.isRunning()) {
    emit previewCameraChange(QVariant());
    setInspected({});
  } else {
    setAutoPlayback(false);
    emit previewCameraChange(inspected_.isEmpty() ? QVariant() : QVariant(inspected_));
  }
  (void)previous;
}

void TrainingWorkspaceModel::setTrainingProgress(double value) {
  // NaN never equals itself, so without the second test each repeated NaN would count as a change
  // and set off the whole inputsEdited() chain again.
  if (value == trainingProgress_ || (std::isnan(value) && std::isnan(trainingProgress_))) return;
  trainingProgress_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingStep(qint64 value) {
  if (value == trainingStep_) return;
  trainingStep_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingTimeRemaining(const QString& text) {
  if (text == trainingTimeRemaining_) return;
  trainingTimeRemaining_ = text;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingTotalSteps(qint64 value) {
  if (value == trainingTotalSteps_) return;
  trainingTotalSteps_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingViewCount(qint64 value) {
  if (value == trainingViewCount_) return;
  trainingViewCount_ = value;
  inputsEdited();
}

QVariant TrainingWorkspaceModel::previewVariant() const {
  return preview_ ? QVariant::fromValue(preview_) : QVariant();
}

// A value of another type, or an invalid one, clears the preview.
void TrainingWorkspaceModel::setPreviewVariant(const QVariant& value) {
  setPreview(value.canConvert<TrainingPreviewPointer>() ? value.value<TrainingPreviewPointer>() : nullptr);
}

void TrainingWorkspaceModel::setPreview(TrainingPreviewPointer preview) {
  // Compares pointers, not pictures: a new frame has to arrive as a new preview object to be
  // noticed.
  if (preview == preview_) return;
  preview_ = std::move(preview);
  // Cleared first, so a preview without an image, or one that cannot be converted, leaves a null
  // picture and not the previous frame.
  previewImage_ = QImage();
  if (preview_ && preview_->image) previewImage_ = makePreviewImage(*preview_->image).value_or(QImage());
  emit previewChanged();
  derivedChanged();
}

void TrainingWorkspaceModel::setCheckpoints(const QStringList& paths) {
  if (paths == checkpoints_) return;
  checkpoints_ = paths;
  inputsEdited();
}
void TrainingWorkspaceModel::setLatestCheckpointPath(const QString& path) {
  if (path == latestCheckpointPath_) return;
  latestCheckpointPath_ = path;
  inputsEdited();
}
void TrainingWorkspaceModel::setOutputPath(const QString& path) {
  if (path == outputPath_) return;
  outputPath_ = path;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingCanRecover(bool value) {
  if (value == trainingCanRecover_) return;
  trainingCanRecover_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setCanStartTraining(bool value) {
  if (value == canStartTraining_) return;
  canStartTraining_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setStartTrainingTitle(const QString& value) {
  if (value == startTrainingTitle_) return;
  startTrainingTitle_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setTrainingPaused(bool value) {
  if (value == isTrainingPaused_) return;
  isTrainingPaused_ = value;
  // A paused run that resumes closes an open drop-up.
  if (!value && isRunning()) setActiveFooterDropUp({});
  inputsEdited();
}
void TrainingWorkspaceModel::setStoppingTraining(bool value) {
  if (value == isStoppingTraining_) return;
  isStoppingTraining_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setRestartingTraining(bool value) {
  if (value == isRestartingTraining_) return;
  isRestartingTraining_ = value;
  inputsEdited();
}
void TrainingWorkspaceModel::setReduceMotion(bool value) {
  if (value == reduceMotion_) return;
  reduceMotion_ = value;
  inputsEdited();
}

// The common end of the input setters. The signal goes out first, then derived values are compared
// with their last ones, then the tasks are checked. It runs on each progress update too, which is
// affordable because the tasks restart only when their keys change.
void TrainingWorkspaceModel::inputsEdited() {
  emit inputsChanged();
  derivedChanged();
  refreshTasks();
}

// ---- Bindings -------------------------------------------------------------------------------

void TrainingWorkspaceModel::setSelectedTrainingEngine(const QString& engine) {
  const auto value = trainingEngineFromRaw(engine.toStdString());
  if (!value || *value == engine_) return;
  engine_ = *value;
  emit selectedTrainingEngineChanged();
  engineChanged();
}

// Checkpoints found for the previous engine must not stay on show, so all three are dropped before
// derivedChanged() recomputes what to display. refreshTasks() comes last, so that a new search
// starts from this emptied state.
void TrainingWorkspaceModel::engineChanged() {
  setAutoPlayback(false);
  stable_.reset();
  discovered_.reset();
  validated_.reset();
  setInspected({});
  derivedChanged();
  refreshTasks();
}

// An unknown raw name is ignored and the current preset stays. Only the preset is stored here;
// selectQualityPreset() also brings the splat and step numbers into line.
void TrainingWorkspaceModel::setSelectedTrainingQuality(const QString& preset) {
  const auto value = trainingQualityPresetFromRaw(preset.toStdString());
  if (!value || *value == quality_) return;
  quality_ = *value;
  emit selectedTrainingQualityChanged();
  emit settingsChanged();
}

void TrainingWorkspaceModel::setSelectedTrainingPowerMode(const QString& mode) {
  const auto value = vrennaTrainingPowerModeFromRaw(mode.toStdString());
  if (!value || *value == powerMode_) return;
  powerMode_ = *value;
  emit selectedTrainingPowerModeChanged();
  emit settingsChanged();
}

void TrainingWorkspaceModel::setUsesQualityBoost(bool value) {
  if (value == usesQualityBoost_) return;
  usesQualityBoost_ = value;
  emit usesQualityBoostChanged();
  emit settingsChanged();
}

void TrainingWorkspaceModel::setShowsAdvancedOptions(bool value) {
  if (value == showsAdvancedOptions_) return;
  showsAdvancedOptions_ = value;
  emit showsAdvancedOptionsChanged();
  derivedChanged();
}

void TrainingWorkspaceModel::setUsesAdvancedSettings(bool value) {
  if (value == usesAdvancedSettings_) return;
  usesAdvancedSettings_ = value;
  emit usesAdvancedSettingsChanged();
  emit settingsChanged();
}

// Calls clampSplatCount(), which may call back here with the corrected value. That ends because a
// value equal to the stored one returns at once. Listeners can therefore see the raw value first
// and the corrected one right after.
void TrainingWorkspaceModel::setAdvancedMaxSplatCount(double value) {
  // A value that is not a number never reaches the binding.
  if (std::isnan(value) || value == advancedMaxSplatCount_) return;
  advancedMaxSplatCount_ = value;
  emit advancedMaxSplatCountChanged();
  emit settingsChanged();
  clampSplatCount();
}

void TrainingWorkspaceModel::setAdvancedTrainingIterations(double value) {
  if (std::isnan(value) || value == advancedTrainingIterations_) return;
  advancedTrainingIterations_ = value;
  emit advancedTrainingIterationsChanged();
  emit settingsChanged();
  clampIterations();
}

// While the drawer shows, a changed value is put in range and on the grid at once.
void TrainingWorkspaceModel::clampSplatCount() {
  // With the drawer hidden, a value is kept exactly as it was set, so a preset's own number is not
  // moved onto the slider's grid.
  if (!showsDrawer()) return;
  if (auto clamped = clampedTrainingValue(advancedMaxSplatCount_, kMinSplats, kMaxSplats, kCustomSplatStep))
    setAdvancedMaxSplatCount(*clamped);
}

void TrainingWorkspaceModel::clampIterations() {
  if (!showsDrawer()) return;
  if (auto clamped = clampedTrainingValue(advancedTrainingIterations_, kMinSteps, kMaxSteps, kCustomIterationStep))
    setAdvancedTrainingIterations(*clamped);
}

// Keeps the rule that pendingPrompt_ is either invalid or holds a prompt: a value of another type
// is stored as "none". pendingPrompt() and the hadPrompt test rely on this and check only
// isValid().
void TrainingWorkspaceModel::setPendingTrainingPrompt(const QVariant& prompt) {
  const bool hadPrompt = pendingPrompt_.isValid();
  const bool hasPrompt = prompt.canConvert<ReconstructionTrainingPrompt>();
  if (!hadPrompt && !hasPrompt) return;
  if (hadPrompt && hasPrompt &&
      pendingPrompt_.value<ReconstructionTrainingPrompt>() == prompt.value<ReconstructionTrainingPrompt>())
    return;
  pendingPrompt_ = hasPrompt ? prompt : QVariant();
  // The sheet is updated before the signal, so whoever reacts to the signal finds the sheet
  // already showing the new prompt.
  sheet_->setPrompt(pendingPrompt());
  emit pendingTrainingPromptChanged();
}



void TrainingWorkspaceModel::setPendingPrompt(std::optional<ReconstructionTrainingPrompt> prompt) {
  setPendingTrainingPrompt(prompt ? QVariant::fromValue(*prompt) : QVariant());
}

std::optional<ReconstructionTrainingPrompt> TrainingWorkspaceModel::pendingPrompt() const {
  if (!pendingPrompt_.isValid()) return std::nullopt;
  return pendingPrompt_.value<ReconstructionTrainingPrompt>();
}

// ---- Derived values -------------------------------------------------------------------------

std::optional<fs::path> TrainingWorkspaceModel::activeCheckpoint() const {
  return activeCheckpointURL(validated_, stable_, isRunning());
}

QString TrainingWorkspaceModel::activeCheckpointPath() const {
  const auto active = activeCheckpoint();
  return active ? QString::fromStdString(active->string()) : QString();
}

// The order is the precedence. A checkpoint to show wins even during a run; without one, a run or
// a leftover preview gives the review. A stopped run with a preview but no checkpoint therefore
// still shows "review", not "idle".
QString TrainingWorkspaceModel::previewChoice() const {
  if (hasCheckpointToShow()) return QStringLiteral("inspector");
  if (isRunning() || preview_) return QStringLiteral("review");
  return QStringLiteral("idle");
}

QString TrainingWorkspaceModel::splatControlMode() const {
  return QString::fromUtf8(controlModeRawValue(controlMode_).data());
}

QVariantList TrainingWorkspaceModel::sceneTransformList() const { return transformList(sceneTransform_); }
QVariantList TrainingWorkspaceModel::savedSceneTransformList() const { return transformList(savedSceneTransform_); }

QString TrainingWorkspaceModel::activeFooterDropUp() const {
  if (!activeDropUp_) return {};
  return *activeDropUp_ == TrainingFooterDropUp::quality ? QStringLiteral("quality") : QStringLiteral("power");
}

// Text other than "quality" and "power", the empty string included, closes the open drop-up.
// Unlike the two toggles, this works during a run, which setTrainingState() needs in order to
// close a menu as the run starts.
void TrainingWorkspaceModel::setActiveFooterDropUp(const QString& value) {
  std::optional<TrainingFooterDropUp> next;
  if (value == QLatin1String("quality")) next = TrainingFooterDropUp::quality;
  if (value == QLatin1String("power")) next = TrainingFooterDropUp::power;
  if (next == activeDropUp_) return;
  activeDropUp_ = next;
  emit activeFooterDropUpChanged();
}

bool TrainingWorkspaceModel::cloudRule() const {
  return trainingCloudRule(trainingViewCount_, trainingCanRecover_, trainingProgress_, trainingStep_);
}

double TrainingWorkspaceModel::dropUpTrailingPadding() const {
  // The ot:: prefix is needed because this method hides the free function of the same name. With
  // no drop-up open, the padding is that of the quality one.
  return ot::dropUpTrailingPadding(activeDropUp_.value_or(TrainingFooterDropUp::quality), cloudRule());
}

double TrainingWorkspaceModel::progressBarValue() const {
  // std::clamp would hand NaN straight back, so unknown progress is shown as an empty bar. Numbers
  // outside the range are cut to its ends: 1.2 gives 1.
  if (std::isnan(trainingProgress_)) return 0;
  return std::clamp(trainingProgress_, 0.0, 1.0);
}

QString TrainingWorkspaceModel::stepText() const { return trainingStepText(trainingStep_, trainingTotalSteps_, QLocale()); }

QString TrainingWorkspaceModel::qualitySummary() const {
  return QString::fromStdString(trainingQualitySummary(quality_, usesQualityBoost_, usesAdvancedSettings_));
}

QString TrainingWorkspaceModel::controlRow() const {
  switch (trainingControlRow(isRunning(), canStartTraining_)) {
    case TrainingControlRow::running: return QStringLiteral("running");
    case TrainingControlRow::start: return QStringLiteral("start");
    case TrainingControlRow::idle: break;
  }
  return QStringLiteral("idle");
}

QString TrainingWorkspaceModel::startTitle() const {
  return QString::fromStdString(trainingStartTitle(trainingCanRecover_, startTrainingTitle_.toStdString()));
}

QString TrainingWorkspaceModel::startHelp() const {
  return QString::fromStdString(trainingStartHelp(trainingCanRecover_, startTrainingTitle_.toStdString()));
}

void TrainingWorkspaceModel::setConfirmingStop(bool value) {
  if (value == isConfirmingStop_) return;
  isConfirmingStop_ = value;
  emit confirmingStopChanged();
}

// checkpointChanged goes out on each call, while the other two signals are sent only when their
// value differs from the cached one. Code that changes something previewChoice(), showsToolbar()
// or showsDrawer() reads must end up here, or the views keep the old answer.
void TrainingWorkspaceModel::derivedChanged() {
  emit checkpointChanged();
  const QString choice = previewChoice();
  const bool toolbar = showsToolbar();
  if (choice != lastChoice_ || toolbar != lastShowsToolbar_) {
    lastChoice_ = choice;
    lastShowsToolbar_ = toolbar;
    emit previewChoiceChanged();
  }
  const bool drawer = showsDrawer();
  if (drawer != lastShowsDrawer_) {
    lastShowsDrawer_ = drawer;
    emit drawerChanged();
  }
}

// ---- Lifecycle and the two view tasks --------------------------------------------------------

void TrainingWorkspaceModel::appear() {
  shown_ = true;
  setSelectedTrainingEngine(QStringLiteral("vrenna"));
  syncStableCheckpointURL();
  refreshTasks();
}

// Clearing the playback key makes the next appear() judge automatic playback afresh, even for the
// same project and checkpoint.
void TrainingWorkspaceModel::disappear() {
  setAutoPlayback(false);
  checkpointTask_.reset();
  autoPlaybackKey_.reset();
  shown_ = false;
}

// Compares the key of the current inputs with that of the last cycle. Progress, step and time
// updates are not part of the key, so they pass through here without restarting the search; a new
// state, folder or checkpoint list does restart it.
void TrainingWorkspaceModel::refreshTasks() {
  if (!shown_) return;
  std::vector<fs::path> reported;
  for (const QString& path : checkpoints_) reported.emplace_back(path.toStdString());
  const std::string key = checkpointDiscoveryTaskID(projectFolder(), engine_, trainingState_,
                                                    pathOf(latestCheckpointPath_), reported, pathOf(outputPath_));
  if (checkpointTask_.key() != key) startCheckpointCycle();
  startAutoPlaybackTask();
}

void TrainingWorkspaceModel::startCheckpointCycle() {
  // Comes before the key is built, because the key contains engine_. If this does change the
  // engine, engineChanged() leads back into this method once; the second pass finds the engine
  // already set and goes no deeper.
  setSelectedTrainingEngine(QStringLiteral("vrenna"));
  loadSceneTransform();
  std::vector<fs::path> reported;
  for (const QString& path : checkpoints_) reported.emplace_back(path.toStdString());
  const std::string key = checkpointDiscoveryTaskID(projectFolder(), engine_, trainingState_,
                                                    pathOf(latestCheckpointPath_), reported, pathOf(outputPath_));
  const bool running = isRunning();
  // The values the worker needs are copied into locals here and captured by value, so the
  // background part never reads members that the main thread may be changing.
  const fs::path folder = projectFolder();
  const auto latest = pathOf(latestCheckpointPath_), output = pathOf(outputPath_);
  struct Result {
    std::optional<fs::path> discovered, validated;
  };
  // Discovery and validation run off the main thread; a cycle overtaken by a newer one stores
  // nothing of either, so a late answer never replaces the newer cycle's choice.
  checkpointTask_.run(
      key,
      [discovery = discovery_, running, folder, latest, reported, output](const CancellationToken& token) {
        Result result;
        // During a run, or without a project folder, the folder is not searched; the candidates
        // then come from the latest and the reported checkpoints.
        if (!running && !folder.empty()) result.discovered = discovery(folder);
        // Checked between the two slow parts, so an overtaken cycle does not go on to open
        // checkpoints. The validation polls the same token while it works.
        if (token.isCancelled()) return result;
        const auto candidates = checkpointCandidates(latest, reported, result.discovered, running, output);
        result.validated = firstUsableCheckpoint(candidates, folder, [&token] { return token.isCancelled(); });
        return result;
      },
      [this](Result result) {
        // The order counts: the results are stored, then stable_ is brought into line with
        // validated_, and only then is playback judged, since it needs the active checkpoint. No
        // usable checkpoint arrives as an empty validated_ and clears the old one.
        discovered_ = std::move(result.discovered);
        validated_ = std::move(result.validated);
        syncStableCheckpointURL();
        derivedChanged();
        startAutoPlaybackTask();
        emit checkpointCycleFinished();
      });
}

// Afterwards stable_ equals validated_, including when both are empty. Without the reset, a
// checkpoint that the last cycle no longer accepts would stay in stable_.
void TrainingWorkspaceModel::syncStableCheckpointURL() {
  if (validated_) {
    stable_ = validated_;
  } else if (stable_) {
    stable_.reset();
  }
  derivedChanged();
}

// Judges once for each combination of project, completeness and active checkpoint. A finished run
// whose checkpoint is still being checked has a key ending in "complete:-"; when the cycle
// delivers a path, the key changes and the question is asked again.
void TrainingWorkspaceModel::startAutoPlaybackTask() {
  if (!shown_) return;
  const auto active = activeCheckpoint();
  const std::string key = SplatAutoPlaybackSession::key(projectFolder()) + ":" +
                          (trainingState_.kase == ProjectProcessState::Case::complete ? "complete" : "not-complete") +
                          ":" + (active ? active->string() : "-");
  if (autoPlaybackKey_ == key) return;
  // Stored before the conditions are tested, so a "no" is remembered as well and later input
  // updates with the same key do not repeat the test.
  autoPlaybackKey_ = key;
  if (trainingState_.kase != ProjectProcessState::Case::complete || !active || reduceMotion_) return;
  // Asked last, so that a project is entered in the shared session only when playback could really
  // start: the run is complete, a checkpoint is active and motion is not reduced.
  if (SplatAutoPlaybackSession::shared().insertTrained(projectFolder())) setAutoPlayback(true);
}

// Runs at the start of each checkpoint cycle and sets the saved and the current transform alike.
// Without a project the store is not consulted and the default transform is used.
void TrainingWorkspaceModel::loadSceneTransform() {
  const GaussianSplatSceneTransform stored =
      projectPath_.isEmpty() ? GaussianSplatSceneTransform{} : GaussianSplatSceneTransformStore::load(projectFolder());
  savedSceneTransform_ = stored;
  sceneTransform_ = stored;
  pushTransform(stored);
  emit viewerChanged();
}

// The one way to the preview controller, so the viewer only ever gets a sanitized transform,
// whichever caller it came from.
void TrainingWorkspaceModel::pushTransform(const GaussianSplatSceneTransform& transform) {
  previewController_->show(transform.sanitized());
}

// ---- Viewer toolbar and scene transform --------------------------------------------------------

void TrainingWorkspaceModel::setAutoPlayback(bool on) {
  if (on == isAutoPlaybackActive_) return;
  isAutoPlaybackActive_ = on;
  emit viewerChanged();
  derivedChanged();
}

// A random token differs from the last one, so a view bound to it sees a change on each reset,
// even when nothing else has changed.
void TrainingWorkspaceModel::newResetToken() {
  splatResetToken_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  emit viewerChanged();
}

void TrainingWorkspaceModel::setInspectedTrainingImageID(const QString& name) { setInspected(name); }

// The name is stored before the signals, so listeners read the new pick. While the stage is
// hidden, no camera request is sent and playback is left alone. An empty name clears the pick and
// does not stop playback; startAutoCameraPath() depends on that.
void TrainingWorkspaceModel::setInspected(const QString& name) {
  if (name == inspected_) return;
  inspected_ = name;
  emit inspectedTrainingImageIDChanged();
  if (shown_) {
    if (!name.isEmpty()) setAutoPlayback(false);
    emit previewCameraChange(isRunning() && !name.isEmpty() ? QVariant(name) : QVariant());
    // The preview on show was rendered for the view asked for before; beside the newly picked
    // photo it would show another place. The engine's next preview is of the picked view.
    if (isRunning() && !previewImage_.isNull()) {
      // Only the picture is dropped. preview_ stays, so previewChoice() does not fall back to
      // "idle", and setPreview() with the same pointer will not bring the old picture back.
      previewImage_ = QImage();
      emit previewChanged();
    }
  }
  derivedChanged();
}

void TrainingWorkspaceModel::selectControlMode(const QString& mode) {
  const auto value = controlModeFromRawValue(mode.toStdString());
  if (!value) return;
  // Also happens when the current mode is picked again: choosing a mode means taking over the
  // camera.
  setAutoPlayback(false);
  controlMode_ = *value;
  emit viewerChanged();
}

// The editor starts from the saved transform. Its callbacks go through a QPointer, so a call after
// this model is gone does nothing. No signal is sent here; the caller emits viewerChanged once its
// own changes are complete.
void TrainingWorkspaceModel::openEditor() {
  if (transformEditor_) return;
  QPointer<TrainingWorkspaceModel> self(this);
  transformEditor_ = new SplatSceneTransformEditorModel(
      savedSceneTransform_,
      [self](const GaussianSplatSceneTransform& t) {
        if (self) self->previewSceneTransform(t);
      },
      [self] {
        if (self) self->cancelSceneTransformEditing();
      },
      [self](const GaussianSplatSceneTransform& t) {
        if (self) self->saveSceneTransform(t);
      },
      this);
}

void TrainingWorkspaceModel::closeEditor() {
  if (!transformEditor_) return;
  // The editor's own callbacks reach this line through save and cancel, so deleting it at once
  // would destroy the object whose code is still running. The pointer is cleared right away, so
  // the model already counts the editor as closed.
  transformEditor_->deleteLater();
  transformEditor_ = nullptr;
}

namespace {
// The two enums are matched through their raw names; a control mode without a camera counterpart
// uses the orbit texts.
SplatViewerCameraMode cameraModeOf(GaussianSplatControlMode mode) {
  return splatViewerCameraModeFromRawValue(controlModeRawValue(mode)).value_or(SplatViewerCameraMode::orbit);
}
}  // namespace

QString TrainingWorkspaceModel::controlsHintTitle() const { return QString::fromUtf8(title(cameraModeOf(controlMode_)).data()); }
QString TrainingWorkspaceModel::controlsHintSymbol() const {
  return QString::fromUtf8(symbolName(cameraModeOf(controlMode_)).data());
}
QString TrainingWorkspaceModel::controlsHint() const {
  return QString::fromUtf8(ot::controlsHint(cameraModeOf(controlMode_)).data());
}
QString TrainingWorkspaceModel::controlsHintAccessibilityLabel() const {
  return QString::fromStdString(ot::controlsHintAccessibilityLabel(cameraModeOf(controlMode_)));
}

void TrainingWorkspaceModel::startAutoCameraPath() {
  closeEditor();
  sceneTransform_ = savedSceneTransform_;
  pushTransform(savedSceneTransform_);
  setInspected({});
  // Needed on its own, because setAutoPlayback() stays silent when playback is already on, and the
  // restored transform and closed editor would then go unannounced.
  emit viewerChanged();
  setAutoPlayback(true);
}

// Puts back the last saved transform, not the identity. newResetToken() comes last and its signal
// announces the earlier changes too.
void TrainingWorkspaceModel::resetSplatView() {
  setAutoPlayback(false);
  closeEditor();
  sceneTransform_ = savedSceneTransform_;
  pushTransform(savedSceneTransform_);
  setInspected({});
  newResetToken();
}

void TrainingWorkspaceModel::toggleCameraOverlay() {
  showsCameraOverlay_ = !showsCameraOverlay_;
  emit viewerChanged();
}

void TrainingWorkspaceModel::toggleGroundGrid() {
  showsGroundGrid_ = !showsGroundGrid_;
  emit viewerChanged();
}

void TrainingWorkspaceModel::toggleSceneTransformEditor() {
  setAutoPlayback(false);
  transformMessage_.clear();
  transformError_.clear();
  // A second press counts as cancel: the unsaved preview is thrown away. The messages were cleared
  // above, so text from an earlier save does not linger in either case.
  if (transformEditor_) {
    cancelSceneTransformEditing();
    return;
  }
  sceneTransform_ = savedSceneTransform_;
  pushTransform(savedSceneTransform_);
  openEditor();
  emit viewerChanged();
}

void TrainingWorkspaceModel::previewSceneTransform(double rx, double ry, double rz, double tx, double ty, double tz) {
  previewSceneTransform(makeTransform(rx, ry, rz, tx, ty, tz));
}

// Touches only the viewer. sceneTransform_ and savedSceneTransform_ keep their values, which is
// what lets cancelSceneTransformEditing() return to the saved transform.
void TrainingWorkspaceModel::previewSceneTransform(const GaussianSplatSceneTransform& transform) {
  pushTransform(transform);
}

void TrainingWorkspaceModel::cancelSceneTransformEditing() {
  sceneTransform_ = savedSceneTransform_;
  pushTransform(savedSceneTransform_);
  closeEditor();
  transformError_.clear();
  emit viewerChanged();
}

void TrainingWorkspaceModel::saveSceneTransform(double rx, double ry, double rz, double tx, double ty, double tz) {
  saveSceneTransform(makeTransform(rx, ry, rz, tx, ty, tz));
}

// Writes first and changes the model afterwards. If the write throws, the editor stays open,
// savedSceneTransform_ keeps the last stored value and only the error text is set, so the person
// can try again or cancel.
void TrainingWorkspaceModel::saveSceneTransform(const GaussianSplatSceneTransform& transform) {
  // The same sanitized copy goes to the store, the members and the viewer, so what is shown now
  // matches what was written.
  const GaussianSplatSceneTransform sanitized = transform.sanitized();
  try {
    GaussianSplatSceneTransformStore::save(projectFolder(), sanitized);
  } catch (const std::exception& error) {
    transformMessage_.clear();
    transformError_ = QStringLiteral("Couldn\u2019t save scene transform: ") + QString::fromStdString(describeFailure(error));
    emit viewerChanged();
    return;
  }
  savedSceneTransform_ = sanitized;
  sceneTransform_ = sanitized;
  pushTransform(sanitized);
  transformMessage_ = sanitized.isIdentity() ? QStringLiteral("Scene transform reset") : QStringLiteral("Scene transform saved");
  transformError_.clear();
  closeEditor();
  emit viewerChanged();
}

void TrainingWorkspaceModel::autoPlaybackStopped() { setAutoPlayback(false); }

void TrainingWorkspaceModel::exitTrainingImageInspection() {
  setAutoPlayback(false);
  setInspected({});
  newResetToken();
}

// ---- Footer, drop-ups and drawer ----------------------------------------------------------------

void TrainingWorkspaceModel::dismissFooterDropUp() { setActiveFooterDropUp({}); }

void TrainingWorkspaceModel::toggleQualityDropUp() {
  // Settings menus cannot be opened during a run; setTrainingState() closes one that is open when
  // the run starts.
  if (isRunning()) return;
  activeDropUp_ = toggledDropUp(activeDropUp_, TrainingFooterDropUp::quality);
  emit activeFooterDropUpChanged();
}

void TrainingWorkspaceModel::togglePowerDropUp() {
  if (isRunning()) return;
  activeDropUp_ = toggledDropUp(activeDropUp_, TrainingFooterDropUp::power);
  emit activeFooterDropUpChanged();
}

void TrainingWorkspaceModel::selectPowerMode(const QString& mode) {
  setSelectedTrainingPowerMode(mode);
  setActiveFooterDropUp({});
}

void TrainingWorkspaceModel::selectQualityPreset(const QString& preset) {
  // Checked up front, because the setter would ignore an unknown name by itself while the lines
  // after it would still close the drawer.
  const auto value = trainingQualityPresetFromRaw(preset.toStdString());
  if (!value) return;
  setSelectedTrainingQuality(preset);
  setUsesAdvancedSettings(false);
  // The drawer flag is cleared before the numbers are written, since the two setters clamp to the
  // grid while showsDrawer() is true.
  setShowsAdvancedOptions(false);
  setAdvancedMaxSplatCount(static_cast<double>(presetMaximumSplats(*value)));
  setAdvancedTrainingIterations(static_cast<double>(presetBaseSteps(*value)));
  setActiveFooterDropUp({});
}

void TrainingWorkspaceModel::selectCustomQuality() {
  setUsesAdvancedSettings(true);
  setActiveFooterDropUp({});
  setShowsAdvancedOptions(true);
}

// Clamps before storing, so a slider value is in range whether or not the drawer shows. If the
// rule returns nothing, the setting stays as it was.
void TrainingWorkspaceModel::setSplatSliderValue(double value) {
  if (auto clamped = clampedTrainingValue(value, kMinSplats, kMaxSplats, kCustomSplatStep))
    setAdvancedMaxSplatCount(*clamped);
}

void TrainingWorkspaceModel::setStepSliderValue(double value) {
  if (auto clamped = clampedTrainingValue(value, kMinSteps, kMaxSteps, kCustomIterationStep))
    setAdvancedTrainingIterations(*clamped);
}

// Text that does not parse leaves the old number in place. A parsed number goes in as typed, and
// the setter then corrects it if the drawer is showing.
void TrainingWorkspaceModel::commitSplatField(const QString& text) {
  if (auto value = parseTrainingFieldValue(text, QLocale())) setAdvancedMaxSplatCount(*value);
}

void TrainingWorkspaceModel::commitStepField(const QString& text) {
  if (auto value = parseTrainingFieldValue(text, QLocale())) setAdvancedTrainingIterations(*value);
}

// Rounds to whole numbers and writes them the way the default locale does: 1500000 reads
// "1,500,000" in US English. Infinity and NaN give empty text.
QString TrainingWorkspaceModel::formatFieldValue(double value) const {
  if (!std::isfinite(value)) return {};
  return QLocale().toString(value, 'f', 0);
}

void TrainingWorkspaceModel::openCloudTrainingPage() {
  // Built on the first call and kept from then on. An opener that was set from outside takes
  // precedence; the cast gives both branches of the choice the same pointer type.
  static DesktopUrlOpener desktop;
  (urlOpener_ ? urlOpener_ : static_cast<UrlOpener*>(&desktop))->openUrl(cloudTrainingPageURL());
}

void TrainingWorkspaceModel::confirmStop() {
  // The question is closed before stop is emitted, so a listener that reacts at once no longer
  // finds it open.
  setConfirmingStop(false);
  emit stop();
}

}  // namespace ot
