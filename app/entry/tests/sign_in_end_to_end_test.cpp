// The built application, copied into a temporary install root, signs in against the stand-in
// web service program in a private desktop session (its own HOME, XDG folders, session bus and
// keyring). A fake xdg-open plays the browser: it follows the sign-in page and starts the
// application again with the redirect, which hands it over the single-instance socket. A start
// also clears what killed runs left in the session's runtime folder.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/account/desktop_pkce.h"
#include "app/account/keychain_store.h"
#include "app/account/tests/private_desktop_session.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/projects/uuid.h"
#include "app/ui/shell/theme/palette.h"
#include "app/ui/shell/theme/tests/contrast.h"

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

// A pixel of the theme's red, in either appearance, antialiased into the panel or not: red well
// above its green and at least its blue (nothing else on the sign-in view has that hue). Glyphs
// drawn with subpixel smoothing fringe towards magenta and blue at their edges.
bool isRed(const QColor& c) { return c.red() > 110 && c.red() - c.green() > 50 && c.red() >= c.blue(); }

// The widest dark bar inside `frame` (the sign-in button in the light scheme), and its middle.
std::pair<int, QPoint> widestDarkBar(const QImage& shot, const QRect& frame) {
  std::pair<int, QPoint> widest{0, QPoint()};
  for (int y = frame.top() + 40; y < frame.bottom() - 40; ++y)
    if (const auto bar = darkestBar(shot, frame, y); bar.first > widest.first) widest = bar;
  return widest;
}

// Pixels drawn in the theme's red under the sign-in button.
int redPixelsUnder(const QImage& shot, const QRect& frame, const QPoint& button) {
  int red = 0;
  for (int y = button.y() + 24; y < frame.bottom(); ++y)
    for (int x = frame.left(); x < frame.right(); ++x) red += isRed(shot.pixelColor(x, y));
  return red;
}

// The lines of text the panel shows under the sign-in button, read from the screen: rows of ink
// (pixels off the panel's fill) across the button's width, from the button's lower edge down four
// lines (into the panel's padding, short of the words under the panel), grouped into lines, each
// with its ink's extent and how many of its pixels are red or not.
struct DrawnLine {
  QRect ink;
  int red = 0, other = 0;
  // The contrast of its strongest pixel with the panel's fill: what the text reads at.
  double contrast = 1;
  // Red text, its edges antialiased into the fill: some of them lose the red's hue.
  bool isRedText() const { return red > 4 * other; }
};

std::vector<DrawnLine> linesUnderButton(const QImage& shot, const QPoint& at, int lineHeight) {
  // The button is the dark bar through `at`: its left and right ends on that row, and its lower
  // edge below `at`, a little inside its rounded corners.
  int left = at.x(), right = at.x(), bottom = at.y();
  const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 40; };
  while (left > 0 && dark(left - 1, at.y())) --left;
  while (right + 1 < shot.width() && dark(right + 1, at.y())) ++right;
  while (bottom + 1 < shot.height() && dark(left + 12, bottom + 1)) ++bottom;
  const QColor fill = shot.pixelColor(left + 12, bottom + 6);
  const auto inked = [&](const QColor& c) {
    return isRed(c) || std::abs(qGray(c.rgb()) - qGray(fill.rgb())) > 50;
  };
  std::vector<DrawnLine> lines;
  int lastInkRow = -100;
  for (int y = bottom + 3; y < std::min(shot.height(), bottom + 3 + 4 * lineHeight); ++y) {
    for (int x = left; x <= right; ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (!inked(c)) continue;
      // A row of ink more than two rows below the last one starts a new line.
      if (y > lastInkRow + 2) lines.push_back({QRect(x, y, 1, 1)});
      DrawnLine& line = lines.back();
      line.ink = line.ink.united(QRect(x, y, 1, 1));
      (isRed(c) ? line.red : line.other) += 1;
      line.contrast = std::max(line.contrast, testing::contrastRatio(c, fill));
      lastInkRow = y;
    }
  }
  return lines;
}

// Whether `line`, read from `shot`, is `message` drawn in `font` on one line: its ink as wide as
// the message's advance (less the outer glyphs' side bearings), and its word gaps (three or more
// columns free of ink: letters stand at most two apart at this size) where the message has its
// spaces, measured from the ink's start, and nowhere else. A different message, or the right one
// drawn twice, fails one of these.
::testing::AssertionResult showsMessage(const QImage& shot, const DrawnLine& line, const QString& message,
                                        const QFont& font) {
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(message);
  if (line.ink.height() > metrics.height() + 2)
    return ::testing::AssertionFailure() << "the red text is " << line.ink.height() << " pixels high, more than a line ("
                                         << metrics.height() << ")";
  if (std::abs(line.ink.width() - width) > std::max(4.0, width * 0.03))
    return ::testing::AssertionFailure() << "the red text is " << line.ink.width() << " pixels wide; \""
                                         << message.toStdString() << "\" is " << width;
  std::vector<std::pair<int, int>> gaps;  // first and last column of each word gap
  for (int x = line.ink.left(), emptyFrom = -1; x <= line.ink.right(); ++x) {
    bool empty = true;
    for (int y = line.ink.top(); y <= line.ink.bottom() && empty; ++y) empty = !isRed(shot.pixelColor(x, y));
    if (empty && emptyFrom < 0) emptyFrom = x;
    if (!empty && emptyFrom >= 0) {
      if (x - emptyFrom >= 3) gaps.emplace_back(emptyFrom, x - 1);
      emptyFrom = -1;
    }
  }
  const double start = line.ink.left() - metrics.leftBearing(message.front());
  std::vector<double> spaces;
  for (qsizetype i = message.indexOf(' '); i >= 0; i = message.indexOf(' ', i + 1))
    spaces.push_back(start + metrics.horizontalAdvance(message.left(i)) + metrics.horizontalAdvance(QLatin1Char(' ')) / 2);
  if (gaps.size() != spaces.size())
    return ::testing::AssertionFailure() << "the red text has " << gaps.size() << " word gaps; \"" << message.toStdString()
                                         << "\" has " << spaces.size() << " spaces";
  // The screen's glyphs stand a pixel or two from where the metrics put them, the same for every
  // word: the gaps are compared after that shift is taken out.
  std::vector<double> offsets;
  for (std::size_t i = 0; i < gaps.size(); ++i) offsets.push_back((gaps[i].first + gaps[i].second) / 2.0 - spaces[i]);
  const double shift = offsets.empty() ? 0 : std::accumulate(offsets.begin(), offsets.end(), 0.0) / double(offsets.size());
  for (std::size_t i = 0; i < gaps.size(); ++i)
    if (std::abs(offsets[i] - shift) > 1.0)
      return ::testing::AssertionFailure() << "word gap " << i + 1 << " of the red text is " << offsets[i] - shift
                                           << " pixels from the place of that space in \"" << message.toStdString() << "\"";
  return ::testing::AssertionSuccess();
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
    long light = 0, seen = 0;
    for (int y = button.frame.top() + 40; y < button.frame.bottom() - 40; ++y)
      for (int x = button.frame.left() + 40; x < button.frame.right() - 40; ++x, ++seen)
        light += qGray(button.signedOut.pixel(x, y)) > 160;
    std::tie(widest, button.at) = widestDarkBar(button.signedOut, button.frame);
    return light * 2 > seen && widest > 200;
  };
  const bool drawn = waitFor(findButton);
  EXPECT_TRUE(drawn) << "widest dark run " << widest;
  if (!drawn) return std::nullopt;
  run({"xdotool", "mousemove", std::to_string(button.at.x()), std::to_string(button.at.y() + 4), "click", "1"});
  // The pointer then rests on the window's empty ground, where no tooltip covers the view.
  run({"xdotool", "mousemove", std::to_string(button.frame.left() + 10), std::to_string(button.frame.bottom() - 10)});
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
  // The failure is drawn in the red line under the button, once: the one line of text there,
  // the message in the theme's footnote size (the status line, which would say the same, stays
  // hidden).
  QImage said;
  EXPECT_TRUE(waitFor([&] {
    said = screenshot(shot + ".png");
    return redPixelsUnder(said, button->frame, button->at) > 40;
  })) << "nothing was said on the sign-in view";
  QFont footnote = QGuiApplication::font();
  footnote.setPixelSize(theme::footnoteSize);
  // The panel grows by what it says and stays centred: the button is looked for again.
  const QPoint buttonNow = widestDarkBar(said, button->frame).second;
  const std::vector<DrawnLine> lines = linesUnderButton(said, buttonNow, QFontMetrics(footnote).height());
  ASSERT_EQ(lines.size(), 1u) << "the sign-in view shows " << lines.size() << " lines under its button";
  EXPECT_TRUE(lines.front().isRedText()) << lines.front().red << " red pixels, " << lines.front().other << " others";
  EXPECT_TRUE(showsMessage(said, lines.front(), DesktopWebAuthenticatorError::couldNotStart().what(), footnote));
  // Fault: the line was drawn in the system red, 3.2:1 on the white panel. It reads at 4.5:1.
  EXPECT_GE(lines.front().contrast, 4.5);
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
