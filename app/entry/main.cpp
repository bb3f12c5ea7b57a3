#include <QQuickWindow>
#include <QSurfaceFormat>

#include <string>
#include <vector>

#include "app/entry/application.h"
#include "app/platform/worker_threads.h"

namespace {

int runApplication(int argc, char* argv[]) {
  // The CPU device's worker threads are left to the scheduler, not pinned one per core: a whole
  // training through the training client on a busy machine took 358 s unpinned and 689 s pinned
  // (bench/training_client_bench), and a desktop application never has the machine to itself.
  const std::vector<std::string> arguments(argv, argv + argc);
  // Benchmark mode builds no GUI objects, so it runs without a display.
  if (ot::isBenchmarkMode(arguments)) return ot::runBenchmarkApplication(argc, argv);
  // The splat viewer draws with OpenGL 4.5 core inside Qt Quick: both are chosen before the
  // application object exists.
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setVersion(4, 5);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  return ot::runWindowedApplication(argc, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int status = runApplication(argc, argv);
  // Work the windows left behind ends while the libraries it calls still exist.
  ot::finishWorkerThreads();
  return status;
}
