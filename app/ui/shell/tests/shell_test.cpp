#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/ui/shell/settings_model.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/ui/shell/theme/palette.h"
#include "app/ui/shell/window_fitting.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

TEST(WindowFitting, GrowsToTheMinimumAndStaysInsideTheInsetArea) {
  const QRect large(0, 0, 2560, 1415);
  struct Case {
    const char* what;
    QRect window;
    QRect visible;
    QRect fitted;
  };
  const Case cases[] = {
      {"small window, room around it", {100, 100, 1200, 700}, large, {100, 100, 1500, 800}},
      {"grows past the right and bottom edges", {1500, 900, 1200, 700}, large, {1044, 599, 1500, 800}},
      {"left of and above the area", {0, 0, 1600, 900}, large, {16, 16, 1600, 900}},
      {"large window on a small screen", {40, 30, 1800, 1000}, {0, 0, 1440, 875}, {16, 16, 1408, 843}},
      {"screen not at the origin", {2560, 0, 1200, 700}, {2560, 25, 1920, 1055}, {2576, 41, 1500, 800}},
      {"already fits", {200, 150, 1600, 900}, large, {200, 150, 1600, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fittedWindowFrame(c.window, c.visible), c.fitted);
  }
}

TEST(WindowFitting, MinimumSizeNeverExceedsTheScreen) {
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 2560, 1415)), QSize(1500, 800));
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 1280, 720)), QSize(1248, 688));
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 10, 10)), QSize(1, 1));
}

TEST(Appearance, ReadsStoredTextsAndFallsBackToSystem) {
  EXPECT_EQ(parseAppearanceMode("dark"), TamrikAppearanceMode::dark);
  EXPECT_EQ(parseAppearanceMode("light"), TamrikAppearanceMode::light);
  EXPECT_EQ(parseAppearanceMode("Dark"), TamrikAppearanceMode::system);
  EXPECT_EQ(parseAppearanceMode("sepia"), TamrikAppearanceMode::system);
  EXPECT_TRUE(isDarkAppearance(TamrikAppearanceMode::system, true));
  EXPECT_FALSE(isDarkAppearance(TamrikAppearanceMode::light, true));
  EXPECT_TRUE(isDarkAppearance(TamrikAppearanceMode::dark, false));
  EXPECT_NEAR(theme::windowBackgroundColor(true).redF(), 0.035, 0.002);
  EXPECT_NEAR(theme::windowBackgroundColor(false).blueF(), 0.935, 0.002);

  MemorySettings defaults;
  defaults.setValue(appearanceModeKey, "sepia");
  AppearanceSetting setting(defaults);
  EXPECT_EQ(setting.mode(), "system");
  EXPECT_EQ(setting.raw(), "sepia");
  setting.setMode("dark");
  EXPECT_EQ(defaults.value(appearanceModeKey).toString(), "dark");
}

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ot_shell_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    root = fs::temp_directory_path() / ("ot-shell-" + Uuid::random().toString());
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root); });
    a = store->createProject("A", root / "P");
    b = store->createProject("B", root / "P");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  MemorySettings defaults;
  std::unique_ptr<ProjectStore> store;
  OrvaleProject a, b;
};

TEST_F(SidebarTest, ChoosingIsRefusedWhileAnotherProjectIsBusy) {
  ProjectSidebarModel sidebar(*store);
  QStringList chosen;
  QObject::connect(&sidebar, &ProjectSidebarModel::projectChosen, [&](const QString& id) { chosen << id; });
  const QString idA = QString::fromStdString(a.id.toString());
  const QString idB = QString::fromStdString(b.id.toString());
  ASSERT_TRUE(store->beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::training, a.id));
  sidebar.chooseProject(idB);
  sidebar.chooseProject(idA);
  EXPECT_EQ(chosen, QStringList{idA});
  const QVariantList rows = sidebar.projects();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap()["name"], "B");
  EXPECT_FALSE(rows[0].toMap()["isEnabled"].toBool());
  EXPECT_EQ(rows[1].toMap()["busyText"], "Training");
  store->endProcessingActivity(a.id);
  sidebar.chooseProject(idB);
  EXPECT_EQ(chosen.size(), 2);
}

TEST_F(SidebarTest, TrashAndRemovalAskFirstAndReportFailures) {
  ProjectSidebarModel sidebar(*store);
  QStringList removed;
  QObject::connect(&sidebar, &ProjectSidebarModel::projectRemoved, [&](const QString& id) { removed << id; });
  store->setTrashMover([](const fs::path&) -> std::expected<fs::path, std::string> {
    return std::unexpected("The trash is full.");
  });
  sidebar.requestTrash(QString::fromStdString(b.id.toString()));
  EXPECT_TRUE(sidebar.isConfirmingTrash());
  EXPECT_EQ(sidebar.pendingProjectName(), "B");
  sidebar.confirm();
  EXPECT_FALSE(sidebar.isConfirmingTrash());
  EXPECT_TRUE(sidebar.isShowingError());
  EXPECT_EQ(sidebar.errorMessage(), "The trash is full.");
  EXPECT_TRUE(removed.isEmpty());
  sidebar.dismissError();

  sidebar.requestRemoval(QString::fromStdString(b.id.toString()));
  sidebar.cancelConfirmation();
  EXPECT_EQ(store->projects().size(), 2u);
  sidebar.requestRemoval(QString::fromStdString(b.id.toString()));
  sidebar.confirm();
  EXPECT_EQ(removed, QStringList{QString::fromStdString(b.id.toString())});
  EXPECT_EQ(store->projects().size(), 1u);
  EXPECT_TRUE(fs::exists(b.url));
}

TEST(SettingsModel, KeepsItsSettingsAndSwitchesConsent) {
  MemorySettings defaults;
  const BundleInfo info;
  AppearanceSetting appearance(defaults);
  KeychainStore keychain("s");
  AccountController account({}, keychain, {});
  DesktopDiagnosticsController diagnostics(DesktopDiagnosticsConsent::undecided, defaults, info);
  SoftwareUpdateController updates({});
  SettingsModel settings(defaults, appearance, account, diagnostics, updates);
  EXPECT_TRUE(settings.confirmBeforePartialTraining());
  settings.setConfirmBeforePartialTraining(false);
  EXPECT_FALSE(defaults.value(confirmPartialTrainingKey).toBool());
  EXPECT_FALSE(settings.shareDiagnostics());
  settings.setShareDiagnostics(true);
  EXPECT_EQ(diagnostics.consent(), DesktopDiagnosticsConsent::allowed);
  settings.setShareDiagnostics(false);
  EXPECT_EQ(diagnostics.consent(), DesktopDiagnosticsConsent::denied);
}

}  // namespace
}  // namespace ot
