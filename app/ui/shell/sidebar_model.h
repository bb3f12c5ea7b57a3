#pragma once
// The project sidebar: the brand header (a link to the maker's home page), "New" and "Open", the
// first eight recent projects with their flags and storage figures, the update notice, the cloud
// generation link and the settings entry. It changes the window's selection and settings flag only
// through its signals, and the project list only through the store's remove and trash commands
// after a confirmation.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>

#include "app/account/software_update.h"
#include "app/platform/url_opener.h"
#include "app/projects/project_store.h"
#include "app/ui/shell/project_storage.h"

namespace ot {

class ProjectSidebarModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList projects READ projects NOTIFY projectsChanged)
  // The listed ids change only when the list does, so the view keeps its rows (and their hover
  // and menu states) while figures and flags change; a row reads itself with projectRow.
  Q_PROPERTY(QStringList projectIds READ projectIds NOTIFY projectIdsChanged)
  Q_PROPERTY(int revision READ revision NOTIFY projectsChanged)
  Q_PROPERTY(bool hasProjects READ hasProjects NOTIFY projectsChanged)
  Q_PROPERTY(bool isProcessingActive READ isProcessingActive NOTIFY projectsChanged)
  Q_PROPERTY(QString newTooltip READ newTooltip NOTIFY projectsChanged)
  Q_PROPERTY(QString openTooltip READ openTooltip NOTIFY projectsChanged)
  Q_PROPERTY(QString selectedProjectId READ selectedProjectId NOTIFY projectsChanged)
  Q_PROPERTY(bool isShowingSettings READ isShowingSettings NOTIFY isShowingSettingsChanged)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)
  Q_PROPERTY(QString homeTooltip READ homeTooltip CONSTANT)
  // The project menu's entry that shows the project's folder in the file manager, in the
  // desktop's own words.
  Q_PROPERTY(QString revealTitle READ revealTitle CONSTANT)
  Q_PROPERTY(bool isConfirmingTrash READ isConfirmingTrash NOTIFY confirmationChanged)
  Q_PROPERTY(bool isConfirmingRemoval READ isConfirmingRemoval NOTIFY confirmationChanged)
  Q_PROPERTY(bool hasProjectToTrash READ hasProjectToTrash NOTIFY confirmationChanged)
  Q_PROPERTY(bool hasProjectToRemove READ hasProjectToRemove NOTIFY confirmationChanged)
  // The messages of the two confirmations, each naming the project it is about (two projects may
  // be listed under like names, and the question comes after a menu that has closed), and that
  // name, kept whole on its line.
  Q_PROPERTY(QString trashMessage READ trashMessage NOTIFY confirmationChanged)
  Q_PROPERTY(QString removalMessage READ removalMessage NOTIFY confirmationChanged)
  Q_PROPERTY(QString confirmationProjectName READ confirmationProjectName NOTIFY confirmationChanged)
  Q_PROPERTY(bool isShowingError READ isShowingError NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)

 public:
  static constexpr int horizontalInset = 18;
  static constexpr int listedProjectLimit = 8;

  // `clock` and `measure` stand in for the boot clock and the folder walk (tests).
  ProjectSidebarModel(ProjectStore& store, SoftwareUpdateController& updates, UrlOpener& opener,
                      StoragePauseClock* clock = nullptr, ProjectStorageMonitor::Measure measure = {},
                      QObject* parent = nullptr);
  ~ProjectSidebarModel() override;

  // The first eight projects. Each entry: id, name, path, isSelected, isProcessing, isPaused,
  // isProjectSelectionEnabled, unavailableReason (why a click does not select it, empty when it
  // does), sizeText (empty until measured), accessibilityLabel.
  QVariantList projects() const;
  QStringList projectIds() const { return ids_; }
  int revision() const { return revision_; }
  // `revision` only ties the caller's binding to changes of the rows.
  Q_INVOKABLE QVariantMap projectRow(const QString& id, int revision = 0) const;
  bool hasProjects() const { return !store_.projects().empty(); }
  bool isProcessingActive() const { return store_.processingActivity().has_value(); }
  QString newTooltip() const;
  QString openTooltip() const;
  QString selectedProjectId() const { return selected_ ? QString::fromStdString(selected_->toString()) : QString(); }
  bool isShowingSettings() const { return showingSettings_; }
  QString updateVersion() const { return updates_.availableUpdateVersion(); }
  QString homeTooltip() const;
  QString revealTitle() const;
  bool isConfirmingTrash() const { return confirmingTrash_; }
  bool isConfirmingRemoval() const { return confirmingRemoval_; }
  bool hasProjectToTrash() const { return projectToTrash_.has_value(); }
  bool hasProjectToRemove() const { return projectToRemove_.has_value(); }
  QString trashMessage() const;
  QString removalMessage() const;
  QString confirmationProjectName() const;
  bool isShowingError() const { return showingError_; }
  QString errorMessage() const { return errorMessage_; }

  static QUrl webHomeURL();
  static QUrl splatGenerationURL();

  // The window's state, mirrored here for drawing.
  void setSelectedProjectId(std::optional<Uuid> id);
  void setShowingSettings(bool showing);

  // True when choosing `id` is allowed: no work runs, or it runs on that project, and the start
  // is not settling what a killed run left in it.
  bool canChooseProject(const Uuid& id) const;
  // Why a click does not choose `id`; empty when it does.
  QString unavailableReason(const Uuid& id) const;
  Q_INVOKABLE void chooseProject(const QString& id);
  Q_INVOKABLE void showSettings() { emit settingsRequested(); }
  Q_INVOKABLE void createProject();
  Q_INVOKABLE void openProject();
  Q_INVOKABLE void revealProject(const QString& id);
  Q_INVOKABLE void openHome();
  Q_INVOKABLE void openCloudGeneration();
  Q_INVOKABLE void openUpdate();
  Q_INVOKABLE void requestTrash(const QString& id);
  Q_INVOKABLE void requestRemoval(const QString& id);
  Q_INVOKABLE void confirmTrash();
  Q_INVOKABLE void confirmRemoval();
  // Closes either confirmation; the recorded project stays until the next request replaces it.
  Q_INVOKABLE void cancelConfirmation();
  Q_INVOKABLE void dismissError();

 signals:
  void projectsChanged();
  void projectIdsChanged();
  void isShowingSettingsChanged();
  void updateVersionChanged();
  void confirmationChanged();
  void errorChanged();
  void projectChosen(const QString& id);
  void settingsRequested();
  void createProjectRequested();
  void openProjectRequested();
  // The project left the list (trashed or removed); the window clears its selection if it was
  // the selected one.
  void projectRemoved(const QString& id);

 private:
  void storeChanged();
  void updateMonitors();
  const OrvaleProject* listed(const QString& id) const;
  // The name of the recorded project, or empty when it is no longer in the store.
  QString recordedName(const std::optional<Uuid>& id) const;

  ProjectStore& store_;
  SoftwareUpdateController& updates_;
  UrlOpener& opener_;
  std::unique_ptr<StoragePauseClock> ownClock_;
  StoragePauseClock& clock_;
  ProjectStorageMonitor::Measure measure_;
  std::map<Uuid, std::unique_ptr<ProjectStorageMonitor>> monitors_;
  void changed();
  QStringList ids_;
  int revision_ = 0;
  std::optional<Uuid> selected_;
  bool showingSettings_ = false;
  std::optional<Uuid> projectToTrash_;
  std::optional<Uuid> projectToRemove_;
  bool confirmingTrash_ = false;
  bool confirmingRemoval_ = false;
  bool showingError_ = false;
  QString errorMessage_;
};

}  // namespace ot
