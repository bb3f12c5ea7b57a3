#pragma once
// The model of the training authorization sheet: the small modal view in which the user answers
// a training prompt for a partial, not-recommended or unsafe reconstruction. Everything it shows
// follows from the outcome of the prompt's context; it decides nothing itself: its two buttons
// call the actions the workspace gave it, with the prompt they were pressed for.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "app/reconstruction/judgement/training_context.h"

namespace ot {

// The texts and symbol of one outcome; `isUnsafe` also asks for the acknowledgement and colours
// the symbol red instead of orange.
struct TrainingAuthorizationSheetContent {
  const char* symbol;
  bool isUnsafe;
  const char* title;
  const char* message;
  const char* continueTitle;
};

TrainingAuthorizationSheetContent trainingAuthorizationSheetContent(std::optional<ReconstructionOutcome> outcome);

class TrainingAuthorizationSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The workspace owns the sheet's model.")

  Q_PROPERTY(bool isPresented READ isPresented NOTIFY promptChanged)
  Q_PROPERTY(QString symbol READ symbol NOTIFY promptChanged)
  Q_PROPERTY(bool isUnsafe READ isUnsafe NOTIFY promptChanged)
  Q_PROPERTY(QString title READ title NOTIFY promptChanged)
  Q_PROPERTY(QString message READ message NOTIFY promptChanged)
  Q_PROPERTY(QString continueTitle READ continueTitle NOTIFY promptChanged)
  Q_PROPERTY(QString acknowledgementText READ acknowledgementText CONSTANT)
  Q_PROPERTY(QString reviewTitle READ reviewTitle CONSTANT)
  Q_PROPERTY(bool acknowledgesUnsafeResult READ acknowledgesUnsafeResult WRITE setAcknowledgesUnsafeResult NOTIFY
                 acknowledgementChanged)
  Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY continueEnabledChanged)

 public:
  using Action = std::function<void(const ReconstructionTrainingPrompt&)>;

  explicit TrainingAuthorizationSheetModel(QObject* parent = nullptr);

  // What the workspace's continue and review actions do with the prompt they are given.
  void setActions(Action onContinue, Action onReview);
  // The pending prompt the sheet is bound to: shown while there is one, closed when cleared.
  // A prompt with another id is a new presentation and starts unacknowledged.
  void setPrompt(const std::optional<ReconstructionTrainingPrompt>& prompt);
  const std::optional<ReconstructionTrainingPrompt>& prompt() const { return prompt_; }

  bool isPresented() const { return prompt_.has_value(); }
  QString symbol() const { return QString::fromUtf8(content().symbol); }
  bool isUnsafe() const { return content().isUnsafe; }
  QString title() const { return QString::fromUtf8(content().title); }
  QString message() const { return QString::fromUtf8(content().message); }
  QString continueTitle() const { return QString::fromUtf8(content().continueTitle); }
  QString acknowledgementText() const;
  QString reviewTitle() const;
  bool acknowledgesUnsafeResult() const { return acknowledges_; }
  void setAcknowledgesUnsafeResult(bool acknowledges);
  // Always, except for an unsafe outcome that is not acknowledged.
  bool continueEnabled() const { return !isUnsafe() || acknowledges_; }

  // The buttons: call the given action with the prompt; neither closes the sheet.
  Q_INVOKABLE void continueTraining();
  Q_INVOKABLE void reviewResult();

 signals:
  void promptChanged();
  void acknowledgementChanged();
  void continueEnabledChanged();

 private:
  TrainingAuthorizationSheetContent content() const;
  void updateContinueEnabled(bool before);

  std::optional<ReconstructionTrainingPrompt> prompt_;
  bool acknowledges_ = false;
  Action onContinue_;
  Action onReview_;
};

// Makes the module OrvaleTamrik.Training (and the theme it draws with) available to every QML
// engine of the process. Call once before loading QML that imports it.
void useTrainingViews();

}  // namespace ot
