#pragma once
// A main window model over temporary folders and in-memory defaults, with open panels that
// answer from a queue.

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include "app/account/desktop_telemetry.h"
#include "app/entry/main_window.h"
#include "app/entry/main_window_model.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/workspace_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot::testing {

// The window test program's one application, made on first use and kept to the end, so it
// outlives every window and model of the program's tests.
inline QGuiApplication& windowTestApplication(const char* programName) {
  static int argc = 1;
  static std::string name = programName;
  static char* argv[] = {name.data(), nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

class QueuedPanels final : public OpenPanelPresenter {
 public:
  void present(const OpenPanelRequest& request,
               std::function<void(std::vector<std::filesystem::path>)> done) override {
    requests.push_back(request);
    std::vector<std::filesystem::path> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    done(answer);
  }
  std::deque<std::vector<std::filesystem::path>> answers;
  std::vector<OpenPanelRequest> requests;
};

// Usage telemetry that never leaves the test: every delivery is refused.
class RefusingTelemetryTransport final : public DesktopTelemetryTransport {
 public:
  QCoro::Task<bool> sendTelemetryPayload(DesktopTelemetryPayload) override { co_return false; }
  void invalidate() override {}
};

struct MainWindowFixture {
  explicit MainWindowFixture(bool signedIn, DesktopDiagnosticsConsent consent = DesktopDiagnosticsConsent::denied,
                             bool withApplicationSupport = true, bool windowPanels = false)
      : root(std::filesystem::temp_directory_path() / ("ot-entry-" + Uuid::random().toString())),
        keychain("test", KeychainBackend::memoryOnly),
        telemetry(defaults, [] { return std::make_unique<RefusingTelemetryTransport>(); }, info),
        windowPanels(windowPanels) {
    std::filesystem::create_directories(root);
    if (signedIn)
      keychain.saveData(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1", "email": "ada@example.invalid"}})");
    account = std::make_unique<AccountController>(DesktopAuthConfiguration{}, keychain, DesktopWebAuthenticator(&opener),
                                                  AccountController::Environment{.telemetry = &telemetry, .info = &info});
    diagnostics = std::make_unique<DesktopDiagnosticsController>(consent, defaults, info, &telemetry);
    updates = std::make_unique<SoftwareUpdateController>(SoftwareUpdateConfiguration{});
    makeModel(withApplicationSupport);
  }
  ~MainWindowFixture() {
    model.reset();
    std::filesystem::remove_all(root);
  }
  // `services`, when given, are the workspace's processing neighbours (fakes, real media).
  void makeModel(bool withApplicationSupport = true,
                 std::optional<ProjectWorkspaceProcessing::Services> services = std::nullopt) {
    model.reset();
    auto support = withApplicationSupport ? std::optional(root / "Support") : std::nullopt;
    model = std::make_unique<MainWindowModel>(*account, *diagnostics, *updates, defaults, [support] { return support; },
                                              windowPanels ? nullptr : &panels, &opener, std::move(services));
  }
  std::filesystem::path root;
  MemorySettings defaults;
  BundleInfo info;
  KeychainStore keychain;
  DesktopTelemetry telemetry;
  std::unique_ptr<AccountController> account;
  std::unique_ptr<DesktopDiagnosticsController> diagnostics;
  std::unique_ptr<SoftwareUpdateController> updates;
  QueuedPanels panels;
  RecordingUrlOpener opener;
  bool windowPanels = false;  // let the window's own dialogs answer
  std::unique_ptr<MainWindowModel> model;
};

// The main window of the fixture at `width` x 900, shown on the screen; null when it did not load
// or show.
inline QQuickWindow* openMainWindow(QQmlApplicationEngine& engine, MainWindowFixture& f, int width = 1500) {
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  if (!window) return nullptr;
  window->resize(width, 900);
  f.model->contentAppeared();
  return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

// `count` small photos STEM1.jpg, STEM2.jpg, ... in `folder` (made when missing): a light disc on
// a coloured ground, each a little different, as few as the frames a short video gives.
inline void writeSamplePhotos(const std::filesystem::path& folder, int count, const std::string& stem) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromHsv((i * 50) % 360, 140, 200));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawEllipse(QPoint(60 + i * 35, 120), 35, 35);
    painter.end();
    image.save(QString::fromStdString((folder / (stem + std::to_string(i + 1) + ".jpg")).string()), "JPG", 85);
  }
}

// Makes the project NAME whose one source is `folder`, and opens it in the window as a person
// reopening it would; `workspace` is its workspace once restored.
inline void openFolderProject(MainWindowFixture& f, const std::string& name, const std::filesystem::path& folder,
                              ProjectWorkspaceModel*& workspace) {
  const OrvaleProject project = f.model->store().createProject(name, f.root / "Projects");
  f.model->store().saveSources(project.id,
                               {CaptureSource::make(CaptureSourceKind::imageFolder, folder.filename().string(), folder.string())});
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  // The manifest is read off the GUI thread: until it is, the workspace shown is the project
  // shown before, if any.
  OT_WAIT_FOR(f.model->selectedProjectUuid() == project.id);
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
}

// Screenshots NAME-light.png and NAME-dark.png of the window, the pointer out of the way; the
// window is light again afterwards.
inline void shootLightAndDark(QQuickWindow* window, const QString& name) {
  QTest::mouseMove(window, QPoint(window->width() / 2, 4));
  for (bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    screenshot(window, name + (dark ? "-dark.png" : "-light.png"));
  }
  TamrikTheme::instance()->setDark(false);
}

}  // namespace ot::testing
