#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/entry/application.h"
#include "app/entry/single_instance.h"
#include "app/platform/settings.h"
#include "app/projects/uuid.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "ot_entry_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TEST(StartUp, BenchmarkModeNeedsTheExactSwitch) {
  struct Case {
    std::vector<std::string> arguments;
    bool benchmark;
  };
  const Case cases[] = {
      {{"orvale-tamrik"}, false},
      {{"orvale-tamrik", "--benchmark-reconstruction"}, true},
      {{"orvale-tamrik", "--output", "--benchmark-reconstruction"}, true},
      {{"--benchmark-reconstruction"}, true},
      {{"orvale-tamrik", "--Benchmark-Reconstruction"}, false},
      {{"orvale-tamrik", "--benchmark-reconstruction=1"}, false},
      {{"orvale-tamrik", "--benchmark-reconstructionx"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isBenchmarkMode(c.arguments), c.benchmark) << c.arguments.back();
}

TEST(StartUp, BenchmarkControllersInstallNoHookAndStopCrashReporting) {
  ensureApplication();
  const auto caches = std::filesystem::temp_directory_path() / ("ot-start-up-" + std::to_string(::getpid()));
  environment::ScopedOverride xdg("XDG_CACHE_HOME", caches.string());
  MemorySettings defaults;
  defaults.setValue(diagnosticsConsentKey, "allowed");
  const BundleInfo info(std::map<std::string, std::string>{{"OTCrashReportDSN", "https://k@r.invalid/1"}});
  const auto benchmark = makeApplicationControllers(true, defaults, info);
  EXPECT_FALSE(openURLHook());
  EXPECT_FALSE(isCrashReportingRunning());
  ASSERT_TRUE(benchmark.accountController);
  ASSERT_TRUE(benchmark.softwareUpdateController);
  EXPECT_EQ(benchmark.diagnosticsController->consent(), DesktopDiagnosticsConsent::allowed);

  auto windowed = std::make_unique<ApplicationControllers>(makeApplicationControllers(false, defaults, info));
  EXPECT_TRUE(isCrashReportingRunning());
  ASSERT_TRUE(openURLHook());
  EXPECT_FALSE(openURLHook()(QUrl("orvale-tamrik://auth?code=1")));  // no sign-in waits
  windowed.reset();
  EXPECT_FALSE(openURLHook()(QUrl("orvale-tamrik://auth?code=1")));  // the hook holds no controller
  stopCrashReporting();
  std::filesystem::remove_all(caches);
}

struct ProcessRun {
  ChildExitStatus status;
  std::string out;
  std::string err;
};

ProcessRun runApplication(const std::vector<std::string>& arguments) {
  const fs::path home = fs::temp_directory_path() / ("ot-entry-home-" + Uuid::random().toString());
  fs::create_directories(home);
  auto child = ChildProcess::start({
      .executable = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik",
      .arguments = arguments,
      // No display at all, and the user's own settings untouched.
      .environment = {{"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"QT_QPA_PLATFORM", ""},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"HOME", home.string()}},
  });
  ProcessRun run{.status = child.wait()};
  run.out = child.standardOutput();
  run.err = child.standardError();
  fs::remove_all(home);
  return run;
}

TEST(StartUp, BenchmarkHelpExitsCleanlyWithoutADisplay) {
  const ProcessRun run = runApplication({"--benchmark-reconstruction", "--help"});
  EXPECT_TRUE(run.status.succeeded()) << run.err;
  EXPECT_TRUE(run.out.starts_with("Usage:\n  Orvale Tamrik --benchmark-reconstruction \\\n")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 23);
  EXPECT_EQ(run.err, "");
}

TEST(StartUp, AFailingBenchmarkPrintsThePrefixAndExitsWithOne) {
  const ProcessRun run = runApplication({"--benchmark-reconstruction"});
  EXPECT_FALSE(run.status.signal);
  EXPECT_EQ(run.status.exitCode, 1);
  EXPECT_EQ(run.err, "Orvale Tamrik benchmark failed: Missing required benchmark argument: --image-folder.\n");
  const ProcessRun badValue = runApplication({"--benchmark-reconstruction", "--image-folder", "/i", "--run-output",
                                              "/o", "--max-image-size", "12px"});
  EXPECT_EQ(badValue.status.exitCode, 1);
  EXPECT_EQ(badValue.err, "Orvale Tamrik benchmark failed: --max-image-size expects a positive integer, got '12px'.\n");
}

TEST(SingleInstance, ASecondStartHandsItsUrlsToTheFirst) {
  ensureApplication();
  const QString socket = QString::fromStdString(
      (fs::temp_directory_path() / ("ot-instance-" + Uuid::random().toString())).string());
  SingleInstance first(socket);
  SingleInstance second(socket);
  EXPECT_FALSE(second.forwardToRunningInstance({}, 200));  // nobody runs yet
  ASSERT_TRUE(first.listen());
  EXPECT_FALSE(second.listen());  // the running one keeps its socket
  EXPECT_TRUE(first.isListening());

  QList<QStringList> received;
  QObject::connect(&first, &SingleInstance::activationRequested, [&](const QStringList& urls) { received << urls; });
  // The second start blocks on its own socket while the first serves from its event loop.
  std::thread client([&] {
    SingleInstance other(socket);
    EXPECT_TRUE(other.forwardToRunningInstance({"orvale-tamrik://auth?code=1"}));
    EXPECT_TRUE(other.forwardToRunningInstance({}));
  });
  QElapsedTimer timer;
  timer.start();
  while (received.size() < 2 && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  client.join();
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(received[0], QStringList{"orvale-tamrik://auth?code=1"});
  EXPECT_TRUE(received[1].isEmpty());
}

// Fault: a start while the running one quit (its event loop ended, its settle of a large folder
// still on its way) handed its request to a socket nobody read any more and exited with no window.
// A running instance that does not answer does not take the request; once it has closed its socket
// on its way out, the start becomes the running instance itself.
TEST(SingleInstance, AStartIsNotHandedToARunningOneThatNoLongerAnswers) {
  ensureApplication();
  const QString socket = QString::fromStdString(
      (fs::temp_directory_path() / ("ot-instance-" + Uuid::random().toString())).string());
  SingleInstance quitting(socket);
  ASSERT_TRUE(quitting.listen());
  // Nothing here runs the event loop any more: the kernel takes the connection, nobody reads it.
  SingleInstance second(socket);
  EXPECT_FALSE(second.forwardToRunningInstance({"orvale-tamrik://auth?code=1"}, 300));
  quitting.close();
  EXPECT_FALSE(fs::exists(socket.toStdString())) << "the quitting instance left its socket";
  SingleInstance third(socket);
  EXPECT_FALSE(third.forwardToRunningInstance({}, 300));
  EXPECT_TRUE(third.listen());
}

TEST(SingleInstance, ReplacesASocketLeftByACrash) {
  ensureApplication();
  const fs::path path = fs::temp_directory_path() / ("ot-instance-" + Uuid::random().toString());
  { std::ofstream(path) << ""; }  // a dead file where the socket should be
  SingleInstance instance(QString::fromStdString(path.string()));
  EXPECT_TRUE(instance.listen());
}

TEST(SingleInstance, NeverHandsUrlsToASocketItDoesNotOwn) {
  ensureApplication();
  // Not a socket at all: nothing is sent, so this start runs as the instance itself.
  const fs::path path = fs::temp_directory_path() / ("ot-instance-" + Uuid::random().toString());
  { std::ofstream(path) << ""; }
  SingleInstance instance(QString::fromStdString(path.string()));
  EXPECT_FALSE(instance.forwardToRunningInstance({"orvale-tamrik://auth?code=1"}, 200));
  fs::remove(path);
}

TEST(SingleInstance, TakesOnlyUrlArguments) {
  EXPECT_EQ(urlArguments({"orvale-tamrik://auth?code=1", "--verbose", "/home/a/file", "C:x", "relative"}),
            QStringList{"orvale-tamrik://auth?code=1"});
}

}  // namespace
}  // namespace ot
