#pragma once
// Everything behind the main window: its project store, the sign-in gate, which of sign-in,
// settings, project workspace or project picker shows, the new-project and open-project flows
// with the window's one error alert, the diagnostics consent sheet and the appearance.
// The QML window only draws this state and forwards clicks.

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"
#include "app/common/keyed_task.h"
#include "app/entry/workspace_services.h"
#include "app/platform/url_opener.h"
#include "app/projects/open_panels.h"
#include "app/projects/project_store.h"
#include "app/ui/media/new_project_sheet_model.h"
#include "app/ui/shell/settings_model.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/ui/workspace/workspace_model.h"

namespace ot {

// The user default that names the project the window shows (its id), kept across starts.
inline constexpr char shownProjectKey[] = "ShownProjectID";

class MainWindowModel : public QObject, private OpenPanelPresenter {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)
  Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
  Q_PROPERTY(bool hasSelectedProject READ hasSelectedProject NOTIFY stateChanged)
  Q_PROPERTY(QString selectedProjectId READ selectedProjectId NOTIFY stateChanged)
  Q_PROPERTY(bool isShowingSettings READ isShowingSettings NOTIFY stateChanged)
  Q_PROPERTY(bool isCreatingProject READ isCreatingProject NOTIFY isCreatingProjectChanged)
  Q_PROPERTY(bool isShowingError READ isShowingError NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
  // What the start settled that work killed with the last run left (an export put back, an
  // import's folders removed); empty once read or when nothing was left.
  Q_PROPERTY(QString startNotice READ startNotice NOTIFY startNoticeChanged)
  Q_PROPERTY(bool isShowingDiagnosticsConsent READ isShowingDiagnosticsConsent NOTIFY
                 isShowingDiagnosticsConsentChanged)
  Q_PROPERTY(bool hasRecentProjects READ hasRecentProjects NOTIFY hasRecentProjectsChanged)
  Q_PROPERTY(QString pickerHint READ pickerHint NOTIFY pickerHintChanged)
  Q_PROPERTY(bool isDark READ isDark NOTIFY appearanceChanged)
  Q_PROPERTY(QColor windowBackgroundColor READ windowBackgroundColor NOTIFY appearanceChanged)
  Q_PROPERTY(QColor sidebarDividerColor READ sidebarDividerColor NOTIFY appearanceChanged)
  Q_PROPERTY(QColor primaryTextColor READ primaryTextColor NOTIFY appearanceChanged)
  Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor NOTIFY appearanceChanged)
  Q_PROPERTY(int sidebarWidth READ sidebarWidth CONSTANT)
  Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
  Q_PROPERTY(QObject* settings READ settings CONSTANT)
  Q_PROPERTY(QObject* workspace READ workspace NOTIFY workspaceChanged)
  Q_PROPERTY(QObject* newProjectSheet READ newProjectSheet CONSTANT)
  Q_PROPERTY(QObject* accountController READ accountController CONSTANT)
  Q_PROPERTY(QObject* diagnosticsController READ diagnosticsController CONSTANT)
  Q_PROPERTY(QObject* softwareUpdateController READ softwareUpdateController CONSTANT)

 public:
  static constexpr int sidebarWidthPoints = 232;

  // `panels` answers the open panels; null makes the window's QML dialogs answer them.
  // `workspaceServices` are the project workspace's processing neighbours (settings, URL
  // opener and panels are the window's); none binds the application's own.
  MainWindowModel(AccountController& account, DesktopDiagnosticsController& diagnostics,
                  SoftwareUpdateController& updates, Settings& defaults,
                  ProjectStore::ApplicationSupportLocator applicationSupport, OpenPanelPresenter* panels = nullptr,
                  UrlOpener* opener = nullptr,
                  std::optional<ProjectWorkspaceProcessing::Services> workspaceServices = std::nullopt,
                  QObject* parent = nullptr);
  ~MainWindowModel() override;

  ProjectStore& store() { return *store_; }

  // "signedOut", "settings", "project" or "picker": the first that holds.
  QString state() const;
  bool isSignedIn() const { return account_.isSignedIn(); }
  bool hasSelectedProject() const { return selectedProject() != nullptr; }
  const OrvaleProject* selectedProject() const;
  std::optional<Uuid> selectedProjectUuid() const { return selectedId_; }
  QString selectedProjectId() const { return selectedId_ ? QString::fromStdString(selectedId_->toString()) : QString(); }
  bool isShowingSettings() const { return showingSettings_; }
  bool isCreatingProject() const { return creatingProject_; }
  bool isShowingError() const { return showingError_; }
  QString errorMessage() const { return errorMessage_; }
  QString startNotice() const { return startNotice_; }
  void showStartNotice(const std::string& notice);
  bool isShowingDiagnosticsConsent() const { return showingConsent_; }
  bool hasRecentProjects() const { return !store_->projects().empty(); }
  QString pickerHint() const;
  bool isDark() const;
  QColor windowBackgroundColor() const;
  QColor sidebarDividerColor() const;
  QColor primaryTextColor() const;
  QColor secondaryTextColor() const;
  int sidebarWidth() const { return sidebarWidthPoints; }
  QObject* sidebar() { return sidebar_.get(); }
  QObject* settings() { return settings_.get(); }
  QObject* workspace() { return workspace_.get(); }
  ProjectWorkspaceModel* workspaceModel() { return workspace_.get(); }
  QObject* newProjectSheet() { return sheet_.get(); }
  NewProjectSheetModel& sheet() { return *sheet_; }
  QObject* accountController() { return &account_; }
  QObject* diagnosticsController() { return &diagnostics_; }
  QObject* softwareUpdateController() { return &updates_; }
  AppearanceSetting& appearance() { return *appearance_; }

  // The window's content came on screen / went away: start or cancel the recent-project load
  // and the update watch, and decide the consent sheet.
  Q_INVOKABLE void contentAppeared();
  Q_INVOKABLE void contentDisappeared();
  void setSystemIsDark(bool dark);

  Q_INVOKABLE void beginCreatingProject();
  void createProjectFromSheet();
  void cancelCreatingProject();
  Q_INVOKABLE void openProjectFromPanel();
  Q_INVOKABLE void dismissError();
  Q_INVOKABLE void dismissStartNotice();

  // The QML dialog's answer to openPanelRequested: the chosen files' URLs, or none when cancelled.
  Q_INVOKABLE void finishOpenPanel(const QList<QUrl>& urls);

 signals:
  void stateChanged();
  void isCreatingProjectChanged();
  void errorChanged();
  void startNoticeChanged();
  void isShowingDiagnosticsConsentChanged();
  void hasRecentProjectsChanged();
  void pickerHintChanged();
  // The person closed the start notice: what it said has been read.
  void startNoticeDismissed();
  void appearanceChanged();
  void workspaceChanged();
  // Asks the window to show an open panel: title, message, confirmButton, choosesFolders,
  // allowsMultipleSelection, nameFilters.
  void openPanelRequested(const QVariantMap& request);

 private:
  void present(const OpenPanelRequest& request,
               std::function<void(std::vector<std::filesystem::path>)> done) override;
  void setSelectedId(std::optional<Uuid> id);
  void setShowingSettings(bool showing);
  void setCreatingProject(bool creating);
  void setShowingConsent(bool showing);
  void showError(const std::exception& error);
  // Refuses, with the error alert, to open a project whose folder is being settled.
  bool refusedWhileSettled(const std::filesystem::path& folder);
  void projectsChanged();
  // The shown project's id under shownProjectKey, so the next start shows it again.
  void rememberShownProject();
  std::optional<Uuid> rememberedShownProject() const;
  void refreshWorkspace();
  void signedInChanged();
  void consentChanged();

  AccountController& account_;
  DesktopDiagnosticsController& diagnostics_;
  SoftwareUpdateController& updates_;
  Settings& defaults_;
  std::unique_ptr<UrlOpener> ownOpener_;
  UrlOpener& opener_;
  std::unique_ptr<ProjectStore> store_;
  std::unique_ptr<AppearanceSetting> appearance_;
  std::unique_ptr<NewProjectSheetModel> sheet_;
  std::unique_ptr<ProjectSidebarModel> sidebar_;
  std::unique_ptr<SettingsModel> settings_;
  std::unique_ptr<WorkspaceServiceSet> ownWorkspaceServices_;
  ProjectWorkspaceProcessing::Services workspaceServices_;
  std::unique_ptr<ProjectWorkspaceModel> workspace_;
  OpenPanelPresenter* panels_;
  std::function<void(std::vector<std::filesystem::path>)> pendingPanel_;
  // The manifest of the folder Open... chose, read off the GUI thread: one on a drive that does not
  // answer must not hold the window. A later Open... takes its place.
  KeyedTask projectOpen_{queuedOn(this)};

  std::optional<Uuid> selectedId_;
  bool showingSettings_ = false;
  bool creatingProject_ = false;
  bool showingError_ = false;
  QString errorMessage_;
  QString startNotice_;
  bool showingConsent_ = false;
  bool systemIsDark_ = false;
  bool lastSignedIn_ = false;
  bool announcedHasRecents_ = false;
  QString announcedPickerHint_;
  // The state properties as last announced; stateChanged fires only when one of them differs.
  struct StateSnapshot {
    QString state;
    bool signedIn = false;
    bool hasSelected = false;
    std::optional<Uuid> selected;
    bool settings = false;
    bool operator==(const StateSnapshot&) const = default;
  };
  StateSnapshot announced_;
  void announceState();
};

}  // namespace ot
