// The built application quit while its start still settles what a killed run left (here a
// settle that waits on a project's manifest, as one on an unreachable drive does), and started
// again meanwhile, in a private desktop session on the test's X display.
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "app/account/tests/private_desktop_session.h"
#include "app/common/child_process.h"
#include "app/common/unfinished_work.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/projects/project.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

void application() {
  static int argc = 1;
  static char name[] = "ot_entry_quit_during_settle_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

std::string run(const std::vector<std::string>& arguments) {
  auto tool = ChildProcess::start({.executable = arguments.front(), .arguments = {arguments.begin() + 1, arguments.end()}});
  tool.wait();
  return tool.standardOutput();
}

// The first visible window of process `pid` named "Orvale Tamrik"; empty when it has none.
std::string visibleWindowOf(const ChildProcess& app) {
  const std::string found =
      run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", "^Orvale Tamrik$"});
  return found.substr(0, found.find('\n'));
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 90000) {
  return QTest::qWaitFor(condition, milliseconds);
}

// A killed import whose reconstruction was already in, in the project "Harbour" of the session's
// home: its settle finishes it and saves the project's sources, reading its manifest first, which
// is a named pipe that waits for a writer. The manifest's path.
fs::path leaveImportWhoseSettleWaitsOnTheManifest(const fs::path& notes, OrvaleProject& project,
                                                   const fs::path& home) {
  project.id = Uuid::random();
  project.name = "Harbour";
  project.url = home / "Harbour.orvaletamrik";
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  fs::create_directories(output / "images");
  const fs::path manifest = project.url / projectManifestName;
  EXPECT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  const pid_t killed = ::fork();
  EXPECT_GE(killed, 0);
  if (killed == 0) {
    const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::datasetImport,
                                          .folder = project.url.string(),
                                          .name = "Harbour",
                                          .prepared = (project.url / "Reconstruction" / ".GLOMAP-import-1").string(),
                                          .sourcesBefore = std::vector<std::string>{},
                                          .preparedIdentity = itemIdentity(output)});
    ::raise(SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(killed, &status, 0), killed);
  return manifest;
}

// Writes the project's manifest into the pipe, where a read of it waits.
void answerThePipe(const fs::path& manifest, const OrvaleProject& project) {
  // Opened only where a read waits: never a wait of the test's own.
  const int writer = ::open(manifest.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer < 0) return;
  const std::string text = encodeProjectManifest(OrvaleProjectManifest::from(project));
  (void)!::write(writer, text.data(), text.size());
  ::close(writer);
}

// Fault: Ctrl+Q while the start settled a large folder left the process running without a window
// until the settle ended, and a start meanwhile handed itself to it and exited with no window; the
// words of what the settle did were never shown.
// The quit window goes at once; a start meanwhile opens its own window, which says what the
// quitting run settled once that run has let the work go; the quitting run ends when its settle
// does, with status 0.
TEST(QuitDuringStartSettle, AStartWhileTheRunningOneQuitsOpensItsOwnWindowAndTellsWhatWasSettled) {
  application();
  testing::PrivateDesktopSession session(false);
  const fs::path build = OT_BUILD_DIR;
  const auto& environment = session.environment();
  const fs::path notes = fs::path(environment.at("XDG_DATA_HOME")) / "Orvale Tamrik" / "Unfinished Work";

  OrvaleProject project;
  const fs::path manifest = leaveImportWhoseSettleWaitsOnTheManifest(notes, project, session.home());
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::map<std::string, std::string> appEnvironment = environment;
  appEnvironment["QT_QPA_PLATFORM"] = "xcb";
  // In a sanitizer build the program reports at its exit the blocks that the X and GL libraries
  // it unloaded keep; this test asks only how the run ends, and memory errors still show below.
  appEnvironment["LSAN_OPTIONS"] = "exitcode=0";
  const fs::path program = build / "bin" / "orvale-tamrik";
  auto first = ChildProcess::start({.executable = program, .environment = appEnvironment});
  std::string window;
  ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(first)).empty(); })) << first.standardError();
  // Its settle waits on the manifest.
  ASSERT_TRUE(waitFor([&] { return !runningUnfinishedWork(notes).empty(); }, 20000)) << first.standardError() << [&] {
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(environment.at("XDG_DATA_HOME"))))
      names += entry.path().string() + "\n";
    return names;
  }();

  run({"xdotool", "windowfocus", window});
  run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(waitFor([&] { return visibleWindowOf(first).empty(); })) << "the quit window stayed";
  EXPECT_TRUE(first.isRunning()) << "the settle did not wait on the manifest";

  auto second = ChildProcess::start({.executable = program, .environment = appEnvironment});
  bool shown = false;
  EXPECT_TRUE(waitFor([&] { return (shown = !visibleWindowOf(second).empty()) || !second.isRunning(); }));
  EXPECT_TRUE(shown) << "the second start showed no window";
  ASSERT_TRUE(second.isRunning()) << "the second start ended: " << second.standardError();

  // The manifest comes: the quitting run's settle ends, and so does that run.
  answerThePipe(manifest, project);
  const ChildExitStatus ended = first.wait();
  EXPECT_TRUE(ended.succeeded()) << first.standardError();
  EXPECT_EQ(first.standardError().find("ERROR: AddressSanitizer"), std::string::npos) << first.standardError();
  EXPECT_EQ(first.standardError().find("runtime error:"), std::string::npos) << first.standardError();
  EXPECT_TRUE(runningUnfinishedWork(notes).empty());
  EXPECT_NE(keptStartNotices(notes).text.find("the project uses the imported dataset"), std::string::npos)
      << keptStartNotices(notes).text;
  EXPECT_TRUE(second.isRunning());
  second.terminate(std::chrono::milliseconds(2000));
}

// Fault: Ctrl+Q while the start's settle waited on a project's manifest that never answered left
// the process running without a window for as long as the read lasted, holding the work, so every
// later window showed the project greyed under "It opens once that is done".
// The quit waits for the settle only so long: the run ends by itself, with status 0, and lets the
// work go for the next start.
TEST(QuitDuringStartSettle, AQuitWhoseSettleNeverAnswersEndsTheRun) {
  application();
  testing::PrivateDesktopSession session(false);
  const fs::path build = OT_BUILD_DIR;
  const auto& environment = session.environment();
  const fs::path notes = fs::path(environment.at("XDG_DATA_HOME")) / "Orvale Tamrik" / "Unfinished Work";
  OrvaleProject project;
  const fs::path manifest = leaveImportWhoseSettleWaitsOnTheManifest(notes, project, session.home());
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::map<std::string, std::string> appEnvironment = environment;
  appEnvironment["QT_QPA_PLATFORM"] = "xcb";
  appEnvironment["LSAN_OPTIONS"] = "exitcode=0";
  auto app = ChildProcess::start({.executable = build / "bin" / "orvale-tamrik", .environment = appEnvironment});
  std::string window;
  ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app)).empty(); })) << app.standardError();
  ASSERT_TRUE(waitFor([&] { return !runningUnfinishedWork(notes).empty(); }, 20000)) << app.standardError();
  run({"xdotool", "windowfocus", window});
  run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(waitFor([&] { return visibleWindowOf(app).empty(); })) << "the quit window stayed";

  // Never answered: the run ends all the same, within its quit's wait and a margin for a busy
  // machine.
  const bool ended = waitFor([&] { return !app.isRunning(); }, 180000);
  EXPECT_TRUE(ended) << "the run waited on the manifest";
  if (!ended) answerThePipe(manifest, project);
  EXPECT_TRUE(app.wait().succeeded()) << app.standardError();
  EXPECT_TRUE(runningUnfinishedWork(notes).empty()) << "the work was not let go";
  EXPECT_EQ(leftUnfinishedWork(notes).size(), 1u) << "the note of the work not settled went";
}

}  // namespace
}  // namespace ot
