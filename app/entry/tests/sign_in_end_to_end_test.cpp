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
#include <optional>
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

// The window's frame on the screen.
QRect windowFrame(const std::string& window) {
  const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", window});
  const auto field = [&](const std::string& key) {
    std::smatch match;
    const std::regex pattern(key + "=(-?[0-9]+)");
    return std::regex_search(geometry, match, pattern) ? std::stoi(match[1]) : 0;
  };
  return {field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
}

// The longest run of dark pixels in the row `y` of `shot` inside `frame`, and its middle.
std::pair<int, QPoint> darkestBar(const QImage& shot, const QRect& frame, int y) {
  int widest = 0, run_ = 0;
  QPoint middle;
  for (int x = frame.left() + 40; x < frame.right() - 40; ++x) {
    run_ = qGray(shot.pixel(x, y)) < 40 ? run_ + 1 : 0;
    if (run_ > widest) {
      widest = run_;
      middle = QPoint(x - run_ / 2, y);
    }
  }
  return {widest, middle};
}

// Pixels drawn in the theme's red under the sign-in button (the view's error line, in either
// appearance; nothing else there is red).
int redPixelsUnder(const QImage& shot, const QRect& frame, const QPoint& button) {
  int red = 0;
  for (int y = button.y() + 24; y < frame.bottom(); ++y)
    for (int x = frame.left(); x < frame.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      red += c.red() > 180 && c.green() < 120 && c.blue() < 120;
    }
  return red;
}

// The signed-out window, and where its sign-in button is drawn.
struct SignInButton {
  QRect frame;
  QPoint at;
  QImage signedOut;  // the screen just before the click
};

// Waits for the application's window, then for its sign-in button to be drawn, and clicks it.
// Nothing when the window or its button never showed.
std::optional<SignInButton> pressSignIn(ChildProcess& app, const QString& shotName) {
  std::string window;
  const bool shown = waitFor([&] {
    window = run({"xdotool", "search", "--onlyvisible", "--name", "^Orvale Tamrik$"});
    return !window.empty();
  });
  EXPECT_TRUE(shown) << app.standardError();
  if (!shown) return std::nullopt;
  window = window.substr(0, window.find('\n'));
  // The pointer presses the one button: the widest dark bar inside the light window, looked for
  // until the window has drawn it (a busy machine can take seconds to paint the first frame, and
  // a window not painted yet is all black: one wide dark bar everywhere).
  SignInButton button{.frame = windowFrame(window)};
  int widest = 0;
  const auto findButton = [&] {
    button.signedOut = screenshot(shotName);
    widest = 0;
    long light = 0, seen = 0;
    for (int y = button.frame.top() + 40; y < button.frame.bottom() - 40; ++y) {
      for (int x = button.frame.left() + 40; x < button.frame.right() - 40; ++x, ++seen)
        light += qGray(button.signedOut.pixel(x, y)) > 160;
      const auto [run_, middle] = darkestBar(button.signedOut, button.frame, y);
      if (run_ > widest) {
        widest = run_;
        button.at = middle;
      }
    }
    return light * 2 > seen && widest > 200;
  };
  const bool drawn = waitFor(findButton);
  EXPECT_TRUE(drawn) << "widest dark run " << widest;
  if (!drawn) return std::nullopt;
  run({"xdotool", "mousemove", std::to_string(button.at.x()), std::to_string(button.at.y() + 4), "click", "1"});
  return button;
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

  const std::optional<SignInButton> button = pressSignIn(app, "end-to-end-sign-in.png");
  if (!button) return;

  // The session is stored in the private keyring once the sign-in has ended.
  environment::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", environment.at("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(waitFor([&] {
    try {
      return KeychainStore("app.orvale.tamrik.desktop-auth.v2").loadData("desktop-auth-session").has_value();
    } catch (const std::exception&) {
      return false;
    }
  })) << app.standardError();
  // The window leaves the signed-out view once it has heard of the session: its button is gone.
  EXPECT_TRUE(waitFor([&] {
    return darkestBar(screenshot("end-to-end-signed-in.png"), button->frame, button->at.y()).first < 100;
  })) << "the window still shows the signed-out view";

  app.terminate(std::chrono::milliseconds(2000));
  EXPECT_FALSE(reportsASanitizerFinding(app.standardError())) << app.standardError();
  service.terminate(std::chrono::milliseconds(500));
}

// A desktop that cannot open a browser: no opener anywhere on the PATH, or one that finds no
// browser to open (xdg-open ends with status 3 then). Pressing Sign In tells the person so on the
// sign-in view, in its red line, and the application goes on running.
struct NoBrowser {
  const char* name;
  const char* opener;  // the script of the PATH's xdg-open; none without one
};

void PrintTo(const NoBrowser& browser, std::ostream* out) { *out << browser.name; }

class SignInWithoutABrowser : public ::testing::TestWithParam<NoBrowser> {};

TEST_P(SignInWithoutABrowser, TheSignInViewSaysSoAndTheApplicationKeepsRunning) {
  application();
  testing::PrivateDesktopSession session;
  const fs::path build = OT_BUILD_DIR;
  const fs::path bin = session.home() / "browser-bin";
  fs::create_directories(bin);
  if (GetParam().opener) {
    std::ofstream(bin / "xdg-open") << GetParam().opener;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  std::map<std::string, std::string> environment = session.environment();
  environment["PATH"] = bin.string();
  environment["QT_QPA_PLATFORM"] = "xcb";
  auto app = ChildProcess::start({.executable = build / "bin" / "orvale-tamrik", .environment = environment});

  const QString shot = QStringLiteral("end-to-end-%1").arg(GetParam().name);
  const std::optional<SignInButton> button = pressSignIn(app, shot + "-before.png");
  if (!button) return;
  ASSERT_EQ(redPixelsUnder(button->signedOut, button->frame, button->at), 0) << "the signed-out view already shows red";
  // The failure is drawn in the red line under the button.
  EXPECT_TRUE(waitFor([&] { return redPixelsUnder(screenshot(shot + ".png"), button->frame, button->at) > 40; }))
      << "nothing was said on the sign-in view";
  EXPECT_TRUE(app.isRunning()) << app.standardError();
  app.terminate(std::chrono::milliseconds(2000));
  EXPECT_FALSE(reportsASanitizerFinding(app.standardError())) << app.standardError();
}

INSTANTIATE_TEST_SUITE_P(SignInEndToEnd, SignInWithoutABrowser,
                         ::testing::Values(NoBrowser{"no-browser", nullptr},
                                           NoBrowser{"failing-opener", "#!/bin/sh\nexit 3\n"}),
                         [](const auto& info) { return std::string(info.param.name[0] == 'n' ? "NoOpener" : "AnOpenerThatFails"); });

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
