// The built application, copied into a temporary install root, signs in against the stand-in
// web service program in a private desktop session (its own HOME, XDG folders, session bus and
// keyring). A fake xdg-open plays the browser: it follows the sign-in page and starts the
// application again with the redirect, which hands it over the single-instance socket. A start
// also clears what killed runs left in the session's runtime folder.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/account/keychain_store.h"
#include "app/account/tests/private_desktop_session.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/projects/uuid.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

void application() {
  static int argc = 1;
  static char name[] = "ot_entry_end_to_end_tests";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

std::string run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
  auto tool = ChildProcess::start({.executable = arguments.front(),
                                   .arguments = {arguments.begin() + 1, arguments.end()},
                                   .environment = environment});
  tool.wait();
  return tool.standardOutput();
}

// The whole X screen (every process's windows), saved beside the other tests' screenshots.
QImage screenshot(const QString& fileName) {
  const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  fs::create_directories(folder.toStdString());
  image.save(folder + "/" + fileName);
  return image;
}

// In a sanitizer build the application reports what the sanitizers find on its error output;
// undefined behaviour is only reported, so the run must be read for it.
bool reportsASanitizerFinding(const std::string& standardError) {
  return standardError.find("runtime error:") != std::string::npos ||
         standardError.find("ERROR: AddressSanitizer") != std::string::npos ||
         standardError.find("ERROR: LeakSanitizer") != std::string::npos;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 90000) {
  return QTest::qWaitFor(condition, milliseconds);
}

// Waits for the application's window, then for its sign-in button to be drawn, and clicks it.
// `signedOut` receives the screen just before the click (saved as `shotName`); false when the
// window or its button never showed.
bool pressSignIn(ChildProcess& app, QImage& signedOut, const QString& shotName) {
  std::string window;
  const bool shown = waitFor([&] {
    window = run({"xdotool", "search", "--onlyvisible", "--name", "^Orvale Tamrik$"});
    return !window.empty();
  });
  EXPECT_TRUE(shown) << app.standardError();
  if (!shown) return false;
  window = window.substr(0, window.find('\n'));
  // The pointer presses the one button: the widest dark bar inside the light window, looked for
  // until the window has drawn it (a busy machine can take seconds to paint the first frame, and
  // a window not painted yet is all black: one wide dark bar everywhere).
  const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", window});
  const auto field = [&](const std::string& key) {
    std::smatch match;
    const std::regex pattern(key + "=(-?[0-9]+)");
    return std::regex_search(geometry, match, pattern) ? std::stoi(match[1]) : 0;
  };
  const QRect frame(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
  QPoint button;
  int widest = 0;
  const auto findButton = [&] {
    signedOut = screenshot(shotName);
    widest = 0;
    long light = 0, seen = 0;
    for (int y = frame.top() + 40; y < frame.bottom() - 40; ++y) {
      int run_ = 0;
      for (int x = frame.left() + 40; x < frame.right() - 40; ++x) {
        const int gray = qGray(signedOut.pixel(x, y));
        ++seen;
        light += gray > 160;
        run_ = gray < 40 ? run_ + 1 : 0;
        if (run_ > widest) {
          widest = run_;
          button = QPoint(x - run_ / 2, y);
        }
      }
    }
    return light * 2 > seen && widest > 200;
  };
  QTest::qWait(1500);
  const bool drawn = waitFor(findButton);
  EXPECT_TRUE(drawn) << geometry << " widest dark run " << widest;
  if (!drawn) return false;
  run({"xdotool", "mousemove", std::to_string(button.x()), std::to_string(button.y() + 4), "click", "1"});
  return true;
}

TEST(SignInEndToEnd, TheBrowserSignInTakesTheWindowFromTheSignInViewToTheSidebar) {
  application();
  testing::PrivateDesktopSession session;
  const fs::path build = OT_BUILD_DIR;

  // The stand-in service on a free port; its first line names its address.
  auto address = std::make_shared<std::promise<std::string>>();
  auto announced = address->get_future();
  auto service = ChildProcess::start(
      {.executable = build / "tools" / "orvale-tamrik-web-stand-in",
       .arguments = {"--port", "0", "--no-login-page"},
       .onStdoutLine = [address, told = false](std::string_view line) mutable {
         if (!told) address->set_value(std::string(line.substr(line.find("http"))));
         told = true;
       }});
  ASSERT_EQ(announced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string web = announced.get();

  // The install root: the built program and an information list that points at the service.
  const fs::path root = session.home() / "install";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share" / "orvale-tamrik");
  fs::copy_file(build / "bin" / "orvale-tamrik", root / "bin" / "orvale-tamrik");
  std::ofstream(root / "share" / "orvale-tamrik" / "Info.json")
      << R"({"CFBundleIdentifier": "app.orvale.tamrik", "CFBundleShortVersionString": "0.1.0", "CFBundleVersion": "1",)"
      << R"( "OTDesktopWebBaseURL": ")" << web << R"(", "OTDesktopAPIBaseURL": ")" << web << R"(/functions/v1",)"
      << R"( "OTDesktopRedirectScheme": "orvale-tamrik"})";
  const fs::path fakeBin = session.home() / "fake-bin";
  fs::create_directories(fakeBin);
  std::ofstream(fakeBin / "xdg-open") << "#!/bin/sh\n"
                                         "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                                         "exec \"" + (root / "bin" / "orvale-tamrik").string() + "\" \"$location\"\n";
  fs::permissions(fakeBin / "xdg-open", fs::perms::owner_all);

  std::map<std::string, std::string> environment = session.environment();
  environment["PATH"] = fakeBin.string() + ":" + environment::get("PATH").value_or("/usr/bin:/bin");
  environment["QT_QPA_PLATFORM"] = "xcb";
  auto app = ChildProcess::start({.executable = root / "bin" / "orvale-tamrik", .environment = environment});

  QImage signedOut;
  if (!pressSignIn(app, signedOut, "end-to-end-sign-in.png")) return;

  // The session is stored in the private keyring once the sign-in has ended.
  environment::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", environment.at("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(waitFor([&] {
    try {
      return KeychainStore("app.orvale.tamrik.desktop-auth.v2").loadData("desktop-auth-session").has_value();
    } catch (const std::exception&) {
      return false;
    }
  })) << app.standardError();
  // The window leaves the signed-out view once it has heard of the session.
  QImage signedIn;
  EXPECT_TRUE(waitFor([&] {
    signedIn = screenshot("end-to-end-signed-in.png");
    return signedIn != signedOut;
  })) << "the window still shows the signed-out view";

  app.terminate(std::chrono::milliseconds(2000));
  EXPECT_FALSE(reportsASanitizerFinding(app.standardError())) << app.standardError();
  service.terminate(std::chrono::milliseconds(500));
}

// A desktop with no way to open a browser (no xdg-open anywhere on the PATH): pressing Sign In
// tells the person so on the sign-in view, and the application goes on running.
TEST(SignInEndToEnd, WithoutABrowserTheSignInViewSaysSoAndTheApplicationKeepsRunning) {
  application();
  testing::PrivateDesktopSession session;
  const fs::path build = OT_BUILD_DIR;
  const fs::path noBrowser = session.home() / "no-browser-bin";
  fs::create_directories(noBrowser);
  std::map<std::string, std::string> environment = session.environment();
  environment["PATH"] = noBrowser.string();
  environment["QT_QPA_PLATFORM"] = "xcb";
  auto app = ChildProcess::start({.executable = build / "bin" / "orvale-tamrik", .environment = environment});

  QImage signedOut;
  if (!pressSignIn(app, signedOut, "end-to-end-no-browser-before.png")) return;
  // The message is drawn under the button.
  EXPECT_TRUE(waitFor([&] { return screenshot("end-to-end-no-browser.png") != signedOut; }))
      << "nothing was said on the sign-in view";
  EXPECT_TRUE(app.isRunning()) << app.standardError();
  app.terminate(std::chrono::milliseconds(2000));
  EXPECT_FALSE(reportsASanitizerFinding(app.standardError())) << app.standardError();
}

// A folder the way a run of the application leaves it in the private temporary folder: its lock
// file, and what the work had written. `heldBy` receives the held lock's descriptor when given:
// the folder of a run still going on in another instance.
fs::path leaveWorkFolder(const fs::path& group, const std::string& content, int* heldBy = nullptr) {
  const fs::path folder = group / Uuid::random().toString();
  fs::create_directories(folder);
  std::ofstream(folder / ".running") << "";
  std::ofstream(folder / "Garden.sog") << content;
  if (heldBy) {
    *heldBy = ::open((folder / ".running").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(*heldBy, LOCK_EX | LOCK_NB), 0);
  }
  return folder;
}

// Fault: the start-up sweep looked only at the export folders: an upload's staging folder (the
// converted SOG file, in memory-backed storage) that a killed run left stayed there for ever. A
// start removes the upload and export folders of runs that ended, and keeps those another
// running instance holds.
TEST(SignInEndToEnd, AStartRemovesWhatKilledUploadsAndExportsLeftAndKeepsWhatARunningOneHolds) {
  application();
  testing::PrivateDesktopSession session(false);
  const fs::path runtime = session.environment().at("XDG_RUNTIME_DIR");
  int uploadLock = -1, exportLock = -1;
  const fs::path killedUpload = leaveWorkFolder(runtime / "OrvaleTamrikSplatUpload", "killed");
  const fs::path runningUpload = leaveWorkFolder(runtime / "OrvaleTamrikSplatUpload", "running", &uploadLock);
  const fs::path killedExport = leaveWorkFolder(runtime / "OrvaleTamrikSplatExport", "killed");
  const fs::path runningExport = leaveWorkFolder(runtime / "OrvaleTamrikSplatExport", "running", &exportLock);

  std::map<std::string, std::string> environment = session.environment();
  environment["QT_QPA_PLATFORM"] = "xcb";
  auto app = ChildProcess::start({.executable = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik", .environment = environment});
  // The sweep runs before the window is made: once the window shows, it has run.
  const bool shown = waitFor([&] {
    return !run({"xdotool", "search", "--onlyvisible", "--name", "^Orvale Tamrik$"}).empty() || !app.isRunning();
  });
  ASSERT_TRUE(shown && app.isRunning()) << app.standardError();
  EXPECT_FALSE(fs::exists(killedUpload));
  EXPECT_FALSE(fs::exists(killedExport));
  EXPECT_TRUE(fs::exists(runningUpload / "Garden.sog"));
  EXPECT_TRUE(fs::exists(runningExport / "Garden.sog"));
  app.terminate(std::chrono::milliseconds(2000));
  EXPECT_FALSE(reportsASanitizerFinding(app.standardError())) << app.standardError();
  ::close(uploadLock);
  ::close(exportLock);
}

}  // namespace
}  // namespace ot
