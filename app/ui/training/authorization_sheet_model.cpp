/*
 * Turns a pending training prompt into the sheet's texts and button states, and passes button
 * presses on to the given actions. The texts are looked up from the prompt's outcome on each read,
 * so only the prompt and the acknowledgement are stored. Both setters change that state first and
 * emit afterwards, so a slot that reads the model back sees the new values. Whether continuing is
 * enabled is derived from the two, so its signal needs a comparison of before and after.
 */
#include "app/ui/training/authorization_sheet_model.h"

#include "app/ui/photos/photo_thumbnail_item.h"
#include "app/ui/shell/theme/tamrik_theme.h"

// Declared at global scope, where the generated functions live; inside the namespace these would
// name other functions and fail to link.
void qml_register_types_OrvaleTamrik_Training();
void qml_register_types_OrvaleTamrik_Viewer();
void qml_register_types_OrvaleTamrik_Shell();

namespace ot {

void useTrainingViews() {
  // Referencing the generated registration links its object file, whose static registration
  // announces the module to every engine.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Training;
  (void)registration;
  volatile auto viewer = &qml_register_types_OrvaleTamrik_Viewer;
  (void)viewer;
  volatile auto shell = &qml_register_types_OrvaleTamrik_Shell;
  (void)shell;
  useTamrikTheme();
  usePhotoViews();
}

// The returned pointers refer to string literals, so they stay valid for the whole run. A missing
// outcome is treated as normal.
TrainingAuthorizationSheetContent trainingAuthorizationSheetContent(std::optional<ReconstructionOutcome> outcome) {
  constexpr const char* triangle = "exclamationmark.triangle.fill";
  switch (outcome.value_or(ReconstructionOutcome::normal)) {
    case ReconstructionOutcome::usablePartial:
      return {triangle, false, "Some areas may be missing",
              "Training can continue, but the final 3D scene may not include everything you captured.",
              "Continue Training"};
    case ReconstructionOutcome::notRecommended:
      return {triangle, false, "This result needs a closer look",
              "Training can continue, but the final result may have visible gaps or distortions.", "Train Anyway"};
    case ReconstructionOutcome::unsafe:
      return {"exclamationmark.octagon.fill", true, "This result may be unreliable",
              "Training it may create warped, duplicated, or unusable output.", "Train Anyway"};
    case ReconstructionOutcome::normal: break;
  }
  return {triangle, false, "Confirm Training", "Review the reconstruction before starting training.", "Train Anyway"};
}

TrainingAuthorizationSheetModel::TrainingAuthorizationSheetModel(QObject* parent) : QObject(parent) {}

TrainingAuthorizationSheetContent TrainingAuthorizationSheetModel::content() const {
  // With no prompt this yields the normal texts, which are not unsafe, so continueEnabled() is
  // true while the sheet is closed.
  return trainingAuthorizationSheetContent(prompt_ ? prompt_->context.outcome() : std::nullopt);
}

QString TrainingAuthorizationSheetModel::acknowledgementText() const {
  return QStringLiteral("I understand this may not produce a usable result.");
}

QString TrainingAuthorizationSheetModel::reviewTitle() const { return QStringLiteral("Review Result"); }

void TrainingAuthorizationSheetModel::setActions(Action onContinue, Action onReview) {
  onContinue_ = std::move(onContinue);
  onReview_ = std::move(onReview);
}

// `before` must be read before the prompt or the acknowledgement changes. Replacing an
// acknowledged unsafe prompt with a new unsafe one goes from true to false and emits once; going
// from a partial to a not-recommended one emits nothing.
void TrainingAuthorizationSheetModel::updateContinueEnabled(bool before) {
  if (continueEnabled() != before) emit continueEnabledChanged();
}

void TrainingAuthorizationSheetModel::setPrompt(const std::optional<ReconstructionTrainingPrompt>& prompt) {
  if (prompt == prompt_) return;
  const bool enabledBefore = continueEnabled();
  // A prompt that changed but kept its id is the same presentation, so its tick survives; opening
  // and clearing both count as new.
  const bool newPresentation = !prompt || !prompt_ || prompt->id != prompt_->id;
  prompt_ = prompt;
  const bool acknowledgedBefore = acknowledges_;
  if (newPresentation) acknowledges_ = false;
  emit promptChanged();
  if (acknowledges_ != acknowledgedBefore) emit acknowledgementChanged();
  updateContinueEnabled(enabledBefore);
}

void TrainingAuthorizationSheetModel::setAcknowledgesUnsafeResult(bool acknowledges) {
  // Ignoring an unchanged value keeps a view that writes back what it was just told from causing
  // another round of signals.
  if (acknowledges == acknowledges_) return;
  const bool enabledBefore = continueEnabled();
  acknowledges_ = acknowledges;
  emit acknowledgementChanged();
  updateContinueEnabled(enabledBefore);
}

void TrainingAuthorizationSheetModel::continueTraining() {
  // The button is disabled then; a call that still arrives (keyboard, accessibility) does nothing.
  if (!prompt_ || !continueEnabled() || !onContinue_) return;
  // The action gets a copy, because it may call setPrompt() and so replace or clear the stored
  // prompt while still using its argument.
  const auto prompt = *prompt_;
  onContinue_(prompt);
}

// Does not look at the acknowledgement: an unsafe result can be reviewed without ticking the box.
void TrainingAuthorizationSheetModel::reviewResult() {
  if (!prompt_ || !onReview_) return;
  const auto prompt = *prompt_;
  onReview_(prompt);
}

}  // namespace ot
