/*
 * Decides what the main window shows and carries out what the person asks for in the sidebar, the
 * new-project sheet and the open panel. Sign-in, the settings flag and the selected project id
 * together give the screen. Changes to them pass through announceState, which compares a snapshot
 * with the last one announced and signals only a difference. The project store is the source of
 * project records: its signals lead to projectsChanged, which may pick a first selection and hands
 * the current record to the workspace. Open panels are answered later, through a stored callback.
 */
#include "app/entry/main_window_model.h"

#include <QUrl>

#include "app/platform/desktop_url_opener.h"
#include "app/platform/local_file_url.h"

#include "app/ui/shell/theme/palette.h"

namespace ot {

// A null `opener` makes the model own a desktop opener, and null `panels` makes the model present
// the panels itself through its QML signal. The sidebar and the settings are built from the store,
// the appearance and the opener, so those have to be initialized before them.
MainWindowModel::MainWindowModel(AccountController& account, DesktopDiagnosticsController& diagnostics,
                                 SoftwareUpdateController& updates, Settings& defaults,
                                 ProjectStore::ApplicationSupportLocator applicationSupport,
                                 OpenPanelPresenter* panels, UrlOpener* opener,
                                 std::optional<ProjectWorkspaceProcessing::Services> workspaceServices,
                                 QObject* parent)
    : QObject(parent),
      account_(account),
      diagnostics_(diagnostics),
      updates_(updates),
      defaults_(defaults),
      ownOpener_(opener ? nullptr : std::make_unique<DesktopUrlOpener>()),
      opener_(opener ? *opener : *ownOpener_),
      store_(std::make_unique<ProjectStore>(defaults, std::move(applicationSupport))),
      appearance_(std::make_unique<AppearanceSetting>(defaults)),
      sheet_(std::make_unique<NewProjectSheetModel>()),
      sidebar_(std::make_unique<ProjectSidebarModel>(*store_, updates, opener_)),
      settings_(std::make_unique<SettingsModel>(defaults, *appearance_, account, diagnostics, updates, opener_)),
      panels_(panels ? panels : this),
      lastSignedIn_(account.isSignedIn()) {
  // A store that has not loaded its recents is empty, so nothing is selected yet.
  connect(store_.get(), &ProjectStore::projectsChanged, this, &MainWindowModel::projectsChanged);
  // A project whose settle ends may be the one to show.
  connect(store_.get(), &ProjectStore::settlingChanged, this, &MainWindowModel::projectsChanged);
  connect(&account_, &AccountController::isSignedInChanged, this, &MainWindowModel::signedInChanged);
  connect(&diagnostics_, &DesktopDiagnosticsController::consentChanged, this, &MainWindowModel::consentChanged);
  connect(appearance_.get(), &AppearanceSetting::changed, this, &MainWindowModel::appearanceChanged);

  connect(sheet_.get(), &NewProjectSheetModel::cancelRequested, this, &MainWindowModel::cancelCreatingProject);
  connect(sheet_.get(), &NewProjectSheetModel::createRequested, this, &MainWindowModel::createProjectFromSheet);

  // An id that does not parse gives an empty optional and so clears the selection. Choosing the
  // project already selected still closes the settings.
  connect(sidebar_.get(), &ProjectSidebarModel::projectChosen, this, [this](const QString& id) {
    setSelectedId(Uuid::parse(id.toStdString()));
    setShowingSettings(false);
  });
  connect(sidebar_.get(), &ProjectSidebarModel::settingsRequested, this, [this] { setShowingSettings(true); });
  connect(sidebar_.get(), &ProjectSidebarModel::createProjectRequested, this, &MainWindowModel::beginCreatingProject);
  connect(sidebar_.get(), &ProjectSidebarModel::openProjectRequested, this, &MainWindowModel::openProjectFromPanel);
  connect(sidebar_.get(), &ProjectSidebarModel::projectRemoved, this, [this](const QString& id) {
    if (selectedProjectId() != id) return;
    // The list changed in the same step that cleared the selection, so the keep-a-selection rule
    // sees no selection: the first remaining project becomes selected, or none.
    const auto& projects = store_->projects();
    setSelectedId(projects.empty() ? std::nullopt : std::optional(projects.front().id));
  });
  if (workspaceServices) {
    workspaceServices_ = std::move(*workspaceServices);
  } else {
    ownWorkspaceServices_ = std::make_unique<WorkspaceServiceSet>(AppFolders::forRunningExecutable());
    workspaceServices_ = ownWorkspaceServices_->services();
  }
  // These three are set for services passed in as well as for the model's own, so the workspace
  // shares the window's settings, URL opener and panels in both cases.
  workspaceServices_.defaults = &defaults_;
  workspaceServices_.urlOpener = &opener_;
  workspaceServices_.panels = panels_;
  if (!isSignedIn()) setShowingSettings(false);
  // The starting state becomes the baseline, so the first stateChanged reports a real change and
  // not the values the window reads when it loads.
  announced_ = {state(), isSignedIn(), hasSelectedProject(), selectedId_, showingSettings_};
  announcedPickerHint_ = pickerHint();
}

// The windowed application calls contentDisappeared itself before this runs, so stopping the load
// and the monitoring has to tolerate a second call.
MainWindowModel::~MainWindowModel() { contentDisappeared(); }

// Null has two causes: nothing is selected, or the selected id is no longer in the store, since
// projectsChanged keeps such a selection.
const OrvaleProject* MainWindowModel::selectedProject() const {
  return selectedId_ ? store_->project(*selectedId_) : nullptr;
}

// The order is the precedence: being signed out hides everything else, and open settings cover a
// selected project without deselecting it.
QString MainWindowModel::state() const {
  if (!isSignedIn()) return QStringLiteral("signedOut");
  if (showingSettings_) return QStringLiteral("settings");
  if (hasSelectedProject()) return QStringLiteral("project");
  return QStringLiteral("picker");
}

QString MainWindowModel::pickerHint() const {
  // Projects being settled take over the hint. With two of them, A and B, it names “A”, “B” and
  // ends with the plural sentence.
  if (const std::vector<std::string> settling = store_->projectNamesBeingSettled(); !settling.empty()) {
    QString names;
    for (std::size_t i = 0; i < settling.size(); ++i)
      names += (i == 0 ? QString() : QStringLiteral(", ")) + QStringLiteral("\u201c") + QString::fromStdString(settling[i]) +
               QStringLiteral("\u201d");
    return QStringLiteral("Orvale Tamrik is finishing what its last run left unfinished in ") + names +
           (settling.size() == 1 ? QStringLiteral(". The project opens once that is done.")
                                 : QStringLiteral(". These projects open once that is done."));
  }
  return hasRecentProjects() ? QStringLiteral("Choose a recent project, or open another local project.")
                             : QStringLiteral("Create or open a local project before adding video or photos.");
}

bool MainWindowModel::isDark() const { return isDarkAppearance(appearance_->value(), systemIsDark_); }
QColor MainWindowModel::windowBackgroundColor() const { return theme::windowBackgroundColor(isDark()); }
QColor MainWindowModel::sidebarDividerColor() const { return theme::sidebarDividerColor(isDark()); }
QColor MainWindowModel::primaryTextColor() const { return theme::primaryTextColor(isDark()); }
QColor MainWindowModel::secondaryTextColor() const { return theme::secondaryTextColor(isDark()); }

void MainWindowModel::setSystemIsDark(bool dark) {
  if (dark == systemIsDark_) return;
  const bool before = isDark();
  systemIsDark_ = dark;
  // Signals only when the resulting appearance changes; a system change that the person's own
  // setting overrides is stored without one.
  if (before != isDark()) emit appearanceChanged();
}

void MainWindowModel::announceState() {
  const StateSnapshot now{state(), isSignedIn(), hasSelectedProject(), selectedId_, showingSettings_};
  if (now == announced_) return;
  // Recorded before anything is notified, so a handler that leads back here compares with the new
  // state and does not announce it again. The sidebar is brought up to date before stateChanged
  // goes out.
  announced_ = now;
  sidebar_->setSelectedProjectId(selectedId_);
  sidebar_->setShowingSettings(showingSettings_);
  emit stateChanged();
}

// The workspace is refreshed before the state is announced, so listeners to stateChanged find the
// workspace of the new selection. Selecting the same id again does nothing; a changed record of
// that project arrives through projectsChanged instead.
void MainWindowModel::setSelectedId(std::optional<Uuid> id) {
  if (id == selectedId_) return;
  selectedId_ = id;
  rememberShownProject();
  refreshWorkspace();
  announceState();
}

void MainWindowModel::setShowingSettings(bool showing) {
  if (showing == showingSettings_) return;
  showingSettings_ = showing;
  announceState();
}

void MainWindowModel::setCreatingProject(bool creating) {
  if (creating == creatingProject_) return;
  creatingProject_ = creating;
  emit isCreatingProjectChanged();
}

void MainWindowModel::setShowingConsent(bool showing) {
  if (showing == showingConsent_) return;
  showingConsent_ = showing;
  emit isShowingDiagnosticsConsentChanged();
}

void MainWindowModel::refreshWorkspace() {
  // The workspace keeps one identity while some project is selected and goes with its state
  // when none is.
  const OrvaleProject* project = selectedProject();
  if (!project) {
    if (workspace_) {
      workspace_.reset();
      emit workspaceChanged();
    }
    return;
  }
  if (!workspace_) {
    workspace_ = std::make_unique<ProjectWorkspaceModel>(*store_, workspaceServices_, &account_);
    // A replaced project record is taken up through the selection.
    connect(workspace_.get(), &ProjectWorkspaceModel::projectSelectionRequested, this,
            [this](const QString& id) { setSelectedId(Uuid::parse(id.toStdString())); });
    // A new workspace gets its project before workspaceChanged, so the view never binds to one
    // without a project. Later records go into the same object, without that signal.
    workspace_->setProject(*project);
    emit workspaceChanged();
    return;
  }
  workspace_->setProject(*project);
}

void MainWindowModel::rememberShownProject() {
  // Clearing the selection leaves the stored id as it was; rememberedShownProject ignores it once
  // the store no longer has that project.
  if (selectedId_) defaults_.setValue(QString::fromLatin1(shownProjectKey), QString::fromStdString(selectedId_->toString()));
}

std::optional<Uuid> MainWindowModel::rememberedShownProject() const {
  const QVariant stored = defaults_.value(QString::fromLatin1(shownProjectKey));
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  const std::optional<Uuid> id = Uuid::parse(stored.toString().toStdString());
  if (!id || !store_->project(*id)) return std::nullopt;
  return id;
}

void MainWindowModel::projectsChanged() {
  // A selection that is set is kept even when it no longer matches a project. Without one, the
  // project shown when the window last closed comes back when it is among the recents (choosing
  // a project in the sidebar does not reorder them, so the first is only the last one opened or
  // made), else the first of them.
  // A project being settled waits: it comes on screen once its settle ends.
  if (!selectedId_ && !store_->projects().empty()) {
    // With recents A and B and a stored id of B, B is shown; with a stored id that is not listed,
    // A is. If the one picked is being settled, nothing is selected, even when the other is free,
    // and settlingChanged brings control back here.
    const Uuid shown = rememberedShownProject().value_or(store_->projects().front().id);
    if (!store_->isBeingSettled(shown)) {
      // Set directly and not through setSelectedId, because the workspace refresh and the
      // announcement follow below for every path; this way stateChanged comes once, after the
      // signals for the recents and the hint.
      selectedId_ = shown;
      rememberShownProject();
    }
  }
  refreshWorkspace();
  if (hasRecentProjects() != announcedHasRecents_) {
    announcedHasRecents_ = hasRecentProjects();
    emit hasRecentProjectsChanged();
  }
  if (pickerHint() != announcedPickerHint_) {
    announcedPickerHint_ = pickerHint();
    emit pickerHintChanged();
  }
  announceState();
}

void MainWindowModel::signedInChanged() {
  const bool signedIn = isSignedIn();
  if (signedIn == lastSignedIn_) return;
  lastSignedIn_ = signedIn;
  // The sign-in view closes the settings whenever it comes on screen.
  if (!signedIn) showingSettings_ = false;
  // Signing out also closes the consent question; signing in opens it only while the answer is
  // still undecided.
  setShowingConsent(signedIn && diagnostics_.consent() == DesktopDiagnosticsConsent::undecided);
  announceState();
}

void MainWindowModel::consentChanged() {
  if (diagnostics_.consent() != DesktopDiagnosticsConsent::undecided) setShowingConsent(false);
}

void MainWindowModel::contentAppeared() {
  setShowingConsent(isSignedIn() && diagnostics_.consent() == DesktopDiagnosticsConsent::undecided);
  store_->loadRecentProjects();
  updates_.startMonitoring();
}

void MainWindowModel::contentDisappeared() {
  store_->cancelLoadingRecentProjects();
  updates_.stopMonitoring();
}

void MainWindowModel::beginCreatingProject() { setCreatingProject(true); }

void MainWindowModel::cancelCreatingProject() { setCreatingProject(false); }

// The sheet closes before the project is made, so an error is not shown while the sheet is open.
// The typed name goes back to the default only after success, which leaves it in place for another
// try.
void MainWindowModel::createProjectFromSheet() {
  const std::string name = sheet_->projectName().trimmed().toStdString();
  setCreatingProject(false);
  try {
    const OrvaleProject project = store_->createProject(name, store_->defaultProjectsDirectory());
    setSelectedId(project.id);
    sheet_->setProjectName(QString::fromLatin1(NewProjectSheetModel::defaultProjectName));
    setShowingSettings(false);
  } catch (const std::exception& error) {
    showError(error);
  }
}

// Runs in three steps: the panel answers with a folder, the manifest is read, and the result is
// listed and selected. No folder chosen ends it without an error, and a failed read is shown as
// one.
void MainWindowModel::openProjectFromPanel() {
  chooseProjectFolderURL(*panels_, [this](std::optional<std::filesystem::path> folder) {
    if (!folder || refusedWhileSettled(*folder)) return;
    // The record is copied into the result handler below, to be compared with whatever the store
    // lists once the read has ended.
    const OrvaleProject* listed = store_->projectIn(*folder);
    projectOpen_.restart(
        folder->string(),
        [folder = *folder](const CancellationToken& token) { return ProjectStore::loadProjectManifestWithin(folder, token); },
        [this, listedWhenReadBegan = listed ? std::optional(*listed) : std::nullopt](OrvaleProject project) {
          // A settle may have begun while the manifest was read.
          if (refusedWhileSettled(project.url)) return;
          // The window saved this project while its manifest was read (media added): its own
          // record is newer than what was read, which would undo that save at the next.
          if (const OrvaleProject* listedNow = store_->projectIn(project.url);
              listedNow && (!listedWhenReadBegan || *listedNow != *listedWhenReadBegan))
            project = *listedNow;
          // The record has to be in the store before it is selected: setSelectedId looks the
          // project up there, and not finding it would drop the workspace.
          store_->upsertProject(project, true);
          setSelectedId(project.id);
          setShowingSettings(false);
        },
        [this](std::exception_ptr failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& error) {
            showError(error);
          }
        });
  });
}

// Shows the error itself when it returns true, so callers only have to stop.
bool MainWindowModel::refusedWhileSettled(const std::filesystem::path& folder) {
  if (!store_->isBeingSettled(folder)) return false;
  showError(std::runtime_error("\u201c" + folder.filename().string() +
                               "\u201d cannot be opened yet: Orvale Tamrik is finishing what its last run left "
                               "unfinished in it. Open it again once that is done."));
  return true;
}

// A second error replaces the text of the first and signals again, even while one is showing.
void MainWindowModel::showError(const std::exception& error) {
  errorMessage_ = QString::fromStdString(userFacingDescription(error));
  showingError_ = true;
  emit errorChanged();
}

void MainWindowModel::showStartNotice(const std::string& notice) {
  const QString text = QString::fromStdString(notice);
  if (text == startNotice_) return;
  startNotice_ = text;
  emit startNoticeChanged();
}

// An empty notice means none is shown. startNoticeDismissed is sent from here alone, so listeners
// can tell the person's dismissal from a notice replaced or cleared through showStartNotice.
void MainWindowModel::dismissStartNotice() {
  if (startNotice_.isEmpty()) return;
  showStartNotice({});
  emit startNoticeDismissed();
}

void MainWindowModel::dismissError() {
  if (!showingError_) return;
  showingError_ = false;
  emit errorChanged();
}

void MainWindowModel::present(const OpenPanelRequest& request,
                              std::function<void(std::vector<std::filesystem::path>)> done) {
  // One panel at a time: a second request while one is open is answered as cancelled.
  if (pendingPanel_) {
    done({});
    return;
  }
  // Stored before the signal goes out, so a handler that answers at once through finishOpenPanel
  // finds the callback.
  pendingPanel_ = std::move(done);
  QStringList filters;
  for (const auto& filter : request.nameFilters) filters << QString::fromStdString(filter);
  emit openPanelRequested(QVariantMap{
      {"title", QString::fromStdString(request.title)},
      {"message", QString::fromStdString(request.message)},
      {"confirmButton", QString::fromStdString(request.confirmButton)},
      {"choosesFolders", request.choosesFolders},
      {"allowsMultipleSelection", request.allowsMultipleSelection},
      {"nameFilters", filters},
  });
}

void MainWindowModel::finishOpenPanel(const QList<QUrl>& urls) {
  if (!pendingPanel_) return;
  auto done = std::move(pendingPanel_);
  // Cleared before the callback runs, since the callback may ask for another panel, which present
  // would otherwise answer as cancelled. The explicit null is needed because a moved-from
  // std::function has an unspecified state.
  pendingPanel_ = nullptr;
  // The panels offer only this computer's files; anything else is no file to open.
  std::vector<std::filesystem::path> chosen;
  for (const QUrl& url : urls)
    if (auto path = localFilePath(url)) chosen.push_back(std::move(*path));
  // When no URL names a local file the list is empty, the same answer as a cancelled panel.
  done(std::move(chosen));
}

}  // namespace ot
