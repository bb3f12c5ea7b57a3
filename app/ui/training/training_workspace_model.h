/*
 * Exposes the training stage to QML in layers: stored inputs and settings, getters that compute
 * what the views show from them, and signals that make bindings read those getters again. Setters
 * and invokable calls work on the private fields, but a view notices a change only when the NOTIFY
 * signal declared for that property is emitted. A getter that starts to depend on another field
 * therefore needs its signal emitted when that field changes too. "None" is stored in the value
 * itself, as a null pointer, an empty string, an invalid QVariant or an empty optional, and the
 * getters test for that.
 */
#pragma once
// The model of the training stage: the inputs the project workspace sets on every change (plain
// properties), the two-way bindings (writable properties whose change signals the workspace
// applies to its own storage), the workspace's actions (signals), and the stage's own view state
// with every rule that changes it: the preview choice, the checkpoint cycle, the camera-path
// playback once per project, the viewer toolbar and scene-transform editing, the footer drop-ups
// and the custom-values drawer. The QML views only lay out and bind what this holds.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/keyed_task.h"
#include "app/processing/processing_state.h"
#include "app/reconstruction/judgement/training_context.h"
#include "app/training/training_run_settings.h"
#include "app/training/vrenna_training_events.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/training/training_metatypes.h"
#include "app/ui/training/training_view_rules.h"
#include "app/viewer/scene_transform.h"
#include "app/viewer/splat_scene_transform_editor.h"
#include "app/viewer/splat_view_item.h"

namespace ot {

// A forward declaration is enough because the class holds and passes this type only by pointer.
class UrlOpener;

// QML_ELEMENT lets a QML file create this type, which requires a constructor that can be called
// without arguments. The object-pointer properties spell their types with ot:: because moc records
// a type name as written and QML looks it up by that full name.
class TrainingWorkspaceModel : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // ---- Inputs -------------------------------------------------------------------------------
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY inputsChanged)
  // "idle", "complete", "running-<step>" or "failed-<step>" (trainingStateIdentity).
  Q_PROPERTY(QString trainingState READ trainingStateText WRITE setTrainingStateText NOTIFY inputsChanged)
  Q_PROPERTY(double trainingProgress READ trainingProgress WRITE setTrainingProgress NOTIFY inputsChanged)
  Q_PROPERTY(qint64 trainingStep READ trainingStep WRITE setTrainingStep NOTIFY inputsChanged)
  Q_PROPERTY(qint64 trainingTotalSteps READ trainingTotalSteps WRITE setTrainingTotalSteps NOTIFY inputsChanged)
  // The workspace's estimate of the time left ("About 10 min left"); empty without one.
  Q_PROPERTY(QString trainingTimeRemaining MEMBER trainingTimeRemaining_ WRITE setTrainingTimeRemaining NOTIFY inputsChanged)
  Q_PROPERTY(qint64 trainingViewCount READ trainingViewCount WRITE setTrainingViewCount NOTIFY inputsChanged)
  // A TrainingPreviewPointer in a QVariant; an invalid or null one is no preview.
  Q_PROPERTY(QVariant preview READ previewVariant WRITE setPreviewVariant NOTIFY previewChanged)
  Q_PROPERTY(QStringList checkpoints READ checkpoints WRITE setCheckpoints NOTIFY inputsChanged)
  Q_PROPERTY(QString latestCheckpointPath READ latestCheckpointPath WRITE setLatestCheckpointPath NOTIFY inputsChanged)
  Q_PROPERTY(QString outputPath READ outputPath WRITE setOutputPath NOTIFY inputsChanged)
  Q_PROPERTY(bool trainingCanRecover MEMBER trainingCanRecover_ WRITE setTrainingCanRecover NOTIFY inputsChanged)
  Q_PROPERTY(bool canStartTraining MEMBER canStartTraining_ WRITE setCanStartTraining NOTIFY inputsChanged)
  Q_PROPERTY(QString startTrainingTitle MEMBER startTrainingTitle_ WRITE setStartTrainingTitle NOTIFY inputsChanged)
  Q_PROPERTY(bool isTrainingPaused MEMBER isTrainingPaused_ WRITE setTrainingPaused NOTIFY inputsChanged)
  Q_PROPERTY(bool isStoppingTraining MEMBER isStoppingTraining_ WRITE setStoppingTraining NOTIFY inputsChanged)
  Q_PROPERTY(bool isRestartingTraining MEMBER isRestartingTraining_ WRITE setRestartingTraining NOTIFY inputsChanged)
  Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_ WRITE setReduceMotion NOTIFY inputsChanged)

  // ---- Two-way bindings ---------------------------------------------------------------------
  Q_PROPERTY(QString selectedTrainingEngine READ selectedTrainingEngine WRITE setSelectedTrainingEngine NOTIFY selectedTrainingEngineChanged)
  Q_PROPERTY(QString selectedTrainingQuality READ selectedTrainingQuality WRITE setSelectedTrainingQuality NOTIFY selectedTrainingQualityChanged)
  Q_PROPERTY(QString selectedTrainingPowerMode READ selectedTrainingPowerMode WRITE setSelectedTrainingPowerMode NOTIFY selectedTrainingPowerModeChanged)
  Q_PROPERTY(bool usesQualityBoost READ usesQualityBoost WRITE setUsesQualityBoost NOTIFY usesQualityBoostChanged)
  Q_PROPERTY(bool showsAdvancedOptions READ showsAdvancedOptions WRITE setShowsAdvancedOptions NOTIFY showsAdvancedOptionsChanged)
  Q_PROPERTY(bool usesAdvancedSettings READ usesAdvancedSettings WRITE setUsesAdvancedSettings NOTIFY usesAdvancedSettingsChanged)
  Q_PROPERTY(double advancedMaxSplatCount READ advancedMaxSplatCount WRITE setAdvancedMaxSplatCount NOTIFY advancedMaxSplatCountChanged)
  Q_PROPERTY(double advancedTrainingIterations READ advancedTrainingIterations WRITE setAdvancedTrainingIterations NOTIFY advancedTrainingIterationsChanged)
  // A ReconstructionTrainingPrompt in a QVariant; invalid for none.
  Q_PROPERTY(QVariant pendingTrainingPrompt READ pendingTrainingPrompt WRITE setPendingTrainingPrompt NOTIFY pendingTrainingPromptChanged)
  Q_PROPERTY(bool hasPendingTrainingPrompt READ hasPendingTrainingPrompt NOTIFY pendingTrainingPromptChanged)
  // The popover's sheet: it shows the pending prompt, and its answers carry the prompt it was
  // built for to the workspace.
  Q_PROPERTY(ot::TrainingAuthorizationSheetModel* authorizationSheet READ authorizationSheet CONSTANT)

  // ---- The stage's own state and what follows from it ---------------------------------------
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY inputsChanged)
  Q_PROPERTY(QString activeCheckpointPath READ activeCheckpointPath NOTIFY checkpointChanged)
  Q_PROPERTY(bool hasCheckpointToShow READ hasCheckpointToShow NOTIFY checkpointChanged)
  // "inspector", "review" or "idle".
  Q_PROPERTY(QString previewChoice READ previewChoice NOTIFY previewChoiceChanged)
  Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
  Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewChanged)
  Q_PROPERTY(QString splatControlMode READ splatControlMode NOTIFY viewerChanged)
  Q_PROPERTY(bool isAutoPlaybackActive READ isAutoPlaybackActive NOTIFY viewerChanged)
  Q_PROPERTY(bool showsCameraOverlay READ showsCameraOverlay NOTIFY viewerChanged)
  Q_PROPERTY(bool showsGroundGrid READ showsGroundGrid NOTIFY viewerChanged)
  Q_PROPERTY(bool showsSceneTransformEditor READ showsSceneTransformEditor NOTIFY viewerChanged)
  Q_PROPERTY(QString splatResetToken READ splatResetToken NOTIFY viewerChanged)
  // The open editor panel's model; null while the editor is closed.
  Q_PROPERTY(ot::SplatSceneTransformEditorModel* transformEditor READ transformEditor NOTIFY viewerChanged)
  Q_PROPERTY(QString controlsHintTitle READ controlsHintTitle NOTIFY viewerChanged)
  Q_PROPERTY(QString controlsHintSymbol READ controlsHintSymbol NOTIFY viewerChanged)
  Q_PROPERTY(QString controlsHint READ controlsHint NOTIFY viewerChanged)
  Q_PROPERTY(QString controlsHintAccessibilityLabel READ controlsHintAccessibilityLabel NOTIFY viewerChanged)
  // Empty for none: an empty image name never has a photo, so it is never offered.
  Q_PROPERTY(QString inspectedTrainingImageID READ inspectedTrainingImageID WRITE setInspectedTrainingImageID NOTIFY inspectedTrainingImageIDChanged)
  Q_PROPERTY(QVariantList sceneTransform READ sceneTransformList NOTIFY viewerChanged)
  Q_PROPERTY(QVariantList savedSceneTransform READ savedSceneTransformList NOTIFY viewerChanged)
  Q_PROPERTY(ot::GaussianSplatSceneTransformPreviewController* sceneTransformPreviewController READ previewController CONSTANT)
  Q_PROPERTY(QString transformMessage READ transformMessage NOTIFY viewerChanged)
  Q_PROPERTY(QString transformError READ transformError NOTIFY viewerChanged)
  Q_PROPERTY(bool showsToolbar READ showsToolbar NOTIFY previewChoiceChanged)
  Q_PROPERTY(bool showsControlsHint READ showsControlsHint NOTIFY previewChoiceChanged)
  // "", "quality" or "power".
  Q_PROPERTY(QString activeFooterDropUp READ activeFooterDropUp WRITE setActiveFooterDropUp NOTIFY activeFooterDropUpChanged)
  Q_PROPERTY(bool cloudRule READ cloudRule NOTIFY inputsChanged)
  Q_PROPERTY(double dropUpTrailingPadding READ dropUpTrailingPadding NOTIFY activeFooterDropUpChanged)
  Q_PROPERTY(double drawerTrailingPadding READ drawerTrailingPadding NOTIFY inputsChanged)
  Q_PROPERTY(bool showsDrawer READ showsDrawer NOTIFY drawerChanged)

  // ---- The progress panel's texts -----------------------------------------------------------
  Q_PROPERTY(QString percentText READ percentText NOTIFY inputsChanged)
  Q_PROPERTY(double progressBarValue READ progressBarValue NOTIFY inputsChanged)
  Q_PROPERTY(QString stepText READ stepText NOTIFY inputsChanged)
  // What the run does while the percentage moves before its first step; empty otherwise.
  Q_PROPERTY(QString stepNote READ stepNote NOTIFY inputsChanged)
  Q_PROPERTY(QString qualitySummary READ qualitySummary NOTIFY settingsChanged)
  Q_PROPERTY(QString controlRow READ controlRow NOTIFY inputsChanged)  // "idle", "start", "running"
  Q_PROPERTY(QString startTitle READ startTitle NOTIFY inputsChanged)
  Q_PROPERTY(QString startHelp READ startHelp NOTIFY inputsChanged)
  Q_PROPERTY(bool isConfirmingStop READ isConfirmingStop WRITE setConfirmingStop NOTIFY confirmingStopChanged)
  Q_PROPERTY(QString splatCountText READ splatCountText NOTIFY settingsChanged)
  Q_PROPERTY(QString stepCountText READ stepCountText NOTIFY settingsChanged)

 public:
  // previewController_ and sheet_ have no initializer in the class, so the constructor must set
  // both. Their properties are CONSTANT, which means QML may read them once and keep the result,
  // so neither pointer may be exchanged later.
  explicit TrainingWorkspaceModel(QObject* parent = nullptr);
  ~TrainingWorkspaceModel() override;

  // C++ hosts.
  void setTrainingState(const ProjectProcessState& state);
  // Returns a reference to the stored state, not a copy: it changes with the next state that is
  // set, so a caller that wants to compare old and new has to copy it first.
  const ProjectProcessState& trainingStateValue() const { return trainingState_; }
  // A null pointer is allowed and means that there is no preview; hasPreview() tests exactly that.
  void setPreview(TrainingPreviewPointer preview);
  void setPendingPrompt(std::optional<ReconstructionTrainingPrompt> prompt);
  // The typed counterpart of pendingTrainingPrompt() for C++ callers: the prompt is stored as a
  // QVariant for QML, and an empty optional here stands for none.
  std::optional<ReconstructionTrainingPrompt> pendingPrompt() const;
  // Keeps the bare pointer without taking ownership, so the opener has to outlive its use here.
  // The pointer is null until a host sets one, and setting it emits no signal.
  void setUrlOpener(UrlOpener* opener) { urlOpener_ = opener; }
  // The discovery step; the training client's newest export unless a test swaps it.
  using Discovery = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& projectFolder)>;
  // Replaces the whole discovery function and starts nothing by itself, so a test has to set it
  // before the checkpoint cycle that should use it.
  void setDiscoveryForTesting(Discovery discovery) { discovery_ = std::move(discovery); }
  std::optional<std::filesystem::path> validatedCheckpoint() const { return validated_; }
  std::optional<std::filesystem::path> discoveredCheckpoint() const { return discovered_; }
  // Both transform getters return copies, so a caller can't change the stored transforms through
  // them and no viewerChanged is missed.
  GaussianSplatSceneTransform sceneTransformValue() const { return sceneTransform_; }
  GaussianSplatSceneTransform savedSceneTransformValue() const { return savedSceneTransform_; }
  static QUrl cloudTrainingPageURL();

  QString projectPath() const { return projectPath_; }
  void setProjectPath(const QString& path);
  QString trainingStateText() const;
  // The state is stored as a ProjectProcessState, not as text, so this setter has to turn the
  // string back into that type, the reverse of trainingStateText().
  void setTrainingStateText(const QString& text);
  double trainingProgress() const { return trainingProgress_; }
  void setTrainingProgress(double value);
  qint64 trainingStep() const { return trainingStep_; }
  void setTrainingStep(qint64 value);
  // There is no matching getter because the property reads the field directly through MEMBER.
  // Writes from QML still come through this function because WRITE takes precedence, so storing
  // the value and emitting inputsChanged are both its duty.
  void setTrainingTimeRemaining(const QString& text);
  qint64 trainingTotalSteps() const { return trainingTotalSteps_; }
  void setTrainingTotalSteps(qint64 value);
  qint64 trainingViewCount() const { return trainingViewCount_; }
  void setTrainingViewCount(qint64 value);
  QVariant previewVariant() const;
  void setPreviewVariant(const QVariant& value);
  QStringList checkpoints() const { return checkpoints_; }
  void setCheckpoints(const QStringList& paths);
  QString latestCheckpointPath() const { return latestCheckpointPath_; }
  void setLatestCheckpointPath(const QString& path);
  QString outputPath() const { return outputPath_; }
  void setOutputPath(const QString& path);
  // Like the setters down to setReduceMotion, this one serves a MEMBER property with an explicit
  // WRITE. moc adds no change signal of its own in that case, so the setter must cause
  // inputsChanged or the bindings keep the old value.
  void setTrainingCanRecover(bool value);
  void setCanStartTraining(bool value);
  void setStartTrainingTitle(const QString& value);
  void setTrainingPaused(bool value);
  void setStoppingTraining(bool value);
  void setRestartingTraining(bool value);
  void setReduceMotion(bool value);

  // fromUtf8 receives only a char pointer here and reads up to the terminating zero, so every raw
  // value must be null-terminated, as a string literal is. The same holds for the quality and
  // power mode getters.
  QString selectedTrainingEngine() const { return QString::fromUtf8(rawValue(engine_).data()); }
  void setSelectedTrainingEngine(const QString& engine);
  QString selectedTrainingQuality() const { return QString::fromUtf8(rawValue(quality_).data()); }
  void setSelectedTrainingQuality(const QString& preset);
  QString selectedTrainingPowerMode() const { return QString::fromUtf8(rawValue(powerMode_).data()); }
  void setSelectedTrainingPowerMode(const QString& mode);
  bool usesQualityBoost() const { return usesQualityBoost_; }
  void setUsesQualityBoost(bool value);
  bool showsAdvancedOptions() const { return showsAdvancedOptions_; }
  // This is both the property's WRITE function and callable by name from QML. showsDrawer()
  // depends on the same flag, so a change has to reach drawerChanged as well as
  // showsAdvancedOptionsChanged.
  Q_INVOKABLE void setShowsAdvancedOptions(bool value);
  bool usesAdvancedSettings() const { return usesAdvancedSettings_; }
  void setUsesAdvancedSettings(bool value);
  double advancedMaxSplatCount() const { return advancedMaxSplatCount_; }
  // splatCountText() is computed from this value but notifies through settingsChanged, so a change
  // needs that signal in addition to advancedMaxSplatCountChanged. The iterations setter has the
  // same duty towards stepCountText().
  void setAdvancedMaxSplatCount(double value);
  double advancedTrainingIterations() const { return advancedTrainingIterations_; }
  void setAdvancedTrainingIterations(double value);
  QVariant pendingTrainingPrompt() const { return pendingPrompt_; }
  // Any valid QVariant counts as a pending prompt, whatever it holds. Clearing it therefore takes
  // a default-constructed QVariant, not one that wraps an empty value.
  bool hasPendingTrainingPrompt() const { return pendingPrompt_.isValid(); }
  TrainingAuthorizationSheetModel* authorizationSheet() const { return sheet_; }
  void setPendingTrainingPrompt(const QVariant& prompt);

  // Derived from the stored state on each call, so there is no separate running flag to keep in
  // step; stepNote() and showsDrawer() rely on it too.
  bool isRunning() const { return trainingState_.isRunning(); }
  QString activeCheckpointPath() const;
  // Asks activeCheckpoint() anew on each call, so its rule for choosing a checkpoint also decides
  // whether the toolbar and the controls hint appear.
  bool hasCheckpointToShow() const { return activeCheckpoint().has_value(); }
  std::optional<std::filesystem::path> activeCheckpoint() const;
  QString previewChoice() const;
  // Tests the preview pointer, not the image: a preview whose image is null still counts as one.
  bool hasPreview() const { return preview_ != nullptr; }
  // Returning a QImage by value is cheap because its pixel data is implicitly shared until someone
  // modifies a copy.
  QImage previewImage() const { return previewImage_; }
  QString splatControlMode() const;
  bool isAutoPlaybackActive() const { return isAutoPlaybackActive_; }
  bool showsCameraOverlay() const { return showsCameraOverlay_; }
  bool showsGroundGrid() const { return showsGroundGrid_; }
  // The pointer itself is the open or closed state. With no second flag, the editor can't be
  // reported as open while transformEditor() returns null.
  bool showsSceneTransformEditor() const { return transformEditor_ != nullptr; }
  SplatSceneTransformEditorModel* transformEditor() const { return transformEditor_; }
  QString controlsHintTitle() const;
  QString controlsHintSymbol() const;
  QString controlsHint() const;
  QString controlsHintAccessibilityLabel() const;
  QString splatResetToken() const { return splatResetToken_; }
  QString inspectedTrainingImageID() const { return inspected_; }
  void setInspectedTrainingImageID(const QString& name);
  QVariantList sceneTransformList() const;
  QVariantList savedSceneTransformList() const;
  GaussianSplatSceneTransformPreviewController* previewController() const { return previewController_; }
  QString transformMessage() const { return transformMessage_; }
  QString transformError() const { return transformError_; }
  // Needs a checkpoint and no inspected image. With a checkpoint present, an inspected name such
  // as "a.jpg" gives false, and clearing the name gives true again. A change of either condition
  // has to lead to previewChoiceChanged.
  bool showsToolbar() const { return hasCheckpointToShow() && inspected_.isEmpty(); }
  // Adds playback to the toolbar's conditions, so the hint is hidden while the camera path plays
  // and the toolbar stays. isAutoPlaybackActive notifies through viewerChanged but this property
  // through previewChoiceChanged, so a playback change has to emit both.
  bool showsControlsHint() const { return showsToolbar() && !isAutoPlaybackActive_; }
  QString activeFooterDropUp() const;
  // Takes the text form; the stored value is an optional enum, in which the empty string
  // corresponds to no open drop-up. dropUpTrailingPadding shares the change signal.
  void setActiveFooterDropUp(const QString& value);
  std::optional<TrainingFooterDropUp> activeDropUp() const { return activeDropUp_; }
  bool cloudRule() const;
  double dropUpTrailingPadding() const;
  // Calls cloudRule() each time instead of storing a width, so the drawer's padding follows the
  // same rule that QML reads.
  double drawerTrailingPadding() const { return advancedDrawerTrailingPadding(cloudRule()); }
  // All three conditions must hold. The getter leaves showsAdvancedOptions_ untouched: with the
  // flag true and training allowed, a run that begins turns the result to false, and its end turns
  // it back to true unless the flag was cleared meanwhile. drawerChanged is needed when any of the
  // three changes.
  bool showsDrawer() const { return showsAdvancedOptions_ && !isRunning() && canStartTraining_; }

  QString percentText() const { return QString::fromStdString(trainingPercentText(trainingProgress_)); }
  double progressBarValue() const;
  QString stepText() const;
  // Uses progress, step and running state together, because progress alone can't tell whether the
  // first step has been reached.
  QString stepNote() const { return QString::fromStdString(trainingStepNote(trainingProgress_, trainingStep_, isRunning())); }
  QString qualitySummary() const;
  QString controlRow() const;
  QString startTitle() const;
  QString startHelp() const;
  bool isConfirmingStop() const { return isConfirmingStop_; }
  void setConfirmingStop(bool value);
  // Formats the stored count on each call, so it shows a value as typed until the clamp has
  // replaced it.
  QString splatCountText() const { return QString::fromStdString(compactSplatCountText(advancedMaxSplatCount_)); }
  QString stepCountText() const { return QString::fromStdString(compactStepCountText(advancedTrainingIterations_)); }

  // ---- Lifecycle ----------------------------------------------------------------------------
  // The view came on screen / went away.
  Q_INVOKABLE void appear();
  // The counterpart of appear(). The model can outlive the time its view is on screen, so being
  // shown is a state of its own and not the same as being constructed.
  Q_INVOKABLE void disappear();

  // ---- Viewer toolbar and scene transform ---------------------------------------------------
  Q_INVOKABLE void selectControlMode(const QString& mode);
  Q_INVOKABLE void startAutoCameraPath();
  Q_INVOKABLE void resetSplatView();
  Q_INVOKABLE void toggleCameraOverlay();
  Q_INVOKABLE void toggleGroundGrid();
  Q_INVOKABLE void toggleSceneTransformEditor();
  // This overload takes six plain numbers because QML can pass those directly; the C++ overload
  // takes the finished transform.
  Q_INVOKABLE void previewSceneTransform(double rx, double ry, double rz, double tx, double ty, double tz);
  Q_INVOKABLE void cancelSceneTransformEditing();
  Q_INVOKABLE void saveSceneTransform(double rx, double ry, double rz, double tx, double ty, double tz);
  // Not invokable, so QML sees only the overload with six numbers; the same holds for the matching
  // saveSceneTransform.
  void previewSceneTransform(const GaussianSplatSceneTransform& transform);
  void saveSceneTransform(const GaussianSplatSceneTransform& transform);
  Q_INVOKABLE void autoPlaybackStopped();
  Q_INVOKABLE void exitTrainingImageInspection();

  // ---- Footer, drop-ups and drawer ----------------------------------------------------------
  Q_INVOKABLE void dismissFooterDropUp();
  Q_INVOKABLE void toggleQualityDropUp();
  Q_INVOKABLE void togglePowerDropUp();
  Q_INVOKABLE void selectPowerMode(const QString& mode);
  Q_INVOKABLE void selectQualityPreset(const QString& preset);
  Q_INVOKABLE void selectCustomQuality();
  // Slider moves: clamped and put on the grid before they are written.
  Q_INVOKABLE void setSplatSliderValue(double value);
  Q_INVOKABLE void setStepSliderValue(double value);
  // Field commits: a number in the current locale is written as typed (the change handler then
  // clamps it); anything else changes nothing.
  Q_INVOKABLE void commitSplatField(const QString& text);
  Q_INVOKABLE void commitStepField(const QString& text);
  Q_INVOKABLE QString formatFieldValue(double value) const;
  Q_INVOKABLE void openCloudTrainingPage();
  // The panel's actions, forwarded to the workspace.
  Q_INVOKABLE void requestStart() { emit startTraining(); }
  // Only emits the request and leaves isTrainingPaused_ alone. The paused display changes when the
  // workspace sets that input, so it shows what the run does and not what was clicked.
  Q_INVOKABLE void requestTogglePause() { emit togglePause(); }
  Q_INVOKABLE void requestRestart() { emit restartTraining(); }
  Q_INVOKABLE void confirmStop();
  // Sends the prompt it was given, not pendingPrompt_, so an answer stays tied to the prompt the
  // user saw even if another has become pending since. It doesn't clear the pending prompt.
  Q_INVOKABLE void continuePendingPrompt(const QVariant& prompt) { emit continueTraining(prompt); }
  Q_INVOKABLE void reviewPendingPrompt(const QVariant& prompt) { emit reviewReconstruction(prompt); }
  // The empty QVariant is invalid, which hasPendingTrainingPrompt() reads as no prompt.
  Q_INVOKABLE void dismissPendingPrompt() { setPendingTrainingPrompt(QVariant()); }

 signals:
  // Shared by the workspace's inputs and by values computed from them, such as isRunning,
  // controlRow and percentText. One emission makes QML read all of those again, so set related
  // fields before emitting, or bindings can see a mixture of old and new.
  void inputsChanged();
  void previewChanged();
  void checkpointChanged();
  void previewChoiceChanged();
  // Covers the control mode, overlays, editor, hint texts, transforms and messages together, so
  // emit it after the last of the related fields is written.
  void viewerChanged();
  // Carries only the summary texts; each setting also has a signal of its own, and a change
  // usually needs both.
  void settingsChanged();
  void drawerChanged();
  void confirmingStopChanged();
  void inspectedTrainingImageIDChanged();
  void activeFooterDropUpChanged();
  void selectedTrainingEngineChanged();
  void selectedTrainingQualityChanged();
  void selectedTrainingPowerModeChanged();
  void usesQualityBoostChanged();
  void showsAdvancedOptionsChanged();
  void usesAdvancedSettingsChanged();
  void advancedMaxSplatCountChanged();
  void advancedTrainingIterationsChanged();
  void pendingTrainingPromptChanged();

  // The workspace's actions.
  void startTraining();
  void continueTraining(const QVariant& prompt);
  void reviewReconstruction(const QVariant& prompt);
  void togglePause();
  // Asks the workspace to stop the run; the model's own state doesn't change until the workspace
  // reports a new one.
  void stop();
  void restartTraining();
  // The inspected image's name for the engine; an invalid QVariant clears the engine's choice.
  void previewCameraChange(const QVariant& imageName);
  // Every checkpoint cycle that stored its validation result (tests and tools).
  void checkpointCycleFinished();

 private:
  void inputsEdited();
  void refreshTasks();
  void startCheckpointCycle();
  void startAutoPlaybackTask();
  void loadSceneTransform();
  void pushTransform(const GaussianSplatSceneTransform& transform);
  void syncStableCheckpointURL();
  void setAutoPlayback(bool on);
  void openEditor();
  void closeEditor();
  void setInspected(const QString& name);
  void newResetToken();
  void engineChanged();
  void stateChanged(const ProjectProcessState& previous);
  void derivedChanged();
  void clampSplatCount();
  void clampIterations();
  // Built from projectPath_ on each call, so it follows a change of project at once. An empty
  // project path gives an empty folder path, which callers have to expect.
  std::filesystem::path projectFolder() const { return projectPath_.toStdString(); }

  // Inputs.
  QString projectPath_;
  ProjectProcessState trainingState_;
  double trainingProgress_ = 0;
  qint64 trainingStep_ = 0, trainingTotalSteps_ = 0, trainingViewCount_ = 0;
  QString trainingTimeRemaining_;
  TrainingPreviewPointer preview_;
  // Held beside preview_ so that QML gets a ready image. Both fields share previewChanged, so
  // update both before emitting it.
  QImage previewImage_;
  QStringList checkpoints_;
  QString latestCheckpointPath_, outputPath_;
  // With canStartTraining_ false at the start, showsDrawer() stays false until the workspace
  // allows training, whatever the drawer flag says.
  bool trainingCanRecover_ = false, canStartTraining_ = false;
  QString startTrainingTitle_ = QStringLiteral("Start Training");
  bool isTrainingPaused_ = false, isStoppingTraining_ = false, isRestartingTraining_ = false;
  bool reduceMotion_ = false;

  // Bindings.
  TrainingEngine engine_ = TrainingEngine::vrenna;
  TrainingQualityPreset quality_ = TrainingQualityPreset::automatic;
  VrennaTrainingPowerMode powerMode_ = VrennaTrainingPowerMode::power;
  bool usesQualityBoost_ = true, showsAdvancedOptions_ = false, usesAdvancedSettings_ = false;
  // Kept as doubles, the number type QML uses, so a slider or field value needs no conversion.
  double advancedMaxSplatCount_ = 1'000'000, advancedTrainingIterations_ = 8'000;
  QVariant pendingPrompt_;

  // Own state.
  std::optional<std::filesystem::path> discovered_, validated_, stable_;
  GaussianSplatControlMode controlMode_ = GaussianSplatControlMode::orbit;
  bool isAutoPlaybackActive_ = false, showsCameraOverlay_ = false, showsGroundGrid_ = false;
  // Null means closed. It must return to null whenever the panel's model goes away, because both
  // transformEditor() and showsSceneTransformEditor() read it.
  SplatSceneTransformEditorModel* transformEditor_ = nullptr;
  // Empty means that no image is inspected; any other value hides the toolbar and the controls
  // hint.
  QString inspected_;
  // A view notices a reset only because the string differs, so each new token must not equal the
  // one before it.
  QString splatResetToken_;
  // Two values are kept so that a preview can change the shown transform while the saved one
  // remains available to go back to.
  GaussianSplatSceneTransform sceneTransform_, savedSceneTransform_;
  GaussianSplatSceneTransformPreviewController* previewController_;
  QString transformMessage_, transformError_;
  // An empty optional means no drop-up is open. A single field for both menus means that opening
  // one replaces the other.
  std::optional<TrainingFooterDropUp> activeDropUp_;
  bool isConfirmingStop_ = false;
  bool shown_ = false;
  // previewChoice(), showsToolbar() and showsDrawer() are computed on each call, so an earlier
  // result is known only if it is kept here.
  QString lastChoice_;
  bool lastShowsToolbar_ = false, lastShowsDrawer_ = false;
  // An empty optional is distinct from every key, even an empty string, so the first comparison
  // can't match by accident.
  std::optional<std::string> lastValidatedKey_;

  TrainingAuthorizationSheetModel* sheet_;
  UrlOpener* urlOpener_ = nullptr;
  // A default-constructed std::function is empty and throws std::bad_function_call when called, so
  // it has to be filled or tested before use.
  Discovery discovery_;
  // Members are destroyed in reverse order of declaration, so this task goes before discovery_ and
  // the checkpoint fields above it. Moving it up would let those fields be destroyed first.
  KeyedTask checkpointTask_;
  // Empty until a playback key has been recorded, which keeps "nothing played yet" apart from any
  // real key.
  std::optional<std::string> autoPlaybackKey_;
};

}  // namespace ot
