// The main window over recent projects one of which does not answer: its project.json a named
// pipe no one writes, which a manifest on an unreachable network mount is like.
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/platform/bookmark.h"
#include "app/ui/shell/sidebar_model.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_blocked_project_window_tests"); }

// The folders the stored recent-project bookmarks name, in their order.
std::vector<std::string> storedRecentFolders(Settings& defaults) {
  std::vector<std::string> folders;
  for (const QVariant& element : defaults.value(QString::fromLatin1(recentProjectBookmarksKey)).toList()) {
    const QByteArray bytes = element.toByteArray();
    const auto resolved = Bookmark::resolve(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                            [](const fs::path&) { return std::optional(FileIdentity{}); });
    folders.push_back(resolved ? resolved->path.string() : "(not a bookmark)");
  }
  return folders;
}

std::vector<std::string> listedNames(ProjectSidebarModel& sidebar) {
  std::vector<std::string> names;
  for (const QString& id : sidebar.projectIds()) names.push_back(sidebar.projectRow(id).value("name").toString().toStdString());
  return names;
}

// Makes the project's project.json a named pipe no one writes; its path, or none when it cannot.
fs::path manifestMadeAPipe(const OrvaleProject& project) {
  const fs::path pipe = project.url / projectManifestName;
  fs::remove(pipe);
  return ::mkfifo(pipe.c_str(), 0600) == 0 ? pipe : fs::path();
}

// Gives the pipe a manifest, where a read of it waits: a read left behind ends.
void answerThePipe(const fs::path& pipe, const OrvaleProject& project) {
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer < 0) return;
  const std::string text = encodeProjectManifest(OrvaleProjectManifest::from(project));
  (void)!::write(writer, text.data(), text.size());
  ::close(writer);
}

// Fault: a recent project whose project.json could not be read to its end held every other: the
// sidebar said "No recent projects" while the others were readable, and a project opened with
// Open... meanwhile saved the recent list as it stood, that project alone, so the others were gone
// at the next start.
// The readable projects show and the one that does not answer is left out; a project opened
// meanwhile joins them, and the stored list keeps them all, so the next start, the manifest
// readable again, lists every one.
TEST(BlockedProjectWindow, AProjectWhoseManifestDoesNotAnswerHoldsUpNoOther) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  const OrvaleProject quay = f.model->store().createProject("Quay", f.root / "Projects");
  const OrvaleProject garden = f.model->store().createProject("Garden", f.root / "Projects");
  // Pier is not among the recents: it is opened later.
  const OrvaleProject pier = f.model->store().createProject("Pier", f.root / "Projects");
  f.model->store().removeFromRecents(pier.id);
  const fs::path pipe = manifestMadeAPipe(harbour);
  ASSERT_FALSE(pipe.empty());

  {
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    // Opened while the list is being read.
    f.panels.answers.push_back({pier.url});
    f.model->openProjectFromPanel();
    OT_WAIT_FOR(f.model->selectedProjectUuid() == pier.id);
    for (const OrvaleProject& project : {harbour, quay, garden}) {
      const auto stored = storedRecentFolders(f.defaults);
      EXPECT_NE(std::ranges::find(stored, project.url.string()), stored.end()) << project.name << " was forgotten";
    }
    auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
    OT_WAIT_FOR(sidebar->projectIds().size() == 3);
    std::vector<std::string> listed = listedNames(*sidebar);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"Garden", "Pier", "Quay"}));
    EXPECT_TRUE(f.model->hasRecentProjects());
    testing::shootLightAndDark(window, "recent-projects-one-not-answering");
    EXPECT_EQ(storedRecentFolders(f.defaults),
              (std::vector<std::string>{pier.url.string(), garden.url.string(), quay.url.string(), harbour.url.string()}));
  }

  // The next start, the manifest readable again.
  f.model.reset();
  answerThePipe(pipe, harbour);
  fs::remove(pipe);
  writeFileAtomically(pipe, encodeProjectManifest(OrvaleProjectManifest::from(harbour)));
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  auto* sidebar = static_cast<ProjectSidebarModel*>(f.model->sidebar());
  OT_WAIT_FOR(sidebar->projectIds().size() == 4);
  EXPECT_EQ(listedNames(*sidebar), (std::vector<std::string>{"Pier", "Garden", "Quay", "Harbour"}));
}

// Fault: Open... of a project whose project.json could not be read to its end read it on the GUI
// thread: the window froze until the read ended, which for a pipe no one writes is never.
// The window answers while the manifest is read; one that does not answer ends in the alert that
// names the project and what to do, the recent list as it was; readable again, it opens.
TEST(BlockedProjectWindow, OpeningAProjectWhoseManifestDoesNotAnswerHoldsNotTheWindow) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject quay = f.model->store().createProject("Quay", f.root / "Projects");
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  f.model->store().removeFromRecents(harbour.id);
  const fs::path pipe = manifestMadeAPipe(harbour);
  ASSERT_FALSE(pipe.empty());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(f.model->selectedProjectUuid() == quay.id);
  const std::vector<std::string> storedBefore = storedRecentFolders(f.defaults);

  // A turn of the GUI thread's event loop while the manifest is being read. Should the read hold
  // the GUI thread, the pipe is given a manifest after a while, so the read ends and the test
  // fails rather than hangs.
  std::atomic<bool> turned = false, readPending = false;
  QTimer::singleShot(0, window, [&] {
    readPending = !f.model->isShowingError() && f.model->selectedProjectUuid() == quay.id;
    turned = true;
  });
  std::jthread release([&](std::stop_token stop) {
    for (int i = 0; i < 200 && !stop.stop_requested() && !turned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!turned) answerThePipe(pipe, harbour);
  });
  f.panels.answers.push_back({harbour.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(turned);
  EXPECT_TRUE(readPending) << "the manifest was read before the window's next turn";
  release.request_stop();
  release.join();

  OT_WAIT_FOR(f.model->isShowingError());
  EXPECT_EQ(f.model->errorMessage().toStdString(),
            "The project file in \u201cHarbour.orvaletamrik\u201d doesn\u2019t answer, so the project can\u2019t be "
            "opened: the drive or the network it is on may be away. Bring it back, then open the project again.");
  EXPECT_EQ(f.model->selectedProjectUuid(), quay.id);
  EXPECT_EQ(storedRecentFolders(f.defaults), storedBefore);
  testing::shootLightAndDark(window, "open-project-not-answering");
  f.model->dismissError();

  // The manifest readable again (the read left behind ends), Open... opens the project.
  answerThePipe(pipe, harbour);
  fs::remove(pipe);
  writeFileAtomically(pipe, encodeProjectManifest(OrvaleProjectManifest::from(harbour)));
  f.panels.answers.push_back({harbour.url});
  f.model->openProjectFromPanel();
  OT_WAIT_FOR(f.model->selectedProjectUuid() == harbour.id);
  EXPECT_FALSE(f.model->isShowingError());
  EXPECT_EQ(storedRecentFolders(f.defaults), (std::vector<std::string>{harbour.url.string(), quay.url.string()}));
}

// Fault: media added to a project while Open... read the same project's manifest were dropped
// from its record when the read, which had the manifest as it was before, came back; the next
// save then wrote that record, and the media were gone from the project too.
// What the window saves while the manifest is read is kept, in the record and in the project.
TEST(BlockedProjectWindow, MediaAddedWhileOpenReadsTheSameProjectAreKept) {
  application();
  MainWindowFixture f(true);
  const OrvaleProject quay = f.model->store().createProject("Quay", f.root / "Projects");
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(f.model->selectedProjectUuid() == quay.id);
  const std::string asItWas = encodeProjectManifest(OrvaleProjectManifest::from(quay));
  const fs::path pipe = manifestMadeAPipe(quay);
  ASSERT_FALSE(pipe.empty());
  // The read begins in the settings, which the open then closes: so its end shows.
  static_cast<ProjectSidebarModel*>(f.model->sidebar())->showSettings();
  ASSERT_EQ(f.model->state(), "settings");
  f.panels.answers.push_back({quay.url});
  f.model->openProjectFromPanel();

  // The read waits in the pipe; the project is saved meanwhile (its new manifest takes the pipe's
  // name), then the read gets the manifest as it was.
  int writer = -1;
  OT_WAIT_FOR((writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0);
  const CaptureSource harbour = CaptureSource::make(CaptureSourceKind::imageFolder, "Harbour", (f.root / "Harbour").string());
  f.model->store().addSources(quay.id, {harbour});
  ASSERT_EQ(::write(writer, asItWas.data(), asItWas.size()), static_cast<ssize_t>(asItWas.size()));
  ::close(writer);
  OT_WAIT_FOR(f.model->state() == "project");
  EXPECT_FALSE(f.model->isShowingError()) << f.model->errorMessage().toStdString();
  ASSERT_NE(f.model->store().project(quay.id), nullptr);
  EXPECT_EQ(f.model->store().project(quay.id)->sources.size(), 1u);

  // The next save keeps both.
  const CaptureSource pier = CaptureSource::make(CaptureSourceKind::imageFolder, "Pier", (f.root / "Pier").string());
  f.model->store().addSources(quay.id, {pier});
  std::vector<std::string> saved;
  for (const CaptureSource& source : readProjectManifestIn(quay.url).sources) saved.push_back(source.displayName);
  EXPECT_EQ(saved, (std::vector<std::string>{"Harbour", "Pier"}));
}

// Set only where the quit scenario is meant to run: in a program of its own, whose end is watched.
constexpr char kQuitScenario[] = "OT_BLOCKED_OPEN_QUIT_SCENARIO";
constexpr char kQuitWhileReading[] = "quit while the manifest was read";

// The scenario: Open... of a project whose manifest does not answer, and Ctrl+Q while it is read;
// the program then ends as the application does.
TEST(BlockedProjectWindow, QuitScenario) {
  if (std::getenv(kQuitScenario) == nullptr) GTEST_SKIP() << "run by BlockedProjectWindow.CtrlQ... in a program of its own";
  application();
  MainWindowFixture f(true);
  const OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  ASSERT_FALSE(manifestMadeAPipe(harbour).empty());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  // Active before the read begins, so that the quit comes at once after it.
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  f.panels.answers.push_back({harbour.url});
  f.model->openProjectFromPanel();
  ASSERT_TRUE(testing::quitWithCtrlQ(window)) << "Ctrl+Q did not quit";
  if (!f.model->isShowingError()) std::cout << kQuitWhileReading << std::endl;
}

// Fault: a quit while a manifest that did not answer was read left the program running without a
// window until the read ended.
// Ctrl+Q while Open... reads a manifest that never answers ends the program by itself.
TEST(BlockedProjectWindow, CtrlQWhileAnOpenedProjectsManifestDoesNotAnswerEndsTheProgram) {
  auto program = ChildProcess::start({.executable = fs::read_symlink("/proc/self/exe"),
                                      .arguments = {"--gtest_filter=BlockedProjectWindow.QuitScenario"},
                                      .environment = {{kQuitScenario, "1"}}});
  // A program that has not ended long after its quit is ended, and the test fails.
  CancellationSource overdue;
  std::atomic<bool> ended = false;
  const std::jthread watchdog([&](std::stop_token stop) {
    if (CancellationToken(stop).sleepFor(std::chrono::minutes(2))) {
      ended = true;
      overdue.cancel();
    }
  });
  const ChildExitStatus status = program.wait(overdue.token());
  EXPECT_FALSE(ended) << "the program did not end after Ctrl+Q";
  EXPECT_TRUE(status.succeeded()) << program.standardOutput() << program.standardError();
  EXPECT_NE(program.standardOutput().find(kQuitWhileReading), std::string::npos)
      << "the manifest was read to its end before the quit: " << program.standardOutput();
}

}  // namespace
}  // namespace ot
