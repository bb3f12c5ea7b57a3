/*
 * Drives a real MainWindowModel without any window: the tests act on the account, the store, the
 * create sheet, the sidebar or the stored settings, then read back the model's state word, its
 * selection and its signals. Every fixture brings its own temporary folder and in-memory settings,
 * so what the tests share is the one QCoreApplication made by ensureApplication. Opening a project
 * and loading the recents finish through the event loop, so those steps wait with OT_WAIT_FOR or
 * waitForRecents before checking, while the other changes are checked straight after the call.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/entry/tests/main_window_fixture.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

// QCoreApplication keeps references to argc and argv for as long as it lives, hence the statics.
// The application is never deleted, so it outlives each test's model, and an instance that already
// exists is kept.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "ot_entry_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs a local event loop until the store reports its recents. The ten-second timer ends the same
// loop, so a load that never finishes shows as failed checks in the caller rather than as a hang.
void waitForRecents(ProjectStore& store) {
  // A load that is already over has sent its signal before the connect below, and waiting for it
  // would use up the whole ten seconds.
  if (!store.isLoadingRecentProjects()) return;
  QEventLoop loop;
  QObject::connect(&store, &ProjectStore::recentProjectsLoaded, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
}

// The cast is unchecked: it holds only as long as the model's sidebar() hands out a
// ProjectSidebarModel.
ProjectSidebarModel& sidebarOf(MainWindowModel& model) { return *static_cast<ProjectSidebarModel*>(model.sidebar()); }

class MainWindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApplication(); }
};

TEST_F(MainWindowModelTest, SigningInAndOutMovesBetweenTheGateAndThePicker) {
  MainWindowFixture f(false);
  f.model->contentAppeared();
  EXPECT_EQ(f.model->state(), "signedOut");
  // Spied on only from here, so the count of 1 below is the single move from the gate to the
  // picker.
  QSignalSpy states(f.model.get(), &MainWindowModel::stateChanged);

  // The session is written straight to the keychain and read back by restoreStoredSession, which
  // signs in without going through a browser.
  f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1"}})");
  f.account->restoreStoredSession();
  EXPECT_EQ(f.model->state(), "picker");
  EXPECT_EQ(f.model->pickerHint(), "Create or open a local project before adding video or photos.");
  EXPECT_EQ(states.count(), 1);

  sidebarOf(*f.model).showSettings();
  EXPECT_EQ(f.model->state(), "settings");
  f.account->signOut();
  EXPECT_EQ(f.model->state(), "signedOut");
  EXPECT_FALSE(f.model->isShowingSettings());  // the sign-in view closed them
  f.account->restoreStoredSession();           // the session was removed at sign-out
  EXPECT_EQ(f.model->state(), "signedOut");
}

TEST_F(MainWindowModelTest, CreatingKeepsTheTypedNameOnCancelAndResetsItOnSuccess) {
  MainWindowFixture f(true);
  auto& sheet = f.model->sheet();
  sidebarOf(*f.model).createProject();
  EXPECT_TRUE(f.model->isCreatingProject());
  sheet.setProjectName("Garden");
  sheet.cancel();
  EXPECT_FALSE(f.model->isCreatingProject());
  EXPECT_EQ(sheet.projectName(), "Garden");

  // Settings are opened first, so reaching "project" below also shows that a successful create
  // leaves them.
  sidebarOf(*f.model).showSettings();
  f.model->beginCreatingProject();
  // The outer blanks and the newline are trimmed, giving the name "My/Scan: 1". In the folder name
  // the slash and the colon each become a hyphen while the inner space stays, giving "My-Scan- 1"
  // plus the extension.
  sheet.setProjectName("  My/Scan: 1 \n");
  sheet.create();
  EXPECT_FALSE(f.model->isCreatingProject());
  EXPECT_EQ(f.model->state(), "project");
  ASSERT_NE(f.model->selectedProject(), nullptr);
  EXPECT_EQ(f.model->selectedProject()->name, "My/Scan: 1");
  EXPECT_EQ(f.model->selectedProject()->url, f.root / "Support" / "Projects" / "My-Scan- 1.orvaletamrik");
  EXPECT_EQ(sheet.projectName(), "Untitled Project");
  ASSERT_NE(f.model->workspaceModel(), nullptr);
  EXPECT_EQ(f.model->workspaceModel()->projectName(), "My/Scan: 1");
}

TEST_F(MainWindowModelTest, AFailedCreateShowsTheOneAlertAndKeepsEverything) {
  // The last argument makes the support folder provider return nothing, so the create has no place
  // to put the project and must fail.
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, false);
  f.model->beginCreatingProject();
  f.model->sheet().setProjectName("Garden");
  f.model->sheet().create();
  EXPECT_TRUE(f.model->isShowingError());
  EXPECT_EQ(f.model->errorMessage(), "Could not locate Application Support for project storage.");
  EXPECT_EQ(f.model->sheet().projectName(), "Garden");
  EXPECT_EQ(f.model->state(), "picker");
  EXPECT_TRUE(f.model->store().projects().empty());
  f.model->dismissError();
  EXPECT_FALSE(f.model->isShowingError());
}

TEST_F(MainWindowModelTest, OpensProjectFoldersAndRefusesOthers) {
  MainWindowFixture f(true);
  auto& store = f.model->store();
  const OrvaleProject existing = store.createProject("Existing", f.root / "Elsewhere");
  const OrvaleProject other = store.createProject("Other", f.root / "Elsewhere");
  sidebarOf(*f.model).showSettings();
  QSignalSpy errors(f.model.get(), &MainWindowModel::errorChanged);

  // Cancelled panel: nothing at all.
  f.model->openProjectFromPanel();
  // With no answer queued, QueuedPanels hands back an empty list before present returns, which is
  // how a cancel looks, so no wait is needed here.
  EXPECT_EQ(errors.count(), 0);
  ASSERT_EQ(f.panels.requests.size(), 1u);
  EXPECT_EQ(f.panels.requests[0].title, "Open Orvale Tamrik Project");
  EXPECT_EQ(f.panels.requests[0].confirmButton, "Open Project");
  EXPECT_TRUE(f.panels.requests[0].choosesFolders);

  // A plain folder is accepted by the panel and refused by the store.
  fs::create_directories(f.root / "Plain");
  f.panels.answers.push_back({f.root / "Plain"});
  const auto selectedBefore = f.model->selectedProjectUuid();
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(f.model->isShowingError());
  EXPECT_EQ(f.model->errorMessage(), "'Plain' is not a Orvale Tamrik project.");
  EXPECT_EQ(f.model->selectedProjectUuid(), selectedBefore);
  EXPECT_EQ(f.model->state(), "settings");
  f.model->dismissError();

  // Opening a project already listed replaces it and moves it first.
  f.panels.answers.push_back({existing.url});
  f.model->openProjectFromPanel();
  // The state is still "settings" from the refused folder, so this wait cannot be met before the
  // project has opened.
  OT_WAIT_FOR(f.model->state() == "project");
  EXPECT_FALSE(f.model->isShowingError());
  EXPECT_EQ(f.model->state(), "project");
  EXPECT_EQ(f.model->selectedProjectUuid(), existing.id);
  ASSERT_EQ(store.projects().size(), 2u);
  EXPECT_EQ(store.projects()[0].id, existing.id);
  EXPECT_EQ(store.projects()[1].id, other.id);
}

TEST_F(MainWindowModelTest, KeepsASelectionAfterRecentsLoadAndAfterTrashing) {
  MainWindowFixture f(false);
  {
    // Shares the settings and support folder with the fixture and is gone before the next model is
    // made, like an earlier run of the program.
    ProjectStore earlier(f.defaults, [&] { return std::optional(f.root / "Support"); });
    earlier.createProject("First", f.root / "P");
    earlier.createProject("Second", f.root / "P");
  }
  // The fixture's first model was built before these projects were recorded; a new one over the
  // same settings has them to load.
  f.makeModel();
  f.model->contentAppeared();
  waitForRecents(f.model->store());
  // Loaded while the sign-in view shows: the most recent is already selected at sign-in.
  ASSERT_NE(f.model->selectedProject(), nullptr);
  EXPECT_EQ(f.model->selectedProject()->name, "Second");
  EXPECT_EQ(f.model->state(), "signedOut");
  f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1"}})");
  f.account->restoreStoredSession();
  EXPECT_EQ(f.model->state(), "project");
  EXPECT_EQ(f.model->pickerHint(), "Choose a recent project, or open another local project.");

  auto& sidebar = sidebarOf(*f.model);
  // Deletes the folder in place of moving it to the desktop's trash, and must be set before the
  // first confirmTrash.
  f.model->store().setTrashMover([](const fs::path& item) -> std::expected<fs::path, std::string> {
    fs::remove_all(item);
    return item;
  });
  sidebar.requestTrash(f.model->selectedProjectId());
  sidebar.confirmTrash();
  ASSERT_NE(f.model->selectedProject(), nullptr);
  EXPECT_EQ(f.model->selectedProject()->name, "First");
  sidebar.requestTrash(f.model->selectedProjectId());
  sidebar.confirmTrash();
  EXPECT_EQ(f.model->selectedProject(), nullptr);
  EXPECT_EQ(f.model->state(), "picker");
  EXPECT_FALSE(f.model->hasRecentProjects());
  EXPECT_EQ(f.model->workspaceModel(), nullptr);
}

TEST_F(MainWindowModelTest, ChoosingWhileAnotherProjectWorksIsRefusedAndSettingsKeepTheWorkspace) {
  MainWindowFixture f(true);
  auto& store = f.model->store();
  const OrvaleProject a = store.createProject("A", f.root / "P");
  const OrvaleProject b = store.createProject("B", f.root / "P");
  f.model->beginCreatingProject();
  f.model->sheet().cancel();
  sidebarOf(*f.model).chooseProject(QString::fromStdString(a.id.toString()));
  ASSERT_TRUE(store.beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::reconstructing, a.id));
  QObject* workspace = f.model->workspace();
  sidebarOf(*f.model).showSettings();
  EXPECT_EQ(f.model->state(), "settings");
  EXPECT_EQ(f.model->workspace(), workspace);  // still there, hidden
  // A is at work, so B is refused and the settings stay open. Choosing A itself, next, is allowed
  // and closes them, with the very same workspace object as before.
  sidebarOf(*f.model).chooseProject(QString::fromStdString(b.id.toString()));
  EXPECT_EQ(f.model->state(), "settings");
  sidebarOf(*f.model).chooseProject(QString::fromStdString(a.id.toString()));
  EXPECT_EQ(f.model->state(), "project");
  EXPECT_EQ(f.model->workspace(), workspace);
}

TEST_F(MainWindowModelTest, AsksForDiagnosticsConsentOnlyWhileUndecidedAndSignedIn) {
  {
    MainWindowFixture f(true, DesktopDiagnosticsConsent::undecided);
    f.model->contentAppeared();
    EXPECT_TRUE(f.model->isShowingDiagnosticsConsent());
    f.diagnostics->allow();
    EXPECT_FALSE(f.model->isShowingDiagnosticsConsent());
  }
  {
    MainWindowFixture f(true, DesktopDiagnosticsConsent::undecided);
    f.model->contentAppeared();
    // Signing out hides the question although it was not answered.
    f.account->signOut();
    EXPECT_FALSE(f.model->isShowingDiagnosticsConsent());
    f.account->startSignIn();
  }
  {
    MainWindowFixture f(false, DesktopDiagnosticsConsent::undecided);
    f.model->contentAppeared();
    EXPECT_FALSE(f.model->isShowingDiagnosticsConsent());
    f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1"}})");
    f.account->restoreStoredSession();
    EXPECT_TRUE(f.model->isShowingDiagnosticsConsent());
    f.diagnostics->deny();
    EXPECT_FALSE(f.model->isShowingDiagnosticsConsent());
  }
  {
    MainWindowFixture f(true, DesktopDiagnosticsConsent::allowed);
    f.model->contentAppeared();
    EXPECT_FALSE(f.model->isShowingDiagnosticsConsent());
  }
}

TEST_F(MainWindowModelTest, FollowsTheStoredAppearance) {
  MainWindowFixture f(true);
  struct Case {
    const char* stored;
    bool systemDark;
    bool dark;
  };
  // "dark" and "light" are paired with the opposite system setting, so the stored word must
  // decide. "sepia" is no known mode and follows the system: a dark system gives dark.
  for (const Case& c : {Case{"dark", false, true}, Case{"light", true, false}, Case{"sepia", true, true},
                        Case{"system", false, false}}) {
    f.defaults.setValue(appearanceModeKey, c.stored);
    f.makeModel();
    f.model->setSystemIsDark(c.systemDark);
    EXPECT_EQ(f.model->isDark(), c.dark) << c.stored;
  }
  // The last case left the model light, so setting "dark" is a real change and must signal exactly
  // once.
  QSignalSpy appearance(f.model.get(), &MainWindowModel::appearanceChanged);
  f.model->appearance().setMode("dark");
  EXPECT_EQ(appearance.count(), 1);
  // Colour channels are stored rounded, so the green is checked within a margin, from 0.035 to
  // 0.039.
  EXPECT_NEAR(f.model->windowBackgroundColor().greenF(), 0.037, 0.002);
}

}  // namespace
}  // namespace ot
