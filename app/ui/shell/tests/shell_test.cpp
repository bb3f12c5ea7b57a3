#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "cmake/test_main/qt_wait.h"
#include <mutex>
#include <condition_variable>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

#include "app/ui/shell/project_storage.h"
#include "app/ui/shell/settings_model.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/ui/shell/window_fitting.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// One application object serves every test in the process and is never destroyed. Qt keeps
// references to argc and argv, so both must live as long as it does, hence the statics.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "ot_shell_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
  return *app;
}

TEST(WindowFitting, GrowsToTheMinimumAndStaysInsideTheInsetArea) {
  const QRect large(0, 0, 2560, 1415);
  // The fitted frame is at least 1500 by 800 where the screen allows and stays 16 inside the
  // visible area. In the first row the height becomes 800, and 300 + 800 = 1100 passes the limit
  // 1055 - 16 = 1039, so y moves to 1039 - 800 = 239. In the fourth row both edges do this: 2560 -
  // 16 - 1500 = 1044 and 1415 - 16 - 800 = 599.
  struct Case {
    const char* what;
    QRect window;
    QRect visible;
    QRect fitted;
  };
  // The rule is the same whichever way y grows; the first two rows are the desktop's own examples.
  const Case cases[] = {
      {"grows, then its far edge comes back inside", {100, 300, 1200, 700}, {0, 0, 1920, 1055}, {100, 239, 1500, 800}},
      {"larger than a small screen", {0, 0, 1560, 900}, {0, 0, 1440, 875}, {16, 16, 1408, 843}},
      {"small window, room around it", {100, 100, 1200, 700}, large, {100, 100, 1500, 800}},
      {"grows past the right and bottom edges", {1500, 900, 1200, 700}, large, {1044, 599, 1500, 800}},
      {"screen not at the origin", {2560, 0, 1200, 700}, {2560, 25, 1920, 1055}, {2576, 41, 1500, 800}},
      {"already fits", {200, 150, 1600, 900}, large, {200, 150, 1600, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The trace above names the row, so a failure shows which case broke.
    EXPECT_EQ(fittedWindowFrame(c.window, c.visible), c.fitted);
  }
  // No window (and so no screen): nothing happens.
  fitWindowToVisibleScreenFrame(nullptr);
}

TEST(WindowFitting, MinimumSizeNeverExceedsTheScreen) {
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 2560, 1415)), QSize(1500, 800));
  // The inset is taken off both sides: 1280 - 32 = 1248 and 720 - 32 = 688, each below the usual
  // minimum.
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 1280, 720)), QSize(1248, 688));
  // Here 10 - 32 would be negative, so the size stops at 1 by 1.
  EXPECT_EQ(minimumWindowSize(QRect(0, 0, 10, 10)), QSize(1, 1));
}

TEST(Appearance, DerivesTheModeFromTheExactStoredTextAndLeavesStrayTextsStored) {
  struct Case {
    const char* stored;
    TamrikAppearanceMode mode;
  };
  // Matching is exact in case: "Dark" and unknown words alike fall back to system.
  const Case cases[] = {{"dark", TamrikAppearanceMode::dark},     {"light", TamrikAppearanceMode::light},
                        {"system", TamrikAppearanceMode::system}, {"Dark", TamrikAppearanceMode::system},
                        {"", TamrikAppearanceMode::system},       {"sepia", TamrikAppearanceMode::system}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseAppearanceMode(c.stored), c.mode) << c.stored;
  }
  // The second argument decides only for system mode; an explicit light or dark overrules it.
  EXPECT_TRUE(isDarkAppearance(TamrikAppearanceMode::system, true));
  EXPECT_FALSE(isDarkAppearance(TamrikAppearanceMode::light, true));
  EXPECT_TRUE(isDarkAppearance(TamrikAppearanceMode::dark, false));

  MemorySettings defaults;
  AppearanceSetting absent(defaults);
  EXPECT_EQ(absent.mode(), "system");
  EXPECT_FALSE(defaults.contains(appearanceModeKey));  // reading never writes

  defaults.setValue(appearanceModeKey, "Dark");
  AppearanceSetting setting(defaults);
  // The mode falls back while the stored text stays "Dark"; only an explicit setMode replaces it.
  EXPECT_EQ(setting.mode(), "system");
  EXPECT_EQ(defaults.value(appearanceModeKey).toString(), "Dark");
  setting.setMode("dark");
  EXPECT_EQ(defaults.value(appearanceModeKey).toString(), "dark");
}

TEST(StorageSizeText, ZeroIsKilobytesAndOthersUseDecimalFileStyle) {
  // Units step by 1000, and the unit is chosen after rounding. 999'499 gives 999 KB, but 999'500
  // would round to 1000 KB and so becomes 1.0 MB; likewise 999'950'000 would read 1000.0 MB and
  // becomes 1.00 GB. KB has no decimals, MB one and GB two. Halves round up: 1500 gives 2 KB and
  // 1'250'000 gives 1.3 MB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 KB"},           {1, "1 byte"},         {2, "2 bytes"},           {999, "999 bytes"},
      {1000, "1 KB"},        {1499, "1 KB"},        {1500, "2 KB"},           {999'499, "999 KB"},
      {999'500, "1.0 MB"},   {1'250'000, "1.3 MB"}, {999'949'999, "999.9 MB"}, {999'950'000, "1.00 GB"},
      {12'345'678'901, "12.35 GB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(storageSizeText(bytes).toStdString(), text) << bytes;
  }
}

class StorageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name keeps runs that share the temporary directory apart.
    root = fs::temp_directory_path() / ("ot-storage-" + Uuid::random().toString());
    fs::create_directories(root / "project");
    fs::create_directories(root / "outside");
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& file, std::size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
  }
  // The expected figure comes from the file system itself, because allocation depends on its block
  // size: 5000 bytes take 8192 where blocks are 4096.
  static std::int64_t allocated(const fs::path& file) {
    struct stat info {};
    ::lstat(file.c_str(), &info);
    // On Linux st_blocks counts units of 512 bytes, whatever the file system's own block size.
    return std::int64_t(info.st_blocks) * 512;
  }
  fs::path root;
};

TEST_F(StorageFolder, CountsAllocatedSpaceOfRegularFilesOnlyAndNeverFollowsLinks) {
  const fs::path project = root / "project";
  // An empty folder is a measured zero, not a missing figure.
  EXPECT_EQ(measureProjectStorage(project).byteCount, 0);  // empty
  fs::create_directories(project / "Media" / "empty");
  EXPECT_EQ(measureProjectStorage(project).byteCount, 0);  // only folders

  write(project / ".hidden", 5000);
  write(project / "Media" / "photo.jpg", 20000);
  const std::int64_t expected = allocated(project / ".hidden") + allocated(project / "Media" / "photo.jpg");
  EXPECT_EQ(measureProjectStorage(project).byteCount, expected);

  // Links to a big file and to a folder outside add nothing.
  write(root / "outside" / "big.bin", 4'000'000);
  // The target holds 4'000'000 bytes, so following either link would raise the total far above the
  // expected sum.
  fs::create_symlink(root / "outside" / "big.bin", project / "big-link");
  fs::create_directory_symlink(root / "outside", project / "folder-link");
  EXPECT_EQ(measureProjectStorage(project).byteCount, expected);

  // A sparse file counts the blocks it holds, not its length.
  {
    std::ofstream sparse(project / "sparse.bin", std::ios::binary);
    // Seeking past the end and writing one byte makes a file 50'000'001 bytes long with a hole
    // before its last byte.
    sparse.seekp(50'000'000);
    sparse.put('x');
  }
  const std::int64_t sparseBlocks = allocated(project / "sparse.bin");
  // Confirms that the file system really left a hole; without one, length and allocation would be
  // alike and the next check would prove nothing.
  EXPECT_LT(sparseBlocks, 1'000'000);
  EXPECT_EQ(measureProjectStorage(project).byteCount, expected + sparseBlocks);
}

TEST_F(StorageFolder, AMissingFolderOrAFileOrAStoppedWalkGivesNoFigure) {
  // Each case here must give no value rather than zero, since zero would be shown as a real size.
  EXPECT_EQ(measureProjectStorage(root / "gone").byteCount, std::nullopt);
  write(root / "file.txt", 10);
  EXPECT_EQ(measureProjectStorage(root / "file.txt").byteCount, std::nullopt);
  write(root / "project" / "a" / "b.bin", 10);
  CancellationSource stop;
  // Cancelled before the walk begins, so the result does not depend on timing.
  stop.cancel();
  EXPECT_EQ(measureProjectStorage(root / "project", stop.token()).byteCount, std::nullopt);
}

// Lowers this process's limit of open files for one scope so that exactly `spare` more can be
// opened. The limit bounds handle numbers, and a new handle takes the lowest free number, so the
// limit goes where the free numbers below it are `spare`.
class FileHandleLimit {
 public:
  // Counts upwards from handle 0 until `spare` free numbers have been passed. With 0, 1 and 2 open
  // and a spare of 1, number 3 is the first free one and the limit becomes 4: one open succeeds
  // with 3 and the next fails. The limit is one above the highest number allowed.
  explicit FileHandleLimit(rlim_t spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    std::set<int> listed;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) listed.insert(std::stoi(entry.path().filename()));
    // Reading the directory opens a handle that appears in its own listing and is closed once the
    // loop ends. Asking fcntl again leaves it out, otherwise its number would count as taken.
    const auto isOpen = [&](int fd) { return listed.contains(fd) && ::fcntl(fd, F_GETFD) != -1; };  // not the listing's
    rlim_t limit = 0;
    for (rlim_t free = 0; free < spare; ++limit)
      if (!isOpen(int(limit))) ++free;
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one back without privileges.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FileHandleLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A tree deeper than the handles left to the process is measured in full; with no handle to
// spare for its folders, the walk gives no figure instead of the top folder's alone.
TEST_F(StorageFolder, ADeepTreeNeedsNoHandlePerLevelAndRunningOutGivesNoFigure) {
  const fs::path project = root / "project";
  fs::path deep = project;
  // Forty nested folders against the eight spare handles below: a walk that kept one handle open
  // per level would run out.
  for (int level = 0; level < 40; ++level) deep /= "level" + std::to_string(level);
  write(deep / "bottom.bin", 20000);
  write(project / "top.bin", 5000);
  const std::int64_t expected = allocated(deep / "bottom.bin") + allocated(project / "top.bin");
  {
    // The scope restores the old limit before the next block sets its own.
    const FileHandleLimit limit(8);
    EXPECT_EQ(measureProjectStorage(project).byteCount, expected);
  }
  {
    const FileHandleLimit limit(1);
    // A partial sum, such as top.bin alone, would look like a real size, so the walk must report
    // nothing.
    EXPECT_EQ(measureProjectStorage(project).byteCount, std::nullopt);
  }
  // The same tree measures in full again once the limit is restored, so the missing figure came
  // from the handles and not from the tree.
  EXPECT_EQ(measureProjectStorage(project).byteCount, expected);
}

// Pauses that end only when the test says so.
class ManualClock final : public StoragePauseClock {
 public:
  // The caller keeps the returned handle for as long as it wants the pause. The list holds only a
  // weak reference, so dropping the handle cancels the pause.
  std::shared_ptr<void> after(std::chrono::seconds pause, std::function<void()> done) override {
    auto handle = std::make_shared<int>(0);
    pending.push_back({pause, done, handle});
    return handle;
  }
  // Ends every live pause; returns their lengths.
  std::vector<std::chrono::seconds> elapse() {
    std::vector<std::chrono::seconds> ended;
    // Taken out of the member first, because done() may ask for a new pause. That one lands in the
    // fresh list and waits for the next elapse() instead of changing the vector being walked.
    auto due = std::move(pending);
    // A moved-from vector is valid but has unspecified contents, so it is emptied explicitly.
    pending.clear();
    for (auto& p : due) {
      // Its owner let go of the handle, so the pause was cancelled and is neither run nor
      // reported.
      if (p.handle.expired()) continue;
      ended.push_back(p.pause);
      p.done();
    }
    return ended;
  }
  struct Pending {
    std::chrono::seconds pause;
    std::function<void()> done;
    std::weak_ptr<void> handle;
  };
  std::vector<Pending> pending;
};

// A measurement that counts its runs and can be held until released.
struct CountingMeasure {
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  std::int64_t figure = 1000;
  std::atomic<int> runs{0};
  ProjectStorageMonitor::Measure function() {
    return [this](const fs::path&, const CancellationToken&) {
      // Numbered before the wait, so the figure tells in which order runs started, not in which
      // order they were released.
      const int run = ++runs;
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return !hold; });
      // Each run reports its own figure: 1001 for the first, 1002 for the second, ...
      return ProjectStorageSummary{figure + run};
    };
  }
  void release() {
    {
      // `hold` changes under the lock, so a run cannot test it, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }
};

ProjectStorageTaskID key(bool selected, bool processing, int save = 0) {
  // The static id makes every key name the same project, so two keys differ only in the flags and
  // the save time passed in.
  static const Uuid id = Uuid::random();
  return {id, "/nowhere", Timestamp(std::chrono::seconds(save)), selected, processing};
}

TEST(ProjectStorageMonitor, MeasuresOnEachKeyThenEvery5sWhileProcessingAnd30sWhileSelected) {
  application();
  ManualClock clock;
  CountingMeasure measure;
  ProjectStorageMonitor monitor(clock, measure.function());
  QSignalSpy changed(&monitor, &ProjectStorageMonitor::summaryChanged);

  struct Step {
    ProjectStorageTaskID key;
    std::vector<std::chrono::seconds> pauses;  // what the next elapse ends
  };
  using std::chrono::seconds;
  // The first measurement follows the key at once, without a pause before it.
  monitor.setKey(key(false, true));
  OT_WAIT_FOR((changed.count()) == (1));
  // Ending the pause also starts the second measurement. The returned list proves that exactly one
  // pause was live and that it was 5 seconds.
  EXPECT_EQ(clock.elapse(), std::vector{seconds(5)});
  OT_WAIT_FOR((changed.count()) == (2));
  EXPECT_EQ(measure.runs, 2);

  monitor.setKey(key(true, false));  // processing ended, still selected: measure now, then 30 s
  OT_WAIT_FOR((changed.count()) == (3));
  // No 5-second pause appears here, so the new key ended the repeat that belonged to the old one.
  EXPECT_EQ(clock.elapse(), std::vector{seconds(30)});
  OT_WAIT_FOR((changed.count()) == (4));

  monitor.setKey(key(false, false));  // neither: once
  OT_WAIT_FOR((changed.count()) == (5));
  EXPECT_TRUE(clock.elapse().empty());
  monitor.setKey(key(false, false));  // the same key starts nothing
  // Lets the event loop run for a moment, so an unwanted measurement would have had time to start.
  QTest::qWait(20);
  // Two runs while processing, two while selected and one for the idle key.
  EXPECT_EQ(measure.runs, 5);
}

TEST(ProjectStorageMonitor, ALateResultOfAnOldKeyIsDropped) {
  application();
  ManualClock clock;
  CountingMeasure measure;
  // Set before the monitor exists, so no other thread can read it yet and the lock is not needed.
  measure.hold = true;
  ProjectStorageMonitor monitor(clock, measure.function());
  monitor.setKey(key(true, false));
  OT_WAIT_FOR((measure.runs.load()) == (1));
  monitor.setKey(key(false, false));  // deselected while the first run measures
  // The second run starts while the first is still held, so a new key does not wait for the old
  // measurement to finish.
  OT_WAIT_FOR((measure.runs.load()) == (2));
  // Both runs may now finish in either order, which makes the old result a real rival of the new
  // one.
  measure.release();
  OT_WAIT_FOR(monitor.summary().byteCount.has_value());
  QTest::qWait(20);
  // Only the new key's figure arrives, and no 30-second pause of the old key follows.
  EXPECT_EQ(monitor.summary().byteCount, 1002);
  EXPECT_TRUE(clock.elapse().empty());
}

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before the monitors' results can be delivered through its event
    // loop.
    application();
    root = fs::temp_directory_path() / ("ot-shell-" + Uuid::random().toString());
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root); });
    updates = std::make_unique<SoftwareUpdateController>(SoftwareUpdateConfiguration{});
  }
  void TearDown() override {
    // The sidebar refers to the store, the update controller, the opener and the clock, so it goes
    // first, before the folders are removed.
    sidebar.reset();
    fs::remove_all(root);
  }
  ProjectSidebarModel& makeSidebar() {
    // Made on demand and not in SetUp, so a test can fill the store first. The measure answers
    // zero for any folder, which makes each size text "0 KB" once it arrives.
    sidebar = std::make_unique<ProjectSidebarModel>(*store, *updates, opener, &clock,
                                                    [](const fs::path&, const CancellationToken&) {
                                                      return ProjectStorageSummary{0};
                                                    });
    return *sidebar;
  }
  // Reads the list anew each time, so a test sees the flags of that moment and not an earlier
  // copy.
  QVariantMap row(int i) { return sidebar->projects().at(i).toMap(); }
  static QString text(const Uuid& id) { return QString::fromStdString(id.toString()); }

  fs::path root;
  MemorySettings defaults;
  std::unique_ptr<ProjectStore> store;
  std::unique_ptr<SoftwareUpdateController> updates;
  RecordingUrlOpener opener;
  ManualClock clock;
  std::unique_ptr<ProjectSidebarModel> sidebar;
};

TEST_F(SidebarTest, RowFlagsFollowSelectionSettingsAndTheOneProcessingActivity) {
  // B is created after A and so is listed first, which is why the checks below begin with B.
  const OrvaleProject a = store->createProject("A", root / "P");
  const OrvaleProject b = store->createProject("B", root / "P");
  auto& model = makeSidebar();
  model.setSelectedProjectId(a.id);
  ASSERT_TRUE(store->beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::training, a.id));
  store->setTrainingPaused(true, a.id);

  struct Expect {
    const char* name;
    bool selected, processing, paused, enabled;
  };
  // Compares the rows in list order. The reason text must be present exactly when the row is
  // disabled.
  auto check = [&](std::initializer_list<Expect> rows) {
    int i = 0;
    for (const Expect& e : rows) {
      const QVariantMap r = row(i++);
      SCOPED_TRACE(e.name);
      EXPECT_EQ(r["name"].toString(), e.name);
      EXPECT_EQ(r["isSelected"].toBool(), e.selected);
      EXPECT_EQ(r["isProcessing"].toBool(), e.processing);
      EXPECT_EQ(r["isPaused"].toBool(), e.paused);
      EXPECT_EQ(r["isProjectSelectionEnabled"].toBool(), e.enabled);
      EXPECT_EQ(r["unavailableReason"].toString(),
                e.enabled ? QString() : QString("Finish the active processing job before switching projects"));
    }
  };
  check({{"B", false, false, false, false}, {"A", true, true, true, true}});
  EXPECT_TRUE(model.isProcessingActive());
  EXPECT_EQ(model.newTooltip(), "Finish the active processing job before switching projects");

  // While the settings show, no row is selected.
  model.setShowingSettings(true);
  // A loses only its selected flag; processing and paused come from the store and do not depend on
  // what the window shows.
  check({{"B", false, false, false, false}, {"A", false, true, true, true}});

  // Choosing another project is refused while A is processed; A itself may be chosen.
  QSignalSpy chosen(&model, &ProjectSidebarModel::projectChosen);
  QSignalSpy created(&model, &ProjectSidebarModel::createProjectRequested);
  // The refused calls come before the permitted one, so the single recorded signal must be A's.
  model.chooseProject(text(b.id));
  model.createProject();
  model.chooseProject(text(a.id));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].toString(), text(a.id));
  EXPECT_EQ(created.count(), 0);

  // With the activity over, B can be chosen again and both busy texts disappear.
  store->endProcessingActivity(a.id);
  model.setShowingSettings(false);
  check({{"B", false, false, false, true}, {"A", true, false, false, true}});
  EXPECT_EQ(model.openTooltip(), "Open a project");
}

TEST_F(SidebarTest, ListsTheFirstEightProjectsWithTheirAccessibilitySummaries) {
  std::vector<OrvaleProject> projects;
  // Twelve projects against a limit of eight. The newest is listed first, so the rows run from
  // Project 11 down to Project 4.
  for (int i = 0; i < 12; ++i) projects.push_back(store->createProject("Project " + std::to_string(i), root / "P"));
  auto& model = makeSidebar();
  // Taken before the event loop runs, so no measured figure can have arrived yet.
  QVariantList rows = model.projects();
  ASSERT_EQ(rows.size(), 8);
  EXPECT_EQ(rows[0].toMap()["name"], "Project 11");
  EXPECT_EQ(rows[7].toMap()["name"], "Project 4");
  // Not measured yet: the name alone.
  EXPECT_EQ(rows[0].toMap()["accessibilityLabel"], "Project 11");
  OT_WAIT_FOR((row(0)["sizeText"].toString()) == (QString("0 KB")));
  // The last one created is row 0, so the label checked below belongs to the busy project.
  ASSERT_TRUE(store->beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::training, projects[11].id));
  EXPECT_EQ(row(0)["accessibilityLabel"], "Project 11, Storage 0 KB, Working");
  store->setTrainingPaused(true, projects[11].id);
  EXPECT_EQ(row(0)["accessibilityLabel"], "Project 11, Storage 0 KB, Paused");
}

TEST_F(SidebarTest, ConfirmationsActOnlyWhenConfirmedAndReportAFailedTrash) {
  const OrvaleProject a = store->createProject("A", root / "P");
  const OrvaleProject b = store->createProject("B", root / "P");
  auto& model = makeSidebar();
  model.setSelectedProjectId(a.id);
  QSignalSpy removed(&model, &ProjectSidebarModel::projectRemoved);

  // Cancel changes nothing, and keeps the recorded project.
  model.requestRemoval(text(b.id));
  EXPECT_TRUE(model.isConfirmingRemoval());
  model.cancelConfirmation();
  EXPECT_FALSE(model.isConfirmingRemoval());
  // Cancelling closes the question but leaves the record, which the next request overwrites.
  EXPECT_TRUE(model.hasProjectToRemove());
  EXPECT_EQ(store->projects().size(), 2u);
  EXPECT_EQ(removed.count(), 0);

  // A failed trash shows "Project Error" with the store's text; nothing else changes.
  store->setTrashMover([](const fs::path&) -> std::expected<fs::path, std::string> {
    return std::unexpected("The trash is full.");
  });
  model.requestTrash(text(b.id));
  model.confirmTrash();
  EXPECT_FALSE(model.isConfirmingTrash());
  EXPECT_TRUE(model.isShowingError());
  EXPECT_EQ(model.errorMessage(), "The trash is full.");
  // After a failure the recorded project is kept, unlike after a success, where the record is
  // reset.
  EXPECT_TRUE(model.hasProjectToTrash());
  EXPECT_EQ(store->projects().size(), 2u);
  EXPECT_EQ(removed.count(), 0);
  model.dismissError();

  // Removing forgets the project, keeps its folder and reports only that project.
  model.requestRemoval(text(b.id));
  model.confirmRemoval();
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][0].toString(), text(b.id));
  EXPECT_FALSE(model.hasProjectToRemove());
  EXPECT_EQ(store->projects().size(), 1u);
  // The folder on disk survives a removal, unlike a move to the trash.
  EXPECT_TRUE(fs::exists(b.url));
  // The model never clears the selection itself; here the removed project was not the selected one
  // either.
  EXPECT_EQ(model.selectedProjectId(), text(a.id));
}

TEST_F(SidebarTest, LinksRevealAndTheUpdateRow) {
  const OrvaleProject a = store->createProject("A", root / "P");
  auto& model = makeSidebar();
  model.openHome();
  model.openCloudGeneration();
  model.revealProject(text(a.id));
  // Only the two web links count as opened addresses; the reveal is recorded in its own list.
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[0].toString(), "https://kelvrane.invalid");
  EXPECT_EQ(opener.opened[1].toString(), "https://kelvrane.invalid/splat-gen?mode=create");
  EXPECT_EQ(model.homeTooltip(), "Open kelvrane.invalid");
  EXPECT_EQ(opener.revealed, std::vector<fs::path>{a.url});

  QSignalSpy update(&model, &ProjectSidebarModel::updateVersionChanged);
  EXPECT_TRUE(model.updateVersion().isEmpty());
  updates->setAvailableUpdateVersion("2.1");
  EXPECT_EQ(model.updateVersion(), "2.1");
  // The sidebar keeps no copy of the version: it passes the controller's signal on and reads the
  // value through.
  EXPECT_EQ(update.count(), 1);
  model.openUpdate();  // without an updater: nothing happens
}

TEST(SettingsModel, TheDiagnosticsSwitchStoresOnlyUserChangesAndFollowsTheController) {
  application();
  MemorySettings defaults;
  const BundleInfo info;
  AppearanceSetting appearance(defaults);
  KeychainStore keychain("s", KeychainBackend::memoryOnly);
  AccountController account({}, keychain, {});
  DesktopDiagnosticsController diagnostics(DesktopDiagnosticsConsent::undecided, defaults, info);
  SoftwareUpdateController updates({});
  RecordingUrlOpener opener;
  QSignalSpy consentChanges(&diagnostics, &DesktopDiagnosticsController::consentChanged);
  SettingsModel settings(defaults, appearance, account, diagnostics, updates, opener);

  // Opening stores nothing, even while undecided.
  settings.viewAppeared();
  EXPECT_FALSE(settings.shareDiagnostics());
  // Undecided reads as off, so the appearing view finds the switch already right and sends nothing
  // to the controller.
  EXPECT_EQ(consentChanges.count(), 0);
  EXPECT_EQ(diagnostics.consent(), DesktopDiagnosticsConsent::undecided);

  settings.setShareDiagnostics(true);
  EXPECT_EQ(diagnostics.consent(), DesktopDiagnosticsConsent::allowed);
  // Off stores denied and not undecided, so a choice made by the user stays distinct from none
  // made.
  settings.setShareDiagnostics(false);
  EXPECT_EQ(diagnostics.consent(), DesktopDiagnosticsConsent::denied);
  // One consent change for each user action: the switch does not send the controller's own signal
  // back to it.
  EXPECT_EQ(consentChanges.count(), 2);

  // A change from the consent sheet: the switch follows, with no second change.
  QSignalSpy switchChanges(&settings, &SettingsModel::shareDiagnosticsChanged);
  diagnostics.updateConsent(DesktopDiagnosticsConsent::allowed);
  EXPECT_TRUE(settings.shareDiagnostics());
  EXPECT_EQ(switchChanges.count(), 1);
  // Two from the switch and one from the direct update; following that update adds none.
  EXPECT_EQ(consentChanges.count(), 3);

  // Nothing has been stored under this key yet, so the answer is the default, which is to ask.
  EXPECT_TRUE(settings.confirmBeforePartialTraining());
  settings.setConfirmBeforePartialTraining(false);
  EXPECT_FALSE(defaults.value(confirmPartialTrainingKey).toBool());

  settings.openPrivacyPage();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].toString(), "https://kelvrane.invalid/privacy/orvale-tamrik-macos/");
}

}  // namespace
}  // namespace ot
