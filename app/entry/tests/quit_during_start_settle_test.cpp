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

  // A killed import whose reconstruction was already in: its settle finishes it and saves the
  // project's sources, reading its manifest first, which here waits for a writer.
  OrvaleProject project;
  project.id = Uuid::random();
  project.name = "Harbour";
  project.url = session.home() / "Harbour.orvaletamrik";
  const fs::path output = reconstructionOutputDirectoryURL(project.url);
  fs::create_directories(output / "images");
  const fs::path manifest = project.url / projectManifestName;
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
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
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);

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
  {
    // Opened only where the settle reads it: never a wait of the test's own.
    const int writer = ::open(manifest.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string text = encodeProjectManifest(OrvaleProjectManifest::from(project));
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
  }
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

}  // namespace
}  // namespace ot
