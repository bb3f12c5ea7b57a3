// The window while the start settles what work killed with the last run left: the real main
// window over a real note of a killed import, its settle held until the test lets it go, as a
// settle of a large folder or of one on an unreachable drive is.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>

#include "app/common/atomic_file.h"
#include "app/common/unfinished_work.h"
#include "app/entry/start_settle.h"
#include "app/entry/tests/held_settle.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/shell/sidebar_model.h"
#include "cmake/test_main/small_filesystem.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::HeldSettle;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_start_settle_window_tests"); }

// Entered before main(), while the program has one thread.
const testing::SmallFilesystemNamespace privateMounts;

// A note of work that was killed on its way, as its run leaves it: the file of a running note,
// kept under a name of its own when that note goes (no process holds it any more). Made in this
// process, which may run threads by now and so forks no child that allocates.
void leaveNoteOfKilledWork(const fs::path& notes, const UnfinishedWork& work) {
  const auto noteFiles = [&] {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(notes))
      if (entry.path().extension() == ".json") files.insert(entry.path());
    return files;
  };
  fs::create_directories(notes);
  const std::set<fs::path> before = noteFiles();
  const UnfinishedWorkNote note(notes, work);
  for (const fs::path& file : noteFiles())
    if (!before.contains(file)) fs::create_hard_link(file, notes / ("left-" + Uuid::random().toString() + ".json"));
}

// The note of an import killed while it prepared the project's reconstruction, and the hidden
// folder it had made, which a settle removes.
fs::path leaveNoteOfKilledImport(const fs::path& notes, const fs::path& project) {
  const fs::path prepared = project / "Reconstruction" / ".GLOMAP-import-0d8b2f6e";
  fs::create_directories(prepared);
  leaveNoteOfKilledWork(notes, {.kind = UnfinishedWorkKind::datasetImport,
                                .folder = project.string(),
                                .name = "Harbour",
                                .prepared = prepared.string()});
  return prepared;
}

// Fault: the recent projects were read only once the start's settle had ended, so until then the
// window listed none and invited the person to open one; a project opened meanwhile was edited
// while the settle removed its trainings and rewrote its sources. A run quit while it settled
// never said what it had done.
// While the settle of a killed import in "Harbour" runs, the window lists both projects at once;
// "Harbour" (the project last shown) is marked as being settled, takes no click and cannot be
// opened from the open panel, which says why, and the picker says what is going on; "Quay" opens.
// Once the settle ends, "Harbour" comes on screen and the window says what was settled; a start
// quit before it could say so says it at the next start, until the person has closed it.
TEST(StartSettleWindow, TheProjectsShowAtOnceAndAProjectBeingSettledOpensOnlyOnceItsSettleEnds) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  const OrvaleProject quay = f.model->store().createProject("Quay", f.root / "Projects");
  f.defaults.setValue(QString::fromLatin1(shownProjectKey), QString::fromStdString(harbour.id.toString()));
  const QString harbourId = QString::fromStdString(harbour.id.toString());
  const QString quayId = QString::fromStdString(quay.id.toString());
  const fs::path notes = f.root / "Support" / "Unfinished Work";
  const fs::path prepared = harbour.url / "Reconstruction" / ".GLOMAP-import-0d8b2f6e";
  const std::string sweptText =
      "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. What the import "
      "had prepared was removed, and the project keeps what it had before. Import the dataset again to use it.";

  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    const bool firstStart = std::string(mode) == "light";
    fs::create_directories(prepared);
    writeFileAtomically(prepared / "cameras.bin", "half a model");
    leaveNoteOfKilledWork(notes, {.kind = UnfinishedWorkKind::datasetImport,
                                  .folder = harbour.url.string(),
                                  .name = "Harbour",
                                  .prepared = prepared.string()});
    f.defaults.setValue(appearanceModeKey, mode);
    // A start: a new window model over the same defaults and folders.
    f.makeModel();
    HeldSettle held;
    // As the application starts: the settle takes its notes up before the window reads the projects.
    std::optional<StartSettle> settling(std::in_place, notes, *f.model, held.settle());
    QQmlApplicationEngine engine;
    QQuickWindow* window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    if (!firstStart) {
      // What the first start settled and could not say, said at once.
      EXPECT_EQ(f.model->startNotice().toStdString(), sweptText);
      f.model->dismissStartNotice();
      EXPECT_TRUE(keptStartNotices(notes).files.empty()) << "a notice the person closed stayed";
    }
    auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
    OT_WAIT_FOR(sidebar->projectIds().size() == 2);
    held.waitUntilStarted();
    EXPECT_TRUE(f.model->store().isBeingSettled(harbour.id));
    const QVariantMap row = sidebar->projectRow(harbourId);
    EXPECT_FALSE(row.value("isProjectSelectionEnabled").toBool());
    EXPECT_EQ(row.value("unavailableReason").toString(),
              "Orvale Tamrik is finishing what its last run left unfinished in this project. It opens once that is done.");
    EXPECT_TRUE(sidebar->projectRow(quayId).value("isProjectSelectionEnabled").toBool());
    EXPECT_FALSE(f.model->hasSelectedProject());
    EXPECT_EQ(f.model->state(), "picker");
    QQuickItem* hint = testing::findItem(window, "pickerHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), "Orvale Tamrik is finishing what its last run left unfinished in \u201cHarbour\u201d. "
                                          "The project opens once that is done.");
    EXPECT_EQ(f.model->startNotice(), "");
    testing::screenshot(window, QString("start-settle-picker-") + mode + ".png");

    // A click on its row does nothing; the open panel says why it does not open it.
    sidebar->chooseProject(harbourId);
    EXPECT_FALSE(f.model->hasSelectedProject());
    f.panels.answers.push_back({harbour.url});
    f.model->openProjectFromPanel();
    EXPECT_FALSE(f.model->hasSelectedProject());
    EXPECT_TRUE(f.model->isShowingError());
    EXPECT_EQ(f.model->errorMessage(), "\u201cHarbour.orvaletamrik\u201d cannot be opened yet: Orvale Tamrik is finishing "
                                       "what its last run left unfinished in it. Open it again once that is done.");
    f.model->dismissError();
    EXPECT_TRUE(fs::exists(prepared)) << "the settle did not wait";

    held.release();
    if (firstStart) {
      // Quit while the settle ends, before the window heard of it.
      settling.reset();
      EXPECT_FALSE(fs::exists(prepared));
      EXPECT_EQ(keptStartNotices(notes).text, sweptText);
      continue;
    }
    OT_WAIT_FOR(f.model->selectedProjectUuid() == harbour.id);
    EXPECT_FALSE(fs::exists(prepared));
    EXPECT_FALSE(f.model->store().isBeingSettled(harbour.id));
    EXPECT_EQ(f.model->startNotice().toStdString(), sweptText);
    EXPECT_TRUE(sidebar->projectRow(harbourId).value("isProjectSelectionEnabled").toBool());
    sidebar->chooseProject(quayId);
    EXPECT_EQ(f.model->selectedProjectUuid(), quay.id);
    settling.reset();
  }
}

// Fault: a start while the earlier run, quit, still settled its work left that work's project open
// to both runs at once.
// The project the earlier run still settles waits, shown as such, until that run lets it go; then
// it opens, and the window says what the earlier run settled.
TEST(StartSettleWindow, AProjectAnEarlierRunStillSettlesOnItsWayOutWaitsForIt) {
  // The earlier run is forked before this process starts any thread of its own (Qt's, the
  // window's), so that it may allocate.
  const fs::path root = fs::temp_directory_path() / ("ot-earlier-run-" + Uuid::random().toString());
  const fs::path notes = root / "Support" / "Unfinished Work";
  OrvaleProject harbour;
  harbour.id = Uuid::random();
  harbour.name = "Harbour";
  harbour.url = root / "Projects" / "Harbour.orvaletamrik";
  fs::create_directories(harbour.url);
  writeFileAtomically(harbour.url / projectManifestName, encodeProjectManifest(OrvaleProjectManifest::from(harbour)));
  const fs::path prepared = leaveNoteOfKilledImport(notes, harbour.url);
  // The earlier run: it has taken the note up and settles it when told to, then ends.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t earlier = ::fork();
  ASSERT_GE(earlier, 0);
  if (earlier == 0) {
    std::vector<LeftUnfinishedWork> left = leftUnfinishedWork(notes);
    char byte = static_cast<char>(left.size());
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
    for (const LeftUnfinishedWork& work : left) settleLeftUnfinishedWork(work, startNoticesFolder(notes));
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 1) << "the earlier run did not take the note up";

  application();
  MainWindowFixture f(true);
  f.model->store().upsertProject(readProjectManifestIn(harbour.url), true);
  const QString harbourId = QString::fromStdString(harbour.id.toString());
  f.makeModel();
  const StartSettle settling(notes, *f.model);
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
  OT_WAIT_FOR(sidebar->projectIds().size() == 1);
  EXPECT_FALSE(sidebar->projectRow(harbourId).value("isProjectSelectionEnabled").toBool());
  EXPECT_FALSE(f.model->hasSelectedProject());
  EXPECT_TRUE(fs::exists(prepared));

  char byte = 1;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  OT_WAIT_FOR(f.model->selectedProjectUuid() == harbour.id);
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_NE(f.model->startNotice().indexOf("What the import had prepared was removed"), -1)
      << f.model->startNotice().toStdString();
  for (int descriptor : {ready[0], ready[1], go[0], go[1]}) ::close(descriptor);
  fs::remove_all(root);
}

// The words of work whose folder cannot be looked into now are shown at this start, and its note
// stays for a start that finds the folder.
TEST(StartSettleWindow, WorkWhoseFolderIsAwayIsToldAndKeptForALaterStart) {
  application();
  MainWindowFixture f(true);
  const fs::path notes = f.root / "Support" / "Unfinished Work";
  const fs::path away = f.root / "Unplugged" / "Exports";
  leaveNoteOfKilledWork(notes, {.kind = UnfinishedWorkKind::splatExport, .folder = away.string(), .name = "scan-meta.json"});
  const StartSettle settling(notes, *f.model);
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(!f.model->startNotice().isEmpty());
  EXPECT_EQ(f.model->startNotice().toStdString(),
            "Orvale Tamrik was stopped while it exported \u201cscan-meta.json\u201d into the folder \u201c" + away.string() +
                "\u201d. Orvale Tamrik cannot look into that folder now (No such file or directory), so what the export "
                "left there stays as it is; it is settled at a start that finds the folder.");
  f.model->dismissStartNotice();
  EXPECT_EQ(leftUnfinishedWork(notes).size(), 1u) << "the note went with nothing settled";
  EXPECT_TRUE(keptStartNotices(notes).files.empty());
}

// Fault: on a full data disk the start said nothing at all of what it had settled: its words
// could not be kept for the person, and with the note gone they were dropped.
// They are shown all the same; the settle is done and its note gone.
TEST(StartSettleWindow, WhatASettleDidIsToldWhereItsWordsCannotBeKept) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  const fs::path notes = f.root / "Support" / "Unfinished Work";
  const fs::path prepared = leaveNoteOfKilledImport(notes, harbour.url);
  // Where the words are kept, a disk that is full.
  std::string whyNot;
  auto disk = testing::SmallFilesystem::mount(startNoticesFolder(notes), 64 << 10, whyNot);
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  testing::fillUp(startNoticesFolder(notes));
  ASSERT_LE(fs::space(startNoticesFolder(notes)).available, 0u) << "the small disk is not full";

  f.makeModel();
  const StartSettle settling(notes, *f.model);
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(testing::visibleText(window, "startNoticeMessage"),
            "Orvale Tamrik was stopped while it imported a COLMAP dataset into the project \u201cHarbour\u201d. What the "
            "import had prepared was removed, and the project keeps what it had before. Import the dataset again to use "
            "it.");
  testing::shootLightAndDark(window, "start-settle-words-not-kept");
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_TRUE(leftUnfinishedWork(notes).empty());
  EXPECT_TRUE(keptStartNotices(notes).files.empty());
}

// Fault: a settle that never ended (the project's manifest a named pipe no one writes, which a
// manifest on an unreachable network mount is like) kept the project greyed under "It opens once
// that is done" with nothing else said, and a quit waited for it for ever: the process lived on
// without a window, holding the work, so every later window greyed the project too.
// Once the settle has not answered in time the window says so and what the person can do, the
// project still waiting; a quit waits for the settle only so long.
TEST(StartSettleWindow, ASettleThatDoesNotAnswerIsToldAndHoldsUpNoQuit) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  f.model->store().createProject("Quay", f.root / "Projects");
  const fs::path notes = f.root / "Support" / "Unfinished Work";
  // A killed import whose reconstruction was in: its settle finishes it, reading the project's
  // manifest first, which waits for a writer.
  const fs::path output = reconstructionOutputDirectoryURL(harbour.url);
  fs::create_directories(output / "images");
  const fs::path manifest = harbour.url / projectManifestName;
  fs::remove(manifest);
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  leaveNoteOfKilledWork(notes, {.kind = UnfinishedWorkKind::datasetImport,
                                .folder = harbour.url.string(),
                                .name = "Harbour",
                                .prepared = (harbour.url / "Reconstruction" / ".GLOMAP-import-1").string(),
                                .sourcesBefore = std::vector<std::string>{},
                                .preparedIdentity = itemIdentity(output)});
  const auto writeTheManifest = [&] {
    const int writer = ::open(manifest.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) return;
    const std::string text = encodeProjectManifest(OrvaleProjectManifest::from(harbour));
    (void)!::write(writer, text.data(), text.size());
    ::close(writer);
  };
  // Should the quit wait on the pipe, the pipe is given its manifest after a long while, and the
  // test fails.
  std::atomic<bool> quitWaitedOnThePipe = false;
  std::jthread watchdog([&](std::stop_token stop) {
    if (!CancellationToken(stop).sleepFor(std::chrono::milliseconds(2 * testing::kConditionWaitMilliseconds))) return;
    quitWaitedOnThePipe = true;
    writeTheManifest();
  });
  f.makeModel();
  using namespace std::chrono_literals;
  std::optional<StartSettle> settling(std::in_place, notes, *f.model, StartSettle::Settle{}, nullptr,
                                      StartSettle::Limits{.answer = 1s, .quit = 1s});
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(testing::visibleItem(window, "startNoticeMessage"));
  EXPECT_EQ(testing::visibleText(window, "startNoticeMessage"),
            "Orvale Tamrik is still putting right what its last run left unfinished in the project \u201cHarbour\u201d: "
            "its folder \u201c" + harbour.url.string() +
                "\u201d does not answer, and the project opens only once that is done. Bring back the drive or the "
                "network it is on; if it still does not answer, quit Orvale Tamrik and open it again, which takes it "
                "up anew.");
  EXPECT_TRUE(f.model->store().isBeingSettled(harbour.url));
  // The other project shows.
  auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
  OT_WAIT_FOR(!sidebar->projectIds().empty());
  testing::shootLightAndDark(window, "start-settle-not-answering");

  // The quit.
  settling.reset();
  watchdog.request_stop();
  watchdog.join();
  EXPECT_FALSE(quitWaitedOnThePipe) << "the quit waited for the settle on the pipe";
  // The settle left behind ends once its read does, before the fixture removes its folders.
  writeTheManifest();
  OT_WAIT_FOR(notedWork(notes).empty());
}

}  // namespace
}  // namespace ot
