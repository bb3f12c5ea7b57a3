#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/common/logger.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/sign_in_button_check.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/shell/window_fitting.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_gui_tests"); }

bool shows(QQuickWindow* window, const char* name) {
  QObject* object = window->findChild<QObject*>(name);
  if (!object) {
    ADD_FAILURE() << "no item named " << name;
    return false;
  }
  // Shown: visible itself and inside visible parents (popups report their own visibility).
  if (auto* item = qobject_cast<QQuickItem*>(object)) return item->isVisible() && item->opacity() > 0;
  return object->property("visible").toBool();
}

QString text(QQuickWindow* window, const char* name) {
  QObject* object = window->findChild<QObject*>(name);
  return object ? object->property("text").toString() : QString();
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QImage screenshot(QQuickWindow* window, const QString& fileName) {
  settle();
  const QImage shot = window->grabWindow();
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  shot.save(folder + "/" + fileName);
  return shot;
}

TEST(MainWindow, WalksFromSignInToPickerAndThroughTheProjectFlows) {
  application();
  MainWindowFixture f(false);
  f.defaults.setValue(appearanceModeKey, "dark");
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  f.model->contentAppeared();
  EXPECT_EQ(window->title(), "Orvale Tamrik");

  // Signed out: the sign-in view alone.
  settle();
  EXPECT_TRUE(shows(window, "signInView"));
  EXPECT_FALSE(shows(window, "signedInContent"));
  EXPECT_EQ(text(window, "signInStatus"), "Sign in to enable local processing.");
  screenshot(window, "sign-in.png");

  // Signed in: the sidebar beside the picker with the empty-list hint.
  f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1", "email": "ada@example.invalid"}})");
  f.account->restoreStoredSession();
  settle();
  EXPECT_FALSE(shows(window, "signInView"));
  EXPECT_TRUE(shows(window, "sidebar"));
  EXPECT_TRUE(shows(window, "picker"));
  EXPECT_FALSE(shows(window, "workspace"));
  EXPECT_EQ(text(window, "pickerTitle"), "Select a project");
  EXPECT_EQ(text(window, "pickerHint"), "Create or open a local project before adding video or photos.");
  const QImage picker = screenshot(window, "project-picker.png");
  const QColor corner = picker.pixelColor(picker.width() - 5, picker.height() - 5);
  EXPECT_NEAR(corner.redF(), 0.035, 0.01);
  EXPECT_NEAR(corner.blueF(), 0.040, 0.01);

  // The new-project sheet keeps a typed name when cancelled.
  f.model->beginCreatingProject();
  settle();
  EXPECT_TRUE(shows(window, "newProjectSheet"));
  QObject* field = window->findChild<QObject*>("projectNameField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), "Untitled Project");
  f.model->sheet().setProjectName("Garden");
  screenshot(window, "new-project-sheet.png");
  f.model->sheet().cancel();
  settle();
  EXPECT_FALSE(shows(window, "newProjectSheet"));
  f.model->beginCreatingProject();
  settle();
  EXPECT_EQ(field->property("text").toString(), "Garden");
  f.model->sheet().create();
  settle();
  EXPECT_FALSE(shows(window, "newProjectSheet"));
  EXPECT_TRUE(shows(window, "workspace"));
  EXPECT_FALSE(shows(window, "picker"));
  EXPECT_EQ(f.model->workspaceModel()->projectName(), "Garden");
  EXPECT_TRUE(shows(window, "workspaceContent"));

  // Settings over the hidden workspace.
  static_cast<ProjectSidebarModel*>(f.model->sidebar())->showSettings();
  settle();
  EXPECT_TRUE(shows(window, "settingsView"));
  EXPECT_FALSE(shows(window, "workspace"));
  EXPECT_FALSE(shows(window, "picker"));

  // Opening a project folder.
  ProjectStore elsewhere(f.defaults, [] { return std::optional<fs::path>(); });
  const OrvaleProject opened = elsewhere.createProject("Harbour", f.root / "Elsewhere");
  f.panels.answers.push_back({opened.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(f.model->selectedProjectUuid() == opened.id);
  settle();
  EXPECT_FALSE(shows(window, "settingsView"));
  EXPECT_TRUE(shows(window, "workspace"));
  EXPECT_EQ(f.model->workspaceModel()->projectName(), "Harbour");
  EXPECT_TRUE(shows(window, "workspaceContent"));

  // The one error alert.
  fs::create_directories(f.root / "Plain");
  f.panels.answers.push_back({f.root / "Plain"});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(f.model->isShowingError());
  settle();
  EXPECT_TRUE(shows(window, "errorAlert"));
  EXPECT_EQ(text(window, "errorMessage"), "'Plain' is not a Orvale Tamrik project.");
  EXPECT_EQ(window->findChild<QObject*>("errorAlert")->property("title").toString(), "Couldn’t Open Project");
  screenshot(window, "error-alert.png");
  f.model->dismissError();
  settle();
  EXPECT_FALSE(shows(window, "errorAlert"));

  // Signing out leaves only the sign-in view again.
  f.account->signOut();
  settle();
  EXPECT_TRUE(shows(window, "signInView"));
  EXPECT_FALSE(shows(window, "signedInContent"));
  f.model->contentDisappeared();
}

TEST(MainWindow, TheSignInViewIdleWorkingAndFailedInBothAppearances) {
  application();
  for (const char* mode : {"dark", "light"}) {
    MainWindowFixture f(false, DesktopDiagnosticsConsent::undecided);
    f.defaults.setValue(appearanceModeKey, mode);
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, *f.model);
    ASSERT_NE(window, nullptr);
    f.model->contentAppeared();
    settle();
    const QString suffix = QString::fromLatin1(mode) + ".png";
    testing::expectSignInButton(window, screenshot(window, "sign-in-idle-" + suffix), false);
    // Working: the browser was asked to open the sign-in page and the button cancels.
    f.account->startSignIn();
    settle();
    EXPECT_EQ(f.opener.opened.size(), 1u);
    EXPECT_EQ(text(window, "signInStatus"), "Opening browser sign in...");
    testing::expectSignInButton(window, screenshot(window, "sign-in-working-" + suffix), true);
    // A redirect of another browser session: the red line says so, once (the status line, which
    // holds the same words, is not drawn beside it).
    EXPECT_TRUE(f.account->handleAuthCallbackURL(QUrl("orvale-tamrik://auth/callback?state=other&code=c")));
    settle();
    EXPECT_EQ(text(window, "signInError"), "The sign-in response did not match this browser session.");
    EXPECT_TRUE(shows(window, "signInError"));
    EXPECT_FALSE(shows(window, "signInStatus")) << "the failure is said twice";
    screenshot(window, "sign-in-error-" + suffix);
    // Signed in, the consent sheet asks.
    f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1"}})");
    f.account->restoreStoredSession();
    settle();
    EXPECT_TRUE(shows(window, "sidebar"));
    screenshot(window, "consent-sheet-" + suffix);
  }
}

TEST(MainWindow, ThePickerOnALightAppearanceWithProjectsButNoneSelected) {
  application();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, "light");
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  // The first project is selected by itself; forgetting it outside the sidebar leaves a selected
  // id that matches nothing, which the window keeps.
  const OrvaleProject garden = f.model->store().createProject("Garden", f.root / "P");
  EXPECT_EQ(f.model->selectedProjectUuid(), garden.id);
  f.model->store().removeFromRecents(garden.id);
  f.model->store().createProject("Harbour", f.root / "P");
  settle();
  EXPECT_EQ(f.model->selectedProjectUuid(), garden.id);
  EXPECT_TRUE(shows(window, "picker"));
  EXPECT_EQ(text(window, "pickerHint"), "Choose a recent project, or open another local project.");
  const QImage shot = screenshot(window, "project-picker-light.png");
  const QColor corner = shot.pixelColor(shot.width() - 5, shot.height() - 5);
  EXPECT_NEAR(corner.redF(), 0.968, 0.01);
  EXPECT_NEAR(corner.blueF(), 0.935, 0.01);
}

// Fault: "Work Stopped Last Time" and "Couldn't Open Project" were Qt's plain grey box with an OK
// button across its whole width, unlike every other question of the window.
// Both are the application's card (its panel colour and outline) with the application's button
// at its own width, in the light and the dark appearance.
TEST(MainWindow, ItsAlertsAreTheApplicationsCards) {
  application();
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    MainWindowFixture f(true);
    f.defaults.setValue(appearanceModeKey, mode);
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    struct Raise {
      const char* alert;
      const char* message;
      std::function<void()> raise;
    };
    const Raise raises[] = {
        {"startNoticeAlert", "startNoticeMessage",
         [&] { f.model->showStartNotice("Orvale Tamrik was stopped while an export was replacing files."); }},
        {"errorAlert", "errorMessage",
         [&] {
           fs::create_directories(f.root / "Plain");
           f.panels.answers.push_back({f.root / "Plain"});
           f.model->openProjectFromPanel();
           OT_WAIT_FOR(f.model->isShowingError());
         }},
    };
    for (const Raise& r : raises) {
      SCOPED_TRACE(r.alert);
      r.raise();
      settle();
      ASSERT_TRUE(shows(window, r.alert));
      QObject* alert = window->findChild<QObject*>(r.alert);
      auto* card = alert->property("background").value<QQuickItem*>();
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(card->property("color").value<QColor>(), TamrikTheme::instance()->panelFill());
      EXPECT_EQ(card->property("border").value<QObject*>()->property("color").value<QColor>(),
                TamrikTheme::instance()->hairline());
      QQuickItem* ok = nullptr;
      for (QQuickItem* item : window->findChildren<QQuickItem*>())
        if (item->isVisible() && item->inherits("QQuickAbstractButton") && item->property("text") == "OK") ok = item;
      ASSERT_NE(ok, nullptr) << "no OK button";
      EXPECT_LT(ok->width(), alert->property("width").toDouble() / 3) << "the OK button spans the alert";
      EXPECT_FALSE(text(window, r.message).isEmpty());
      screenshot(window, QString("alert-%1-%2.png").arg(r.alert, mode));
      ot::testing::clickItem(window, ok);
      settle();
      EXPECT_FALSE(shows(window, r.alert));
    }
  }
}

// Fault: a damaged manifest was told in the JSON parser's words ("[json.exception.parse_error.101]
// ... last read: ..."), which name neither the file nor what to do. The alert names the project's
// file and its folder and says what the person can do; the parser's detail is in the log.
TEST(MainWindow, ADamagedProjectFileIsToldInPlainWordsAndItsDetailLogged) {
  application();
  MainWindowFixture f(true);
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  const fs::path project = f.root / "Garden.orvaletamrik";
  fs::create_directories(project);
  std::ofstream(project / "project.json") << "{\"schemaVersion\": 1, \"id\": \xff\xfe";
  const LogCapture log;
  f.panels.answers.push_back({project});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(f.model->isShowingError());
  settle();
  ASSERT_TRUE(shows(window, "errorAlert"));
  EXPECT_EQ(text(window, "errorMessage").toStdString(),
            "The project file \u201cproject.json\u201d in \u201cGarden.orvaletamrik\u201d is damaged and can\u2019t be "
            "read. Restore that file from a backup, or create a new project and add the media again.");
  EXPECT_TRUE(log.contains("parse_error")) << "the parser's detail was not logged";
  screenshot(window, "alert-damaged-project-file.png");
}

TEST(MainWindow, FitsASmallScreenAndNeverAsksForMoreThanIt) {
  application();
  MainWindowFixture f(true);
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  const QRect available = window->screen()->availableGeometry();
  ASSERT_LT(available.width(), 1560);  // the offscreen screen is smaller than the default window
  configureWindowChrome(window);
  settle();
  const QRect inset = available.adjusted(16, 16, -16, -16);
  EXPECT_EQ(window->minimumSize(), QSize(std::min(1500, inset.width()), std::min(800, inset.height())));
  EXPECT_EQ(window->frameGeometry(), inset);
}

TEST(MainWindow, TheOpenPanelIsTheWindowsFolderDialog) {
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, true);
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  settle();
  QObject* panel = window->findChild<QObject*>("folderPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->property("visible").toBool());
  f.model->openProjectFromPanel();
  settle();
  EXPECT_TRUE(panel->property("visible").toBool());
  EXPECT_TRUE(panel->property("title").toString().startsWith("Open Orvale Tamrik Project"));
  EXPECT_EQ(panel->property("acceptLabel").toString(), "Open Project");
  screenshot(window, "open-project-panel.png");

  // The chosen folder goes through the store: a project folder opens.
  ProjectStore elsewhere(f.defaults, [] { return std::optional<fs::path>(); });
  const OrvaleProject project = elsewhere.createProject("Dunes", f.root / "Elsewhere");
  panel->setProperty("selectedFolder", QUrl::fromLocalFile(QString::fromStdString(project.url.string())));
  QMetaObject::invokeMethod(panel, "accept");
  OT_WAIT_FOR(f.model->selectedProjectUuid() == project.id);
  settle();
  EXPECT_FALSE(panel->property("visible").toBool());
  EXPECT_EQ(f.model->workspaceModel()->projectName(), "Dunes");
  EXPECT_TRUE(shows(window, "workspaceContent"));
}


// Fault: tearing the workspace down whenever it leaves the screen would cancel a running run
// when the settings open over it. The settings keep it alive; only deselection tears it down.
TEST(MainWindow, TheSettingsKeepTheWorkspaceAndDeselectionTearsItDown) {
  application();
  MainWindowFixture f(false);
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  f.model->contentAppeared();
  f.keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1", "email": "ada@example.invalid"}})");
  f.account->restoreStoredSession();
  f.model->beginCreatingProject();
  f.model->sheet().setProjectName("Garden");
  f.model->sheet().create();
  settle();
  ProjectWorkspaceModel* workspace = f.model->workspaceModel();
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(workspace->hasAppeared());
  const Uuid id = *f.model->selectedProjectUuid();
  // A run of the shown project holds the application-wide activity.
  ASSERT_TRUE(f.model->store().beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::reconstructing, id));

  static_cast<ProjectSidebarModel*>(f.model->sidebar())->showSettings();
  settle();
  EXPECT_TRUE(shows(window, "settingsView"));
  EXPECT_TRUE(workspace->hasAppeared());
  EXPECT_TRUE(f.model->store().processingActivity());

  // Removing the project from the list leaves nothing selected: the workspace goes, and the
  // work it held is given back.
  auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
  sidebar->requestRemoval(QString::fromStdString(id.toString()));
  sidebar->confirmRemoval();
  settle();
  EXPECT_FALSE(f.model->hasSelectedProject());
  EXPECT_FALSE(f.model->workspaceModel());
  EXPECT_FALSE(f.model->store().processingActivity());
}

}  // namespace
}  // namespace ot
