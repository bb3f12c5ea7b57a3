#pragma once
// The project sidebar: lists the store's projects, lets the user choose one (not while another
// project's work runs), open the settings, create or open a project, and forget a project or
// move it to the Trash after confirming.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "app/projects/project_store.h"

namespace ot {

class ProjectSidebarModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList projects READ projects NOTIFY projectsChanged)
  Q_PROPERTY(QString selectedProjectId READ selectedProjectId NOTIFY projectsChanged)
  Q_PROPERTY(bool isShowingSettings READ isShowingSettings NOTIFY isShowingSettingsChanged)
  Q_PROPERTY(bool isConfirmingTrash READ isConfirmingTrash NOTIFY confirmationChanged)
  Q_PROPERTY(bool isConfirmingRemoval READ isConfirmingRemoval NOTIFY confirmationChanged)
  Q_PROPERTY(QString pendingProjectName READ pendingProjectName NOTIFY confirmationChanged)
  Q_PROPERTY(bool isShowingError READ isShowingError NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)

 public:
  static constexpr int horizontalInset = 18;

  explicit ProjectSidebarModel(ProjectStore& store, QObject* parent = nullptr);

  // Each entry: id, name, path, isSelected, isBusy, busyText.
  QVariantList projects() const;
  QString selectedProjectId() const { return selected_ ? QString::fromStdString(selected_->toString()) : QString(); }
  bool isShowingSettings() const { return showingSettings_; }
  bool isConfirmingTrash() const { return confirmingTrash_; }
  bool isConfirmingRemoval() const { return confirmingRemoval_; }
  QString pendingProjectName() const;
  bool isShowingError() const { return showingError_; }
  QString errorMessage() const { return errorMessage_; }

  // The window's state, mirrored here for drawing.
  void setSelectedProjectId(std::optional<Uuid> id);
  void setShowingSettings(bool showing);

  // True when choosing `id` is allowed: no work runs, or it runs on that project.
  bool canChooseProject(const Uuid& id) const;
  Q_INVOKABLE void chooseProject(const QString& id);
  Q_INVOKABLE void showSettings() { emit settingsRequested(); }
  Q_INVOKABLE void createProject() { emit createProjectRequested(); }
  Q_INVOKABLE void openProject() { emit openProjectRequested(); }
  Q_INVOKABLE void requestTrash(const QString& id);
  Q_INVOKABLE void requestRemoval(const QString& id);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void cancelConfirmation();
  Q_INVOKABLE void dismissError();

 signals:
  void projectsChanged();
  void isShowingSettingsChanged();
  void confirmationChanged();
  void errorChanged();
  void projectChosen(const QString& id);
  void settingsRequested();
  void createProjectRequested();
  void openProjectRequested();
  // The project left the list (trashed or forgotten); the window clears its selection if it
  // was the selected one.
  void projectRemoved(const QString& id);

 private:
  void setConfirmation(std::optional<Uuid> pending, bool trash, bool removal);

  ProjectStore& store_;
  std::optional<Uuid> selected_;
  bool showingSettings_ = false;
  std::optional<Uuid> pending_;
  bool confirmingTrash_ = false;
  bool confirmingRemoval_ = false;
  bool showingError_ = false;
  QString errorMessage_;
};

}  // namespace ot
